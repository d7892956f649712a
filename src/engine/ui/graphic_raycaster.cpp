#include "engine/ui/graphic_raycaster.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/app/app.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"

namespace engine {

namespace {

// A graphic with the plane of its padded rect in world space: p lies in the rect when
// a = dot(p - origin, u_dual) and b = dot(p - origin, v_dual) are both in [0, 1].
struct Entry {
    Graphic* graphic = nullptr;
    RectTransform* rt = nullptr;
    Vector4 padding{};
    bool valid = false;  // false for a rect of no area
    Vector3 origin{}, normal{}, u_dual{}, v_dual{};
};

void place(Entry& e) {
    e.padding = e.graphic->raycast_padding;
    e.valid = false;
    if (!e.rt) return;
    Rect r = e.rt->rect();
    float x0 = r.x + e.padding.x, y0 = r.y + e.padding.y;
    float x1 = r.x + r.width - e.padding.z, y1 = r.y + r.height - e.padding.w;
    if (!(x1 > x0 && y1 > y0)) return;
    const auto& m = e.rt->local_to_world();
    e.origin = m.apply({x0, y0, 0});
    Vector3 u = m.apply_linear({x1 - x0, 0, 0});
    Vector3 v = m.apply_linear({0, y1 - y0, 0});
    Vector3 n = cross(u, v);
    float area = magnitude(n);
    if (!(area > 1e-12f) || !std::isfinite(area)) return;
    e.normal = n * (1 / area);
    Vector3 vn = cross(v, e.normal), nu = cross(e.normal, u);
    e.u_dual = vn * (1 / dot(u, vn));
    e.v_dual = nu * (1 / dot(v, nu));
    e.valid = true;
}

// Where the ray meets the entry's rect; false when it misses, runs along its plane or meets it
// behind the ray's origin.
bool hit(const Entry& e, const Ray& ray, float& t, Vector3& point) {
    float denom = dot(e.normal, ray.direction);
    if (std::fabs(denom) < 1e-8f) return false;
    t = dot(e.normal, e.origin - ray.origin) / denom;
    if (t < 0) return false;
    point = ray.origin + ray.direction * t;
    Vector3 w = point - e.origin;
    float a = dot(w, e.u_dual), b = dot(w, e.v_dual);
    return a >= 0 && a <= 1 && b >= 0 && b <= 1;
}

// The enabled graphics by the canvas that draws them, rebuilt when a graphic or canvas is
// enabled or disabled or any transform changed.
class Registry {
public:
    static Registry& get() {
        static Registry r;
        return r;
    }

    std::vector<Entry>& entries_of(const Canvas* canvas) {
        if (graphics_gen_ != Graphic::enabled_generation() || canvas_gen_ != Canvas::generation()) rebuild();
        // A rect marked for a new layout is worked out when read; the rebuild reads them all.
        else if (epoch_ != Transform::change_epoch() || marks_ != layout_stats().rects_marked) rebuild();
        auto it = by_canvas_.find(canvas);
        return it == by_canvas_.end() ? empty_ : it->second;
    }

private:
    void rebuild() {
        // Lists keep their capacity: a UI that only moves rebuilds without allocating.
        for (auto& [c, list] : by_canvas_) list.clear();
        for (Graphic* g : Graphic::enabled_graphics()) {
            if (g->destroyed()) continue;
            Canvas* c = g->canvas();
            if (!c) continue;
            Entry e;
            e.graphic = g;
            e.rt = g->rect_transform();
            place(e);
            by_canvas_[c].push_back(e);
        }
        // Drop the lists of canvases that no longer draw anything, so a freed canvas's address
        // is never looked up with stale graphics.
        for (auto it = by_canvas_.begin(); it != by_canvas_.end();)
            it = it->second.empty() ? by_canvas_.erase(it) : std::next(it);
        graphics_gen_ = Graphic::enabled_generation();
        canvas_gen_ = Canvas::generation();
        epoch_ = Transform::change_epoch();
        marks_ = layout_stats().rects_marked;
    }

    std::unordered_map<const Canvas*, std::vector<Entry>> by_canvas_;
    std::vector<Entry> empty_;
    uint64_t graphics_gen_ = ~uint64_t(0);
    uint64_t canvas_gen_ = ~uint64_t(0);
    uint64_t epoch_ = 0;
    uint64_t marks_ = 0;
};

// Drawing ranks of the raycasters' canvases, worked out once per frame or when raycasters or
// canvases come and go.
struct Ranks {
    int64_t frame = -1;
    uint64_t raycaster_gen = ~uint64_t(0);
    uint64_t canvas_gen = ~uint64_t(0);
    std::vector<Canvas*> canvases;
};
Ranks& ranks() {
    static Ranks r;
    return r;
}
uint64_t raycaster_generation = 0;

Vector3 forward_of(const Camera* cam) {
    return cam ? cam->transform()->rotation() * Vector3{0, 0, 1} : Vector3{0, 0, 1};
}

}  // namespace

Canvas* GraphicRaycaster::canvas() const {
    auto* c = game_object() ? game_object()->get_component<Canvas>() : nullptr;
    return c && c->is_active_and_enabled() ? c : nullptr;
}

Camera* GraphicRaycaster::event_camera() const {
    Canvas* c = canvas();
    if (!c) return nullptr;
    CanvasSorting s = canvas_sorting(*c);
    if (s.render_mode == RenderMode::world_space && !s.camera) return Camera::main();
    return s.camera;
}

int GraphicRaycaster::render_order_priority() const {
    auto& r = ranks();
    int64_t frame = App::get().time().frame_count;
    if (r.frame != frame || r.raycaster_gen != raycaster_generation || r.canvas_gen != Canvas::generation()) {
        r.frame = frame;
        r.raycaster_gen = raycaster_generation;
        r.canvas_gen = Canvas::generation();
        r.canvases.clear();
        for (BaseRaycaster* b : BaseRaycaster::all())
            if (auto* g = dynamic_cast<GraphicRaycaster*>(b))
                if (Canvas* c = g->canvas()) r.canvases.push_back(c);
        sort_for_drawing(r.canvases);
        for (BaseRaycaster* b : BaseRaycaster::all())
            if (auto* g = dynamic_cast<GraphicRaycaster*>(b)) {
                auto it = std::find(r.canvases.begin(), r.canvases.end(), g->canvas());
                g->rank_ = it == r.canvases.end() ? -1 : int(it - r.canvases.begin());
            }
    }
    return rank_;
}

void GraphicRaycaster::on_enable() {
    ++raycaster_generation;
    BaseRaycaster::on_enable();
}

void GraphicRaycaster::on_disable() {
    ++raycaster_generation;
    BaseRaycaster::on_disable();
}

void GraphicRaycaster::raycast(PointerEventData& e, std::vector<RaycastResult>& out) {
    Canvas* c = canvas();
    if (!c) return;
    auto& entries = Registry::get().entries_of(c);
    if (entries.empty()) return;
    Camera* cam = event_camera();
    bool overlay = cam == nullptr;
    Ray ray = screen_point_ray(cam, e.position);
    Vector3 cam_forward = forward_of(cam);

    candidates_.clear();
    for (auto& entry : entries) {
        Graphic* g = entry.graphic;
        if (!(entry.padding == g->raycast_padding)) place(entry);
        if (!entry.valid || !g->raycast_target || g->culled() || g->destroyed()) continue;
        if (ignore_reversed_graphics && dot(cam_forward, entry.normal) <= 0) continue;
        float t;
        Vector3 point;
        if (!hit(entry, ray, t, point)) continue;
        int depth = g->depth();
        if (depth < 0) continue;
        if (!g->raycast(e.position, cam)) continue;
        if (!group_state(*g->game_object()).blocks_raycasts) continue;
        candidates_.push_back({g, depth, overlay ? 0.0f : t, point});
    }
    if (candidates_.empty()) return;
    std::sort(candidates_.begin(), candidates_.end(),
              [](const Candidate& a, const Candidate& b) { return a.depth > b.depth; });

    CanvasSorting s = canvas_sorting(*c);
    for (size_t i = 0; i < candidates_.size(); ++i) {
        const Candidate& h = candidates_[i];
        RaycastResult r;
        r.game_object = Ref<GameObject>(h.graphic->game_object());
        r.module = Ref<BaseRaycaster>(this);
        r.distance = h.distance;
        r.index = float(out.size());
        r.depth = h.depth;
        r.sorting_layer = s.layer_id;
        r.sorting_order = s.order;
        r.world_position = h.world_position;
        r.world_normal = Vector3{0, 0, -1};
        r.screen_position = e.position;
        out.push_back(std::move(r));
    }
}

std::vector<Graphic*> graphics_of_canvas(const Canvas& canvas) {
    std::vector<Graphic*> out;
    for (auto& e : Registry::get().entries_of(&canvas)) out.push_back(e.graphic);
    return out;
}

void register_graphic_raycaster_type() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<GraphicRaycaster>::make<BaseRaycaster>("GraphicRaycaster")
        .field<&GraphicRaycaster::ignore_reversed_graphics>("ignoreReversedGraphics", true);
}

}  // namespace engine
