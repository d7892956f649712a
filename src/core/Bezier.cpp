/*
 * Redraws a curve through a line renderer on each update. start settles the renderer and its
 * sorting layer; after that update calls DrawCurve, which samples the curve through
 * CalculateCubicBezierPoint and so BezierUtils::Bezier2.
 */
#include "core/Bezier.h"

#include <stdexcept>

#include "core/BezierUtils.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

void Bezier::start() {
    ENGINE_PATCH(&Bezier::start);
    // A renderer that is already set is kept. When the object has none either, nothing fails here;
    // DrawCurve throws later.
    if (!lineRenderer.alive()) lineRenderer = engine::Ref<engine::LineRenderer>(game_object()->get_component<engine::LineRenderer>());
    if (lineRenderer.alive()) lineRenderer->set_sorting_layer_id(layerOrder);
}

engine::Vector3 Bezier::CalculateCubicBezierPoint(float t, engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2) {
    ENGINE_PATCH(&Bezier::CalculateCubicBezierPoint, t, p0, p1, p2);
    return BezierUtils::Bezier2(p0, p1, p2, t);
}

void Bezier::DrawCurve() {
    ENGINE_PATCH(&Bezier::DrawCurve);
    for (int i = 1; i <= _segmentNum; ++i) {
        // A missing point or renderer is an error of this frame's update, as a dead reference would be.
        if (!lineRenderer.alive()) throw std::runtime_error("Bezier.DrawCurve, the line renderer is NOT set");
        if (controlPoints.size() < 3 || !controlPoints[0].alive() || !controlPoints[1].alive() ||
            !controlPoints[2].alive())
            throw std::runtime_error("Bezier.DrawCurve, three control points are needed");
        float t = float(i) / float(_segmentNum);
        auto p = CalculateCubicBezierPoint(t, controlPoints.at(0)->position(), controlPoints.at(1)->position(),
                                           controlPoints.at(2)->position());
        // The count grows along with the index, so position i - 1 lies inside it when written.
        // After the loop it equals _segmentNum.
        lineRenderer->set_position_count(i);
        lineRenderer->set_position(i - 1, p);
    }
}
