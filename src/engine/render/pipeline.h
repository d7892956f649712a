#pragma once
// The render pipeline that renderer features plug into. A renderer asset lists features; each
// camera the rasteriser draws asks every active feature for its passes, sorts them by event
// (stable: equal events keep their enqueue order) and runs them around its own drawing:
//
//   events below 300          after the camera's clear, before its renderers
//   300 .. 499                after the renderers (the opaque stage)
//   500 and above             after the canvases (the transparent stage); the pipeline's own
//                             post-processing (post_processing.h) runs just before event 600
//
// A pass records commands into a pooled command buffer and submits it to the render context,
// which runs them at once, in order, on float RGBA targets: the camera colour (the frame
// itself), temporaries by property id from RenderTexture's pool, and render textures.
//
//   struct Tint : ScriptableRenderPass {
//       void execute(ScriptableRenderContext& ctx, const RenderingData&) override {
//           CommandBuffer* cmd = CommandBufferPool::get("Tint");
//           cmd->blit(RenderTargetIdentifier::camera_target(), tmp, material);
//           ctx.execute_command_buffer(*cmd);
//           CommandBufferPool::release(cmd);
//       }
//   };
//
// Nothing runs while no picture is asked for: the pipeline is the rasteriser's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/object.h"
#include "engine/render/material.h"
#include "engine/render/raster.h"
#include "engine/render/texture.h"

namespace engine {

class Camera;
class RasterTarget;

namespace render_pass_event {
constexpr int before_rendering = 0;
constexpr int after_rendering_prepasses = 200;
constexpr int after_rendering_opaques = 300;
constexpr int after_rendering_transparents = 500;
constexpr int before_rendering_post_processing = 550;
constexpr int after_rendering_post_processing = 600;
}  // namespace render_pass_event

struct RenderTextureDescriptor {
    int width = 0;
    int height = 0;
    int msaa_samples = 1;
    int depth_buffer_bits = 0;
};

// Names a target: the camera colour, a temporary by property id, or a render texture.
struct RenderTargetIdentifier {
    enum class Kind { none, camera_target, temporary, texture };
    Kind kind = Kind::none;
    int id = 0;
    Ref<RenderTexture> texture;

    static RenderTargetIdentifier camera_target() { return {Kind::camera_target, -1, {}}; }
    static RenderTargetIdentifier temporary(int property_id) { return {Kind::temporary, property_id, {}}; }
    static RenderTargetIdentifier of(Ref<RenderTexture> rt) { return {Kind::texture, 0, std::move(rt)}; }
    bool operator==(const RenderTargetIdentifier& o) const {
        return kind == o.kind && id == o.id && texture.get() == o.texture.get();
    }
};

// A temporary's name as a property id; the camera target is id -1, a handle never named stays 0.
struct RenderTargetHandle {
    int id = 0;
    void init(std::string_view name);
    RenderTargetIdentifier identifier() const {
        return id == -1 ? RenderTargetIdentifier::camera_target() : RenderTargetIdentifier::temporary(id);
    }
    static RenderTargetHandle camera_target() { return {-1}; }
    bool operator==(const RenderTargetHandle& o) const { return id == o.id; }
};

class ScriptableRenderContext;

// Which renderers a draw of the scene takes: materials' render queues within [min, max] on the
// layers of layer_mask (renderers have no rendering layers here: every one passes that test).
struct FilteringSettings {
    int render_queue_min = 0;
    int render_queue_max = 5000;
    int layer_mask = -1;
    uint32_t rendering_layer_mask = 0xffffffffu;
    static FilteringSettings opaque(int layer_mask = -1) { return {0, 2500, layer_mask, 0xffffffffu}; }
    static FilteringSettings all(int layer_mask = -1) { return {0, 5000, layer_mask, 0xffffffffu}; }
};

// How they are drawn. Every shader here has one untagged pass, which answers to any tag list; an
// override material draws every renderer with its program and values in place of their own.
// Renderers are sorted as the camera sorts them (sorting layer, order, far first).
struct DrawingSettings {
    std::vector<std::string> shader_tags;
    Ref<Material> override_material;
};

// How a blit's result meets its destination: replaced; added (rgb summed, alpha at most 1); or
// straight alpha over it, as the rasteriser blends.
enum class BlitBlend { replace, add, alpha };
// Sets the blend of a shader's pass ("Name" for pass 0, "Name#1" for pass 1 ...).
void set_blit_blend(std::string shader_pass, BlitBlend blend);

// A program's whole-target form, for speed: the same pixels as the program at every destination
// pixel centre, found without a call per pixel. False when it does not take this source; the
// program then runs per pixel.
using WholePass = bool (*)(const PassContext& pass, RenderTexture& dst);
void register_whole_pass(ShaderProgram program, WholePass pass);

// Commands kept in order until submitted; a buffer may be submitted again after clear().
class CommandBuffer {
public:
    explicit CommandBuffer(std::string name = {}) : name(std::move(name)) {}
    std::string name;

    void get_temporary_rt(int id, const RenderTextureDescriptor& desc, FilterMode filter = FilterMode::point);
    void release_temporary_rt(int id);
    // Copies src into dst through the material: all of its passes (pass -1) or one pass; without a
    // material a plain copy, scaled by the source's filter. A source of kind none reads the
    // material's own main texture.
    void blit(const RenderTargetIdentifier& src, const RenderTargetIdentifier& dst, Material* material = nullptr,
              int pass = -1);
    void set_global_float(int id, float v);
    void set_global_vector(int id, Vector4 v);
    void set_global_color(int id, Color c);
    void set_global_texture(int id, const RenderTargetIdentifier& target);
    void set_render_target(const RenderTargetIdentifier& color);
    void clear_render_target(Color color);
    void begin_sample(std::string name);
    void end_sample(std::string name);

    void clear() { commands_.clear(); }
    size_t size() const noexcept { return commands_.size(); }

private:
    friend class ScriptableRenderContext;
    std::vector<std::function<void(ScriptableRenderContext&)>> commands_;
};

namespace graphics {
// Outside any camera: copies src (any texture; none reads the material's main texture) into dst
// through the material, all of its passes (pass -1) or one; without a material a plain copy,
// scaled by the source's filter.
void blit(const Texture* src, RenderTexture& dst, Material* material = nullptr, int pass = -1);
}  // namespace graphics

// Pooled buffers: get() hands out a cleared one, release() takes it back.
struct CommandBufferPool {
    static CommandBuffer* get(std::string_view name = {});
    static void release(CommandBuffer* cmd);
    // Buffers handed out and not yet released.
    static int live_count();
};

// Draws the scene's renderers into a target for a pass: given by the rasteriser.
using RendererDrawer = std::function<void(RenderTexture& target, const DrawingSettings&, const FilteringSettings&)>;

// Where the commands of one camera run.
class ScriptableRenderContext {
public:
    ScriptableRenderContext(RenderTexture& camera_color, std::vector<std::string>* trace,
                            const RendererDrawer* drawer = nullptr, Camera* camera = nullptr)
        : camera_color_(camera_color), trace_(trace), drawer_(drawer), camera_(camera) {}

    void execute_command_buffer(CommandBuffer& cmd);
    // Draw at once into the active target. No sky is modelled: a camera that clears to the sky
    // shows its background colour, so that is what the skybox draws.
    void draw_renderers(const DrawingSettings& drawing, const FilteringSettings& filtering);
    void draw_skybox();

    // The texture behind a target; none (with an error line) for a temporary not held.
    RenderTexture* resolve(const RenderTargetIdentifier& target, const char* what);
    RenderTexture& camera_color() noexcept { return camera_color_; }
    RenderTargetIdentifier active_target = RenderTargetIdentifier::camera_target();
    void note(std::string line) {
        if (trace_) trace_->push_back(std::move(line));
    }

private:
    RenderTexture& camera_color_;
    std::vector<std::string>* trace_;
    const RendererDrawer* drawer_;
    Camera* camera_;
};

class ScriptableRenderer;

struct RenderingData {
    Camera* camera = nullptr;
    RenderTextureDescriptor camera_target_descriptor;
    ScriptableRenderer* renderer = nullptr;
    bool is_scene_view = false;  // no editor here: always false
};

class ScriptableRenderPass {
public:
    virtual ~ScriptableRenderPass() = default;
    int render_pass_event = render_pass_event::after_rendering_opaques;

    virtual void frame_cleanup(CommandBuffer&) {}
    virtual void on_camera_setup(CommandBuffer&, const RenderingData&) {}
    virtual void configure(CommandBuffer&, const RenderTextureDescriptor&) {}
    virtual void on_camera_cleanup(CommandBuffer&) {}
    virtual void execute(ScriptableRenderContext& context, const RenderingData& data) = 0;

    // The target made active (and cleared when asked) before execute; the camera's by default.
    void configure_target(const RenderTargetIdentifier& color) { color_attachment_ = color; }
    void configure_clear(Color c) { clear_ = true, clear_color_ = c; }
    const RenderTargetIdentifier& color_attachment() const noexcept { return color_attachment_; }
    // Back to the camera target without a clear; the pipeline calls it before set-up.
    void reset_target() { color_attachment_ = RenderTargetIdentifier::camera_target(), clear_ = false; }
    bool clears() const noexcept { return clear_; }
    Color clear_color() const noexcept { return clear_color_; }

private:
    RenderTargetIdentifier color_attachment_ = RenderTargetIdentifier::camera_target();
    bool clear_ = false;
    Color clear_color_;
};

class ScriptableRenderer {
public:
    void enqueue_pass(ScriptableRenderPass* pass);
    RenderTargetIdentifier camera_color_target() const { return RenderTargetIdentifier::camera_target(); }
    const std::vector<ScriptableRenderPass*>& passes() const noexcept { return passes_; }
    // The enqueued passes by event, equal events in enqueue order.
    std::vector<ScriptableRenderPass*> sorted_passes() const;
    void clear() { passes_.clear(); }

private:
    std::vector<ScriptableRenderPass*> passes_;
};

class ScriptableRendererFeature : public Object {
    ENGINE_CLASS(ScriptableRendererFeature)
public:
    bool is_active = true;
    virtual void create() {}
    virtual void add_render_passes(ScriptableRenderer& renderer, RenderingData& data) = 0;
    // create() once, before the first camera asks for passes.
    void ensure_created();

private:
    bool created_ = false;
};

// The features a renderer runs, in list order.
class RendererAsset : public Object {
    ENGINE_CLASS(RendererAsset)
public:
    std::vector<Ref<ScriptableRendererFeature>> features;

    // A renderer asset document (.renderer in a bundle):
    //   {"features": [{"type": "BlurPassFeature", "name": "Blur", "active": true,
    //                  "fields": {"settings": {"downSample": 2, "blurMaterial": {"asset": "fx/Blur.mat"}}}}]}
    // Each feature is made by its registered type name and its fields filled as a component's
    // are. One that cannot be made (no type, an unknown one, bad fields) is an error line naming
    // origin and place, and is left out. None, with the reason in *why, when the text is not a
    // renderer document at all.
    static Ref<RendererAsset> parse(std::string_view json, std::string_view origin, std::string* why,
                                    bool resolve_assets = true);
};

// A scene's choice of renderer: while enabled, its renderer asset is the one the cameras use.
class PipelineRenderer : public Behaviour {
    ENGINE_CLASS(PipelineRenderer)
public:
    Ref<RendererAsset> renderer;
    void on_enable() override;
    void on_disable() override;
};

// ScriptableRendererFeature, RendererAsset and PipelineRenderer for documents; safe to call more than once.
void register_pipeline_types();

namespace render_pipeline {
// The renderer the cameras use; none draws cameras without passes.
void set_renderer_asset(Ref<RendererAsset> asset);
RendererAsset* renderer_asset();
// While a camera's passes run, its colour is the global texture "_CameraColorTexture" and every
// temporary held is the global texture of its property id, as shaders read them.
// Commands and profiling samples of the frames drawn since the last clear: "begin Blur",
// "blit A -> B", ... (tests read the order).
const std::vector<std::string>& trace();
void clear_trace();
bool is_playing();  // always true: there is no editor mode

// The rasteriser's hooks around one camera: passes before the renderers, after them, after
// the canvases, then clean-up; frame_end() runs every pass's frame clean-up once.
class CameraRun {
public:
    CameraRun(Camera& camera, RasterTarget& target, RendererDrawer drawer = {});
    ~CameraRun();
    void stage(int event_end);  // runs the passes whose event is below event_end not yet run
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};
void frame_end();
}  // namespace render_pipeline

// Shader programs of the pipeline's built-in shaders: copy, the blurs, tint, grey, rain,
// radial blur, unlit colour, colour inversion and the screen grab's passes; safe to call more than once.
void register_pipeline_shader_programs();

// Shaders with keyword sets to prepare before they are first drawn; a bundle asset of its own
// (.shadervariants, see bundle/assets.h).
class ShaderVariantCollection : public Object {
    ENGINE_CLASS(ShaderVariantCollection)
public:
    struct Variant {
        std::string shader;
        std::vector<std::string> keywords;
    };
    bool add(Variant v);
    bool contains(const Variant& v) const;
    int shader_count() const;
    int variant_count() const noexcept { return int(variants_.size()); }
    const std::vector<Variant>& variants() const noexcept { return variants_; }
    // Resolves every variant's program; an unknown shader is an error line and skipped.
    // Returns the variants prepared.
    int warm_up();
    bool is_warmed_up() const noexcept { return warmed_; }
    // Keeps a shader asset loaded while the collection lives, so warm-up finds it by name.
    void hold(Ref<Shader> shader) { held_.push_back(std::move(shader)); }

private:
    std::vector<Variant> variants_;
    std::vector<Ref<Shader>> held_;
    bool warmed_ = false;
};

// Registers ShaderVariantCollection for documents and scripts; safe to call more than once.
void register_shader_variant_type();

}  // namespace engine
