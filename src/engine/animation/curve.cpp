/*
 * Turns a list of keyframes into a value at a given time and publishes keyframes and curves to the
 * reflection registry. Evaluation finds the two keys around the time and blends them with hermite;
 * lookup and insertion are binary searches, so both rely on the keys being in time order.
 */
#include "engine/animation/curve.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// Tangents are slopes per second, so dt scales them to the segment, while s runs from 0 at a to 1
// at b. Keys (0, 0) and (2, 10) with tangents of 5 give 1.25 + 5 - 1.25 = 5 at t = 1.
float hermite(const Keyframe& a, const Keyframe& b, float t) {
    float dt = b.time - a.time;
    if (dt <= 0) return b.value;
    if (std::isinf(a.out_tangent) || std::isinf(b.in_tangent)) return a.value;
    float s = (t - a.time) / dt;
    float s2 = s * s;
    float s3 = s2 * s;
    float h00 = 2 * s3 - 3 * s2 + 1;
    float h10 = s3 - 2 * s2 + s;
    float h01 = -2 * s3 + 3 * s2;
    float h11 = s3 - s2;
    return h00 * a.value + h10 * dt * a.out_tangent + h01 * b.value + h11 * dt * b.in_tangent;
}

bool by_time(const Keyframe& a, const Keyframe& b) { return a.time < b.time; }

}  // namespace

float AnimationCurve::evaluate(float t) const {
    if (keys.empty()) return 0;
    // A const call can't reorder the stored list, so a sorted copy answers instead; a list left
    // unsorted pays for this on each call.
    if (!std::is_sorted(keys.begin(), keys.end(), by_time)) {
        auto sorted = *this;
        std::stable_sort(sorted.keys.begin(), sorted.keys.end(), by_time);
        return sorted.evaluate(t);
    }
    if (std::isnan(t) || t <= keys.front().time) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;
    // The returns above leave t strictly between the first and last times, so both hi and hi - 1
    // exist.
    auto hi = std::upper_bound(keys.begin(), keys.end(), t, [](float v, const Keyframe& k) { return v < k.time; });
    return hermite(*(hi - 1), *hi, t);
}

// Needs keys already in order. A key at a time already present goes after the existing ones.
int AnimationCurve::add_key(Keyframe k) {
    auto at = std::upper_bound(keys.begin(), keys.end(), k, by_time);
    return int(keys.insert(at, k) - keys.begin());
}

AnimationCurve AnimationCurve::linear(float t0, float v0, float t1, float v1) {
    AnimationCurve c;
    c.keys = {{t0, v0, 0, 0}, {t1, v1, 0, 0}};
    c.make_linear();
    return c;
}

void AnimationCurve::make_linear() {
    for (size_t i = 0; i < keys.size(); ++i) {
        // Two keys at the same time get slope 0 instead of a division by zero.
        auto slope = [&](size_t a, size_t b) {
            float dt = keys[b].time - keys[a].time;
            return dt > 0 ? (keys[b].value - keys[a].value) / dt : 0.0f;
        };
        keys[i].in_tangent = i > 0 ? slope(i - 1, i) : 0.0f;
        keys[i].out_tangent = i + 1 < keys.size() ? slope(i, i + 1) : 0.0f;
    }
}

namespace {
float curve_evaluate(AnimationCurve* c, float t) { return c->evaluate(t); }
int curve_add_key(AnimationCurve* c, float t, float v) { return c->add_key({t, v, 0, 0}); }
int curve_length(AnimationCurve* c) { return c->length(); }
AnimationCurve curve_linear(float t0, float v0, float t1, float v1) { return AnimationCurve::linear(t0, v0, t1, v1); }
}  // namespace

void register_curve_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<Keyframe>("Keyframe")
        .ctor<float, float>()
        .ctor<float, float, float, float>()
        .field<&Keyframe::time>("time", true)
        .field<&Keyframe::value>("value", true)
        .field<&Keyframe::in_tangent>("inTangent", true)
        .field<&Keyframe::out_tangent>("outTangent", true);
    Class<AnimationCurve>("AnimationCurve")
        .field<&AnimationCurve::keys>("keys", true)
        .property<&curve_length>("length")
        .method<&curve_evaluate>("Evaluate")
        .method<&curve_add_key>("AddKey")
        .static_method<&curve_linear>("Linear");
}

}  // namespace engine
