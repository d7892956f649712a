/*
 * Advances routines at most one step per frame, keeping them in a linked list in the order they
 * were started. Start runs the first step at once and appends the routine only if it has not
 * finished; UpdateCo walks the list and lets Deal advance each entry. The list owns one reference
 * to each entry, taken in Append and given back in Unlink.
 */
#include "core/BaseCoMgr.h"

#include "core/IWait.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"

BaseCoMgr::~BaseCoMgr() { StopAll(); }

float BaseCoMgr::GetDeltaTime() {
    ENGINE_PATCH(&BaseCoMgr::GetDeltaTime);
    return 0;
}

engine::Ref<CoWrap> BaseCoMgr::Start(engine::Routine routine) {
    engine::Ref<CoWrap> co(new CoWrap(std::move(routine), [this] { return GetDeltaTime(); }));
    if (!Deal(*co)) return nullptr;
    Append(co.get());
    return co;
}

void BaseCoMgr::Stop(CoWrap* co) {
    ENGINE_PATCH(static_cast<void (BaseCoMgr::*)(CoWrap*)>(&BaseCoMgr::Stop), co);
    if (Contains(co)) Unlink(co);
}

void BaseCoMgr::StopAll() {
    ENGINE_PATCH(&BaseCoMgr::StopAll);
    while (head_) Unlink(head_);
}

bool BaseCoMgr::Deal(CoWrap& co) {
    ENGINE_PATCH(&BaseCoMgr::Deal, &co);
    const int64_t frame = engine::app().time().frame_count;
    const engine::Yield& y = co.ie.current();
    if (y.kind == engine::Yield::Kind::custom)
        if (auto* wait = dynamic_cast<IWait*>(y.custom.get()); wait && !wait->Tick(co.dt())) {
            // A wait that is not over counts as this frame's step, so the routine stays unresumed
            // but marked as done.
            co.fladOzare = frame;
            return true;
        }
    bool running = co.ie.resume();
    // A routine started in frame 10 is stamped 10, so UpdateCo leaves it alone until frame 11.
    co.fladOzare = frame;
    if (running) return true;
    // Frees the finished routine's frame even if someone still holds the wrapper.
    co.ie = engine::Routine();
    return false;
}

void BaseCoMgr::UpdateCo() {
    ENGINE_PATCH(&BaseCoMgr::UpdateCo);
    const int64_t frame = engine::app().time().frame_count;
    // Both held so a routine that stops itself or its successor cannot free them mid-step.
    engine::Ref<CoWrap> cur(head_);
    while (cur.get()) {
        // Read before the step, because Unlink clears next_.
        engine::Ref<CoWrap> next(cur->next_);
        if (cur->fladOzare != frame && !Deal(*cur) && Contains(cur.get())) Unlink(cur.get());
        if (!Contains(next.get())) break;
        cur = std::move(next);
    }
}

void BaseCoMgr::Append(CoWrap* co) {
    engine::object_add_ref(co);
    co->owner_ = this;
    co->prev_ = tail_;
    co->next_ = nullptr;
    if (tail_)
        tail_->next_ = co;
    else
        head_ = co;
    tail_ = co;
    ++count_;
}

void BaseCoMgr::Unlink(CoWrap* co) {
    (co->prev_ ? co->prev_->next_ : head_) = co->next_;
    (co->next_ ? co->next_->prev_ : tail_) = co->prev_;
    co->prev_ = co->next_ = nullptr;
    co->owner_ = nullptr;
    --count_;
    // Must stay last: it may free co.
    engine::object_release(co);
}
