/*
 * Plays 2D skeletons inside game objects and exposes them to scripts. A rig owns the skeleton and
 * its animation state. Stepping it advances time, poses the bones and builds a draw list, then
 * reports whether that list differs from the last one. One component copies a changed list into a
 * mesh, another feeds it to a UI graphic, and the render-texture components rasterise it to a
 * picture shown on a child object. Rigs start on first use, and event handlers may replace or
 * destroy them during a step, so validity is checked again after each call that can notify. Script
 * objects hold handles, indices or a view of the state instead of raw pointers, and look their
 * target up on each use.
 */
#include "engine/skeleton/view/skeleton_view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/app/app.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "engine/object/rect_transform.h"
#include "engine/render/raster.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"

namespace engine {

namespace {

// Cheap per-item fields are compared first, then the whole vertex, UV and index arrays. Floats are
// compared exactly, so the smallest movement counts as a change and only a truly still pose is
// treated as equal.
bool same_items(const skeleton::DrawList& a, const skeleton::DrawList& b) {
    if (a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i) {
        const auto &x = a.items[i], &y = b.items[i];
        if (x.attachment != y.attachment || x.blend != y.blend || !(x.color == y.color) ||
            x.vertex_count != y.vertex_count || x.index_count != y.index_count)
            return false;
    }
    return a.positions == b.positions && a.uvs == b.uvs && a.indices == b.indices;
}

// Multiplies channel by channel, alpha included: {1, 0.5, 0, 1} with {0.5, 0.5, 1, 0.5} gives
// {0.5, 0.25, 0, 0.5}. White leaves the other colour unchanged.
Color tint(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// Works for any component with unscaled_time and time_scale. The component's own scale applies on
// top of either clock: a 0.02 s frame at time_scale 0.5 advances 0.01 s. A scale of 0 still leads
// to a step, with no time passing.
template <class T>
float frame_delta(const T& c) {
    const auto& t = App::get().time();
    return (c.unscaled_time ? t.unscaled_delta_time : t.delta_time) * c.time_scale;
}

}  // namespace

// ---- SkeletonRig ----

namespace {
// One counter serves all rigs, so an epoch number is not shared by two rigs or by two lives of the
// same rig. A successful initialize() uses two numbers, one in release() and one for the new
// build.
uint64_t next_epoch = 1;
}

// Builds skeleton, mixing data and state from the asset. With the same asset already running and
// overwrite false it returns true at once and ignores the skin, animation and loop arguments. A
// missing asset fails and leaves the rig released. An unknown skin or animation is only logged:
// the rig still starts and the result is true.
bool SkeletonRig::initialize(SkeletonDataAsset* asset, const std::string& skin, const std::string& animation,
                             bool loop, bool overwrite, const std::string& owner) {
    if (valid() && !overwrite && asset == asset_) return true;
    release();
    // Forgetting the last draw list makes the next step() report a change, even if the new
    // skeleton produces an identical or empty list.
    built_.clear();
    built_once_ = false;
    asset_ = asset;
    if (!asset || asset->destroyed() || !asset->data()) {
        log_error(fmt::format("{}: no skeleton data asset", owner));
        return false;
    }
    // Taken only once the asset is known to be usable, so the new build has a number of its own,
    // distinct from the released one.
    epoch_ = next_epoch++;
    skeleton_ = std::make_unique<skeleton::Skeleton>(asset->data());
    state_data_ = std::make_unique<skeleton::AnimationStateData>(asset->data());
    state_ = std::make_unique<skeleton::AnimationState>(state_data_.get());
    if (!skin.empty() && !skeleton_->set_skin(skin))
        log_error(fmt::format("{}: skin \"{}\" not in {}", owner, clip_for_log(skin), asset->name()));
    skeleton_->set_slots_to_setup_pose();
    if (!animation.empty() && !state_->set_animation(0, animation, loop))
        log_error(fmt::format("{}: animation \"{}\" not in {}", owner, clip_for_log(animation), asset->name()));
    // Gives the bones world positions straight away, so they can be read before the first step().
    skeleton_->update_world_transform();
    return true;
}

// Can be called on an empty rig, and still moves the epoch on. The mixing data goes last because
// the state was built with a pointer to it. The stored draw lists stay until initialize() clears
// them.
void SkeletonRig::release() {
    epoch_ = next_epoch++;
    // The state goes first: it may be the one delivering the notification that got us here.
    state_.reset();
    skeleton_.reset();
    state_data_.reset();
    asset_ = nullptr;
}

// True means that the draw list changed and the caller must rebuild its geometry. False covers an
// unchanged pose, a rig that is not running, and a rig that a handler dropped during the step.
bool SkeletonRig::step(float dt) {
    if (!valid()) return false;
    state_->update(dt);
    // A handler may have replaced or dropped the rig while notifications ran.
    if (!valid()) return false;
    state_->apply(*skeleton_);
    // Checked a second time because applying the pose can also end in a handler, and the lines
    // below dereference the skeleton.
    if (!valid()) return false;
    skeleton_->update_world_transform();
    skeleton_->build_draw_list(scratch_);
    // built_once_ makes the first list after initialize() count as new without any comparison.
    if (built_once_ && same_items(scratch_, built_)) return false;
    // Swapping instead of copying keeps the storage of both lists for reuse in later frames.
    std::swap(scratch_, built_);
    built_once_ = true;
    return true;
}

// ---- SkeletonAnimation ----

bool SkeletonAnimation::initialize(bool overwrite) {
    // Already running on this asset: the mesh, the material and the components stay as they are
    // and no rebuild listener is called. A different asset gets past this test and rebuilds even
    // with overwrite false.
    if (!overwrite && rig_.valid() && rig_.asset() == skeleton_data_asset.get()) return true;
    bool ok = rig_.initialize(skeleton_data_asset.get(), initial_skin_name, animation_name, loop, overwrite,
                              fmt::format("SkeletonAnimation {}", clip_for_log(game_object() ? game_object()->name() : "")));
    if (!ok) return false;
    if (!mesh_) mesh_ = make_object<Mesh>();
    Texture2D* page = skeleton_data_asset->page_texture();
    // The material is kept across restarts while the page texture is the same, so changes made to
    // it survive. A different page gets a fresh material.
    if (!material_ || material_->main_texture() != page) {
        material_ = make_object<Material>(Shader::find("Sprites/Default"));
        if (page) material_->set_main_texture(Ref<Texture>(page));
    }
    if (auto* go = game_object()) {
        // Existing filter and renderer components are reused and only missing ones are added, so
        // repeated starts do not pile up duplicates.
        auto* filter = go->get_component<MeshFilter>();
        if (!filter) filter = go->add_component<MeshFilter>();
        filter->set_shared_mesh(mesh_.get());
        auto* renderer = go->get_component<MeshRenderer>();
        if (!renderer) renderer = go->add_component<MeshRenderer>();
        renderer->set_shared_material(material_.get());
    }
    // The setup pose shows at once, before the first frame advances anything.
    rig_.skeleton()->color = color;
    // A zero step poses the skeleton and fills the draw list. Its result is not needed, because
    // the mesh is rebuilt regardless on the next line.
    rig_.step(0);
    rebuild_mesh();
    Ref<SkeletonAnimation> keep(this);  // a listener may destroy the object
    // Those listed now, each looked up again: a listener may add or remove listeners.
    std::vector<int> ids;
    for (const auto& l : rebuild_listeners_) ids.push_back(l.first);
    for (int id : ids) {
        auto it = std::find_if(rebuild_listeners_.begin(), rebuild_listeners_.end(),
                               [id](const auto& l) { return l.first == id; });
        // A listener removed by an earlier one is skipped, and once the component is destroyed the
        // remaining ids all fall through here without a call.
        if (it == rebuild_listeners_.end() || destroyed()) continue;
        // The function is copied out first: a listener that removes itself, or adds another,
        // changes the vector and would otherwise pull its own callable away while it runs.
        auto fn = it->second;
        fn(*this);
    }
    return true;
}

// Manual advance by exactly dt: freeze, time_scale and the frame clock play no part. Starts the
// rig if needed, and rebuilds the mesh at once instead of waiting for late_update().
void SkeletonAnimation::update_by(float dt) {
    if (!rig_.valid() && (!skeleton_data_asset || !initialize(false))) return;
    Ref<SkeletonAnimation> keep(this);
    rig_.skeleton()->color = color;
    if (rig_.step(dt) && !destroyed()) rebuild_mesh();
}

// Returns the id to hand to remove_rebuild_listener(). Ids only count up, so an old id cannot come
// to mean a newer listener. Listeners run on each initialize() that actually builds, not on
// ordinary frames.
int SkeletonAnimation::add_rebuild_listener(std::function<void(SkeletonAnimation&)> fn) {
    rebuild_listeners_.emplace_back(next_rebuild_listener_, std::move(fn));
    return next_rebuild_listener_++;
}

// An unknown or already removed id changes nothing. It may be called from inside a listener, since
// initialize() walks a list of ids and not this vector.
void SkeletonAnimation::remove_rebuild_listener(int id) {
    std::erase_if(rebuild_listeners_, [id](const auto& l) { return l.first == id; });
}

// Starts the rig on demand, so callers need not wait for awake(). The result can be null when no
// asset is set or the start failed, and render() tests for that.
skeleton::Skeleton* SkeletonAnimation::skeleton() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.skeleton();
}

// Same on-demand start as skeleton(). The pointer belongs to the rig and dies with the next
// release or rebuild, so it should not be kept.
skeleton::AnimationState* SkeletonAnimation::animation_state() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.state();
}

// Without an asset nothing happens here, and update() starts the rig once one has been assigned.
void SkeletonAnimation::awake() {
    if (skeleton_data_asset) initialize(false);
}

void SkeletonAnimation::update() {
    // Freezing stops time before anything else, so a frozen component does not start a rig from
    // here either. Manual update_by() calls still advance it.
    if (freeze) return;
    if (!rig_.valid()) {
        // Set after the component was added: start now, once per asset.
        if (!skeleton_data_asset || !initialize(false)) return;
    }
    Ref<SkeletonAnimation> keep(this);  // a notification handler may destroy the object
    // Must come before the step, because the draw list with its item colours is built inside it.
    rig_.skeleton()->color = color;
    // Only a mark is set. The mesh is filled in late_update(), so a frame with several changes
    // pays for one rebuild.
    if (rig_.step(frame_delta(*this))) dirty_ = true;
}

void SkeletonAnimation::late_update() {
    // dirty_ may have been set before a handler destroyed the object in the same frame, hence the
    // second condition.
    if (dirty_ && !destroyed()) rebuild_mesh();
}

void SkeletonAnimation::on_destroy() { rig_.release(); }

// Turns the flat draw list into one mesh. Positions and UVs are x,y pairs, so 8 position floats
// make 4 vertices, all at z 0. Items are appended in list order, which keeps the draw order within
// the single triangle list.
void SkeletonAnimation::rebuild_mesh() {
    // Cleared before the mesh test, so an immediate rebuild from update_by() or initialize() also
    // cancels the one pending for late_update().
    dirty_ = false;
    if (!mesh_) return;
    const auto& list = rig_.draw_list();
    mesh_->clear();
    size_t n = list.positions.size() / 2;
    mesh_->vertices.resize(n);
    mesh_->uv.resize(n);
    mesh_->colors.resize(n);
    for (size_t v = 0; v < n; ++v) {
        mesh_->vertices[v] = {list.positions[v * 2], list.positions[v * 2 + 1], 0};
        mesh_->uv[v] = {list.uvs[v * 2], list.uvs[v * 2 + 1]};
    }
    mesh_->triangles.reserve(list.indices.size());
    for (const auto& item : list.items) {
        // An item has one colour, spread over its own range of vertices. Its indices count from
        // its first vertex, so they are shifted for the shared mesh: first_vertex 4 and index 2
        // give vertex 6.
        for (uint32_t v = 0; v < item.vertex_count; ++v) mesh_->colors[item.first_vertex + v] = item.color;
        for (uint32_t i = 0; i < item.index_count; ++i)
            mesh_->triangles.push_back(int(item.first_vertex + list.indices[item.first_index + i]));
    }
    ++rebuilds_;
}

// ---- SkeletonGraphic ----

bool SkeletonGraphic::initialize(bool overwrite) {
    // Same rule as for the mesh component: the same running asset is left alone unless overwrite
    // is set.
    if (!overwrite && rig_.valid() && rig_.asset() == skeleton_data_asset.get()) return true;
    bool ok = rig_.initialize(skeleton_data_asset.get(), initial_skin_name, animation_name, loop, overwrite,
                              fmt::format("SkeletonGraphic {}", clip_for_log(game_object() ? game_object()->name() : "")));
    if (!ok) return false;
    // Poses the skeleton without advancing time, so that match_rect_transform_with_bounds() has a
    // draw list to measure right after the start.
    rig_.step(0);
    // Everything is marked, not just the vertices, because a new asset can bring another page
    // texture.
    set_all_dirty();
    return true;
}

// Starts the rig on demand, and can return null when that is not possible.
skeleton::Skeleton* SkeletonGraphic::skeleton() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.skeleton();
}

skeleton::AnimationState* SkeletonGraphic::animation_state() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.state();
}

// Advances by exactly dt, past freeze and time_scale. Only the vertices are marked, and the
// geometry is produced later in on_populate_mesh().
void SkeletonGraphic::update_by(float dt) {
    if (!rig_.valid() && (!skeleton_data_asset || !initialize(false))) return;
    Ref<SkeletonGraphic> keep(this);
    if (rig_.step(dt) && !destroyed()) set_vertices_dirty();
}

// Sizes the rect to the current pose and puts the pivot on the skeleton's origin. Bounds x -50, y
// 0, 100 by 200 at mesh_scale 1 give size 100 by 200 and pivot (0.5, 0). The pivot is a ratio, so
// mesh_scale cancels out. If the origin lies outside the bounds, the pivot falls outside 0 to 1.
bool SkeletonGraphic::match_rect_transform_with_bounds() {
    if (!rig_.valid()) return false;
    Rect b = rig_.draw_list().bounds();
    auto* rt = rect_transform();
    // Empty bounds are refused before anything is changed, as the pivot divides by width and
    // height.
    if (!rt || b.width <= 0 || b.height <= 0) return false;
    rt->set_size_delta({b.width * mesh_scale, b.height * mesh_scale});
    rt->set_pivot({-b.x / b.width, -b.y / b.height});
    set_vertices_dirty();
    return true;
}

// While on, on_populate_mesh() emits nothing but the rig keeps animating, so the render-texture
// component can show the same pose. Setting the same value again costs no rebuild.
void SkeletonGraphic::set_drawn_elsewhere(bool on) {
    if (drawn_elsewhere_ == on) return;
    drawn_elsewhere_ = on;
    set_vertices_dirty();
}

// Falls back to white when there is no asset or it has no page, so drawing still has a texture to
// sample.
Texture* SkeletonGraphic::main_texture() const {
    if (skeleton_data_asset)
        if (auto* page = skeleton_data_asset->page_texture()) return page;
    return white_texture();
}

void SkeletonGraphic::update() {
    if (freeze) return;
    if (!rig_.valid()) {
        if (!skeleton_data_asset || !initialize(false)) return;
    }
    // Holds the object through the step: a handler may destroy it, and destroyed() is still asked
    // afterwards.
    Ref<SkeletonGraphic> keep(this);
    if (rig_.step(frame_delta(*this)) && !destroyed()) set_vertices_dirty();
}

void SkeletonGraphic::on_destroy() {
    // The rig goes before the base class teardown, so its animation state is gone by the time the
    // graphic itself is taken down.
    rig_.release();
    MaskableGraphic::on_destroy();
}

void SkeletonGraphic::on_populate_mesh(VertexHelper& vh) {
    vh.clear();
    // Recorded before the early return, so that an empty or hidden graphic also counts as built at
    // this scale and changed_since_build() does not keep reporting it.
    built_scale_ = mesh_scale;
    if (!rig_.valid() || drawn_elsewhere_) return;
    const auto& list = rig_.draw_list();
    for (const auto& item : list.items) {
        // Item indices are relative to the item, so the count of vertices already emitted serves
        // as their offset.
        int base = vh.current_vert_count();
        // The component's colour is mixed in here and not in the rig, so changing it needs new
        // vertices but no new draw list.
        Color32 c = to_color32(tint(item.color, color));
        for (uint32_t v = 0; v < item.vertex_count; ++v) {
            size_t k = (item.first_vertex + v) * 2;
            vh.add_vert(Vector3{list.positions[k] * mesh_scale, list.positions[k + 1] * mesh_scale, 0}, c,
                        Vector2{list.uvs[k], list.uvs[k + 1]});
        }
        // Steps over whole triangles only. With 7 indices it emits those starting at 0 and 3 and
        // drops the leftover one. The test adds to i instead of subtracting from the unsigned
        // count, which would wrap for counts below 2.
        for (uint32_t i = 0; i + 2 < item.index_count; i += 3) {
            const auto* t = &list.indices[item.first_index + i];
            vh.add_triangle(base + t[0], base + t[1], base + t[2]);
        }
    }
}

// mesh_scale is a plain field that scripts can write without any notice, so the change is found by
// comparing it with the scale of the last build.
bool SkeletonGraphic::changed_since_build() const {
    return mesh_scale != built_scale_ || MaskableGraphic::changed_since_build();
}

// ---- render-texture components ----

void SkeletonRenderTextureBase::late_update() {
    // Headless: the picture matters only to a frame that is being captured.
    if (pending_captures() > 0) render();
}

// Rasterises the list into texture_ and returns the scaled bounds, in the units of the positions
// and not in pixels, so the caller can place the picture exactly where the skeleton would be.
Rect SkeletonRenderTextureBase::draw_list_to_texture(const skeleton::DrawList& list, float scale, Texture* page,
                                                     Material* material) {
    Rect b = list.bounds();
    Rect r{b.x * scale, b.y * scale, b.width * scale, b.height * scale};
    constexpr int max_side = 2048;
    // A zero or negative density counts as 1 pixel per unit.
    float ppu = pixels_per_unit > 0 ? pixels_per_unit : 1;
    // Rounded up so no edge is cut, then held to 1 through 2048. At 100 pixels per unit a width of
    // 2.5 gives 250 pixels, and one of 30 would need 3000 and gets 2048. Each side is limited
    // separately, and the drawing is then fitted to the smaller texture.
    int w = std::clamp(int(std::ceil(r.width * ppu)), 1, max_side);
    int h = std::clamp(int(std::ceil(r.height * ppu)), 1, max_side);
    // The texture is reused while the size holds. When it changes, a new object replaces it, so
    // users must fetch or assign it again after each render.
    if (!texture_ || texture_->width() != w || texture_->height() != h) {
        texture_ = make_object<RenderTexture>(w, h);
        texture_->set_name(fmt::format("{} RenderTexture", game_object() ? game_object()->name() : ""));
    }
    RasterTarget target(w, h);
    target.clear_color({0, 0, 0, 0});
    // Empty bounds skip the drawing, which divides by width and height, and leave a transparent
    // picture.
    if (r.width > 0 && r.height > 0) {
        std::vector<RasterVertex> verts;
        std::vector<int> indices;
        verts.reserve(list.positions.size() / 2);
        for (const auto& item : list.items) {
            for (uint32_t v = 0; v < item.vertex_count; ++v) {
                size_t k = (item.first_vertex + v) * 2;
                // Maps the bounds onto the full pixel area. With r.x -1, width 2 and w 200, a
                // position of 0 lands on pixel column (0 + 1) / 2 * 200 = 100.
                verts.push_back({{(list.positions[k] * scale - r.x) / r.width * float(w),
                                  (list.positions[k + 1] * scale - r.y) / r.height * float(h)},
                                 item.color,
                                 {list.uvs[k], list.uvs[k + 1]}});
            }
            for (uint32_t i = 0; i < item.index_count; ++i)
                indices.push_back(int(item.first_vertex + list.indices[item.first_index + i]));
        }
        DrawState state;
        state.program = shader_program_for(material);
        // The material chooses the shader program, while the texture is set separately from the
        // page, whatever the material itself holds.
        state.pass.material = material;
        state.pass.set_texture(page);
        target.draw(verts.data(), verts.size(), indices.data(), indices.size(), state);
    }
    texture_->create();
    auto& px = texture_->pixels();
    // Pixels are stored row by row at y * w + x: in a texture 10 wide, x 3 and y 2 go to index 23.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = target.pixel(x, y);
    return r;
}

// The picture needs an object of its own, because the skeleton's own renderer is switched off
// while it shows. It is made on first use and made again if someone destroyed it.
void SkeletonRenderTexture::ensure_quad() {
    if (quad_ && !quad_->destroyed()) return;
    quad_ = GameObject::create("RenderTexture Quad");
    quad_->transform()->set_parent(transform(), false);
    quad_->set_layer(game_object()->layer());
    quad_mesh_ = make_object<Mesh>();
    quad_->add_component<MeshFilter>()->set_shared_mesh(quad_mesh_.get());
    quad_material_ = make_object<Material>(Shader::find("Sprites/Default"));
    quad_renderer_ = Ref<MeshRenderer>(quad_->add_component<MeshRenderer>());
    quad_renderer_->set_shared_material(quad_material_.get());
}

// Redraws the picture and fits the quad to it. Does nothing without a SkeletonAnimation beside it
// whose skeleton is running or can be started.
void SkeletonRenderTexture::render() {
    auto* anim = game_object() ? game_object()->get_component<SkeletonAnimation>() : nullptr;
    if (!anim || !anim->skeleton()) return;
    ensure_quad();
    auto* own = game_object()->get_component<MeshRenderer>();
    // Scale 1 matches the mesh component, which uses the positions unscaled. The renderer's shared
    // material is used even though that renderer is disabled, so a custom shader carries over to
    // the picture.
    Rect r = draw_list_to_texture(anim->rig().draw_list(), 1, anim->skeleton_data_asset ? anim->skeleton_data_asset->page_texture() : nullptr,
                                  own ? own->shared_material() : nullptr);
    quad_mesh_->clear();
    // The corners follow the skeleton's bounds in local space, going from the minimum corner up,
    // across and back down. The UVs in the next statement must keep the same order.
    quad_mesh_->vertices = {{r.x, r.y, 0}, {r.x, r.y + r.height, 0}, {r.x + r.width, r.y + r.height, 0}, {r.x + r.width, r.y, 0}};
    quad_mesh_->uv = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    quad_mesh_->colors.assign(4, Color::white());
    quad_mesh_->triangles = {0, 1, 2, 2, 3, 0};
    // Assigned on each render, since a change of size replaces the texture object.
    quad_material_->set_main_texture(Ref<Texture>(texture_.get()));
    quad_material_->set_main_color(color);
}

// Shows the quad and turns off the skeleton's own renderer, so the skeleton is not drawn twice.
// The comparison keeps the quad's renderer from being disabled by mistake.
void SkeletonRenderTexture::on_enable() {
    ensure_quad();
    quad_->set_active(true);
    if (auto* own = game_object()->get_component<MeshRenderer>(); own && own != quad_renderer_.get()) own->set_enabled(false);
}

// Hands drawing back to the skeleton's renderer. Either object may already be destroyed when this
// runs, so both are tested first.
void SkeletonRenderTexture::on_disable() {
    if (quad_ && !quad_->destroyed()) quad_->set_active(false);
    if (auto* go = game_object(); go && !go->destroyed())
        if (auto* own = go->get_component<MeshRenderer>()) own->set_enabled(true);
}

// Creates the child image on first use and again after it was destroyed. Everything here reaches
// the image through this method, except on_disable(), which must not create one.
RawImage* SkeletonGraphicRenderTexture::raw_image() {
    if (!raw_image_ || raw_image_->destroyed()) {
        auto go = GameObject::create("RenderTexture Image", true);
        go->transform()->set_parent(transform(), false);
        go->set_layer(game_object()->layer());
        raw_image_ = Ref<RawImage>(go->add_component<RawImage>());
        // The image is only a picture, so it should not take pointer hits from what lies beneath
        // it.
        raw_image_->raycast_target = false;
    }
    return raw_image_.get();
}

void SkeletonGraphicRenderTexture::awake() { raw_image(); }

void SkeletonGraphicRenderTexture::render() {
    auto* g = game_object() ? game_object()->get_component<SkeletonGraphic>() : nullptr;
    if (!g || !g->skeleton()) return;
    RawImage* img = raw_image();
    // Passing mesh_scale gives bounds in the same units as the vertices of the graphic, so picture
    // and graphic match in size.
    Rect r = draw_list_to_texture(g->rig().draw_list(), g->mesh_scale, g->main_texture(), nullptr);
    img->set_texture(texture_.get());
    img->color = color;
    auto* rt = img->rect_transform();
    if (rt) rt->set_size_delta({r.width, r.height});
    // Placed over the skeleton's bounds while it is the skeleton's child; elsewhere the caller places it.
    if (rt && rt->parent() == transform()) {
        // With the anchors at the parent's centre and the pivot at the lower left, the anchored
        // position is the offset from that centre to the picture's corner. For a parent rect at x
        // -50, y 0, 100 by 200, the centre is (0, 100), so bounds starting at (-50, 0) give (-50,
        // -100).
        rt->set_anchor_min({0.5f, 0.5f});
        rt->set_anchor_max({0.5f, 0.5f});
        rt->set_pivot({0, 0});
        Vector2 origin{0, 0};
        if (auto* own = g->rect_transform()) {
            Rect gr = own->rect();
            origin = {gr.x + gr.width * 0.5f, gr.y + gr.height * 0.5f};  // the anchor point from the pivot
        }
        rt->set_anchored_position({r.x - origin.x, r.y - origin.y});
    }
}

// The colour is set here too, because render() runs only for captured frames. The graphic is told
// to emit nothing while the image stands in for it.
void SkeletonGraphicRenderTexture::on_enable() {
    RawImage* img = raw_image();
    img->game_object()->set_active(true);
    img->color = color;
    if (auto* g = game_object()->get_component<SkeletonGraphic>()) g->set_drawn_elsewhere(true);
}

// Reads raw_image_ directly so that no new image is made while shutting down, then lets the
// graphic draw itself again.
void SkeletonGraphicRenderTexture::on_disable() {
    if (raw_image_ && !raw_image_->destroyed()) raw_image_->game_object()->set_active(false);
    if (auto* go = game_object(); go && !go->destroyed())
        if (auto* g = go->get_component<SkeletonGraphic>()) g->set_drawn_elsewhere(false);
}

// ---- script views ----

skeleton::AnimationState& SkeletonStateScript::state() const {
    // Tested before rig_ is touched: the rig lives inside the component, so the pointer is of no
    // use once the view is out of date. Scripts get an error instead of a different animation
    // state.
    if (!current())
        throw reflect::ReflectError("AnimationState: the skeleton was destroyed or initialised anew");
    return *rig_->state();
}

skeleton::Skeleton& SkeletonStateScript::skeleton() const {
    // Called only for its check, which throws if this view is out of date.
    state();
    return *rig_->skeleton();
}

// Finds the entry again by handle on each use. Null means that it is gone, that its owner was
// destroyed, or that the rig was rebuilt. The error from state() is turned into null so that a
// script can ask whether an entry is disposed without raising one.
skeleton::TrackEntry* SkeletonTrackEntryScript::get() const {
    if (!state_->owner() || state_->owner()->destroyed()) return nullptr;
    try {
        return state_->state().entry(handle_);
    } catch (const reflect::ReflectError&) {
        return nullptr;
    }
}

// The throwing form of get(), used by the property accessors, which have no value to give for a
// dead entry.
skeleton::TrackEntry& SkeletonTrackEntryScript::entry() const {
    auto* e = get();
    if (!e) throw reflect::ReflectError("TrackEntry: the entry was disposed");
    return *e;
}

// ---- registration ----

namespace {

// Asking for the state starts the rig if needed, and an empty Ref means it could not start. Each
// call makes a new view, so two reads of the property give different objects for the same state.
template <class T>
Ref<SkeletonStateScript> state_of(T* c) {
    if (!c->animation_state()) return {};
    return make_object<SkeletonStateScript>(Ref<Component>(c), &c->rig());
}

// Keeps the handle and not the pointer, as the animation state may drop the entry while the script
// still holds this object. A null entry gives an empty Ref.
Ref<SkeletonTrackEntryScript> entry_script(SkeletonStateScript* s, skeleton::TrackEntry* e) {
    if (!e) return {};
    return make_object<SkeletonTrackEntryScript>(Ref<SkeletonStateScript>(s), e->handle());
}

// Unknown animations and tracks below 0 are the caller's mistake: one error line, no change.
skeleton::TrackEntry* checked(skeleton::TrackEntry* e, const char* what, int track, const std::string& animation) {
    if (!e)
        log_error(fmt::format("AnimationState.{}: no animation \"{}\" for track {}", what, clip_for_log(animation), track));
    return e;
}

// The pattern of the four calls that queue or start something: run it on the live state, log if it
// gave no entry, then wrap the result. An outdated view throws in state() before anything changes.
Ref<SkeletonTrackEntryScript> st_set(SkeletonStateScript* s, int track, std::string name, bool loop) {
    return entry_script(s, checked(s->state().set_animation(track, name, loop), "SetAnimation", track, name));
}
Ref<SkeletonTrackEntryScript> st_add(SkeletonStateScript* s, int track, std::string name, bool loop, float delay) {
    return entry_script(s, checked(s->state().add_animation(track, name, loop, delay), "AddAnimation", track, name));
}
// There is no animation name to report here, so a fixed label takes its place in the error line.
Ref<SkeletonTrackEntryScript> st_set_empty(SkeletonStateScript* s, int track, float mix) {
    return entry_script(s, checked(s->state().set_empty_animation(track, mix), "SetEmptyAnimation", track, "<empty>"));
}
Ref<SkeletonTrackEntryScript> st_add_empty(SkeletonStateScript* s, int track, float mix, float delay) {
    return entry_script(s, checked(s->state().add_empty_animation(track, mix, delay), "AddEmptyAnimation", track, "<empty>"));
}
// Skips checked(), since a track with nothing playing is an ordinary answer and gives an empty Ref
// without a log line.
Ref<SkeletonTrackEntryScript> st_current(SkeletonStateScript* s, int track) { return entry_script(s, s->state().current(track)); }
void st_clear_track(SkeletonStateScript* s, int track) { s->state().clear_track(track); }
void st_clear_tracks(SkeletonStateScript* s) { s->state().clear_tracks(); }
float st_time_scale(SkeletonStateScript* s) { return s->state().time_scale; }
void st_set_time_scale(SkeletonStateScript* s, float v) { s->state().time_scale = v; }

// This and the accessors below go through entry(), so they throw for a disposed entry.
// te_disposed() alone uses get() and can be asked at any time.
std::string te_animation(SkeletonTrackEntryScript* t) { return t->entry().animation()->name; }
int te_track(SkeletonTrackEntryScript* t) { return t->entry().track_index(); }
bool te_loop(SkeletonTrackEntryScript* t) { return t->entry().loop; }
void te_set_loop(SkeletonTrackEntryScript* t, bool v) { t->entry().loop = v; }
float te_time_scale(SkeletonTrackEntryScript* t) { return t->entry().time_scale; }
void te_set_time_scale(SkeletonTrackEntryScript* t, float v) { t->entry().time_scale = v; }
float te_alpha(SkeletonTrackEntryScript* t) { return t->entry().alpha; }
void te_set_alpha(SkeletonTrackEntryScript* t, float v) { t->entry().alpha = v; }
float te_mix_duration(SkeletonTrackEntryScript* t) { return t->entry().mix_duration; }
void te_set_mix_duration(SkeletonTrackEntryScript* t, float v) { t->entry().mix_duration = v; }
float te_track_time(SkeletonTrackEntryScript* t) { return t->entry().track_time; }
float te_mix_time(SkeletonTrackEntryScript* t) { return t->entry().mix_time; }
void te_set_mix_time(SkeletonTrackEntryScript* t, float v) { t->entry().mix_time = v; }
int te_mix_blend(SkeletonTrackEntryScript* t) { return int(t->entry().mix_blend); }
void te_set_mix_blend(SkeletonTrackEntryScript* t, int v) {
    // The range is tested before the cast, so a script's integer cannot put a value beyond the
    // last accepted mode into the enum.
    if (v < 0 || v > int(skeleton::MixBlend::add)) throw reflect::ReflectError("TrackEntry.MixBlend: not a blend mode");
    t->entry().mix_blend = skeleton::MixBlend(v);
}
bool te_complete(SkeletonTrackEntryScript* t) { return t->entry().is_complete(); }
bool te_disposed(SkeletonTrackEntryScript* t) { return t->get() == nullptr; }

// Unknown names are an error line and no change (false or nil), never a script error; who names
// the caller in that line.
Ref<SkeletonBoneScript> bone_in(const Ref<SkeletonStateScript>& st, std::string_view who, const std::string& name) {
    auto* b = st->skeleton().find_bone(name);
    if (!b) {
        log_error(fmt::format("{}.FindBone: no bone \"{}\"", who, clip_for_log(name)));
        return {};
    }
    // The part is stored as the state view plus an index, so it stays tied to the view's lifetime
    // and holds no bone pointer.
    return make_object<SkeletonBoneScript>(st, b->data->index);
}
Ref<SkeletonSlotScript> slot_in(const Ref<SkeletonStateScript>& st, std::string_view who, const std::string& name) {
    auto* sl = st->skeleton().find_slot(name);
    if (!sl) {
        log_error(fmt::format("{}.FindSlot: no slot \"{}\"", who, clip_for_log(name)));
        return {};
    }
    return make_object<SkeletonSlotScript>(st, sl->data->index);
}
bool skin_in(skeleton::Skeleton& sk, std::string_view who, const std::string& name) {
    if (sk.set_skin(name)) return true;
    log_error(fmt::format("{}.SetSkin: no skin \"{}\"", who, clip_for_log(name)));
    return false;
}
bool attachment_in(skeleton::Skeleton& sk, std::string_view who, const std::string& slot, const std::string& attachment) {
    // An unknown slot or attachment arrives as an exception, whose message becomes the log line.
    // Other exception types pass through.
    try {
        sk.set_attachment(slot, attachment);
        return true;
    } catch (const skeleton::SkeletonError& e) {
        log_error(fmt::format("{}.SetAttachment: {}", who, e.what()));
        return false;
    }
}

// Shared by both components. If the rig cannot start the result is empty, and no missing-bone line
// is added to whatever the start itself logged.
template <class T>
Ref<SkeletonBoneScript> find_bone(T* c, std::string name) {
    auto st = state_of(c);
    return st ? bone_in(st, c->name(), name) : Ref<SkeletonBoneScript>();
}
template <class T>
Ref<SkeletonSlotScript> find_slot(T* c, std::string name) {
    auto st = state_of(c);
    return st ? slot_in(st, c->name(), name) : Ref<SkeletonSlotScript>();
}
// False means either that no skeleton could be started or that the name is unknown; only the
// second is logged by skin_in().
template <class T>
bool set_skin(T* c, std::string name) {
    auto* sk = c->skeleton();
    return sk && skin_in(*sk, c->name(), name);
}
template <class T>
bool set_attachment(T* c, std::string slot, std::string attachment) {
    auto* sk = c->skeleton();
    return sk && attachment_in(*sk, c->name(), slot, attachment);
}

// The script skeleton's versions share the helpers above. They pass on its anchor, so the parts
// they return expire together with the state it came from.
Ref<SkeletonBoneScript> sk_find_bone(SkeletonScript* s, std::string name) { return bone_in(s->anchor(), "Skeleton", name); }
Ref<SkeletonSlotScript> sk_find_slot(SkeletonScript* s, std::string name) { return slot_in(s->anchor(), "Skeleton", name); }
bool sk_set_skin(SkeletonScript* s, std::string name) { return skin_in(s->skeleton(), "Skeleton", name); }
bool sk_set_attachment(SkeletonScript* s, std::string slot, std::string attachment) {
    return attachment_in(s->skeleton(), "Skeleton", slot, attachment);
}
// Having no skin set is reported as an empty string, not as an error.
std::string sk_skin_name(SkeletonScript* s) {
    const auto* skin = s->skeleton().skin();
    return skin ? skin->name() : std::string();
}
void sk_setup_pose(SkeletonScript* s) { s->skeleton().set_to_setup_pose(); }
// Lets a script see the effect of its bone edits at once, without waiting for the next step().
void sk_update_world(SkeletonScript* s) { s->skeleton().update_world_transform(); }
float sk_scale_x(SkeletonScript* s) { return s->skeleton().scale_x; }
void sk_set_scale_x(SkeletonScript* s, float v) { s->skeleton().scale_x = v; }
float sk_scale_y(SkeletonScript* s) { return s->skeleton().scale_y; }
void sk_set_scale_y(SkeletonScript* s, float v) { s->skeleton().scale_y = v; }
std::string sk_data_name(SkeletonScript* s) { return s->skeleton().data().name(); }

std::string an_name(SkeletonAnimationInfo* a) { return a->animation().name; }
float an_duration(SkeletonAnimationInfo* a) { return a->animation().duration; }

std::string bone_name(SkeletonBoneScript* b) { return b->bone().data->name; }
float bone_world_x(SkeletonBoneScript* b) { return b->bone().world_x; }
float bone_world_y(SkeletonBoneScript* b) { return b->bone().world_y; }
float bone_world_rotation(SkeletonBoneScript* b) { return b->bone().world_rotation_x(); }
float bone_x(SkeletonBoneScript* b) { return b->bone().x; }
// Changes the local value only. The world values follow at the next world transform update, in
// step() or by the script's own call. Since step() applies the animations first, an animation that
// drives this bone can overwrite the edit.
void bone_set_x(SkeletonBoneScript* b, float v) { b->bone().x = v; }
float bone_y(SkeletonBoneScript* b) { return b->bone().y; }
void bone_set_y(SkeletonBoneScript* b, float v) { b->bone().y = v; }
float bone_rotation(SkeletonBoneScript* b) { return b->bone().rotation; }
void bone_set_rotation(SkeletonBoneScript* b, float v) { b->bone().rotation = v; }

std::string slot_name(SkeletonSlotScript* s) { return s->slot().data->name; }
Color slot_color(SkeletonSlotScript* s) { return s->slot().color; }
void slot_set_color(SkeletonSlotScript* s, Color c) { s->slot().color = c; }
// A slot that shows nothing has a null attachment, given to scripts as an empty string.
std::string slot_attachment(SkeletonSlotScript* s) {
    const auto* a = s->slot().attachment;
    return a ? a->name : std::string();
}

}  // namespace

// Makes the types known to scripts. The quoted names are what scripts use and may differ from the
// C++ ones, so changing one breaks the scripts that rely on it.
void register_skeleton_view_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a repeated or nested call returns at once and nothing is
    // registered twice.
    done = true;
    // These come first because the classes below build on them, such as the graphic base class.
    register_bundle_types();
    register_graphic_types();
    using reflect::Class;
    Class<SkeletonAnimation>::make<Behaviour>("SkeletonAnimation")
        .field<&SkeletonAnimation::skeleton_data_asset>("skeletonDataAsset", true)
        .field<&SkeletonAnimation::initial_skin_name>("initialSkinName", true)
        .field<&SkeletonAnimation::animation_name>("AnimationName", true)
        .field<&SkeletonAnimation::loop>("loop", true)
        .field<&SkeletonAnimation::time_scale>("timeScale", true)
        .field<&SkeletonAnimation::freeze>("freeze", true)
        .field<&SkeletonAnimation::unscaled_time>("unscaledTime", true)
        .field<&SkeletonAnimation::color>("color", true)
        .property<&state_of<SkeletonAnimation>>("AnimationState")
        .method<&find_bone<SkeletonAnimation>>("FindBone")
        .method<&find_slot<SkeletonAnimation>>("FindSlot")
        .method<&set_skin<SkeletonAnimation>>("SetSkin")
        .method<&set_attachment<SkeletonAnimation>>("SetAttachment")
        .method<&SkeletonAnimation::valid>("IsValid")
        .method<&SkeletonAnimation::initialize>("Initialize")
        .method<&SkeletonAnimation::update_by>("Update");
    // The same C++ members carry other script names here than on SkeletonAnimation: animation_name
    // is startingAnimation and loop is startingLoop.
    Class<SkeletonGraphic>::make<MaskableGraphic>("SkeletonGraphic")
        .field<&SkeletonGraphic::skeleton_data_asset>("skeletonDataAsset", true)
        .field<&SkeletonGraphic::initial_skin_name>("initialSkinName", true)
        .field<&SkeletonGraphic::animation_name>("startingAnimation", true)
        .field<&SkeletonGraphic::loop>("startingLoop", true)
        .field<&SkeletonGraphic::time_scale>("timeScale", true)
        .field<&SkeletonGraphic::freeze>("freeze", true)
        .field<&SkeletonGraphic::unscaled_time>("unscaledTime", true)
        .field<&SkeletonGraphic::mesh_scale>("meshScale", true)
        .property<&state_of<SkeletonGraphic>>("AnimationState")
        .method<&find_bone<SkeletonGraphic>>("FindBone")
        .method<&find_slot<SkeletonGraphic>>("FindSlot")
        .method<&set_skin<SkeletonGraphic>>("SetSkin")
        .method<&set_attachment<SkeletonGraphic>>("SetAttachment")
        .method<&SkeletonGraphic::valid>("IsValid")
        .method<&SkeletonGraphic::initialize>("Initialize")
        .method<&SkeletonGraphic::update_by>("Update")
        .method<&SkeletonGraphic::match_rect_transform_with_bounds>("MatchRectTransformWithBounds");
    // Registered ahead of the two classes that name it as their base. They inherit its fields and
    // add only their own.
    Class<SkeletonRenderTextureBase>::make<Behaviour>("SkeletonRenderTextureBase")
        .field<&SkeletonRenderTextureBase::color>("color", true)
        .field<&SkeletonRenderTextureBase::pixels_per_unit>("pixelsPerUnit", true)
        .property<&SkeletonRenderTextureBase::render_texture>("renderTexture");
    Class<SkeletonRenderTexture>::make<SkeletonRenderTextureBase>("SkeletonRenderTexture");
    Class<SkeletonGraphicRenderTexture>::make<SkeletonRenderTextureBase>("SkeletonGraphicRenderTexture")
        .field<&SkeletonGraphicRenderTexture::target_camera>("targetCamera", true)
        .property<&SkeletonGraphicRenderTexture::raw_image>("quadRawImage");
    Class<SkeletonStateScript>::make<Object>("AnimationState")
        .property<&st_time_scale, &st_set_time_scale>("TimeScale")
        .method<&st_set>("SetAnimation")
        .method<&st_add>("AddAnimation")
        .method<&st_set_empty>("SetEmptyAnimation")
        .method<&st_add_empty>("AddEmptyAnimation")
        .method<&st_current>("GetCurrent")
        .method<&st_clear_track>("ClearTrack")
        .method<&st_clear_tracks>("ClearTracks");
    // Has no members of its own and serves as the common base of Bone and Slot, so it must precede
    // them.
    Class<SkeletonPartScript>::make<Object>("SkeletonPart");
    // Properties with a single accessor can only be read. World values are among them because they
    // are computed from the local ones.
    Class<SkeletonBoneScript>::make<SkeletonPartScript>("Bone")
        .property<&bone_name>("name")
        .property<&bone_world_x>("worldX")
        .property<&bone_world_y>("worldY")
        .property<&bone_world_rotation>("WorldRotationX")
        .property<&bone_x, &bone_set_x>("x")
        .property<&bone_y, &bone_set_y>("y")
        .property<&bone_rotation, &bone_set_rotation>("rotation");
    Class<SkeletonSlotScript>::make<SkeletonPartScript>("Slot")
        .property<&slot_name>("name")
        .property<&slot_color, &slot_set_color>("color")
        .property<&slot_attachment>("attachmentName");
    Class<SkeletonScript>::make<Object>("Skeleton")
        .property<&sk_data_name>("DataName")
        .property<&sk_skin_name>("SkinName")
        .property<&sk_scale_x, &sk_set_scale_x>("ScaleX")
        .property<&sk_scale_y, &sk_set_scale_y>("ScaleY")
        .method<&sk_find_bone>("FindBone")
        .method<&sk_find_slot>("FindSlot")
        .method<&sk_set_skin>("SetSkin")
        .method<&sk_set_attachment>("SetAttachment")
        .method<&sk_setup_pose>("SetToSetupPose")
        .method<&sk_update_world>("UpdateWorldTransform");
    Class<SkeletonAnimationInfo>::make<Object>("Animation")
        .property<&an_name>("Name")
        .property<&an_duration>("Duration");
    // A plain value with fields and no object base, unlike the view classes around it, so a script
    // can read it without any check that the rig is still alive.
    Class<SkeletonEventInfo>("Event")
        .field<&SkeletonEventInfo::name>("Name")
        .field<&SkeletonEventInfo::int_value>("Int")
        .field<&SkeletonEventInfo::float_value>("Float")
        .field<&SkeletonEventInfo::string_value>("String")
        .field<&SkeletonEventInfo::time>("Time");
    // TrackTime has a getter only, while MixTime can also be written. IsDisposed is the one
    // property here that does not throw after the entry is gone.
    Class<SkeletonTrackEntryScript>::make<Object>("TrackEntry")
        .property<&te_animation>("AnimationName")
        .property<&te_track>("TrackIndex")
        .property<&te_loop, &te_set_loop>("Loop")
        .property<&te_time_scale, &te_set_time_scale>("TimeScale")
        .property<&te_alpha, &te_set_alpha>("Alpha")
        .property<&te_mix_duration, &te_set_mix_duration>("MixDuration")
        .property<&te_track_time>("TrackTime")
        .property<&te_mix_time, &te_set_mix_time>("MixTime")
        .property<&te_mix_blend, &te_set_mix_blend>("MixBlend")
        .property<&te_complete>("IsComplete")
        .property<&te_disposed>("IsDisposed");
}

}  // namespace engine
