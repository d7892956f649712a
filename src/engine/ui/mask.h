#pragma once
// Masks: the stencil mask shaped by the graphic on its object, and the rectangular mask that
// clips the graphics below it to its rect (nested rectangular masks intersect).
#include <vector>

#include "engine/ui/graphic.h"

namespace engine {

class Mask : public Behaviour, public RaycastFilter {
    ENGINE_CLASS(Mask)
public:
    bool show_mask_graphic() const { return show_mask_graphic_; }
    void set_show_mask_graphic(bool on);
    // The graphic on the mask's object that gives its shape; none means nothing is masked.
    Graphic* graphic() const;
    // Active, enabled and with a graphic.
    bool mask_enabled() const;
    RectTransform* rect_transform() const;

    // Outside the mask's rect a point cannot hit what lies below it.
    bool is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const override;

    void on_enable() override;
    void on_disable() override;

private:
    void notify_stencil_changed();
    bool show_mask_graphic_ = true;
};

class RectMask2D : public Behaviour, public RaycastFilter {
    ENGINE_CLASS(RectMask2D)
public:
    // Shrinks the clip rect: left, bottom, right, top.
    Vector4 padding() const { return padding_; }
    void set_padding(Vector4 p);
    Vector2 softness() const { return softness_; }
    void set_softness(Vector2 s);
    RectTransform* rect_transform() const;
    // Its own rect less the padding, in the space of its root canvas.
    Rect canvas_rect() const;
    // The rect it clips to now: its own intersected with every enclosing rectangular mask's.
    Rect clip_rect(bool* valid = nullptr) const;

    void add_clippable(Clippable& c);
    void remove_clippable(Clippable& c);
    size_t clippable_count() const { return targets_.size(); }

    bool is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const override;

    // The space of its clip rect: its root canvas's transform as of the last clipping.
    const Transform* clip_space() const { return clip_space_; }
    // Clips and culls every registered clippable; the pass runs it for every enabled mask.
    void perform_clipping();
    static void perform_all_clipping();
    // The rectangular mask that clips c: the nearest enabled one above c's object (not on it),
    // none past a canvas that overrides sorting.
    static RectMask2D* find_for(Clippable& c);

    void on_enable() override;
    void on_disable() override;

private:
    void reclip_below();
    struct Target {
        Ref<Component> owner;
        Clippable* clippable;
    };
    std::vector<Target> targets_;
    Vector4 padding_{};
    Vector2 softness_{};
    Rect last_clip_{};
    bool last_valid_ = false;
    bool force_clip_ = true;
    const Transform* clip_space_ = nullptr;
    int active_index_ = -1;
};


}  // namespace engine
