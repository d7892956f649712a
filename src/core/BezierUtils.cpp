/*
 * Evaluates quadratic and cubic Bezier curves as weighted sums of their points, and samples the
 * quadratic one into a path.
 */
#include "core/BezierUtils.h"

#include "engine/reflect/patch.h"

engine::Vector3 BezierUtils::Bezier2(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2, float t) {
    ENGINE_PATCH_STATIC(&BezierUtils::Bezier2, p0, p1, p2, t);
    // The three weights add up to 1: at t = 0.5 they are 0.25, 0.5 and 0.25.
    float u = 1 - t;
    return p0 * (u * u) + p1 * (2 * t * u) + p2 * (t * t);
}

engine::Vector3 BezierUtils::Bezier3(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2, engine::Vector3 p3,
                                     float t) {
    ENGINE_PATCH_STATIC(&BezierUtils::Bezier3, p0, p1, p2, p3, t);
    float u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
}

std::vector<engine::Vector3> BezierUtils::Bezier2Path(engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2) {
    ENGINE_PATCH_STATIC(&BezierUtils::Bezier2Path, p0, p1, p2);
    std::vector<engine::Vector3> path(_pointCount);
    // The cast forces a float division; in integers every entry but the last would get t = 0.
    for (int i = 0; i < _pointCount; ++i) path[size_t(i)] = Bezier2(p0, p1, p2, float(i + 1) / _pointCount);
    return path;
}
