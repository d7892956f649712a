#include "engine/skeleton/view/skeleton_view.h"

#include <fmt/format.h>

#include "engine/app/app.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"

namespace engine {

namespace {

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

Color tint(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

template <class T>
float frame_delta(const T& c) {
    const auto& t = App::get().time();
    return (c.unscaled_time ? t.unscaled_delta_time : t.delta_time) * c.time_scale;
}

}  // namespace

// ---- SkeletonRig ----

namespace {
uint64_t next_epoch = 1;
}

bool SkeletonRig::initialize(SkeletonDataAsset* asset, const std::string& skin, const std::string& animation,
                             bool loop, bool overwrite, const std::string& owner) {
    if (valid() && !overwrite && asset == asset_) return true;
    release();
    built_.clear();
    built_once_ = false;
    asset_ = asset;
    if (!asset || asset->destroyed() || !asset->data()) {
        log_error(fmt::format("{}: no skeleton data asset", owner));
        return false;
    }
    epoch_ = next_epoch++;
    skeleton_ = std::make_unique<skeleton::Skeleton>(asset->data());
    state_data_ = std::make_unique<skeleton::AnimationStateData>(asset->data());
    state_ = std::make_unique<skeleton::AnimationState>(state_data_.get());
    if (!skin.empty() && !skeleton_->set_skin(skin))
        log_error(fmt::format("{}: skin \"{}\" not in {}", owner, clip_for_log(skin), asset->name()));
    skeleton_->set_slots_to_setup_pose();
    if (!animation.empty() && !state_->set_animation(0, animation, loop))
        log_error(fmt::format("{}: animation \"{}\" not in {}", owner, clip_for_log(animation), asset->name()));
    skeleton_->update_world_transform();
    return true;
}

void SkeletonRig::release() {
    epoch_ = next_epoch++;
    // The state goes first: it may be the one delivering the notification that got us here.
    state_.reset();
    skeleton_.reset();
    state_data_.reset();
    asset_ = nullptr;
}

bool SkeletonRig::step(float dt) {
    if (!valid()) return false;
    state_->update(dt);
    // A handler may have replaced or dropped the rig while notifications ran.
    if (!valid()) return false;
    state_->apply(*skeleton_);
    if (!valid()) return false;
    skeleton_->update_world_transform();
    skeleton_->build_draw_list(scratch_);
    if (built_once_ && same_items(scratch_, built_)) return false;
    std::swap(scratch_, built_);
    built_once_ = true;
    return true;
}

// ---- SkeletonAnimation ----

bool SkeletonAnimation::initialize(bool overwrite) {
    if (!overwrite && rig_.valid() && rig_.asset() == skeleton_data_asset.get()) return true;
    bool ok = rig_.initialize(skeleton_data_asset.get(), initial_skin_name, animation_name, loop, overwrite,
                              fmt::format("SkeletonAnimation {}", clip_for_log(game_object() ? game_object()->name() : "")));
    if (!ok) return false;
    if (!mesh_) mesh_ = make_object<Mesh>();
    Texture2D* page = skeleton_data_asset->page_texture();
    if (!material_ || material_->main_texture() != page) {
        material_ = make_object<Material>(Shader::find("Sprites/Default"));
        if (page) material_->set_main_texture(Ref<Texture>(page));
    }
    if (auto* go = game_object()) {
        auto* filter = go->get_component<MeshFilter>();
        if (!filter) filter = go->add_component<MeshFilter>();
        filter->set_shared_mesh(mesh_.get());
        auto* renderer = go->get_component<MeshRenderer>();
        if (!renderer) renderer = go->add_component<MeshRenderer>();
        renderer->set_shared_material(material_.get());
    }
    // The setup pose shows at once, before the first frame advances anything.
    rig_.skeleton()->color = color;
    rig_.step(0);
    rebuild_mesh();
    return true;
}

skeleton::Skeleton* SkeletonAnimation::skeleton() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.skeleton();
}

skeleton::AnimationState* SkeletonAnimation::animation_state() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.state();
}

void SkeletonAnimation::awake() {
    if (skeleton_data_asset) initialize(false);
}

void SkeletonAnimation::update() {
    if (freeze) return;
    if (!rig_.valid()) {
        // Set after the component was added: start now, once per asset.
        if (!skeleton_data_asset || !initialize(false)) return;
    }
    Ref<SkeletonAnimation> keep(this);  // a notification handler may destroy the object
    rig_.skeleton()->color = color;
    if (rig_.step(frame_delta(*this))) dirty_ = true;
}

void SkeletonAnimation::late_update() {
    if (dirty_ && !destroyed()) rebuild_mesh();
}

void SkeletonAnimation::on_destroy() { rig_.release(); }

void SkeletonAnimation::rebuild_mesh() {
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
        for (uint32_t v = 0; v < item.vertex_count; ++v) mesh_->colors[item.first_vertex + v] = item.color;
        for (uint32_t i = 0; i < item.index_count; ++i)
            mesh_->triangles.push_back(int(item.first_vertex + list.indices[item.first_index + i]));
    }
    ++rebuilds_;
}

// ---- SkeletonGraphic ----

bool SkeletonGraphic::initialize(bool overwrite) {
    if (!overwrite && rig_.valid() && rig_.asset() == skeleton_data_asset.get()) return true;
    bool ok = rig_.initialize(skeleton_data_asset.get(), initial_skin_name, animation_name, loop, overwrite,
                              fmt::format("SkeletonGraphic {}", clip_for_log(game_object() ? game_object()->name() : "")));
    if (!ok) return false;
    rig_.step(0);
    set_all_dirty();
    return true;
}

skeleton::Skeleton* SkeletonGraphic::skeleton() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.skeleton();
}

skeleton::AnimationState* SkeletonGraphic::animation_state() {
    if (!rig_.valid() && skeleton_data_asset) initialize(false);
    return rig_.state();
}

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
    Ref<SkeletonGraphic> keep(this);
    if (rig_.step(frame_delta(*this)) && !destroyed()) set_vertices_dirty();
}

void SkeletonGraphic::on_destroy() {
    rig_.release();
    MaskableGraphic::on_destroy();
}

void SkeletonGraphic::on_populate_mesh(VertexHelper& vh) {
    vh.clear();
    built_scale_ = mesh_scale;
    if (!rig_.valid()) return;
    const auto& list = rig_.draw_list();
    for (const auto& item : list.items) {
        int base = vh.current_vert_count();
        Color32 c = to_color32(tint(item.color, color));
        for (uint32_t v = 0; v < item.vertex_count; ++v) {
            size_t k = (item.first_vertex + v) * 2;
            vh.add_vert(Vector3{list.positions[k] * mesh_scale, list.positions[k + 1] * mesh_scale, 0}, c,
                        Vector2{list.uvs[k], list.uvs[k + 1]});
        }
        for (uint32_t i = 0; i + 2 < item.index_count; i += 3) {
            const auto* t = &list.indices[item.first_index + i];
            vh.add_triangle(base + t[0], base + t[1], base + t[2]);
        }
    }
}

bool SkeletonGraphic::changed_since_build() const {
    return mesh_scale != built_scale_ || MaskableGraphic::changed_since_build();
}

// ---- script views ----

skeleton::AnimationState& SkeletonStateScript::state() const {
    if (!owner_ || owner_->destroyed() || !rig_->valid() || rig_->epoch() != epoch_)
        throw reflect::ReflectError("AnimationState: the skeleton was destroyed or initialised anew");
    return *rig_->state();
}

skeleton::Skeleton& SkeletonStateScript::skeleton() const {
    state();
    return *rig_->skeleton();
}

skeleton::TrackEntry* SkeletonTrackEntryScript::get() const {
    if (!state_->owner() || state_->owner()->destroyed()) return nullptr;
    try {
        return state_->state().entry(handle_);
    } catch (const reflect::ReflectError&) {
        return nullptr;
    }
}

skeleton::TrackEntry& SkeletonTrackEntryScript::entry() const {
    auto* e = get();
    if (!e) throw reflect::ReflectError("TrackEntry: the entry was disposed");
    return *e;
}

// ---- registration ----

namespace {

template <class T>
Ref<SkeletonStateScript> state_of(T* c) {
    if (!c->animation_state()) return {};
    return make_object<SkeletonStateScript>(Ref<Component>(c), &c->rig());
}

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

Ref<SkeletonTrackEntryScript> st_set(SkeletonStateScript* s, int track, std::string name, bool loop) {
    return entry_script(s, checked(s->state().set_animation(track, name, loop), "SetAnimation", track, name));
}
Ref<SkeletonTrackEntryScript> st_add(SkeletonStateScript* s, int track, std::string name, bool loop, float delay) {
    return entry_script(s, checked(s->state().add_animation(track, name, loop, delay), "AddAnimation", track, name));
}
Ref<SkeletonTrackEntryScript> st_set_empty(SkeletonStateScript* s, int track, float mix) {
    return entry_script(s, checked(s->state().set_empty_animation(track, mix), "SetEmptyAnimation", track, "<empty>"));
}
Ref<SkeletonTrackEntryScript> st_add_empty(SkeletonStateScript* s, int track, float mix, float delay) {
    return entry_script(s, checked(s->state().add_empty_animation(track, mix, delay), "AddEmptyAnimation", track, "<empty>"));
}
Ref<SkeletonTrackEntryScript> st_current(SkeletonStateScript* s, int track) { return entry_script(s, s->state().current(track)); }
void st_clear_track(SkeletonStateScript* s, int track) { s->state().clear_track(track); }
void st_clear_tracks(SkeletonStateScript* s) { s->state().clear_tracks(); }
float st_time_scale(SkeletonStateScript* s) { return s->state().time_scale; }
void st_set_time_scale(SkeletonStateScript* s, float v) { s->state().time_scale = v; }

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
bool te_complete(SkeletonTrackEntryScript* t) { return t->entry().is_complete(); }
bool te_disposed(SkeletonTrackEntryScript* t) { return t->get() == nullptr; }

// Unknown names are an error line and no change (false or nil), never a script error.
template <class T>
Ref<SkeletonBoneScript> find_bone(T* c, std::string name) {
    auto st = state_of(c);
    if (!st) return {};
    auto* b = st->skeleton().find_bone(name);
    if (!b) {
        log_error(fmt::format("{}.FindBone: no bone \"{}\"", c->name(), clip_for_log(name)));
        return {};
    }
    return make_object<SkeletonBoneScript>(st, b->data->index);
}
template <class T>
Ref<SkeletonSlotScript> find_slot(T* c, std::string name) {
    auto st = state_of(c);
    if (!st) return {};
    auto* sl = st->skeleton().find_slot(name);
    if (!sl) {
        log_error(fmt::format("{}.FindSlot: no slot \"{}\"", c->name(), clip_for_log(name)));
        return {};
    }
    return make_object<SkeletonSlotScript>(st, sl->data->index);
}
template <class T>
bool set_skin(T* c, std::string name) {
    auto* sk = c->skeleton();
    if (!sk) return false;
    if (sk->set_skin(name)) return true;
    log_error(fmt::format("{}.SetSkin: no skin \"{}\"", c->name(), clip_for_log(name)));
    return false;
}
template <class T>
bool set_attachment(T* c, std::string slot, std::string attachment) {
    auto* sk = c->skeleton();
    if (!sk) return false;
    try {
        sk->set_attachment(slot, attachment);
        return true;
    } catch (const skeleton::SkeletonError& e) {
        log_error(fmt::format("{}.SetAttachment: {}", c->name(), e.what()));
        return false;
    }
}

std::string bone_name(SkeletonBoneScript* b) { return b->bone().data->name; }
float bone_world_x(SkeletonBoneScript* b) { return b->bone().world_x; }
float bone_world_y(SkeletonBoneScript* b) { return b->bone().world_y; }
float bone_world_rotation(SkeletonBoneScript* b) { return b->bone().world_rotation_x(); }
float bone_x(SkeletonBoneScript* b) { return b->bone().x; }
void bone_set_x(SkeletonBoneScript* b, float v) { b->bone().x = v; }
float bone_y(SkeletonBoneScript* b) { return b->bone().y; }
void bone_set_y(SkeletonBoneScript* b, float v) { b->bone().y = v; }
float bone_rotation(SkeletonBoneScript* b) { return b->bone().rotation; }
void bone_set_rotation(SkeletonBoneScript* b, float v) { b->bone().rotation = v; }

std::string slot_name(SkeletonSlotScript* s) { return s->slot().data->name; }
Color slot_color(SkeletonSlotScript* s) { return s->slot().color; }
void slot_set_color(SkeletonSlotScript* s, Color c) { s->slot().color = c; }
std::string slot_attachment(SkeletonSlotScript* s) {
    const auto* a = s->slot().attachment;
    return a ? a->name : std::string();
}

}  // namespace

void register_skeleton_view_types() {
    static bool done = false;
    if (done) return;
    done = true;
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
        .method<&SkeletonAnimation::initialize>("Initialize");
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
        .method<&SkeletonGraphic::initialize>("Initialize");
    Class<SkeletonStateScript>::make<Object>("AnimationState")
        .property<&st_time_scale, &st_set_time_scale>("TimeScale")
        .method<&st_set>("SetAnimation")
        .method<&st_add>("AddAnimation")
        .method<&st_set_empty>("SetEmptyAnimation")
        .method<&st_add_empty>("AddEmptyAnimation")
        .method<&st_current>("GetCurrent")
        .method<&st_clear_track>("ClearTrack")
        .method<&st_clear_tracks>("ClearTracks");
    Class<SkeletonPartScript>::make<Object>("SkeletonPart");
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
    Class<SkeletonTrackEntryScript>::make<Object>("TrackEntry")
        .property<&te_animation>("AnimationName")
        .property<&te_track>("TrackIndex")
        .property<&te_loop, &te_set_loop>("Loop")
        .property<&te_time_scale, &te_set_time_scale>("TimeScale")
        .property<&te_alpha, &te_set_alpha>("Alpha")
        .property<&te_mix_duration, &te_set_mix_duration>("MixDuration")
        .property<&te_track_time>("TrackTime")
        .property<&te_complete>("IsComplete")
        .property<&te_disposed>("IsDisposed");
}

}  // namespace engine
