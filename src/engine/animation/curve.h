#pragma once
// Animation curves: keyframes with in/out tangents, evaluated as cubic Hermite segments between
// neighbouring keys and held at the first and last value outside them.
#include <vector>

#include "engine/reflect/registry.h"

namespace engine {

struct Keyframe {
    float time = 0;
    float value = 0;
    // Slopes (value per second) arriving at and leaving the key; an infinite one holds the
    // previous value until the next key (a step).
    float in_tangent = 0;
    float out_tangent = 0;
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct AnimationCurve {
    // Sorted by time (add_key keeps them so; documents and scripts that set the list directly
    // are sorted on the next evaluation's check).
    std::vector<Keyframe> keys;

    // 0 for a curve without keys.
    float evaluate(float t) const;
    // Inserts in time order; returns the new key's index.
    int add_key(Keyframe k);
    int length() const noexcept { return int(keys.size()); }
    // The time of the last key; 0 without keys.
    float end_time() const noexcept { return keys.empty() ? 0.0f : keys.back().time; }

    // A straight line between two keys: the tangents are the segment's slope.
    static AnimationCurve linear(float t0, float v0, float t1, float v1);
    // Tangents of every key set to the slopes of the straight lines to its neighbours.
    void make_linear();
    friend bool operator==(const AnimationCurve&, const AnimationCurve&) = default;
};

void register_curve_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::Keyframe);
ENGINE_VALUE_TYPE(engine::AnimationCurve);
