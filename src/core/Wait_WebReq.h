#pragma once
#include <memory>

#include "core/IWait.h"
#include "engine/scene/async_operation.h"

// What the wait needs of a web request: sending it answers the operation that completes with it.
class IWebRequest {
public:
    virtual ~IWebRequest() = default;
    virtual engine::Ref<engine::AsyncOperation> SendWebRequest() = 0;
};

// Sends the request at once and waits for its operation. A none or destroyed operation is
// logged and the wait goes on.
class Wait_WebReq : public IWait {
public:
    explicit Wait_WebReq(std::shared_ptr<IWebRequest> request);
    bool Tick(float dt) override;
    // Kept so the request lives as long as its wait.
    std::shared_ptr<IWebRequest> webReq;
    engine::Ref<engine::AsyncOperation> webAO;
};

ENGINE_VALUE_TYPE(Wait_WebReq);
