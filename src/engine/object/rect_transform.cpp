/*
 * Turns anchors, pivot and size delta into a rect and a local position, and back again when the
 * position is written directly. Setters store a value through change(), which marks the subtree;
 * nothing is computed until a read passes through ensure_layout() into update_layout(). That step
 * asks the parent for its rect, so a stale chain settles from the top down. The anchored position
 * and the local x and y describe one placement, so whichever is written, the other is derived from
 * it. The counters are shared by all instances.
 */
#include "engine/object/rect_transform.h"

#include "engine/object/game_object.h"

namespace engine {

namespace {
LayoutStats stats;

float& along(Vector2& v, int axis) { return axis == 0 ? v.x : v.y; }
}  // namespace

const LayoutStats& layout_stats() { return stats; }

void RectTransform::mark_subtree() {
    if (layout_dirty_) return;
    layout_dirty_ = true;
    ++stats.rects_marked;
    for (auto& child : children_)
        if (auto* rt = dynamic_cast<RectTransform*>(child->transform())) rt->mark_subtree();
}

Rect RectTransform::parent_rect() const {
    auto* p = dynamic_cast<const RectTransform*>(parent_);
    return p ? p->rect() : Rect{};
}

// Example on one axis: a parent rect from -100 with width 200, anchors 0 and 1 and pivot 0.25 give
// -100 + 200 * 0.25 = -50.
Vector2 RectTransform::reference_point(const Rect& parent) const {
    return {parent.x + parent.width * (anchor_min_.x + (anchor_max_.x - anchor_min_.x) * pivot_.x),
            parent.y + parent.height * (anchor_min_.y + (anchor_max_.y - anchor_min_.y) * pivot_.y)};
}

void RectTransform::update_layout() {
    layout_dirty_ = false;
    ++stats.rect_updates;
    Rect parent = parent_rect();
    // With a parent 200 wide, anchors 0.25 and 0.75 and a size delta of 20, the width is 200 * 0.5
    // + 20 = 120; a pivot of 0.5 then puts the rect's x at -60.
    float w = parent.width * (anchor_max_.x - anchor_min_.x) + size_delta_.x;
    float h = parent.height * (anchor_max_.y - anchor_min_.y) + size_delta_.y;
    rect_ = {-pivot_.x * w, -pivot_.y * h, w, h};
    Vector2 ref = reference_point(parent);
    local_position_.x = ref.x + anchored_position_.x;
    local_position_.y = ref.y + anchored_position_.y;
    moved();
}

// The reverse of the last step of update_layout(). Without it the next layout would put the old
// local position back.
void RectTransform::local_position_written() {
    Vector2 ref = reference_point(parent_rect());
    anchored_position_ = {local_position_.x - ref.x, local_position_.y - ref.y};
}

// Runs after parent_ is switched, so the reference point comes from the new parent's rect.
void RectTransform::parent_changed(bool world_position_stays) {
    // The world placement was kept by a new local position: the anchored position follows it.
    if (world_position_stays) local_position_written();
    mark_subtree();
}

void RectTransform::change(Vector2& field, Vector2 v) {
    // Writing an equal value marks nothing, so repeating a setter every frame costs no layout.
    if (v == field) return;
    field = v;
    mark_subtree();
}

void RectTransform::set_anchor_min(Vector2 v) { change(anchor_min_, v); }

void RectTransform::set_anchor_max(Vector2 v) { change(anchor_max_, v); }

void RectTransform::set_pivot(Vector2 v) { change(pivot_, v); }

void RectTransform::set_size_delta(Vector2 v) { change(size_delta_, v); }

// Moving within the parent changes no rect: the local position follows at once.
void RectTransform::set_anchored_position(Vector2 v) {
    ensure_layout();
    anchored_position_ = v;
    Vector2 ref = reference_point(parent_rect());
    local_position_.x = ref.x + v.x;
    local_position_.y = ref.y + v.y;
    moved();
}

Vector3 RectTransform::anchored_position_3d() const {
    return {anchored_position_.x, anchored_position_.y, local_position().z};
}

void RectTransform::set_anchored_position_3d(Vector3 v) {
    set_anchored_position({v.x, v.y});
    local_position_.z = v.z;
    moved();
}

Vector2 RectTransform::offset_min() const {
    return {anchored_position_.x - size_delta_.x * pivot_.x, anchored_position_.y - size_delta_.y * pivot_.y};
}

Vector2 RectTransform::offset_max() const {
    return {anchored_position_.x + size_delta_.x * (1 - pivot_.x),
            anchored_position_.y + size_delta_.y * (1 - pivot_.y)};
}

// Moves the lower-left corner and leaves the upper-right one in place. With size delta 100, pivot
// 0.5 and position 0 the offsets are -50 and 50; setting -30 gives d = 20, size delta 80 and
// position 10, hence offsets -30 and 50.
void RectTransform::set_offset_min(Vector2 v) {
    Vector2 d = v - offset_min();
    set_size_delta(size_delta_ - d);
    set_anchored_position({anchored_position_.x + d.x * (1 - pivot_.x), anchored_position_.y + d.y * (1 - pivot_.y)});
}

// The mirror case: the size grows by d and the position moves by the pivot's share, which keeps
// offset_min() unchanged.
void RectTransform::set_offset_max(Vector2 v) {
    Vector2 d = v - offset_max();
    set_size_delta(size_delta_ + d);
    set_anchored_position({anchored_position_.x + d.x * pivot_.x, anchored_position_.y + d.y * pivot_.y});
}

Rect RectTransform::rect() const {
    ensure_layout();
    return rect_;
}

std::array<Vector3, 4> RectTransform::local_corners() const {
    Rect r = rect();
    return {Vector3{r.x, r.y, 0}, Vector3{r.x, r.y + r.height, 0}, Vector3{r.x + r.width, r.y + r.height, 0},
            Vector3{r.x + r.width, r.y, 0}};
}

// The transform is affine: the top-right corner completes the parallelogram of the other three.
std::array<Vector3, 4> RectTransform::world_corners() const {
    auto c = local_corners();
    c[0] = transform_point(c[0]);
    c[1] = transform_point(c[1]);
    c[3] = transform_point(c[3]);
    c[2] = c[1] + c[3] - c[0];
    return c;
}

void RectTransform::set_size_with_current_anchors(Axis axis, float size) {
    int a = int(axis);
    Rect parent = parent_rect();
    Vector2 parent_size{parent.width, parent.height};
    Vector2 span = anchor_max_ - anchor_min_;
    Vector2 sd = size_delta_;
    // Solves the width formula of update_layout() for the size delta: for size 120 in a parent of
    // 200 with an anchor span of 0.5, it is 120 - 100 = 20.
    along(sd, a) = size - along(parent_size, a) * along(span, a);
    set_size_delta(sd);
}

void RectTransform::set_inset_and_size_from_parent_edge(Edge edge, float inset, float size) {
    int a = edge == Edge::top || edge == Edge::bottom ? 1 : 0;
    bool far_edge = edge == Edge::top || edge == Edge::right;
    // Working on copies keeps the other axis at its present values.
    Vector2 amin = anchor_min_, amax = anchor_max_, sd = size_delta_, pos = anchored_position_;
    along(amin, a) = along(amax, a) = far_edge ? 1.0f : 0.0f;
    along(sd, a) = size;
    Vector2 pivot = pivot_;
    // The position is that of the pivot, not of the edge. Inset 10, size 40 and pivot 0.5 give 30
    // from a near edge and -30 from a far one.
    along(pos, a) = far_edge ? -inset - size * (1 - along(pivot, a)) : inset + size * along(pivot, a);
    set_anchor_min(amin);
    set_anchor_max(amax);
    set_size_delta(sd);
    // Comes last because it runs the layout: the three setters before it only mark, so one update
    // covers them all.
    set_anchored_position(pos);
}

}  // namespace engine
