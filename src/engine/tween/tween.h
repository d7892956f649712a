#pragma once
// Tweens: a float value driven from a start to an end over a duration, after a delay, with an
// ease and a completion callback, stepped once per frame by the engine loop.
#include <functional>

#include "engine/object/object.h"

namespace engine {

enum class Ease { linear };

class Tween : public Object {
    ENGINE_CLASS(Tween)
public:
    Tween(float from, float to, float duration, std::function<void(float)> setter);

    Tween& set_delay(float seconds) { delay_ = seconds; return *this; }
    Tween& set_ease(Ease e) { ease_ = e; return *this; }
    Tween& on_complete(std::function<void()> fn) { on_complete_ = std::move(fn); return *this; }
    // The tween stops when this object is destroyed (the value's owner went away).
    Tween& set_target(Ref<Object> target) { target_ = std::move(target); return *this; }
    // Unscaled time ignores the engine's time scale.
    Tween& set_update(bool unscaled) { unscaled_ = unscaled; return *this; }

    bool is_active() const noexcept { return !destroyed(); }
    float elapsed() const noexcept { return elapsed_; }
    // Stops the tween; with complete, the end value is set and the completion runs first.
    void kill(bool complete = false);

    // Advances by the frame's deltas; answers false once finished or killed.
    bool advance(float dt, float unscaled_dt);

private:
    float from_, to_, duration_;
    std::function<void(float)> setter_;
    std::function<void()> on_complete_;
    Ref<Object> target_;
    float delay_ = 0;
    float elapsed_ = 0;
    Ease ease_ = Ease::linear;
    bool unscaled_ = false;
};

namespace tween {
// Starts a tween; it is stepped from the next frame on.
Ref<Tween> to(float from, float to, float duration, std::function<void(float)> setter);
// Kills every running tween without completing it.
void kill_all();
size_t active_count();
}  // namespace tween

}  // namespace engine
