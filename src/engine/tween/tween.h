#pragma once
// Tweens: a float value driven from a start to an end over a duration, after a delay, with an
// ease and a completion callback, stepped once per frame by the engine loop.
#include <functional>

#include "engine/object/object.h"

namespace engine {

// Ease codes: 0 the library's default (out-quad), 1 linear, then in, out and in-out of sine (2-4),
// quad, cubic, quart, quint, expo, circ, elastic, back and bounce (up to 31).
using Ease = int;
namespace ease {
constexpr Ease unset = 0, linear = 1, out_quad = 6;
// The eased fraction of t in 0..1; unknown codes ease linearly.
float apply(Ease e, float t);
}  // namespace ease

class Tween : public Object {
    ENGINE_CLASS(Tween)
public:
    // getter reads the start value when the tween starts, after its delay.
    Tween(std::function<float()> getter, float to, float duration, std::function<void(float)> setter);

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
    std::function<float()> getter_;
    float from_ = 0, to_, duration_;
    bool started_ = false;
    std::function<void(float)> setter_;
    std::function<void()> on_complete_;
    Ref<Object> target_;
    float delay_ = 0;
    float elapsed_ = 0;
    Ease ease_ = ease::unset;
    bool unscaled_ = false;
};

namespace tween {
// Starts a tween; it is stepped from the next frame on.
Ref<Tween> to(std::function<float()> getter, std::function<void(float)> setter, float end, float duration);
// Kills every running tween without completing it.
void kill_all();
size_t active_count();
}  // namespace tween

}  // namespace engine
