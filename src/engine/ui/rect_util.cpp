/*
 * Turns a screen point into a ray, meets it with a rect's plane and brings the hit into the rect's
 * own space. The conversions are layered: the contains test calls the local-point one, which calls
 * the world-point one, so a miss there comes out as false from all three. Output points are
 * written only on success. The struct for the scripts puts a null check on the rect in front of
 * the same functions.
 */
#include "engine/ui/rect_util.h"

#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/render/camera.h"

namespace engine {

Ray screen_point_ray(const Camera* cam, Vector2 screen) {
    if (cam) return cam->screen_point_to_ray({screen.x, screen.y, 0});
    return Ray({screen.x, screen.y, -100}, {0, 0, 1});
}

bool screen_point_to_world_point_in_rectangle(const RectTransform& rect, Vector2 screen, const Camera* cam,
                                              Vector3& world) {
    Ray ray = screen_point_ray(cam, screen);
    // The rect's plane: through its pivot, spanned by its world x and y axes.
    const auto& m = rect.local_to_world();
    Vector3 normal = normalized(cross(m.x, m.y));
    Vector3 on_plane = m.t;
    float facing = dot(ray.direction, normal);
    // Guards the division below: a rect seen edge-on has no single meeting point.
    if (std::fabs(facing) < 1e-6f) return false;
    // Without a camera and with an unrotated rect at z = 0, the point (300, 200) gives distance
    // 100 and hits (300, 200, 0). With the rect at z = -150 the distance is -50: the plane lies
    // behind the ray's start.
    float distance = dot(on_plane - ray.origin, normal) / facing;
    if (distance < 0) return false;
    world = ray.get_point(distance);
    return true;
}

bool screen_point_to_local_point_in_rectangle(const RectTransform& rect, Vector2 screen, const Camera* cam,
                                              Vector2& local) {
    Vector3 world;
    if (!screen_point_to_world_point_in_rectangle(rect, screen, cam, world)) return false;
    Vector3 p = rect.inverse_transform_point(world);
    // The hit lies in the rect's x-y plane, so its local z is zero but for rounding and can be
    // dropped.
    local = {p.x, p.y};
    return true;
}

bool rectangle_contains_screen_point(const RectTransform& rect, Vector2 screen, const Camera* cam) {
    Vector2 local;
    return screen_point_to_local_point_in_rectangle(rect, screen, cam, local) && rect.rect().contains(local);
}

Vector2 world_to_screen_point(const Camera* cam, Vector3 world) {
    if (!cam) return {world.x, world.y};
    // The depth is dropped, so the result does not tell whether the point was in front of the
    // camera.
    Vector3 s = cam->world_to_screen_point(world);
    return {s.x, s.y};
}

namespace {
// The scripts' forms: a camera may be nil; the written-back point comes after the result.
struct RectTransformUtilityApi {
    static bool ScreenPointToLocalPointInRectangle(RectTransform* rect, Vector2 screen, Camera* cam, Vector2& local) {
        return rect && screen_point_to_local_point_in_rectangle(*rect, screen, cam, local);
    }
    static bool ScreenPointToWorldPointInRectangle(RectTransform* rect, Vector2 screen, Camera* cam, Vector3& world) {
        return rect && screen_point_to_world_point_in_rectangle(*rect, screen, cam, world);
    }
    static bool RectangleContainsScreenPoint(RectTransform* rect, Vector2 screen, Camera* cam) {
        return rect && rectangle_contains_screen_point(*rect, screen, cam);
    }
    // Registered under the same script name as the three-argument form, so scripts may leave the
    // camera out.
    static bool RectangleContainsScreenPoint2(RectTransform* rect, Vector2 screen) {
        return RectangleContainsScreenPoint(rect, screen, nullptr);
    }
    static Vector2 WorldToScreenPoint(Camera* cam, Vector3 world) { return world_to_screen_point(cam, world); }
    static Ray ScreenPointToRay(Camera* cam, Vector2 screen) { return screen_point_ray(cam, screen); }
};
}  // namespace

void register_rect_util_type() {
    static bool done = false;
    if (done) return;
    done = true;
    using A = RectTransformUtilityApi;
    reflect::Class<A>("RectTransformUtility")
        .no_patch()
        .static_method<&A::ScreenPointToLocalPointInRectangle>("ScreenPointToLocalPointInRectangle")
        .static_method<&A::ScreenPointToWorldPointInRectangle>("ScreenPointToWorldPointInRectangle")
        .static_method<&A::RectangleContainsScreenPoint>("RectangleContainsScreenPoint")
        .static_method<&A::RectangleContainsScreenPoint2>("RectangleContainsScreenPoint")
        .static_method<&A::WorldToScreenPoint>("WorldToScreenPoint")
        .static_method<&A::ScreenPointToRay>("ScreenPointToRay");
}

}  // namespace engine
