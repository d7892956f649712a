#pragma once
#include "core/CoWrap.h"
#include "core/IWait.h"

// Waits for another scheduled routine to finish; none (it finished at its start) is over at once.
// A stopped routine never finishes, so a wait on it never ends.
class Wait_Co : public IWait {
public:
    explicit Wait_Co(engine::Ref<CoWrap> co) : co(std::move(co)) {}
    bool Tick(float) override { return !co.get() || !co->ie.valid(); }
    engine::Ref<CoWrap> co;
};
