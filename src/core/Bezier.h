#pragma once
// Draws a quadratic curve through the world positions of three scene points with a line renderer.
#include <vector>

#include "engine/reflect/patch.h"

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/transform.h"
#include "engine/render/line_renderer.h"

class Bezier : public engine::Behaviour {
    ENGINE_CLASS(Bezier)
public:
    void start() override;
    void update() override {
        ENGINE_PATCH(&Bezier::update);
        DrawCurve();
    }

    // The quadratic point of three points (despite the name).
    engine::Vector3 CalculateCubicBezierPoint(float t, engine::Vector3 p0, engine::Vector3 p1, engine::Vector3 p2);
    void DrawCurve();

    std::vector<engine::Ref<engine::Transform>> controlPoints;
    engine::Ref<engine::LineRenderer> lineRenderer;
    int layerOrder = 0;
    int _segmentNum = 50;
};
