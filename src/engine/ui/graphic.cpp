/*
 * Keeps the meshes and materials of canvas graphics up to date, and answers where they lie and
 * whether a point hits them. Setters and polling mark a graphic dirty and queue it in
 * CanvasUpdateRegistry, whose pass before rendering polls the enabled graphics, runs the clipping
 * and then calls rebuild on what is queued. A rebuild turns dirty flags into stored vertices,
 * indices and a material. Enabled graphics share one static list, which on_enable joins and
 * on_disable leaves, and maskable graphics also keep a link to the rectangular mask that clips
 * them. Rect helpers and the reflection bindings for the graphic, image and mask types follow at
 * the end.
 */
#include "engine/ui/graphic.h"

#include <algorithm>
#include <cmath>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/tween/tween.h"
#include "engine/ui/image.h"
#include "engine/ui/mask.h"
#include "engine/ui/ui.h"

namespace engine {

namespace {

// Enabled graphics, polled by the pass for changes made without a setter.
std::vector<Graphic*>& active_graphics() {
    // A function-local static is built on first use, so a graphic created during static
    // initialisation still finds the list.
    static std::vector<Graphic*> list;
    return list;
}


}  // namespace

// ---- the pass ----

// The pass joins the frame with the first graphic or mask that asks for the registry.
CanvasUpdateRegistry& CanvasUpdateRegistry::get() {
    // The outer static makes the hook get added once, on the first call. The hook calls get()
    // again, so it must run later and not from within add_frame_hook: entering get() while this
    // static is still being initialised is undefined.
    static CanvasUpdateRegistry& registry = [] () -> CanvasUpdateRegistry& {
        static CanvasUpdateRegistry r;
        App::get().add_frame_hook(App::Phase::before_render, [] { CanvasUpdateRegistry::get().perform_update(); });
        return r;
    }();
    return registry;
}

void CanvasUpdateRegistry::register_for_graphic_rebuild(Component& owner, CanvasElement& element) {
    // Looks at the waiting queue and not at running_, so an element can be queued again while its
    // own rebuild is running.
    if (is_queued(element)) return;
    queue_.push_back({Ref<Component>(&owner), &element});
}

bool CanvasUpdateRegistry::is_queued(const CanvasElement& element) const {
    for (auto& e : queue_)
        if (e.element == &element) return true;
    return false;
}

void CanvasUpdateRegistry::perform_update() {
    // By index: a poll may enable or disable graphics.
    auto& graphics = active_graphics();
    // Polling comes before the queue is taken, so a colour or rect changed without a setter is
    // rebuilt in this same pass.
    for (size_t i = 0; i < graphics.size(); ++i) graphics[i]->poll();
    // Clipping also comes before the swap: a graphic that comes back into view here is queued in
    // time to be rebuilt now.
    RectMask2D::perform_all_clipping();
    // What this pass queues (a rebuild marking another graphic) waits for the next one.
    running_.swap(queue_);
    // The owner is asked first, because a component can be destroyed between being queued and the
    // pass.
    for (auto& e : running_)
        if (!e.owner->destroyed()) e.element->rebuild();
    // running_ has to end up empty: the next swap turns it into the waiting queue, and leftovers
    // would be rebuilt again.
    running_.clear();
}

// ---- Graphic ----

Graphic::Graphic() { CanvasUpdateRegistry::get(); }

Graphic::~Graphic() { leave_active_list(); }

// Removes in constant time by moving the last graphic into the gap. With [A, B, C], removing A
// gives [C, B] and C's index becomes 0. A graphic not in the list has index -1 and returns at
// once, so the destructor may call this after on_disable has done so.
void Graphic::leave_active_list() {
    if (active_index_ < 0) return;
    auto& list = active_graphics();
    list[size_t(active_index_)] = list.back();
    list[size_t(active_index_)]->active_index_ = active_index_;
    list.pop_back();
    // Must come after the moved graphic gets its index: when this graphic is itself the last one,
    // the line above has just written to its own index.
    active_index_ = -1;
    ++enabled_generation_;
}

// This is the live list and not a copy. Enabling or disabling a graphic while iterating over it
// changes the order and may move the storage.
const std::vector<Graphic*>& Graphic::enabled_graphics() { return active_graphics(); }

Material* Graphic::material() const { return material_ ? material_.get() : default_material(); }

void Graphic::set_material(Material* m) {
    // Setting the same material again queues nothing.
    if (material_.get() == m) return;
    material_ = Ref<Material>(m);
    set_material_dirty();
}

Material* Graphic::default_material() const { return Material::default_ui(); }

Material* Graphic::material_for_rendering() const { return rendered_material_ ? rendered_material_ : material(); }

Texture* Graphic::main_texture() const { return white_texture(); }

Texture2D* Graphic::white_texture() {
    // Built on first use and held by a static Ref, so callers may keep the raw pointer while the
    // program runs.
    static Ref<Texture2D> white = [] {
        auto t = make_object<Texture2D>(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) t->set_pixel(x, y, Color::white());
        t->apply();
        t->set_name("white");
        return t;
    }();
    return white.get();
}

RectTransform* Graphic::rect_transform() const {
    // The cast is repeated only when the transform pointer differs from the cached one. The result
    // may be null, for an object with a plain transform, and callers check for that.
    if (transform() != rt_of_) {
        rt_of_ = transform();
        rt_ = dynamic_cast<RectTransform*>(transform());
    }
    return rt_;
}

Canvas* Graphic::canvas() const {
    // A disabled canvas is passed over and the search goes on above it.
    for (auto* t = transform(); t; t = t->parent())
        if (auto* c = t->game_object()->get_component<Canvas>(); c && c->is_active_and_enabled()) return c;
    return nullptr;
}

// Depth-first order of the enabled graphics of one canvas; nested canvases number their own.
void Graphic::renumber_canvas() const {
    Canvas* c = canvas();
    int64_t frame = App::get().time().frame_count;
    // Without a canvas there is no order to find, so an enabled graphic gets 0.
    if (!c) {
        depth_ = is_active_and_enabled() ? 0 : -1;
        depth_frame_ = frame;
        return;
    }
    int next = 0;
    // Numbers an object's own graphics first, then its children in order. With A on the canvas
    // object, a disabled B on its first child and C on the second, A gets 0, B gets -1 and C gets
    // 1.
    auto visit = [&](auto& self, GameObject* go, bool top) -> void {
        // An inactive object ends the walk for everything below it; depth() answers -1 for those
        // graphics without reading the stored number.
        if (!go->active_in_hierarchy()) return;
        // The starting object holds the canvas being numbered, so without the top test the walk
        // would stop there at once.
        if (!top)
            if (auto* nested = go->get_component<Canvas>(); nested && nested->is_active_and_enabled()) return;
        for (auto& comp : go->components())
            if (auto* g = dynamic_cast<Graphic*>(comp.get()); g && !g->destroyed()) {
                g->depth_ = g->is_active_and_enabled() ? next++ : -1;
                g->depth_frame_ = frame;
            }
        for (auto& child : go->transform()->children()) self(self, child.get(), false);
    };
    visit(visit, c->game_object(), true);
}

int Graphic::depth() const {
    if (!is_active_and_enabled()) return -1;
    // One walk stamps the graphics it reaches with the frame, so further calls in that frame read
    // the stored number. Numbers are not worked out again until the frame count changes.
    if (depth_frame_ != App::get().time().frame_count) renumber_canvas();
    return depth_;
}

void Graphic::set_all_dirty() {
    set_layout_dirty();
    set_vertices_dirty();
    set_material_dirty();
}

void Graphic::set_vertices_dirty() {
    // Requests from a disabled graphic are dropped without loss, since on_enable marks everything
    // dirty.
    if (!is_active_and_enabled()) return;
    verts_dirty_ = true;
    CanvasUpdateRegistry::get().register_for_graphic_rebuild(*this, *this);
}

void Graphic::set_material_dirty() {
    if (!is_active_and_enabled()) return;
    material_dirty_ = true;
    CanvasUpdateRegistry::get().register_for_graphic_rebuild(*this, *this);
}

// No layout controllers exist: the flag only says that the size a layout would read changed.
void Graphic::set_layout_dirty() {
    if (!is_active_and_enabled()) return;
    layout_dirty_ = true;
}

void Graphic::cross_fade_color(Color target, float duration, bool ignore_time_scale, bool use_alpha, bool use_rgb) {
    if ((!use_rgb && !use_alpha) || destroyed()) return;
    // The fade's id is the graphic's address: unique among live graphics, and the graphic holds
    // no reference to its tween (which holds the graphic as its target while it runs).
    auto id = int64_t(reinterpret_cast<intptr_t>(this));
    // The old fade is stopped before the current colour is read, so the new one starts from
    // wherever the old one had got to.
    tween::kill(id);
    Color from = renderer_color_;
    // Channels not asked for keep their current value. From (1, 1, 1, 0.5) to a target of (1, 0,
    // 0, 1) with rgb only, the fade ends at (1, 0, 0, 0.5).
    Color to{use_rgb ? target.r : from.r, use_rgb ? target.g : from.g, use_rgb ? target.b : from.b,
             use_alpha ? target.a : from.a};
    // Written as a negation so that negative durations and NaN also set the colour at once.
    if (!(duration > 0)) {
        renderer_color_ = to;
        return;
    }
    auto t = tween::to([this] { return renderer_color_; }, [this](Color c) { renderer_color_ = c; }, to, duration);
    t->set_target(this).set_id(id).set_update(ignore_time_scale).set_ease(Ease(ease::linear));
}

void Graphic::cross_fade_alpha(float alpha, float duration, bool ignore_time_scale) {
    // The three ones are placeholders: with use_rgb false they are not read.
    cross_fade_color({1, 1, 1, alpha}, duration, ignore_time_scale, true, false);
}

bool Graphic::raycast(Vector2 screen_point, Camera* event_camera) const {
    if (!is_active_and_enabled()) return false;
    for (auto* t = transform(); t; t = t->parent()) {
        bool stop = false;
        for (auto& comp : t->game_object()->components()) {
            if (comp->destroyed()) continue;
            if (auto* c = dynamic_cast<Canvas*>(comp.get()); c && c->override_sorting) stop = true;
            if (auto* filter = dynamic_cast<const RaycastFilter*>(comp.get()))
                if (!filter->is_raycast_location_valid(screen_point, event_camera)) return false;
        }
        // Tested after the component loop, so filters on the canvas's own object still have their
        // say, whichever order the components are in.
        if (stop) break;
    }
    return true;
}

void Graphic::rebuild() {
    layout_dirty_ = false;
    // A culled graphic keeps its vertex and material flags, and set_culled queues it again when it
    // comes into view. A graphic disabled after being queued also ends here.
    if (culled_ || !is_active_and_enabled()) return;
    if (verts_dirty_) {
        update_geometry();
        verts_dirty_ = false;
    }
    if (material_dirty_) {
        update_material();
        material_dirty_ = false;
    }
}

void Graphic::update_geometry() {
    // One helper shared by all graphics, so its storage is reused between builds. Because of that,
    // on_populate_mesh and modify_mesh must not start another graphic's rebuild.
    static VertexHelper vh;
    vh.clear();
    auto* rt = rect_transform();
    // The rect and colour are recorded before the mesh is filled: on_populate_mesh works from this
    // rect, and changed_since_build later compares against both.
    built_rect_ = rt ? rt->rect() : Rect{};
    built_color_ = color;
    // A rect with a negative width or height gives an empty mesh, which the effects below still
    // receive. A size of zero is still populated.
    if (built_rect_.width >= 0 && built_rect_.height >= 0) on_populate_mesh(vh);
    if (BaseMeshEffect::enabled_count() > 0)
        for (auto& comp : game_object()->components())
        if (auto* effect = dynamic_cast<BaseMeshEffect*>(comp.get());
            effect && !effect->destroyed() && effect->is_active_and_enabled())
            effect->modify_mesh(vh);
    built_vertices_.assign(vh.vertices().begin(), vh.vertices().end());
    built_indices_.assign(vh.indices().begin(), vh.indices().end());
    CanvasUpdateRegistry::get().count_mesh_rebuild();
}

// material_for_rendering returns this stored pointer, so a new material takes effect there once a
// rebuild has run.
void Graphic::update_material() { rendered_material_ = material(); }

void Graphic::on_populate_mesh(VertexHelper& vh) {
    Rect r = built_rect_;
    vh.add_rect_quad({r.x, r.y}, {r.x + r.width, r.y + r.height}, to_color32(color), {0, 0}, {1, 1});
}

// Compares with the values update_geometry stored. A subclass whose mesh depends on further
// directly written fields has to add them to this test.
bool Graphic::changed_since_build() const {
    if (!(color == built_color_)) return true;
    auto* rt = rect_transform();
    return rt && !(rt->rect() == built_rect_);
}

void Graphic::poll() {
    // When the vertices are already dirty the comparison is skipped: the graphic is queued, or
    // culled and waiting.
    if (!verts_dirty_ && changed_since_build()) set_vertices_dirty();
}

void Graphic::set_culled(bool cull) {
    if (culled_ == cull) return;
    culled_ = cull;
    // Changes while culled wait for it to come back into view.
    if (!cull && (verts_dirty_ || material_dirty_) && is_active_and_enabled())
        CanvasUpdateRegistry::get().register_for_graphic_rebuild(*this, *this);
}

void Graphic::on_enable() {
    // The index doubles as a membership flag, so a repeated enable does not list the graphic
    // twice.
    if (active_index_ < 0) {
        active_index_ = int(active_graphics().size());
        active_graphics().push_back(this);
        ++enabled_generation_;
    }
    set_all_dirty();
}

void Graphic::on_disable() {
    leave_active_list();
    // Hidden: nothing of the old mesh is drawn.
    built_vertices_.clear();
    built_indices_.clear();
    // An entry may still sit in the queue. It does nothing while the graphic is disabled, and
    // after a quick re-enable it serves the new request.
    verts_dirty_ = material_dirty_ = false;
}

// ---- MaskableGraphic ----

void MaskableGraphic::set_maskable(bool on) {
    if (maskable_ == on) return;
    maskable_ = on;
    recalculate_clipping();
    recalculate_masking();
}

bool MaskableGraphic::is_masking_graphic() const {
    auto* m = game_object()->get_component<Mask>();
    return m && m->is_active_and_enabled();
}

void MaskableGraphic::recalculate_masking() { set_material_dirty(); }

void MaskableGraphic::recalculate_clipping() {
    // A graphic that is not maskable or not enabled looks up no mask, so this same method also
    // detaches it.
    RectMask2D* mask = maskable_ && is_active_and_enabled() ? RectMask2D::find_for(*this) : nullptr;
    if (mask == parent_mask_) return;
    if (parent_mask_) parent_mask_->remove_clippable(*this);
    parent_mask_ = mask;
    if (mask) {
        mask->add_clippable(*this);
    } else {
        // Without a mask nothing would lift an earlier cull, so the graphic is made visible here
        // and any rebuild it put off is queued.
        clip_valid_ = false;
        set_culled(false);
    }
}

// An invalid clip rectangle means that nothing is visible, so the graphic is culled without
// measuring.
void MaskableGraphic::cull(Rect clip, bool valid) {
    bool cull = !valid;
    if (valid) {
        auto* rt = rect_transform();
        Rect r = rt ? rect_in_space(*rt, parent_mask_ ? parent_mask_->clip_space() : nullptr) : Rect{};
        // The comparisons are strict, so touching edges count as outside: with a clip from x 0 to
        // 100, a rect starting at x 100 is culled. Both rects must be in the mask's clip space,
        // hence the conversion above.
        cull = !(r.x < clip.x + clip.width && r.x + r.width > clip.x && r.y < clip.y + clip.height &&
                 r.y + r.height > clip.y);
    }
    set_culled(cull);
}

void MaskableGraphic::set_clip_rect(Rect clip, bool valid) {
    clip_rect_ = clip;
    clip_valid_ = valid;
}

void MaskableGraphic::set_clip_softness(Vector2 softness) { clip_softness_ = softness; }

// Counts the enabled masks (with an active graphic) above, through the nearest canvas that
// overrides sorting.
void MaskableGraphic::update_material() {
    // The walk starts at the parent, so a mask on the graphic's own object does not count. A mask
    // on the overriding canvas's object does, because the break comes after the count. Under two
    // such masks the value is 2; a graphic that is not maskable gets 0.
    int depth = 0;
    if (maskable_)
        for (auto* t = transform()->parent(); t; t = t->parent()) {
            auto* go = t->game_object();
            if (auto* m = go->get_component<Mask>(); m && m->mask_enabled() && m->graphic()->is_active_and_enabled())
                ++depth;
            if (auto* c = go->get_component<Canvas>(); c && c->is_active_and_enabled() && c->override_sorting) break;
        }
    stencil_value_ = depth;
    Graphic::update_material();
}

void MaskableGraphic::poll() {
    // Re-parenting is noticed by comparing parents once per pass. This runs before the base poll
    // and before the queue is taken, so the new stencil depth is found in the same pass.
    if (transform()->parent() != last_parent_) {
        last_parent_ = transform()->parent();
        recalculate_clipping();
        recalculate_masking();
    }
    Graphic::poll();
}

void MaskableGraphic::on_enable() {
    // Remembering the parent first keeps the next poll from taking the enable for a re-parenting.
    last_parent_ = transform()->parent();
    Graphic::on_enable();
    recalculate_clipping();
}

void MaskableGraphic::on_disable() {
    Graphic::on_disable();
    recalculate_clipping();
    stencil_value_ = 0;
}

void MaskableGraphic::on_destroy() {
    // Takes the graphic off the mask's list, so that the mask does not go on clipping a destroyed
    // component.
    if (parent_mask_) parent_mask_->remove_clippable(*this);
    parent_mask_ = nullptr;
}

// ---- mesh effects ----

namespace {
// Goes up in on_enable and down in on_disable. A subclass that overrides either one must call the
// base, or the count drifts and update_geometry may skip effects that are enabled.
int enabled_mesh_effects = 0;
}

Graphic* BaseMeshEffect::graphic() const { return game_object()->get_component<Graphic>(); }

int BaseMeshEffect::enabled_count() { return enabled_mesh_effects; }

void BaseMeshEffect::on_enable() {
    ++enabled_mesh_effects;
    if (auto* g = graphic()) g->set_vertices_dirty();
}

void BaseMeshEffect::on_disable() {
    --enabled_mesh_effects;
    if (auto* g = graphic()) g->set_vertices_dirty();
}

// ---- rect helpers ----

Canvas* root_canvas_of(const Transform* t) {
    Canvas* root = nullptr;
    // Each enabled canvas found replaces the one before, so the last one on the way up is kept.
    for (; t; t = t->parent())
        if (auto* c = t->game_object()->get_component<Canvas>(); c && c->is_active_and_enabled()) root = c;
    return root;
}

Rect rect_in_canvas_space(const RectTransform& rt, const Canvas* canvas) {
    return rect_in_space(rt, canvas ? canvas->transform() : nullptr);
}

// A point of t's local space in the space of its ancestor (the world when none or not above t).
static Vector3 point_in_ancestor_space(const Transform& t, const Transform* ancestor, Vector3 p) {
    // Each step applies scale, then rotation, then position, taking the point into the parent's
    // space. With scale 2, no rotation and position (5, 0, 0), the point (10, 0, 0) becomes (25,
    // 0, 0). The ancestor test comes first, so t itself as the ancestor returns p unchanged.
    for (const Transform* at = &t; at; at = at->parent()) {
        if (at == ancestor) return p;
        Vector3 s = at->local_scale();
        p = at->local_rotation() * Vector3{p.x * s.x, p.y * s.y, p.z * s.z} + at->local_position();
    }
    // Reached when the ancestor was not met on the way up: p is then in world space and is brought
    // into the ancestor's space from there.
    return ancestor ? ancestor->inverse_transform_point(p) : p;
}

// Returns the axis-aligned box around the four converted corners, which is larger than the shape
// itself when it is tilted. A 100 by 20 rect turned by 90 degrees gives a box 20 wide and 100
// high.
Rect rect_in_space(const RectTransform& rt, const Transform* space) {
    Rect r = rt.rect();
    Vector3 corners[4] = {{r.x, r.y, 0}, {r.x, r.y + r.height, 0}, {r.x + r.width, r.y + r.height, 0}, {r.x + r.width, r.y, 0}};
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto& c : corners) {
        Vector3 p = point_in_ancestor_space(rt, space, c);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

bool rectangle_contains_screen_point(const RectTransform& rt, Vector2 screen_point, const Camera* camera,
                                     Vector4 padding) {
    Vector2 local;
    // A point that cannot be converted to the rect's plane counts as a miss.
    if (!screen_point_to_local_point_in_rectangle(rt, screen_point, camera, local)) return false;
    Rect r = rt.rect();
    // Edges count as inside. For a rect from x 0 to 100 with left padding 10 and right padding 20,
    // local x from 10 to 80 hits; negative padding widens the range.
    return local.x >= r.x + padding.x && local.x <= r.x + r.width - padding.z && local.y >= r.y + padding.y &&
           local.y <= r.y + r.height - padding.w;
}

// ---- registration ----

namespace {
// These adapters let the registry deal in Ref values where the classes take or return raw
// pointers. Writes go through the setters, so a value set by a script or document marks the
// graphic dirty as code would.
void set_material_ref(Graphic* g, Ref<Material> m) { g->set_material(m.get()); }
// Reads the default UI material when none was set, because material() falls back to it.
Ref<Material> get_own_material(Graphic* g) { return Ref<Material>(g->material()); }
Ref<Sprite> image_sprite(Image* i) { return i->sprite; }
void set_image_sprite(Image* i, Ref<Sprite> s) { i->set_sprite(s.get()); }
Ref<Sprite> image_override(Image* i) { return Ref<Sprite>(i->override_sprite()); }
void set_image_override(Image* i, Ref<Sprite> s) { i->set_override_sprite(s.get()); }
float image_fill(Image* i) { return i->fill_amount; }
// Clamps before comparing, so setting 1.5 on an image already at 1 changes nothing and rebuilds
// nothing.
void set_image_fill(Image* i, float f) {
    f = std::clamp(f, 0.0f, 1.0f);
    if (f == i->fill_amount) return;
    i->fill_amount = f;
    i->set_vertices_dirty();
}
Ref<Texture> raw_texture(RawImage* r) { return Ref<Texture>(r->texture()); }
void set_raw_texture(RawImage* r, Ref<Texture> t) { r->set_texture(t.get()); }
}  // namespace

// Further calls return at once, so several callers may ask for these types. Bases are made before
// the types that derive from them: Graphic, then MaskableGraphic, then Image and RawImage.
void register_graphic_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    // The colour can be bound as a plain field because poll notices direct writes, while the
    // material needs its setter to be marked dirty.
    Class<Graphic>::make<Behaviour>("Graphic")
        .field<&Graphic::color>("color", true)
        .field<&Graphic::raycast_target>("raycastTarget", true)
        .field<&Graphic::raycast_padding>("raycastPadding", true)
        .property<&get_own_material, &set_material_ref>("material", true)
        .property<&Graphic::material_for_rendering>("materialForRendering")
        .property<&Graphic::main_texture>("mainTexture")
        .property<&Graphic::canvas>("canvas")
        .property<&Graphic::depth>("depth")
        .method<&Graphic::set_all_dirty>("SetAllDirty")
        .method<&Graphic::set_vertices_dirty>("SetVerticesDirty")
        .method<&Graphic::set_material_dirty>("SetMaterialDirty")
        .method<&Graphic::set_layout_dirty>("SetLayoutDirty")
        .method<&Graphic::set_native_size>("SetNativeSize");
    Class<MaskableGraphic>::make<Graphic>("MaskableGraphic")
        .property<&MaskableGraphic::maskable, &MaskableGraphic::set_maskable>("maskable", true);
    Class<BaseMeshEffect>::make<Behaviour>("BaseMeshEffect");
    Class<Image::Type>("Image.Type")
        .value("Simple", Image::Type::simple)
        .value("Sliced", Image::Type::sliced)
        .value("Tiled", Image::Type::tiled)
        .value("Filled", Image::Type::filled);
    Class<Image::FillMethod>("Image.FillMethod")
        .value("Horizontal", Image::FillMethod::horizontal)
        .value("Vertical", Image::FillMethod::vertical)
        .value("Radial90", Image::FillMethod::radial90)
        .value("Radial180", Image::FillMethod::radial180)
        .value("Radial360", Image::FillMethod::radial360);
    Class<Image>::make<MaskableGraphic>("Image")
        .property<&image_sprite, &set_image_sprite>("sprite", true)
        .property<&image_override, &set_image_override>("overrideSprite")
        .property<&Image::type, &Image::set_type>("type", true)
        .property<&Image::fill_method, &Image::set_fill_method>("fillMethod", true)
        .property<&Image::fill_origin, &Image::set_fill_origin>("fillOrigin", true)
        .property<&image_fill, &set_image_fill>("fillAmount", true)
        .property<&Image::fill_clockwise, &Image::set_fill_clockwise>("fillClockwise", true)
        .property<&Image::fill_center, &Image::set_fill_center>("fillCenter", true)
        .property<&Image::preserve_aspect, &Image::set_preserve_aspect>("preserveAspect", true)
        .property<&Image::pixels_per_unit_multiplier, &Image::set_pixels_per_unit_multiplier>(
            "pixelsPerUnitMultiplier", true)
        .field<&Image::alpha_hit_test_minimum_threshold>("alphaHitTestMinimumThreshold", true)
        .property<&Image::pixels_per_unit>("pixelsPerUnit")
        .property<&Image::has_border>("hasBorder");
    Class<RawImage>::make<MaskableGraphic>("RawImage")
        .property<&raw_texture, &set_raw_texture>("texture", true)
        .property<&RawImage::uv_rect, &RawImage::set_uv_rect>("uvRect", true);
    Class<Mask>::make<Behaviour>("Mask")
        .property<&Mask::show_mask_graphic, &Mask::set_show_mask_graphic>("showMaskGraphic", true)
        .property<&Mask::graphic>("graphic")
        .method<&Mask::mask_enabled>("MaskEnabled");
    Class<RectMask2D>::make<Behaviour>("RectMask2D")
        .property<&RectMask2D::padding, &RectMask2D::set_padding>("padding", true)
        .property<&RectMask2D::softness, &RectMask2D::set_softness>("softness", true)
        .property<&RectMask2D::canvas_rect>("canvasRect");
}

}  // namespace engine
