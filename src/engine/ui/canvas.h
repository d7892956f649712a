#pragma once
// Canvases and canvas groups: where UI elements are drawn, in which order, and how see-through
// and touchable a subtree is.
//
// A root canvas (no enabled canvas above it) in a screen-space mode places and sizes its own
// RectTransform: its rect covers the screen (or its camera's viewport), size in screen pixels
// divided by the scale factor. Overlay: world space is screen pixels, (0, 0) at the screen's
// bottom-left. Camera mode: the canvas faces the camera at plane_distance in front of it, scaled
// to fill the view; without a live camera it behaves as an overlay. World space: the canvas's
// RectTransform is the scene's to set. A change of the screen's size or orientation reaches the
// canvases at the start of the next frame.
//
// Drawing order (back to front), which the rasteriser follows and the raycaster walks in reverse:
//   1. canvases drawn by a camera before overlay canvases; among camera-drawn ones, lower camera
//      depth first;
//   2. lower sorting layer value first (sorting_layer::value_of), then lower sorting order, both
//      as canvas_sorting answers them: a nested canvas draws with its parent's layer and order
//      unless it overrides sorting;
//   3. then hierarchy order (hierarchy_before): a parent before its children, earlier siblings
//      before later ones. Graphics within one canvas draw in hierarchy order too.
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/ref.h"
#include "engine/render/camera.h"

namespace engine {

class RectTransform;

enum class RenderMode { screen_space_overlay = 0, screen_space_camera = 1, world_space = 2 };

class Canvas : public Behaviour {
    ENGINE_CLASS(Canvas)
public:
    int sorting_order = 0;
    bool override_sorting = false;
    int sorting_layer_id = 0;
    // Pixels per world unit of content drawn with it (sprites, skeletons) placed in UI units.
    float reference_pixels_per_unit = 100;

    RenderMode render_mode() const noexcept { return render_mode_; }
    void set_render_mode(RenderMode m);
    Camera* world_camera() const;
    void set_world_camera(Camera* c);
    float plane_distance() const noexcept { return plane_distance_; }
    void set_plane_distance(float d);
    float scale_factor() const noexcept { return scale_factor_; }
    // Below 0.0001 it is taken as 0.0001, as a canvas cannot vanish.
    void set_scale_factor(float s);
    // The empty name for a layer that does not exist; an unknown name sets "Default".
    std::string sorting_layer_name() const;
    void set_sorting_layer_name(const std::string& name);

    // The nearest enabled canvas above this one; none for a root canvas.
    Canvas* parent_canvas() const;
    bool is_root_canvas() const { return parent_canvas() == nullptr; }
    // The topmost enabled canvas of this one's chain (itself for a root canvas).
    Canvas* root_canvas() const;

    // Places a root screen-space canvas over the screen now (the frame does it by itself).
    void refresh_placement();

    // Grows whenever a canvas is enabled or disabled (which canvas a graphic belongs to may change).
    static uint64_t generation() noexcept { return generation_; }

    void on_enable() override;
    void on_disable() override;

private:
    friend void canvas_frame_start();
    static inline uint64_t generation_ = 0;
    bool places_itself() const;
    RenderMode render_mode_ = RenderMode::screen_space_overlay;
    Ref<Camera> world_camera_;
    float plane_distance_ = 100;
    float scale_factor_ = 1;
    bool placed_as_root_ = false;
};

// What a canvas draws with, its own settings or inherited ones.
struct CanvasSorting {
    int layer_id = 0;
    int layer_value = 0;  // the layer's place in the drawing order
    int order = 0;
    RenderMode render_mode = RenderMode::screen_space_overlay;  // the root canvas's
    Camera* camera = nullptr;  // the camera that draws the canvas; none for an overlay
};
CanvasSorting canvas_sorting(const Canvas& canvas);

// Whether a comes before b in a depth-first walk of the hierarchy (roots in scene order). Each
// call walks both chains and counts siblings: to order many elements, number them in one
// depth-first walk of the canvas instead, which gives the same order.
bool hierarchy_before(const Transform& a, const Transform& b);
// Sorts canvases back to front in the drawing order above.
void sort_for_drawing(std::vector<Canvas*>& canvases);

// Fades and locks a subtree: alpha multiplies down the tree, interactable and blocks_raycasts
// hold only where every group above agrees, up to a group that ignores its parents.
class CanvasGroup : public Behaviour {
    ENGINE_CLASS(CanvasGroup)
public:
    float alpha = 1;
    bool interactable = true;
    bool blocks_raycasts = true;
    bool ignore_parent_groups = false;
};

struct GroupState {
    float alpha = 1;
    bool interactable = true;
    bool blocks_raycasts = true;
};
// The enabled groups on the object and above it, combined.
GroupState group_state(const GameObject& go);

// Registers Canvas, CanvasGroup and RectTransformUtility; safe to call more than once.
void register_canvas_types();

}  // namespace engine
