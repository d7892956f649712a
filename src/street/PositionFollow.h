#pragma once
// Moves its object every frame so that a followed target stays centred on the design screen,
// clamped so that the followed range (the map) never shows its edges.
#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/transform.h"

class PositionFollow : public engine::Behaviour {
    ENGINE_CLASS(PositionFollow)
public:
    // ---- fields in declaration order ----
    engine::Ref<engine::Transform> target;
    // Its x scale and position transform the followed point.
    engine::Ref<engine::Transform> target2;
    bool worldPosition = false;
    bool center = true;
    engine::Vector3 offset{};
    // The map's size (width and height).
    engine::Rect range{};
    // x and y: the upper bounds; width and height widen the lower bounds.
    engine::Rect rangeOffset{};
    engine::Vector2 screenSize{750, 1334};
    bool followXOnly = false;

    void UpdatePos();
    engine::Vector3 ClampPos(engine::Vector3 pos);

    void update() override;
};
