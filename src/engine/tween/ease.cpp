/*
 * Turns an ease code and a time into an eased fraction. evaluate() checks the code, clamps the
 * time into the duration, reduces it to a fraction x from 0 to 1 and picks one formula; the
 * bounce, elastic and flash families share the helpers above it. Nothing is kept between calls, so
 * equal arguments give equal results. The work is done in double and narrowed to float at the end.
 */
#include "engine/tween/ease.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace engine::ease {

namespace {

constexpr double pi = 3.14159265358979323846;

// n must be at least 1, as r starts at x itself: for n = 3 the loop multiplies twice.
constexpr double pow_n(double x, int n) {
    double r = x;
    while (--n > 0) r *= x;
    return r;
}

// Four parabolas of the same steepness, each shifted to its own centre and lifted so that
// neighbours meet at 1. At x = 2 / 2.75 the second gives 7.5625 * (0.5 / 2.75)^2 + 0.75 = 1, and
// the last one reaches 1 at x = 1.
double bounce_out(double x) {
    if (x < 1 / 2.75) return 7.5625 * x * x;
    if (x < 2 / 2.75) { x -= 1.5 / 2.75; return 7.5625 * x * x + 0.75; }
    if (x < 2.5 / 2.75) { x -= 2.25 / 2.75; return 7.5625 * x * x + 0.9375; }
    x -= 2.625 / 2.75;
    return 7.5625 * x * x + 0.984375;
}

// The phase shift of an elastic wave of amplitude a and period p (both adjusted in place).
double elastic_shift(double& a, double p) {
    // Only a is changed. Below 1 it would push 1 / a out of asin's domain, so it is raised to 1,
    // for which the general formula gives p / 4 too.
    if (a < 1) {
        a = 1;
        return p / 4;
    }
    return p / (2 * pi) * std::asin(1 / a);
}

// Flashes: the value runs 0 -> 1 -> 0 ... once per flash, each flash shaped by `shape`; an odd count
// ends at 1, an even one at 0.
template <class Shape>
double flashes(double x, double count, Shape shape) {
    // The count is rounded and at least 1, so the default overshoot of 1.70158 means two flashes
    // and an end value of 0.
    int n = std::max(1, int(std::lround(count)));
    if (x <= 0) return 0;
    // With n = 4 and x = 0.3, x * n is 1.2: k = 2 and u = 0.2. Flash 2 is even and runs downwards,
    // so a linear shape gives 1 - 0.2 = 0.8.
    double k = std::min(double(n), std::ceil(x * n));  // 1-based flash index
    double u = std::clamp(x * n - (k - 1), 0.0, 1.0);
    double w = shape(u);
    return int(k) % 2 ? w : 1 - w;
}

}  // namespace

float evaluate(Ease e, float time, float duration, float overshoot, float period) {
    if (!valid(e)) throw std::out_of_range("ease code " + std::to_string(e) + " is outside 0.." + std::to_string(last));
    if (e == unset) e = default_ease;
    // Nothing to divide by: a tween without length is at its end already.
    if (duration <= 0) return 1;
    const double d = duration, s = overshoot;
    double t = std::clamp(double(time), 0.0, d);
    double x = t / d;
    double r = 0;
    switch (e) {
        case linear: r = x; break;
        case in_sine: r = 1 - std::cos(x * pi / 2); break;
        case out_sine: r = std::sin(x * pi / 2); break;
        case in_out_sine: r = -0.5 * (std::cos(pi * x) - 1); break;
        case in_quad: r = x * x; break;
        case out_quad: r = -x * (x - 2); break;
        case in_out_quad: r = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x); break;
        case in_cubic: r = x * x * x; break;
        case out_cubic: r = 1 - pow_n(1 - x, 3); break;
        case in_out_cubic: r = x < 0.5 ? 4 * pow_n(x, 3) : 1 - 4 * pow_n(1 - x, 3); break;
        case in_quart: r = pow_n(x, 4); break;
        case out_quart: r = 1 - pow_n(1 - x, 4); break;
        case in_out_quart: r = x < 0.5 ? 8 * pow_n(x, 4) : 1 - 8 * pow_n(1 - x, 4); break;
        case in_quint: r = pow_n(x, 5); break;
        case out_quint: r = 1 - pow_n(1 - x, 5); break;
        case in_out_quint: r = x < 0.5 ? 16 * pow_n(x, 5) : 1 - 16 * pow_n(1 - x, 5); break;
        // 2^-10 is small but not 0, so the exact ends are handled apart; otherwise the curve would
        // miss 0 here and 1 in out_expo.
        case in_expo: r = x == 0 ? 0 : std::exp2(10 * (x - 1)); break;
        case out_expo: r = x == 1 ? 1 : 1 - std::exp2(-10 * x); break;
        case in_out_expo:
            if (x == 0 || x == 1) r = x;
            else r = x < 0.5 ? 0.5 * std::exp2(20 * x - 10) : 0.5 * (2 - std::exp2(-20 * x + 10));
            break;
        case in_circ: r = 1 - std::sqrt(1 - x * x); break;
        case out_circ: r = std::sqrt(1 - (x - 1) * (x - 1)); break;
        case in_out_circ:
            r = x < 0.5 ? 0.5 * (1 - std::sqrt(1 - 4 * x * x)) : 0.5 * (std::sqrt(1 - (2 * x - 2) * (2 * x - 2)) + 1);
            break;
        case in_elastic:
        case out_elastic: {
            if (x == 0 || x == 1) { r = x; break; }
            // The period is in the same unit as the duration, hence x * d inside the sine.
            double a = s, p = period == 0 ? d * 0.3 : period;
            // The shift makes the sine equal -1 / a where x * d is 0, so out_elastic begins at a *
            // (-1 / a) + 1 = 0 whatever the amplitude.
            double shift = elastic_shift(a, p);
            if (e == in_elastic) r = -(a * std::exp2(10 * (x - 1)) * std::sin(((x - 1) * d - shift) * 2 * pi / p));
            else r = a * std::exp2(-10 * x) * std::sin((x * d - shift) * 2 * pi / p) + 1;
            break;
        }
        case in_out_elastic: {
            if (x == 0 || x == 1) { r = x; break; }
            double a = s, p = period == 0 ? d * 0.45 : period;
            double shift = elastic_shift(a, p);
            double h = 2 * x - 1;  // the half-time position, -1..1
            double wave = std::sin((h * d - shift) * 2 * pi / p);
            // Both halves meet at 0.5: at h = 0 the wave is -1 / a, giving -0.5 * -1 on one side
            // and -0.5 + 1 on the other.
            r = h < 0 ? -0.5 * a * std::exp2(10 * h) * wave : 0.5 * a * std::exp2(-10 * h) * wave + 1;
            break;
        }
        // Negative while x < s / (s + 1), about 0.63 for the default overshoot; this is the pull
        // back before the move.
        case in_back: r = x * x * ((s + 1) * x - s); break;
        case out_back: { double y = x - 1; r = y * y * ((s + 1) * y + s) + 1; break; }
        case in_out_back: {
            double k = s * 1.525, y = 2 * x;
            if (y < 1) r = 0.5 * y * y * ((k + 1) * y - k);
            else { y -= 2; r = 0.5 * (y * y * ((k + 1) * y + k) + 2); }
            break;
        }
        // The in form is out_bounce turned around in both time and value; in_out_bounce fits one
        // of each into half the time and half the height.
        case in_bounce: r = 1 - bounce_out(1 - x); break;
        case out_bounce: r = bounce_out(x); break;
        case in_out_bounce: r = x < 0.5 ? 0.5 * (1 - bounce_out(1 - 2 * x)) : 0.5 * bounce_out(2 * x - 1) + 0.5; break;
        case flash: r = flashes(x, s, [](double u) { return u; }); break;
        case in_flash: r = flashes(x, s, [](double u) { return u * u; }); break;
        case out_flash: r = flashes(x, s, [](double u) { return u * (2 - u); }); break;
        case in_out_flash:
            r = flashes(x, s, [](double u) { return u < 0.5 ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u); });
            break;
        default: r = x; break;
    }
    return float(r);
}

}  // namespace engine::ease
