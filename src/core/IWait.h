#pragma once
// What a routine of the framework's scheduler may wait for: yield a shared IWait and the
// scheduler ticks it once per frame until it answers true.
#include "engine/app/routine.h"
#include "engine/reflect/registry.h"

// The waits are value types for the scripts: a script holds its own copy.
class IWait : public engine::YieldInstruction {
public:
    // dt: the scheduler's delta time in seconds. True when the wait is over.
    virtual bool Tick(float dt) = 0;
};
