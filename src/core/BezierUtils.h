#pragma once
// Points of quadratic and cubic Bezier curves.
#include <array>

#include "engine/math/math.h"

class BezierUtils {
public:
    static constexpr int _pointCount = 50;

    static engine::Vector3 Bezier2(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2, float t) {
        float u = 1 - t;
        return p0 * (u * u) + p1 * (2 * t * u) + p2 * (t * t);
    }
    static engine::Vector3 Bezier3(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2, engine::Vector3 p3,
                                   float t) {
        float u = 1 - t;
        return p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
    }
    // From t = 1/50 to t = 1: the start point is not in the path, the end point is its last entry.
    static std::array<engine::Vector3, _pointCount> Bezier2Path(engine::Vector3 p0, engine::Vector3 p1,
                                                                engine::Vector3 p2) {
        std::array<engine::Vector3, _pointCount> path;
        for (int i = 0; i < _pointCount; ++i) path[size_t(i)] = Bezier2(p0, p1, p2, float(i + 1) / _pointCount);
        return path;
    }
};
