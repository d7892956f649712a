#pragma once
// A camera: projection, viewport and the conversions between world, viewport and screen space.
// Headless: nothing is drawn here; the rasteriser and the UI's raycasts read these answers.
//
// Camera space is the camera's world position and rotation (its scale plays no part): it looks
// along its local +z with x to the right and y up. Viewport points run from (0, 0) at the
// bottom-left of the camera's viewport to (1, 1) at its top-right; screen points are pixels from
// the bottom-left of the screen. In both, z is the distance in front of the camera.
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"

namespace engine {

enum class CameraClearFlags { skybox = 1, solid_color = 2, depth = 3, nothing = 4 };

class Camera : public Behaviour {
    ENGINE_CLASS(Camera)
public:
    bool orthographic = false;
    float orthographic_size = 5;  // half the view's height in world units
    float field_of_view = 60;     // vertical, in degrees
    float near_clip_plane = 0.3f;
    float far_clip_plane = 1000;
    int culling_mask = -1;
    float depth = 0;  // cameras draw in ascending depth
    CameraClearFlags clear_flags = CameraClearFlags::skybox;
    Color background_color{49 / 255.0f, 77 / 255.0f, 121 / 255.0f, 0};
    Rect rect{0, 0, 1, 1};  // the viewport, in fractions of the target
    // The render texture the camera draws into instead of the screen. Held untyped until the
    // texture types are part of this layer; until then the target's size is the screen's.
    Ref<Object> target_texture;

    // Width over height: the one set, else the pixel rect's.
    float aspect() const;
    void set_aspect(float a) { aspect_ = a; }
    void reset_aspect() { aspect_ = 0; }
    // The viewport in pixels of the target, clipped to it.
    Rect pixel_rect() const;
    void set_pixel_rect(Rect r);

    Vector3 world_to_viewport_point(Vector3 p) const;
    Vector3 viewport_to_world_point(Vector3 p) const;
    Vector3 world_to_screen_point(Vector3 p) const;
    Vector3 screen_to_world_point(Vector3 p) const;
    Vector3 screen_to_viewport_point(Vector3 p) const;
    Vector3 viewport_to_screen_point(Vector3 p) const;
    // From the near plane through the point (its z is not used).
    Ray viewport_point_to_ray(Vector3 p) const;
    Ray screen_point_to_ray(Vector3 p) const;

    // The first camera of all() whose object is tagged "MainCamera"; none when there is none.
    static Camera* main();
    // The enabled cameras on active objects, in ascending depth (equal depths in enabling order).
    static std::vector<Camera*> all();

    void on_enable() override;
    void on_disable() override;

private:
    Vector2 target_size() const;
    // The half extents of the view at distance 1 (perspective) or at any distance (orthographic).
    Vector2 half_extent() const;
    float aspect_ = 0;
};

// Registers Camera (and Ray) for documents and scripts; safe to call more than once.
void register_camera_type();

}  // namespace engine
