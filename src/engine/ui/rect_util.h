#pragma once
// Conversions between screen points and UI rects, through a camera or none. No camera stands for
// a screen-overlay canvas: world space is screen pixels. A screen point reaches a rect along the
// camera's ray through it (no camera: straight along +z) to the plane the rect lies in.
#include "engine/math/math.h"

namespace engine {

class Camera;
class RectTransform;

// The ray from the camera through the screen point; no camera: from z = -100 along +z.
Ray screen_point_ray(const Camera* cam, Vector2 screen);
// Where the screen point meets the rect's plane, in world space; false when it does not (the
// plane is edge-on to the ray or behind it).
bool screen_point_to_world_point_in_rectangle(const RectTransform& rect, Vector2 screen, const Camera* cam,
                                              Vector3& world);
// The same point in the rect's local space (origin at its pivot).
bool screen_point_to_local_point_in_rectangle(const RectTransform& rect, Vector2 screen, const Camera* cam,
                                              Vector2& local);
bool rectangle_contains_screen_point(const RectTransform& rect, Vector2 screen, const Camera* cam);
// No camera: the point's x and y.
Vector2 world_to_screen_point(const Camera* cam, Vector3 world);

// Registers these for the scripts as "RectTransformUtility"; safe to call more than once.
void register_rect_util_type();

}  // namespace engine
