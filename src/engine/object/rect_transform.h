#pragma once
// The UI's transform: a rectangle placed in its parent's rectangle.
//
// The anchors (anchor_min, anchor_max) are fractions of the parent's rect. The own rect is the
// anchors' span of the parent's size plus size_delta, with its origin at the pivot (a fraction of
// the own rect). The pivot sits at anchored_position from the anchor reference point: the point
// of the parent's rect at the anchors' span interpolated by the pivot. The local position's x and
// y follow from that (its z is kept), and writing the local or world position moves the
// anchored position. A RectTransform whose parent has none sizes itself by size_delta alone.
//
// Layout is lazy. A change of what the rect depends on (anchors, pivot, size delta, the parent,
// the parent's rect) marks the object and the RectTransforms below it; their rects and local
// positions are worked out when something next reads them. layout_stats() counts those updates,
// so a frame in which nothing changed can be seen to do none.
#include <array>
#include <cstdint>

#include "engine/object/transform.h"

namespace engine {

struct LayoutStats {
    uint64_t rect_updates = 0;  // rects worked out since the process started
    uint64_t rects_marked = 0;  // rects marked to be worked out again: caches of rects compare it
};
const LayoutStats& layout_stats();

class RectTransform : public Transform {
    ENGINE_CLASS(RectTransform)
public:
    enum class Axis { horizontal = 0, vertical = 1 };
    enum class Edge { left = 0, right = 1, top = 2, bottom = 3 };

    RectTransform() { layout_dirty_ = true; }

    Vector2 anchor_min() const noexcept { return anchor_min_; }
    void set_anchor_min(Vector2 v);
    Vector2 anchor_max() const noexcept { return anchor_max_; }
    void set_anchor_max(Vector2 v);
    Vector2 pivot() const noexcept { return pivot_; }
    void set_pivot(Vector2 v);
    Vector2 anchored_position() const noexcept { return anchored_position_; }
    void set_anchored_position(Vector2 v);
    // The anchored position with the local position's z.
    Vector3 anchored_position_3d() const;
    void set_anchored_position_3d(Vector3 v);
    Vector2 size_delta() const noexcept { return size_delta_; }
    void set_size_delta(Vector2 v);
    // The own rect's lower-left and upper-right corners relative to the anchors' corners.
    Vector2 offset_min() const;
    void set_offset_min(Vector2 v);
    Vector2 offset_max() const;
    void set_offset_max(Vector2 v);

    // The rectangle in local space, origin at the pivot.
    Rect rect() const;
    Vector2 size() const {
        Rect r = rect();
        return {r.width, r.height};
    }
    // Corners in the order bottom-left, top-left, top-right, bottom-right.
    std::array<Vector3, 4> local_corners() const;
    std::array<Vector3, 4> world_corners() const;

    // Sets the size delta so that the rect has this size along the axis with the anchors as they are.
    void set_size_with_current_anchors(Axis axis, float size);
    // Anchors to one edge of the parent, at inset from it, with this size along that edge's axis.
    void set_inset_and_size_from_parent_edge(Edge edge, float inset, float size);
    // Works the rect out now rather than when next read.
    void force_update_rect_transforms() { ensure_layout(); }

private:
    void update_layout() override;
    void local_position_written() override;
    void parent_changed(bool world_position_stays) override;
    // Marks this object and the RectTransforms below it; a marked object's subtree is marked already.
    void mark_subtree();
    // Sets a field the rect depends on, marking the subtree when the value is new.
    void change(Vector2& field, Vector2 v);
    Rect parent_rect() const;
    Vector2 reference_point(const Rect& parent) const;

    Vector2 anchor_min_{0.5f, 0.5f};
    Vector2 anchor_max_{0.5f, 0.5f};
    Vector2 pivot_{0.5f, 0.5f};
    Vector2 anchored_position_{};
    Vector2 size_delta_{100, 100};
    Rect rect_{};
};

}  // namespace engine
