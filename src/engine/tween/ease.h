#pragma once
// Ease curves by their integer codes, the codes the scripts pass across the script interface.
#include <functional>

namespace engine {

using Ease = int;

namespace ease {
enum : Ease {
    unset = 0,  // the library's default ease
    linear,
    in_sine, out_sine, in_out_sine,
    in_quad, out_quad, in_out_quad,
    in_cubic, out_cubic, in_out_cubic,
    in_quart, out_quart, in_out_quart,
    in_quint, out_quint, in_out_quint,
    in_expo, out_expo, in_out_expo,
    in_circ, out_circ, in_out_circ,
    in_elastic, out_elastic, in_out_elastic,
    in_back, out_back, in_out_back,
    in_bounce, out_bounce, in_out_bounce,
    flash, in_flash, out_flash, in_out_flash,
};
constexpr Ease last = in_out_flash;
// What `unset` stands for.
constexpr Ease default_ease = out_quad;
// Back eases: the overshoot; elastic eases: the amplitude; flash eases: the number of flashes.
constexpr float default_overshoot = 1.70158f;
// Elastic eases: the period (0 picks 0.3 of the duration); flash eases: the decay (-1..1, 0 none).
constexpr float default_period = 0;

constexpr bool valid(Ease e) noexcept { return e >= 0 && e <= last; }

// The eased fraction (0 at the start, 1 at the end; elastic and back go beyond) at `time` seconds of
// `duration`. Throws std::out_of_range for a code outside 0..last.
float evaluate(Ease e, float time, float duration, float overshoot_or_amplitude = default_overshoot,
               float period = default_period);

// A custom ease: the eased fraction of the elapsed fraction (an animation curve, or any function).
using Curve = std::function<float(float)>;
}  // namespace ease

}  // namespace engine
