#pragma once
// Points of quadratic and cubic Bezier curves.
#include <vector>

#include "engine/math/math.h"

class BezierUtils {
public:
    static constexpr int _pointCount = 50;

    static engine::Vector3 Bezier2(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2, float t);
    static engine::Vector3 Bezier3(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2, engine::Vector3 p3,
                                   float t);
    // From t = 1/50 to t = 1: the start point is not in the path, the end point is its last entry.
    static std::vector<engine::Vector3> Bezier2Path(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2);
};
