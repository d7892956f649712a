/*
 * Keeps the list of enabled cameras and converts points between world, viewport and screen space.
 * A world point is turned into camera space by the inverse of the transform's rotation, divided by
 * the half extents into viewport fractions, then scaled by the pixel rect into screen pixels; the
 * opposite functions undo these steps in reverse order. Both directions share half_extent() and
 * pixel_rect(), so a change to either moves them together. Enabling and disabling maintain the
 * list that main() and all() read.
 */
#include "engine/render/camera.h"

#include <algorithm>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"

namespace engine {

namespace {
// In enabling order; all() sorts a copy.
std::vector<Camera*>& enabled_cameras() {
    // Built on first use, so it exists before the first camera is enabled. The pointers do not own
    // the cameras; on_disable() takes them out.
    static std::vector<Camera*> list;
    return list;
}

constexpr float deg_to_rad = 3.14159265358979f / 180.0f;

// Keeps a point in the camera's plane from dividing by zero.
float away_from_zero(float z) {
    // The sign is kept, so a point just behind the camera stays behind it: -1e-9 becomes -1e-7,
    // while exactly 0 becomes +1e-7.
    constexpr float tiny = 1e-7f;
    return std::fabs(z) < tiny ? (z < 0 ? -tiny : tiny) : z;
}
}  // namespace

void Camera::on_enable() { enabled_cameras().push_back(this); }

void Camera::on_disable() {
    auto& list = enabled_cameras();
    // Removal keeps the order of the rest, on which ties in main() and all() depend.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The first of all() without sorting a copy: the lowest depth, the earliest enabled among equals.
Camera* Camera::main() {
    Camera* best = nullptr;
    // The strict comparison keeps the earlier of two equal depths: tagged cameras of depth 1, 0, 0
    // give the second one.
    for (auto* c : enabled_cameras())
        if (c->game_object()->compare_tag("MainCamera") && (!best || c->depth < best->depth)) best = c;
    return best;
}

std::vector<Camera*> Camera::all() {
    auto list = enabled_cameras();
    // The sort has to be stable, or equal depths would lose their enabling order and main() could
    // disagree with the first tagged entry here.
    std::stable_sort(list.begin(), list.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
    return list;
}

Vector2 Camera::target_size() const {
    auto& screen = App::get().screen();
    return {float(screen.width()), float(screen.height())};
}

Rect Camera::pixel_rect() const {
    Vector2 size = target_size();
    // Both edges are clamped rather than the size, so what hangs over the target is cut off: x
    // -0.25 with width 0.5 on 800 pixels gives 0 to 200. A rect wholly outside ends up with no
    // area.
    float x0 = std::clamp(rect.x, 0.0f, 1.0f), x1 = std::clamp(rect.x + rect.width, 0.0f, 1.0f);
    float y0 = std::clamp(rect.y, 0.0f, 1.0f), y1 = std::clamp(rect.y + rect.height, 0.0f, 1.0f);
    return {x0 * size.x, y0 * size.y, (x1 - x0) * size.x, (y1 - y0) * size.y};
}

void Camera::set_pixel_rect(Rect r) {
    Vector2 size = target_size();
    // Without a target size there is nothing to divide by, so the old rect stays. The fractions
    // are stored unclamped; pixel_rect() clips them when read.
    if (size.x <= 0 || size.y <= 0) return;
    rect = {r.x / size.x, r.y / size.y, r.width / size.x, r.height / size.y};
}

float Camera::aspect() const {
    // Zero or a negative value means none was set, which is how reset_aspect() returns to the
    // computed ratio. A viewport without height counts as square.
    if (aspect_ > 0) return aspect_;
    Rect px = pixel_rect();
    return px.height > 0 ? px.width / px.height : 1.0f;
}

Vector2 Camera::half_extent() const {
    // For a 60 degree view h is tan(30°), about 0.577; an orthographic camera uses its size as it
    // is. The width follows from the aspect.
    float h = orthographic ? orthographic_size : std::tan(field_of_view * 0.5f * deg_to_rad);
    return {h * aspect(), h};
}

Vector3 Camera::world_to_viewport_point(Vector3 p) const {
    Transform* t = transform();
    Vector3 c = t->rotation().inverse() * (p - t->position());
    Vector2 half = half_extent();
    // Perspective shrinks x and y by the distance; an orthographic view does not. The returned z
    // is the unchanged distance, so its sign tells callers when a point is behind the camera,
    // where x and y come out mirrored.
    float scale = orthographic ? 1.0f : away_from_zero(c.z);
    return {c.x / (scale * half.x) * 0.5f + 0.5f, c.y / (scale * half.y) * 0.5f + 0.5f, c.z};
}

Vector3 Camera::viewport_to_world_point(Vector3 p) const {
    Transform* t = transform();
    Vector2 half = half_extent();
    // Here p.z is the distance in front of the camera. In perspective a z of 0 collapses every
    // viewport point onto the camera's own position.
    float scale = orthographic ? 1.0f : p.z;
    Vector3 c{(p.x - 0.5f) * 2 * half.x * scale, (p.y - 0.5f) * 2 * half.y * scale, p.z};
    return t->position() + t->rotation() * c;
}

Vector3 Camera::screen_to_viewport_point(Vector3 p) const {
    Rect px = pixel_rect();
    // A viewport without width or height yields 0 on that axis instead of a division by zero.
    return {px.width > 0 ? (p.x - px.x) / px.width : 0, px.height > 0 ? (p.y - px.y) / px.height : 0, p.z};
}

Vector3 Camera::viewport_to_screen_point(Vector3 p) const {
    Rect px = pixel_rect();
    return {px.x + p.x * px.width, px.y + p.y * px.height, p.z};
}

Vector3 Camera::world_to_screen_point(Vector3 p) const { return viewport_to_screen_point(world_to_viewport_point(p)); }

Vector3 Camera::screen_to_world_point(Vector3 p) const { return viewport_to_world_point(screen_to_viewport_point(p)); }

// The direction is worked out in camera space: taken from two world points it would lose the
// precision of the camera's distance from the origin.
Ray Camera::viewport_point_to_ray(Vector3 p) const {
    Vector3 origin = viewport_to_world_point({p.x, p.y, near_clip_plane});
    Vector2 half = half_extent();
    // Perspective offsets are taken at distance 1, where half_extent() applies directly: the right
    // edge at mid height with a 60 degree view and aspect 1 gives (0.577, 0, 1). Orthographic rays
    // all run parallel to the view axis.
    Vector3 along = orthographic ? Vector3{0, 0, 1} : Vector3{(p.x - 0.5f) * 2 * half.x, (p.y - 0.5f) * 2 * half.y, 1};
    return Ray(origin, transform()->rotation() * along);
}

Ray Camera::screen_point_to_ray(Vector3 p) const { return viewport_point_to_ray(screen_to_viewport_point(p)); }

namespace {
Vector3 ray_point(Ray* r, float d) { return r->get_point(d); }
std::vector<Ref<Camera>> all_cameras() {
    std::vector<Ref<Camera>> out;
    for (auto* c : Camera::all()) out.emplace_back(c);
    return out;
}
int all_cameras_count() { return int(Camera::all().size()); }
}  // namespace

void register_camera_type() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<Ray>("Ray")
        .ctor<Vector3, Vector3>()
        .field<&Ray::origin>("origin")
        .field<&Ray::direction>("direction")
        .method<&ray_point>("GetPoint");
    Class<CameraClearFlags>("CameraClearFlags")
        .value("Skybox", CameraClearFlags::skybox)
        .value("SolidColor", CameraClearFlags::solid_color)
        .value("Depth", CameraClearFlags::depth)
        .value("Nothing", CameraClearFlags::nothing);
    Class<Camera>::make<Behaviour>("Camera")
        .field<&Camera::orthographic>("orthographic", true)
        .field<&Camera::orthographic_size>("orthographicSize", true)
        .field<&Camera::field_of_view>("fieldOfView", true)
        .field<&Camera::near_clip_plane>("nearClipPlane", true)
        .field<&Camera::far_clip_plane>("farClipPlane", true)
        .field<&Camera::culling_mask>("cullingMask", true)
        .field<&Camera::depth>("depth", true)
        .field<&Camera::clear_flags>("clearFlags", true)
        .field<&Camera::background_color>("backgroundColor", true)
        .field<&Camera::rect>("rect", true)
        .field<&Camera::target_texture>("targetTexture", true)
        .property<&Camera::aspect, &Camera::set_aspect>("aspect")
        .property<&Camera::pixel_rect, &Camera::set_pixel_rect>("pixelRect")
        .method<&Camera::reset_aspect>("ResetAspect")
        .method<&Camera::world_to_screen_point>("WorldToScreenPoint")
        .method<&Camera::screen_to_world_point>("ScreenToWorldPoint")
        .method<&Camera::world_to_viewport_point>("WorldToViewportPoint")
        .method<&Camera::viewport_to_world_point>("ViewportToWorldPoint")
        .method<&Camera::screen_to_viewport_point>("ScreenToViewportPoint")
        .method<&Camera::viewport_to_screen_point>("ViewportToScreenPoint")
        .method<&Camera::screen_point_to_ray>("ScreenPointToRay")
        .method<&Camera::viewport_point_to_ray>("ViewportPointToRay")
        .static_property<&Camera::main>("main")
        .static_property<&all_cameras>("allCameras")
        .static_property<&all_cameras_count>("allCamerasCount");
}

}  // namespace engine
