/*
 * Places screen-space canvases and works out the order and the group state that UI elements are
 * drawn with. Enabling a canvas puts it in a shared live list; a hook at the start of each frame
 * walks that list and calls refresh_placement where the screen, a camera or the canvas's root
 * status asks for it, while the setters that affect placement call it directly. For drawing,
 * canvas_sorting resolves inherited settings by walking up the parent canvases, and
 * sort_for_drawing compares the results, with hierarchy_before as the last tie-break. group_state
 * makes a similar walk upwards to combine the canvas groups.
 */
#include "engine/ui/canvas.h"

#include <algorithm>
#include <cmath>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/rect_util.h"

namespace engine {

// Declared ahead because add_frame_hook_once passes its address. It stays outside the unnamed
// namespace because Canvas names it as a friend, which gives it access to places_itself and
// placed_as_root_.
void canvas_frame_start();

namespace {

// Raw pointers that own nothing: on_enable adds a canvas and on_disable takes it out, so an entry
// must not outlive its enabled time. As a function-local static, the list is built on first use
// and does not depend on the order of static initialisation.
std::vector<Canvas*>& live_canvases() {
    static std::vector<Canvas*> list;
    return list;
}

// The first canvas to be enabled installs the hook, and later ones find the flag set. A second
// hook would repeat the placement work in every frame.
void add_frame_hook_once() {
    static bool added = false;
    if (added) return;
    added = true;
    App::get().add_frame_hook(App::Phase::frame_start, canvas_frame_start);
}

// A disabled canvas is passed over as if it were not there, so the search for a parent goes on
// above it.
Canvas* enabled_canvas_on(const Transform* t) {
    for (auto& c : t->game_object()->components())
        if (auto* canvas = dynamic_cast<Canvas*>(c.get()); canvas && canvas->is_active_and_enabled()) return canvas;
    return nullptr;
}

}  // namespace

// Once per frame: a new screen size or orientation re-places every root canvas; camera-mode
// canvases follow their camera, and a canvas that became or stopped being a root is placed anew.
void canvas_frame_start() {
    struct Seen {
        // No screen has a size of -1, so the first frame counts as a change.
        int width = -1, height = -1;
        ScreenOrientation orientation = ScreenOrientation::portrait;
    };
    static Seen seen;
    auto& screen = App::get().screen();
    // Must be worked out before seen is overwritten below; afterwards the two would always be
    // equal.
    bool screen_changed = screen.width() != seen.width || screen.height() != seen.height ||
                          screen.orientation() != seen.orientation;
    seen = {screen.width(), screen.height(), screen.orientation()};
    // A camera may move without telling the canvas, hence the refresh in every frame for camera
    // mode. Comparing places_itself() with the stored flag catches a reparented canvas, or one
    // whose parent canvas was switched on or off, since neither calls anything on this canvas.
    // refresh_placement must not enable or disable canvases here, as that would change the list
    // during the loop.
    for (auto* c : live_canvases())
        if (screen_changed || c->render_mode() == RenderMode::screen_space_camera || c->places_itself() != c->placed_as_root_)
            c->refresh_placement();
}

void Canvas::on_enable() {
    add_frame_hook_once();
    live_canvases().push_back(this);
    // Tells holders of a cached canvas lookup to look again, since graphics below may now belong
    // to this canvas.
    ++generation_;
    refresh_placement();
}

void Canvas::on_disable() {
    auto& list = live_canvases();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The RectTransform keeps its last placement; only the flag is cleared.
    placed_as_root_ = false;
    ++generation_;
}

void Canvas::set_render_mode(RenderMode m) {
    render_mode_ = m;
    refresh_placement();
}

Camera* Canvas::world_camera() const { return world_camera_.live(); }

void Canvas::set_world_camera(Camera* c) {
    world_camera_ = Ref<Camera>(c);
    refresh_placement();
}

void Canvas::set_plane_distance(float d) {
    plane_distance_ = d;
    refresh_placement();
}

void Canvas::set_scale_factor(float s) {
    // refresh_placement divides by this factor, so zero must not reach it.
    scale_factor_ = std::max(s, 0.0001f);
    refresh_placement();
}

std::string Canvas::sorting_layer_name() const { return sorting_layer::name_of(sorting_layer_id); }

void Canvas::set_sorting_layer_name(const std::string& name) { sorting_layer_id = sorting_layer::id_of(name); }

Canvas* Canvas::parent_canvas() const {
    // Starts at the parent, so a canvas never finds itself.
    for (auto* t = transform()->parent(); t; t = t->parent())
        if (auto* c = enabled_canvas_on(t)) return c;
    return nullptr;
}

Canvas* Canvas::root_canvas() const {
    // The query is const, but callers get a canvas they may change, hence the cast. With no parent
    // canvas, the canvas itself is the answer.
    Canvas* root = const_cast<Canvas*>(this);
    for (auto* p = parent_canvas(); p; p = p->parent_canvas()) root = p;
    return root;
}

// A nested canvas keeps the placement it had as a root; world space is the scene's to place.
bool Canvas::places_itself() const {
    // The cheap tests come first, and the walk up the hierarchy runs only if they pass. The
    // dynamic_cast here is what permits the static_cast in refresh_placement.
    return is_active_and_enabled() && render_mode_ != RenderMode::world_space &&
           dynamic_cast<RectTransform*>(transform()) && is_root_canvas();
}

void Canvas::refresh_placement() {
    // Stored before the early return, so that the flag also settles for a nested or world-space
    // canvas. Otherwise the frame hook would see a mismatch and call this again in every frame.
    placed_as_root_ = places_itself();
    if (!placed_as_root_) return;
    auto* rt = static_cast<RectTransform*>(transform());
    auto& screen = App::get().screen();
    Camera* cam = render_mode_ == RenderMode::screen_space_camera ? world_camera() : nullptr;
    // A disabled camera counts as none, and the canvas then covers the screen like an overlay.
    if (cam && !cam->is_active_and_enabled()) cam = nullptr;
    Rect pixels = cam ? cam->pixel_rect() : Rect{0, 0, float(screen.width()), float(screen.height())};
    // A screen of 1920 x 1080 with a scale factor of 2 gives a rect of 960 x 540 units.
    Vector2 size{pixels.width / scale_factor_, pixels.height / scale_factor_};
    // With both anchors at one point, the size delta is the whole size, whatever the parent's rect
    // is. The central pivot makes the position below the centre of the canvas.
    rt->set_anchor_min({0, 0});
    rt->set_anchor_max({0, 0});
    rt->set_pivot({0.5f, 0.5f});
    rt->set_size_delta(size);
    Vector3 position{pixels.x + pixels.width * 0.5f, pixels.y + pixels.height * 0.5f, 0};
    Quaternion rotation{};
    float scale = scale_factor_;
    if (cam) {
        Vector3 centre = cam->viewport_to_world_point({0.5f, 0.5f, plane_distance_});
        Vector3 top = cam->viewport_to_world_point({0.5f, 1.0f, plane_distance_});
        position = centre;
        rotation = cam->transform()->rotation();
        // From the centre of the view to its top edge is half the visible height, so twice that
        // distance over the canvas's height is world units per canvas unit. With 50 units to the
        // top and a canvas 1000 high, the scale is 0.1.
        scale = size.y > 0 ? magnitude(top - centre) * 2 / size.y : 1;
    }
    // Written only when it moved: a placement written again would end every cached world map.
    Quaternion now = rt->rotation();
    if (!approx(now.x, rotation.x, 1e-6f) || !approx(now.y, rotation.y, 1e-6f) || !approx(now.z, rotation.z, 1e-6f) ||
        !approx(now.w, rotation.w, 1e-6f))
        rt->set_rotation(rotation);
    Vector3 local_scale{scale, scale, scale};
    // Divides out the parents' scale so that the canvas ends up at the wanted world scale: a scale
    // of 1 under a parent scaled by 2 is stored as 0.5. An axis the parent flattens to 0 gets 0,
    // which avoids a division by zero.
    if (auto* p = rt->parent()) {
        Vector3 ps = p->lossy_scale();
        local_scale = {ps.x != 0 ? scale / ps.x : 0, ps.y != 0 ? scale / ps.y : 0, ps.z != 0 ? scale / ps.z : 0};
    }
    rt->set_local_scale(local_scale);
    if (!approx(rt->position(), position, 1e-4f)) rt->set_position(position);
}

// One walk finds two canvases: own, the nearest one from here upwards that overrides sorting, and
// root, the topmost. If none overrides, own ends up as the root too. For a canvas C inside B
// inside A, where only B overrides, layer and order come from B, and render mode and camera from
// A.
CanvasSorting canvas_sorting(const Canvas& canvas) {
    const Canvas* own = &canvas;
    const Canvas* root = &canvas;
    bool found_own = canvas.override_sorting;
    for (auto* p = canvas.parent_canvas(); p; p = p->parent_canvas()) {
        // Tested before found_own is updated, so the overriding canvas itself becomes own and
        // those above it do not.
        if (!found_own) own = p;
        found_own = found_own || p->override_sorting;
        root = p;
    }
    CanvasSorting s;
    s.layer_id = own->sorting_layer_id;
    s.layer_value = sorting_layer::value_of(own->sorting_layer_id);
    s.order = own->sorting_order;
    s.render_mode = root->render_mode();
    // World-space canvases take their camera here too. One left without an enabled camera is
    // sorted among the overlays, because sort_for_drawing looks only at the camera.
    if (s.render_mode != RenderMode::screen_space_overlay) {
        s.camera = root->world_camera();
        if (s.camera && !s.camera->is_active_and_enabled()) s.camera = nullptr;
    }
    return s;
}

namespace {
int depth_of(const Transform* t) {
    int d = 0;
    for (; t->parent(); t = t->parent()) ++d;
    return d;
}
}  // namespace

bool hierarchy_before(const Transform& a, const Transform& b) {
    const Transform* x = &a;
    const Transform* y = &b;
    // An element does not come before itself; std::stable_sort needs this of its comparison.
    if (x == y) return false;
    int dx = depth_of(x), dy = depth_of(y);
    bool x_deeper = dx > dy;
    // Lifts the deeper of the two to the other's level, so that both can then climb in step. For
    // depths 5 and 3, x climbs two parents and y none.
    for (; dx > dy; --dx) x = x->parent();
    for (; dy > dx; --dy) y = y->parent();
    // One is the other's ancestor: the ancestor comes first.
    if (x == y) return !x_deeper;
    // Ends when both are children of the same parent, or when both are roots and their parents are
    // null. Their sibling order then decides for everything below them.
    while (x->parent() != y->parent()) {
        x = x->parent();
        y = y->parent();
    }
    int ix = x->sibling_index(), iy = y->sibling_index();
    if (ix != iy) return ix < iy;
    // Roots of different scenes.
    return x->game_object()->instance_id() < y->game_object()->instance_id();
}

void sort_for_drawing(std::vector<Canvas*>& canvases) {
    struct Key {
        Canvas* canvas;
        CanvasSorting s;
    };
    std::vector<Key> keys;
    keys.reserve(canvases.size());
    // Resolved once per canvas before sorting, since canvas_sorting walks the hierarchy and the
    // comparison runs many times.
    for (auto* c : canvases) keys.push_back({c, canvas_sorting(*c)});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        bool a_overlay = !a.s.camera, b_overlay = !b.s.camera;
        // Exactly one of them is an overlay here, so a comes first when that one is b.
        if (a_overlay != b_overlay) return b_overlay;
        // Past the line above, both have a camera or neither has, so the depths are read only when
        // both pointers are set.
        if (!a_overlay && a.s.camera->depth != b.s.camera->depth) return a.s.camera->depth < b.s.camera->depth;
        if (a.s.layer_value != b.s.layer_value) return a.s.layer_value < b.s.layer_value;
        if (a.s.order != b.s.order) return a.s.order < b.s.order;
        return hierarchy_before(*a.canvas->transform(), *b.canvas->transform());
    });
    for (size_t i = 0; i < keys.size(); ++i) canvases[i] = keys[i].canvas;
}

GroupState group_state(const GameObject& go) {
    GroupState s;
    // Starts at the object itself, so its own groups count. Two nested groups with alpha 0.5 each
    // give 0.25.
    for (const Transform* t = go.transform(); t; t = t->parent()) {
        bool stop = false;
        for (auto& c : t->game_object()->components()) {
            auto* g = dynamic_cast<CanvasGroup*>(c.get());
            if (!g || !g->is_active_and_enabled()) continue;
            s.alpha *= g->alpha;
            s.interactable = s.interactable && g->interactable;
            s.blocks_raycasts = s.blocks_raycasts && g->blocks_raycasts;
            stop = stop || g->ignore_parent_groups;
        }
        // Checked after the loop over the components, so every enabled group on this object still
        // counts, and only the objects above are left out.
        if (stop) break;
    }
    return s;
}

void register_canvas_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<RenderMode>("RenderMode")
        .value("ScreenSpaceOverlay", RenderMode::screen_space_overlay)
        .value("ScreenSpaceCamera", RenderMode::screen_space_camera)
        .value("WorldSpace", RenderMode::world_space);
    // Sorting settings are plain fields, because canvas_sorting reads them afresh each time.
    // Render mode, camera, plane distance and scale factor go through setters, because a change to
    // them has to place the canvas again.
    Class<Canvas>::make<Behaviour>("Canvas")
        .field<&Canvas::sorting_order>("sortingOrder", true)
        .field<&Canvas::override_sorting>("overrideSorting", true)
        .field<&Canvas::sorting_layer_id>("sortingLayerID", true)
        .field<&Canvas::reference_pixels_per_unit>("referencePixelsPerUnit", true)
        .property<&Canvas::sorting_layer_name, &Canvas::set_sorting_layer_name>("sortingLayerName", true)
        .property<&Canvas::render_mode, &Canvas::set_render_mode>("renderMode", true)
        .property<&Canvas::world_camera, &Canvas::set_world_camera>("worldCamera", true)
        .property<&Canvas::plane_distance, &Canvas::set_plane_distance>("planeDistance", true)
        .property<&Canvas::scale_factor, &Canvas::set_scale_factor>("scaleFactor", true)
        .property<&Canvas::root_canvas>("rootCanvas")
        .property<&Canvas::is_root_canvas>("isRootCanvas");
    Class<CanvasGroup>::make<Behaviour>("CanvasGroup")
        .field<&CanvasGroup::alpha>("alpha", true)
        .field<&CanvasGroup::interactable>("interactable", true)
        .field<&CanvasGroup::blocks_raycasts>("blocksRaycasts", true)
        .field<&CanvasGroup::ignore_parent_groups>("ignoreParentGroups", true);
    register_rect_util_type();
}

}  // namespace engine
