#include "core/Wait_AO.h"
#include "core/Wait_WebReq.h"
#include "engine/log/log.h"

namespace {
bool operation_done(const engine::Ref<engine::AsyncOperation>& op, const char* who) {
    if (!op.alive()) {
        engine::log_error(std::string(who) + ", the operation is none or destroyed");
        return false;
    }
    return op->is_done();
}
}  // namespace

bool Wait_AO::Tick(float) { return operation_done(ao, "Wait_AO.Tick"); }

Wait_WebReq::Wait_WebReq(std::shared_ptr<IWebRequest> request) : webReq(std::move(request)) {
    if (webReq) webAO = webReq->SendWebRequest();
}

bool Wait_WebReq::Tick(float) { return operation_done(webAO, "Wait_WebReq.Tick"); }
