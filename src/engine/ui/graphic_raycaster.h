#pragma once
// The raycaster of a canvas: hits the graphics drawn by the canvas on its object, front first.
//
// A graphic is hit when it is a raycast target, enabled on an active object, not culled by its
// rectangular mask, its rect (shrunk by its raycast padding, of non-zero size) contains the
// point seen through the event camera, every raycast filter on it and above accepts the point
// (the alpha test of images, masks, rectangular masks) and its canvas groups block raycasts.
// Within a canvas, later-drawn graphics (greater depth) come first. Canvases order among each
// other by their drawing order: camera depth, then sorting layer and order as the canvas draws
// with them (a nested canvas that does not override sorting takes its parent's), then hierarchy.
//
// The graphics of each canvas are listed as they are enabled, disabled, re-parented or
// destroyed, with the world geometry of their rects kept until something moves: a raycast walks
// no hierarchy and allocates nothing.
#include <vector>

#include "engine/ui/event_system.h"

namespace engine {

class Canvas;
class Graphic;

class GraphicRaycaster : public BaseRaycaster {
    ENGINE_CLASS(GraphicRaycaster)
public:
    // Graphics whose front faces away from the event camera are not hit.
    bool ignore_reversed_graphics = true;

    void raycast(PointerEventData& e, std::vector<RaycastResult>& out) override;
    // None for an overlay canvas (and a camera canvas without a live camera); the canvas's
    // camera for the others, the main camera for a world-space canvas without one.
    Camera* event_camera() const override;
    // The canvas's place in the drawing order of all canvases with a raycaster (later: higher).
    int render_order_priority() const override;

    // The canvas on this object, if it is enabled.
    Canvas* canvas() const;

    void on_enable() override;
    void on_disable() override;

private:
    struct Candidate {
        Graphic* graphic;
        int depth;
        float distance;
        Vector3 world_position;
    };
    std::vector<Candidate> candidates_;
    mutable int rank_ = 0;
};

// The enabled graphics that the canvas draws itself (not those of nested canvases), as the
// raycaster sees them: for tests and tools.
std::vector<Graphic*> graphics_of_canvas(const Canvas& canvas);

void register_graphic_raycaster_type();

}  // namespace engine
