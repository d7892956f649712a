#pragma once
#include "core/IWait.h"
#include "engine/scene/async_operation.h"

// Waits for an engine operation. A none or destroyed operation is logged and the wait goes on.
class Wait_AO : public IWait {
public:
    explicit Wait_AO(engine::Ref<engine::AsyncOperation> ao);
    bool Tick(float dt) override;
    engine::Ref<engine::AsyncOperation> ao;
};

ENGINE_VALUE_TYPE(Wait_AO);
