#pragma once
// The framework's coroutine scheduler: a list of routines in start order, each stepped once per
// frame. Stepping allocates nothing.
#include "core/CoWrap.h"
#include "engine/object/object.h"

class BaseCoMgr : public engine::Object {
    ENGINE_CLASS(BaseCoMgr)
public:
    BaseCoMgr() = default;
    ~BaseCoMgr() override;

    // Runs the first step at once; none when the routine finished in it, else its listed wrap.
    // An error of the first step reaches the caller and nothing is listed.
    engine::Ref<CoWrap> Start(engine::Routine routine);
    // None and wraps not in the list are ignored.
    void Stop(CoWrap* co);
    void Stop(const engine::Ref<CoWrap>& co) { Stop(co.get()); }
    void StopAll();
    // One step of one routine; true while it runs on.
    bool Deal(CoWrap& co);

    virtual float GetDeltaTime();
    // One frame of stepping. An error in a routine's step ends the walk and propagates.
    virtual void UpdateCo();

    int Count() const noexcept { return count_; }
    bool Contains(const CoWrap* co) const noexcept { return co && co->owner_ == this; }

private:
    void Append(CoWrap* co);
    void Unlink(CoWrap* co);

    // _coList: intrusive, each listed wrap holds one reference taken by the list.
    CoWrap* head_ = nullptr;
    CoWrap* tail_ = nullptr;
    int count_ = 0;
};
