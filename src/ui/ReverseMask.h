#pragma once
// A mask that catches touches everywhere except inside its marked holes (InteractorForMask
// rects), where they pass through to what lies below.
#include <vector>

#include "engine/object/game_object.h"
#include "engine/ui/mask.h"

// Sits on a rect element; only an active, enabled and valid one makes a hole.
class InteractorForMask : public engine::Behaviour {
    ENGINE_CLASS(InteractorForMask)
public:
    bool valid = false;

    // The active and enabled ones, in the order they were enabled.
    static const std::vector<InteractorForMask*>& enabled_markers() { return enabled_; }
    void on_enable() override { enabled_.push_back(this); }
    void on_disable() override { std::erase(enabled_, this); }
    ~InteractorForMask() override { std::erase(enabled_, this); }

private:
    static inline std::vector<InteractorForMask*> enabled_{};
};

class ReverseMask : public engine::Mask {
    ENGINE_CLASS(ReverseMask)
public:
    bool IsRaycastLocationValid(engine::Vector2 sp, engine::Camera* eventCamera) const;
    bool is_raycast_location_valid(engine::Vector2 sp, engine::Camera* eventCamera) const override {
        return IsRaycastLocationValid(sp, eventCamera);
    }
};
