// Every ease code at fixed points against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "engine/tween/ease.h"

using namespace engine;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double s = 1.70158;  // the default overshoot / amplitude

// Four parabolas that meet at height 1. At x = 2/d, for example, the second gives 7.5625 *
// (0.5/2.75)^2 + 0.75 = 0.25 + 0.75 = 1, and the last one ends at 1 for x = 1.
double bounce(double x) {
    const double n = 7.5625, d = 2.75;
    if (x < 1 / d) return n * x * x;
    if (x < 2 / d) return n * (x - 1.5 / d) * (x - 1.5 / d) + 0.75;
    if (x < 2.5 / d) return n * (x - 2.25 / d) * (x - 2.25 / d) + 0.9375;
    return n * (x - 2.625 / d) * (x - 2.625 / d) + 0.984375;
}
// The second half is the first one turned about the middle, where both give 0.5. For n = 2, x =
// 0.25 gives 2 * 0.0625 = 0.125 and x = 0.75 gives 1 - 0.25 / 2 = 0.875.
double power_in_out(double x, int n) { return x < 0.5 ? std::pow(2, n - 1) * std::pow(x, n) : 1 - std::pow(2 - 2 * x, n) / 2; }
// Elastic with period p as a share of the duration; amplitude s >= 1 gives the phase asin(1/s).
double elastic_in(double x, double p = 0.3) {
    // The ends are exact by definition. The wave itself would leave about 0.0007 at x = 0, more
    // than the tolerance of the test.
    if (x == 0 || x == 1) return x;
    // With this phase the sine is -1/s at x = 1, so -s times it makes the curve arrive at exactly
    // 1.
    double shift = p / (2 * pi) * std::asin(1 / s);
    return -s * std::pow(2, 10 * (x - 1)) * std::sin((x - 1 - shift) * 2 * pi / p);
}
double elastic_out(double x, double p = 0.3) {
    if (x == 0 || x == 1) return x;
    double shift = p / (2 * pi) * std::asin(1 / s);
    return s * std::pow(2, -10 * x) * std::sin((x - shift) * 2 * pi / p) + 1;
}

// The closed form takes the share x from 0 to 1, while evaluate() takes a time and a duration; the
// loop below converts.
struct Case {
    Ease code;
    std::function<double(double)> f;
};

TEST(Ease, EveryCodeMatchesItsClosedFormAtFixedPoints) {
    const Case cases[] = {
        {ease::linear, [](double x) { return x; }},
        {ease::in_sine, [](double x) { return 1 - std::cos(x * pi / 2); }},
        {ease::out_sine, [](double x) { return std::sin(x * pi / 2); }},
        {ease::in_out_sine, [](double x) { return (1 - std::cos(pi * x)) / 2; }},
        {ease::in_quad, [](double x) { return x * x; }},
        {ease::out_quad, [](double x) { return 1 - (1 - x) * (1 - x); }},
        {ease::in_out_quad, [](double x) { return power_in_out(x, 2); }},
        {ease::in_cubic, [](double x) { return x * x * x; }},
        {ease::out_cubic, [](double x) { return 1 - std::pow(1 - x, 3); }},
        {ease::in_out_cubic, [](double x) { return power_in_out(x, 3); }},
        {ease::in_quart, [](double x) { return std::pow(x, 4); }},
        {ease::out_quart, [](double x) { return 1 - std::pow(1 - x, 4); }},
        {ease::in_out_quart, [](double x) { return power_in_out(x, 4); }},
        {ease::in_quint, [](double x) { return std::pow(x, 5); }},
        {ease::out_quint, [](double x) { return 1 - std::pow(1 - x, 5); }},
        {ease::in_out_quint, [](double x) { return power_in_out(x, 5); }},
        {ease::in_expo, [](double x) { return x == 0 ? 0 : std::pow(2, 10 * x - 10); }},
        {ease::out_expo, [](double x) { return x == 1 ? 1 : 1 - std::pow(2, -10 * x); }},
        {ease::in_out_expo,
         [](double x) {
             // Both ends need the exception: at x = 0 the formula gives 2^-10 / 2, about 0.0005,
             // instead of 0.
             if (x == 0 || x == 1) return x;
             return x < 0.5 ? std::pow(2, 20 * x - 10) / 2 : (2 - std::pow(2, -20 * x + 10)) / 2;
         }},
        {ease::in_circ, [](double x) { return 1 - std::sqrt(1 - x * x); }},
        {ease::out_circ, [](double x) { return std::sqrt(1 - (x - 1) * (x - 1)); }},
        {ease::in_out_circ,
         [](double x) {
             return x < 0.5 ? (1 - std::sqrt(1 - 4 * x * x)) / 2 : (std::sqrt(1 - (2 - 2 * x) * (2 - 2 * x)) + 1) / 2;
         }},
        {ease::in_elastic, [](double x) { return elastic_in(x); }},
        {ease::out_elastic, [](double x) { return elastic_out(x); }},
        // In-out: each half is the in/out wave on half the time, with the longer default period.
        {ease::in_out_elastic,
         [](double x) {
             if (x == 0 || x == 1) return x;
             // h runs from -1 to 1 over the duration. At the middle, h = 0, the sine is -1/s, so
             // both branches give 0.5 and the halves join.
             double p = 0.45, shift = p / (2 * pi) * std::asin(1 / s), h = 2 * x - 1;
             double w = std::sin((h - shift) * 2 * pi / p);
             return h < 0 ? -0.5 * s * std::pow(2, 10 * h) * w : 0.5 * s * std::pow(2, -10 * h) * w + 1;
         }},
        {ease::in_back, [](double x) { return (s + 1) * x * x * x - s * x * x; }},
        {ease::out_back, [](double x) { return 1 + (s + 1) * std::pow(x - 1, 3) + s * std::pow(x - 1, 2); }},
        {ease::in_out_back,
         [](double x) {
             // The in-out form uses a larger overshoot, about 2.595 for the default. The halves
             // still meet at 0.5, since the second gives (-1 + 2) / 2 there.
             double c = s * 1.525;
             return x < 0.5 ? std::pow(2 * x, 2) * ((c + 1) * 2 * x - c) / 2
                            : (std::pow(2 * x - 2, 2) * ((c + 1) * (2 * x - 2) + c) + 2) / 2;
         }},
        {ease::in_bounce, [](double x) { return 1 - bounce(1 - x); }},
        {ease::out_bounce, [](double x) { return bounce(x); }},
        {ease::in_out_bounce, [](double x) { return x < 0.5 ? (1 - bounce(1 - 2 * x)) / 2 : (1 + bounce(2 * x - 1)) / 2; }},
    };
    // With a duration of 1 a curve that ignored it would pass. Here x = 0.25 is the time 0.5. The
    // sampled shares and their times are exact in float, so the conversion adds no error.
    const double duration = 2;  // the curves scale with the duration
    for (const auto& c : cases)
        for (double x : {0.0, 0.25, 0.5, 0.75, 1.0})
            EXPECT_NEAR(ease::evaluate(c.code, float(x * duration), float(duration)), c.f(x), 1e-5)
                << "code " << c.code << " at " << x;
}

TEST(Ease, FlashesGoThereAndBackOncePerFlash) {
    // The default overshoot rounds to two flashes: up in the first half, down in the second.
    const double expected[4][5] = {
        {0, 0.5, 1, 0.5, 0},     // flash: straight lines
        {0, 0.25, 1, 0.75, 0},   // in-flash: each flash starts slow
        {0, 0.75, 1, 0.25, 0},   // out-flash: each flash ends slow
        {0, 0.5, 1, 0.5, 0},     // in-out-flash
    };
    // Adding k to the code relies on the four flash codes being consecutive and in the order of
    // the rows above.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(ease::evaluate(ease::flash + k, i * 0.25f, 1), expected[k][i], 1e-6) << k << " " << i;
    // Three flashes go up, down and up again, so the value ends at 1. Half the duration is the
    // middle of the way down, hence 0.5 on the next line.
    EXPECT_NEAR(ease::evaluate(ease::flash, 1, 1, 3), 1, 1e-6);  // an odd count ends up
    EXPECT_NEAR(ease::evaluate(ease::flash, 0.5f, 1, 3), 0.5, 1e-6);
}

TEST(Ease, UnsetIsTheDefaultAndOutOfRangeCodesThrow) {
    // Compared exactly, not within a tolerance, because unset must run the very same curve as
    // out_quad.
    for (float t : {0.1f, 0.5f, 0.9f}) EXPECT_EQ(ease::evaluate(ease::unset, t, 1), ease::evaluate(ease::out_quad, t, 1));
    EXPECT_THROW(ease::evaluate(36, 0.5f, 1), std::out_of_range);
    EXPECT_THROW(ease::evaluate(-1, 0.5f, 1), std::out_of_range);
    // Times outside the duration clamp; a zero duration is at its end.
    EXPECT_EQ(ease::evaluate(ease::in_quad, 3, 1), 1);
    // Without the clamp the square of -1 would give 1, so the 0 shows that the time is clamped
    // before the curve is applied.
    EXPECT_EQ(ease::evaluate(ease::in_quad, -1, 1), 0);
    // Time over duration would be 0 / 0 here; the result must be the end value, not NaN.
    EXPECT_EQ(ease::evaluate(ease::in_quad, 0, 0), 1);
    // Overshoot and period are honoured.
    EXPECT_NEAR(ease::evaluate(ease::in_back, 0.5f, 1, 0), 0.125, 1e-6);
    // Amplitude 1 has the phase asin(1), a quarter of the period: 0.5 / 4 = 0.125. The period 0.5
    // turns 2 * pi / p into 4 * pi. The sine is at its peak here, so the value is 1 + 2^-2.5,
    // about 1.177.
    EXPECT_NEAR(ease::evaluate(ease::out_elastic, 0.25f, 1, 1, 0.5f), 1 + std::pow(2, -2.5) * std::sin((0.25 - 0.125) * 4 * pi), 1e-5);
}

}  // namespace
