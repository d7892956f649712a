#pragma once
// The UI's transform: a rectangle placed by anchors, pivot, anchored position and size.
#include "engine/object/transform.h"

namespace engine {

class RectTransform : public Transform {
    ENGINE_CLASS(RectTransform)
public:
    Vector2 anchor_min{0.5f, 0.5f};
    Vector2 anchor_max{0.5f, 0.5f};
    Vector2 pivot{0.5f, 0.5f};
    Vector2 anchored_position{};
    Vector2 size_delta{100, 100};

    // The rectangle in local space: size from the parent's rectangle and the anchors plus the
    // size delta; origin at the pivot.
    Rect rect() const;
    Vector2 size() const { Rect r = rect(); return {r.width, r.height}; }
};

}  // namespace engine
