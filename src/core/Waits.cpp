/*
 * Decides, tick by tick, whether a wait is over: Tick answers true once it is. The time and frame
 * waits count down their own field, so one object serves one wait; the others ask the object they
 * hold.
 */
#include "core/Wait_AO.h"
#include "core/Wait_Co.h"
#include "core/Wait_Frame.h"
#include "core/Wait_Sec.h"
#include "core/Wait_WebReq.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"

namespace {
bool operation_done(const engine::Ref<engine::AsyncOperation>& op, const char* who) {
    if (!op.alive()) {
        engine::log_error(std::string(who) + ", the operation is none or destroyed");
        // Answering false means the error is logged again at each Tick.
        return false;
    }
    return op->is_done();
}
}  // namespace

Wait_Sec::Wait_Sec(float seconds) : seconds(seconds) { ENGINE_PATCH_CTOR(seconds); }

bool Wait_Sec::Tick(float dt) {
    ENGINE_PATCH(&Wait_Sec::Tick, dt);
    // Subtracts before testing: 0.05 s at 0.02 s a frame ends on the third Tick.
    seconds -= dt;
    return seconds <= 0;
}

Wait_Frame::Wait_Frame(int frames) : frames(frames) { ENGINE_PATCH_CTOR(frames); }

bool Wait_Frame::Tick(float dt) {
    ENGINE_PATCH(&Wait_Frame::Tick, dt);
    // Both 0 and 1 end on the first Tick.
    frames -= 1;
    return frames <= 0;
}

Wait_AO::Wait_AO(engine::Ref<engine::AsyncOperation> op) : ao(std::move(op)) { ENGINE_PATCH_CTOR(ao); }

bool Wait_AO::Tick(float dt) {
    ENGINE_PATCH(&Wait_AO::Tick, dt);
    return operation_done(ao, "Wait_AO.Tick");
}

Wait_Co::Wait_Co(engine::Ref<CoWrap> routine) : co(std::move(routine)) { ENGINE_PATCH_CTOR(co); }

bool Wait_Co::Tick(float dt) {
    ENGINE_PATCH(&Wait_Co::Tick, dt);
    return !co.get() || !co->ie.valid();
}

Wait_WebReq::Wait_WebReq(std::shared_ptr<IWebRequest> request) : webReq(std::move(request)) {
    // Without a request webAO stays none, which operation_done reports.
    if (webReq) webAO = webReq->SendWebRequest();
}

bool Wait_WebReq::Tick(float dt) {
    ENGINE_PATCH(&Wait_WebReq::Tick, dt);
    return operation_done(webAO, "Wait_WebReq.Tick");
}
