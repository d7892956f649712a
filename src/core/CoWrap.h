#pragma once
// One routine on a scheduler, with its link in the scheduler's list.
#include <cstdint>
#include <functional>

#include "engine/app/routine.h"
#include "engine/object/object.h"

class BaseCoMgr;

class CoWrap : public engine::Object {
    ENGINE_CLASS(CoWrap)
public:
    CoWrap(engine::Routine routine, std::function<float()> deltaTime)
        : ie(std::move(routine)), dt(std::move(deltaTime)) {}

    // The routine; none (not valid) once it has finished. A stopped routine keeps it.
    engine::Routine ie;
    // The owning scheduler's delta time, asked whenever a wait is ticked.
    std::function<float()> dt;
    // Engine frame of the last step; -1 before the first.
    int64_t fladOzare = -1;

private:
    friend class BaseCoMgr;
    BaseCoMgr* owner_ = nullptr;  // the scheduler whose list holds it, none when not listed
    CoWrap* prev_ = nullptr;
    CoWrap* next_ = nullptr;
};
