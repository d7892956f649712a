/*
 * Each wait gets an adapter of its own that holds a Ref to the request, so the request stays
 * referenced while the wait lives, and SendWebRequest forwards to its send.
 */
#pragma once
// Lets Wait_WebReq send and poll an engine web request.
#include <memory>

#include "core/Wait_WebReq.h"
#include "engine/web/web_request.h"

class EngineWebRequest : public IWebRequest {
public:
    explicit EngineWebRequest(engine::Ref<engine::web::WebRequest> request) : req(std::move(request)) {}
    engine::Ref<engine::AsyncOperation> SendWebRequest() override { return req->send(); }
    engine::Ref<engine::web::WebRequest> req;
};

inline std::shared_ptr<Wait_WebReq> MakeWebReqWait(const engine::Ref<engine::web::WebRequest>& request) {
    return std::make_shared<Wait_WebReq>(std::make_shared<EngineWebRequest>(request));
}
