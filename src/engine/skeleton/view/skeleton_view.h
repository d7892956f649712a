#pragma once
// The components that show a skeleton: SkeletonAnimation draws it in the world through its
// object's MeshFilter/MeshRenderer, SkeletonGraphic draws it on a canvas as a maskable graphic.
// Both own a skeleton instance and its animation state, made from the skeleton-data asset on
// first use (so a component added from code before its asset is set still starts), and each
// frame advance the state by the frame's delta times their time scale, apply it and pose the
// skeleton. The mesh is rebuilt only when the posed draw list differs from the one last built.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/bundle/assets.h"
#include "engine/object/component.h"
#include "engine/render/camera.h"
#include "engine/render/mesh.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/skeleton/skeleton.h"
#include "engine/ui/graphic.h"
#include "engine/ui/image.h"

namespace engine {

// What both components share: the asset's skeleton, its state and the last built draw list.
class SkeletonRig {
public:
    // Builds the skeleton and state from the asset (again when overwrite); false, with an error
    // line naming the owner, when there is no usable asset or a name is unknown.
    bool initialize(SkeletonDataAsset* asset, const std::string& skin, const std::string& animation, bool loop,
                    bool overwrite, const std::string& owner);
    bool valid() const { return skeleton_ != nullptr; }
    SkeletonDataAsset* asset() const { return asset_; }
    // Changes whenever the skeleton and state are made or dropped: what scripts' handles check.
    uint64_t epoch() const { return epoch_; }
    // Drops the skeleton and state (safe from inside one of the state's notifications).
    void release();
    skeleton::Skeleton* skeleton() const { return skeleton_.get(); }
    skeleton::AnimationState* state() const { return state_.get(); }
    skeleton::AnimationStateData* state_data() const { return state_data_.get(); }

    // Advances and applies the state, poses the skeleton and builds its draw list; true when the
    // list differs from the one built last (which it then replaces).
    bool step(float dt);
    const skeleton::DrawList& draw_list() const { return built_; }

private:
    SkeletonDataAsset* asset_ = nullptr;
    std::unique_ptr<skeleton::Skeleton> skeleton_;
    std::unique_ptr<skeleton::AnimationStateData> state_data_;
    std::unique_ptr<skeleton::AnimationState> state_;
    skeleton::DrawList built_, scratch_;
    bool built_once_ = false;
    uint64_t epoch_ = 0;
};

// The scripts' view of a component's animation state ("AnimationState"). It stays tied to the
// state it was made for: once the component is destroyed or initialised anew, every use is an
// error.
class SkeletonStateScript : public Object {
    ENGINE_CLASS(SkeletonStateScript)
public:
    SkeletonStateScript(Ref<Component> owner, SkeletonRig* rig) : owner_(std::move(owner)), rig_(rig), epoch_(rig->epoch()) {}
    // Each throws reflect::ReflectError once the state is gone.
    skeleton::AnimationState& state() const;
    skeleton::Skeleton& skeleton() const;
    Component* owner() const { return owner_.get(); }
    SkeletonRig* rig() const { return rig_; }
    // Still tied to the live state it was made for.
    bool current() const { return owner_ && !owner_->destroyed() && rig_->valid() && rig_->epoch() == epoch_; }

private:
    Ref<Component> owner_;
    SkeletonRig* rig_;
    uint64_t epoch_;
};

// The scripts' handle on a track entry ("TrackEntry"): it resolves through the state's
// generation-checked handle, so an entry disposed meanwhile is an error, never another entry.
class SkeletonTrackEntryScript : public Object {
    ENGINE_CLASS(SkeletonTrackEntryScript)
public:
    SkeletonTrackEntryScript(Ref<SkeletonStateScript> state, skeleton::TrackEntryHandle handle)
        : state_(std::move(state)), handle_(handle) {}
    // The live entry, or null once disposed.
    skeleton::TrackEntry* get() const;
    // Throws reflect::ReflectError once disposed.
    skeleton::TrackEntry& entry() const;

private:
    Ref<SkeletonStateScript> state_;
    skeleton::TrackEntryHandle handle_;
};

class SkeletonAnimation : public Behaviour {
    ENGINE_CLASS(SkeletonAnimation)
public:
    Ref<SkeletonDataAsset> skeleton_data_asset;
    std::string initial_skin_name;
    std::string animation_name;  // set on track 0 at initialisation
    bool loop = false;
    float time_scale = 1;
    bool freeze = false;         // nothing advances, nothing is rebuilt
    bool unscaled_time = false;  // advance by the unscaled frame delta
    Color color = Color::white();  // the skeleton's tint

    // Makes the skeleton and state from the asset; with overwrite, anew even when made already.
    bool initialize(bool overwrite);
    bool valid() const { return rig_.valid(); }
    // Initialised on first use; null when the asset is missing or bad.
    skeleton::Skeleton* skeleton();
    skeleton::AnimationState* animation_state();
    // The mesh drawn, in the object's local space (skeleton units).
    Mesh* mesh() const { return mesh_.get(); }
    // How often the mesh was rebuilt, for tests and benchmarks.
    int64_t mesh_rebuilds() const { return rebuilds_; }
    SkeletonRig& rig() { return rig_; }
    // Advances by dt now, outside the frame's own update, and rebuilds the mesh if it changed.
    void update_by(float dt);
    // Called whenever the skeleton is made anew (initialize); ids for removal.
    int add_rebuild_listener(std::function<void(SkeletonAnimation&)> fn);
    void remove_rebuild_listener(int id);

    void awake() override;
    void update() override;
    void late_update() override;
    void on_destroy() override;

private:
    void rebuild_mesh();
    SkeletonRig rig_;
    std::vector<std::pair<int, std::function<void(SkeletonAnimation&)>>> rebuild_listeners_;
    int next_rebuild_listener_ = 1;
    Ref<Mesh> mesh_;
    Ref<Material> material_;
    bool dirty_ = false;
    int64_t rebuilds_ = 0;
};

class SkeletonGraphic : public MaskableGraphic {
    ENGINE_CLASS(SkeletonGraphic)
public:
    Ref<SkeletonDataAsset> skeleton_data_asset;
    std::string initial_skin_name;
    std::string animation_name;  // set on track 0 at initialisation
    bool loop = false;
    float time_scale = 1;
    bool freeze = false;         // nothing advances, nothing is rebuilt
    bool unscaled_time = false;  // advance by the unscaled frame delta
    // Skeleton units per UI unit: vertices are placed at the rect's pivot, scaled by this.
    float mesh_scale = 1;

    bool initialize(bool overwrite);
    bool valid() const { return rig_.valid(); }
    skeleton::Skeleton* skeleton();
    skeleton::AnimationState* animation_state();
    SkeletonRig& rig() { return rig_; }
    // Advances by dt now, outside the frame's own update.
    void update_by(float dt);
    // Sizes the rect to the posed skeleton's bounds, with the pivot on the skeleton's origin so
    // nothing moves; false when nothing is drawn.
    bool match_rect_transform_with_bounds();
    // While a render-texture component shows the skeleton, the graphic itself draws nothing.
    void set_drawn_elsewhere(bool on);
    bool drawn_elsewhere() const { return drawn_elsewhere_; }
    // The atlas page; the white texture without one.
    Texture* main_texture() const override;

    void update() override;
    void on_destroy() override;

protected:
    void on_populate_mesh(VertexHelper& vh) override;
    bool changed_since_build() const override;

private:
    SkeletonRig rig_;
    float built_scale_ = 1;
    bool drawn_elsewhere_ = false;
};

// Draws a skeleton into a texture of its own and shows that texture with one colour, so a
// partly transparent skeleton fades as one picture (overlapping parts do not show through each
// other). The picture is drawn when a frame is captured (headless: nothing is drawn otherwise)
// or on render(). Enabling hides the skeleton's own drawing; disabling shows it again.
class SkeletonRenderTextureBase : public Behaviour {
    ENGINE_CLASS(SkeletonRenderTextureBase)
public:
    Color color = Color::white();
    // Texture pixels per skeleton unit (world kind) or per UI unit (UI kind).
    float pixels_per_unit = 100;

    RenderTexture* render_texture() const { return texture_.get(); }
    // Draws the posed skeleton into the texture now and places the quad that shows it.
    virtual void render() = 0;

    void late_update() override;

protected:
    // Draws list (scaled by scale into local units) into the texture; returns the local rect it covers.
    Rect draw_list_to_texture(const skeleton::DrawList& list, float scale, Texture* page, Material* material);
    Ref<RenderTexture> texture_;
};

// The world kind: shows the texture on a quad of its own child object.
class SkeletonRenderTexture : public SkeletonRenderTextureBase {
    ENGINE_CLASS(SkeletonRenderTexture)
public:
    MeshRenderer* quad_renderer() const { return quad_renderer_.get(); }
    void render() override;
    void on_enable() override;
    void on_disable() override;

private:
    void ensure_quad();
    Ref<GameObject> quad_;
    Ref<Mesh> quad_mesh_;
    Ref<Material> quad_material_;
    Ref<MeshRenderer> quad_renderer_;
};

// The UI kind: shows the texture through a raw image on a child object.
class SkeletonGraphicRenderTexture : public SkeletonRenderTextureBase {
    ENGINE_CLASS(SkeletonGraphicRenderTexture)
public:
    SkeletonGraphicRenderTexture() { pixels_per_unit = 1; }
    // The camera the picture is meant for; kept for the scripts, a headless frame draws the same.
    Ref<Camera> target_camera;
    // Made with the component (awake), kept for its life.
    RawImage* raw_image();
    void render() override;
    void awake() override;
    void on_enable() override;
    void on_disable() override;

private:
    Ref<RawImage> raw_image_;
};

// The scripts' view of one bone ("Bone") or slot ("Slot") of a component's skeleton, tied to it
// like SkeletonStateScript.
class SkeletonPartScript : public Object {
    ENGINE_CLASS(SkeletonPartScript)
public:
    SkeletonPartScript(Ref<SkeletonStateScript> anchor, int index) : anchor_(std::move(anchor)), index_(index) {}
    skeleton::Bone& bone() const { return anchor_->skeleton().bones()[size_t(index_)]; }
    skeleton::Slot& slot() const { return anchor_->skeleton().slots()[size_t(index_)]; }

private:
    Ref<SkeletonStateScript> anchor_;
    int index_;
};
class SkeletonBoneScript : public SkeletonPartScript {
    ENGINE_CLASS(SkeletonBoneScript)
public:
    using SkeletonPartScript::SkeletonPartScript;
};
class SkeletonSlotScript : public SkeletonPartScript {
    ENGINE_CLASS(SkeletonSlotScript)
public:
    using SkeletonPartScript::SkeletonPartScript;
};

// The scripts' view of a component's skeleton ("Skeleton"), tied to it like SkeletonStateScript.
class SkeletonScript : public Object {
    ENGINE_CLASS(SkeletonScript)
public:
    explicit SkeletonScript(Ref<SkeletonStateScript> anchor) : anchor_(std::move(anchor)) {}
    skeleton::Skeleton& skeleton() const { return anchor_->skeleton(); }
    const Ref<SkeletonStateScript>& anchor() const { return anchor_; }

private:
    Ref<SkeletonStateScript> anchor_;
};

// One animation of skeleton data as the scripts see it ("Animation"); keeps its data alive.
class SkeletonAnimationInfo : public Object {
    ENGINE_CLASS(SkeletonAnimationInfo)
public:
    SkeletonAnimationInfo(std::shared_ptr<const skeleton::SkeletonData> data, const skeleton::Animation* animation)
        : data_(std::move(data)), animation_(animation) {}
    const skeleton::Animation& animation() const { return *animation_; }

private:
    std::shared_ptr<const skeleton::SkeletonData> data_;
    const skeleton::Animation* animation_;
};

// An event key as the scripts see it ("Event"): a copy of its name, values and time.
struct SkeletonEventInfo {
    std::string name;
    int int_value = 0;
    float float_value = 0;
    std::string string_value;
    float time = 0;
    static SkeletonEventInfo of(const skeleton::Event& e) {
        return {e.data ? e.data->name : std::string(), e.int_value, e.float_value, e.string_value, e.time};
    }
};

void register_skeleton_view_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::SkeletonEventInfo);
