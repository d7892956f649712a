#include "engine/object/rect_transform.h"

namespace engine {

Rect RectTransform::rect() const {
    Vector2 parent_size{0, 0};
    if (auto* p = dynamic_cast<const RectTransform*>(parent())) parent_size = p->size();
    float w = parent_size.x * (anchor_max.x - anchor_min.x) + size_delta.x;
    float h = parent_size.y * (anchor_max.y - anchor_min.y) + size_delta.y;
    return {-pivot.x * w, -pivot.y * h, w, h};
}

}  // namespace engine
