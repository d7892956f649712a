#pragma once
#include "core/CoWrap.h"
#include "core/IWait.h"

// Waits for another scheduled routine to finish; none (it finished at its start) is over at once.
// A stopped routine never finishes, so a wait on it never ends.
class Wait_Co : public IWait {
public:
    explicit Wait_Co(engine::Ref<CoWrap> co);
    bool Tick(float dt) override;
    engine::Ref<CoWrap> co;
};

ENGINE_VALUE_TYPE(Wait_Co);
