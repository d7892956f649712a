/*
 * Copies the screen in mid-frame so that later draws can sample it, and adds light rays spreading
 * from the sun. GrabScreenFeature queues a grab and then a re-draw of chosen layers; for late
 * events it puts a depth copy before them and a blit back into the camera image after them.
 * VolumetricLightScattering draws the sky and the objects in front of it into a small map, then
 * blurs that map radially onto the camera colour. Passes take their temporaries during setup and
 * release them in cleanup.
 */
#include "presentation/render/GrabScreenFeature.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/log/log.h"
#include "engine/object/transform.h"
#include "engine/reflect/patch.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"

using namespace engine;

namespace {
// From this event on the grab prepares a depth copy, re-draws into a target of its own and
// blits a result back.
constexpr int late_event = render_pass_event::before_rendering_post_processing;

// Takes the descriptor by value, so the caller's camera settings keep their sample count.
RenderTextureDescriptor single_sample(RenderTextureDescriptor d) {
    d.msaa_samples = 1;
    return d;
}
}  // namespace

// The depth copy.

GrabScreenFeature::CopyDepthPass::CopyDepthPass(int event, const Settings& s) : settings(s) {
    render_pass_event = event;
    depthHandle.init("_DepthCopy");
}

void GrabScreenFeature::CopyDepthPass::on_camera_setup(CommandBuffer& cmd, const RenderingData& data) {
    // The camera's depth bits are kept here, unlike in the grab, which sets them to 0.
    cmd.get_temporary_rt(depthHandle.id, single_sample(data.camera_target_descriptor), FilterMode::point);
}

void GrabScreenFeature::CopyDepthPass::execute(ScriptableRenderContext& context, const RenderingData&) {
    CommandBuffer* cmd = CommandBufferPool::get("OutlineBlitCMD");
    cmd->begin_sample("Copy-Depth Pass");
    context.execute_command_buffer(*cmd);
    cmd->clear();
    cmd->blit(DepthHandle(), DepthHandle(), settings.BlitMaterial.get(), 1);
    cmd->end_sample("Copy-Depth Pass");
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

void GrabScreenFeature::CopyDepthPass::on_camera_cleanup(CommandBuffer& cmd) { cmd.release_temporary_rt(depthHandle.id); }

// The grab.

GrabScreenFeature::GrabPass::GrabPass(int event, const Settings& s) : settings(s) {
    render_pass_event = event;
    tempColorTarget.init(settings.TextureName);
}

void GrabScreenFeature::GrabPass::configure(CommandBuffer& cmd, const RenderTextureDescriptor& desc) {
    RenderTextureDescriptor d = single_sample(desc);
    d.depth_buffer_bits = 0;
    cmd.get_temporary_rt(tempColorTarget.id, d, FilterMode::point);
    // Published under the name from the settings, so a shader that declares a texture of that name
    // reads the grab.
    cmd.set_global_texture(tempColorTarget.id, tempColorTarget.identifier());
    configure_target(tempColorTarget.identifier());
    configure_clear({0, 0, 0, 1});
}

void GrabScreenFeature::GrabPass::execute(ScriptableRenderContext& context, const RenderingData&) {
    CommandBuffer* cmd = CommandBufferPool::get();
    cmd->begin_sample("Grab Pass");
    context.execute_command_buffer(*cmd);
    cmd->clear();
    // An early grab copies the camera target as it is. A late one gives no source and leaves the
    // picture to the third pass of the material.
    if (settings.RenderPassEvent >= late_event)
        cmd->blit({}, tempColorTarget.identifier(), settings.BlitMaterial.get(), 2);
    else
        cmd->blit(RenderTargetIdentifier::camera_target(), tempColorTarget.identifier());
    cmd->end_sample("Grab Pass");
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

void GrabScreenFeature::GrabPass::frame_cleanup(CommandBuffer& cmd) { cmd.release_temporary_rt(tempColorTarget.id); }

// The re-draw of the chosen layers.

GrabScreenFeature::RenderPass::RenderPass(int event, const Settings& s)
    : settings(s),
      shaderTagIdList{"UniversalForward", "UniversalForwardOnly", "SRPDefaultUnlit", "LightweightForward"},
      // The layers as they are now: a later change of the settings does not reach the filter.
      filteringSettings(FilteringSettings::all(s.LayerMask)) {
    // A whole step after the grab, so the layers drawn here can already sample it.
    render_pass_event = event;
    renderTarget.init("_GSF_RenderPass");
}

void GrabScreenFeature::RenderPass::on_camera_setup(CommandBuffer& cmd, const RenderingData& data) {
    cmd.get_temporary_rt(renderTarget.id, single_sample(data.camera_target_descriptor), FilterMode::point);
    // Only a late re-draw goes into the temporary. An early one sets no target and draws where the
    // renderer is drawing, so it needs no blit afterwards.
    if (settings.RenderPassEvent >= late_event) {
        configure_target(renderTarget.identifier());
        // Cleared with an alpha of 0, which tells pixels that no layer covered from drawn ones.
        configure_clear({0, 0, 0, 0});
    }
}

void GrabScreenFeature::RenderPass::execute(ScriptableRenderContext& context, const RenderingData&) {
    CommandBuffer* cmd = CommandBufferPool::get();
    cmd->begin_sample("Re-Render Pass");
    // The draw below goes straight to the context and not through cmd. Without this submit, the
    // start of the sample would be recorded after the draw it is meant to enclose.
    context.execute_command_buffer(*cmd);
    cmd->clear();
    context.draw_renderers({shaderTagIdList, {}}, filteringSettings);
    cmd->end_sample("Re-Render Pass");
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

void GrabScreenFeature::RenderPass::on_camera_cleanup(CommandBuffer& cmd) { cmd.release_temporary_rt(renderTarget.id); }

// The re-blit into the camera image.

GrabScreenFeature::BlitPass::BlitPass(int event, const Settings& s) : settings(s) { render_pass_event = event; }

void GrabScreenFeature::BlitPass::execute(ScriptableRenderContext& context, const RenderingData&) {
    CommandBuffer* cmd = CommandBufferPool::get();
    cmd->begin_sample("Re-Blit Pass");
    context.execute_command_buffer(*cmd);
    cmd->clear();
    cmd->blit({}, color_attachment(), settings.BlitMaterial.get(), 0);
    cmd->end_sample("Re-Blit Pass");
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

GrabScreenFeature::GrabScreenFeature() { ENGINE_PATCH_CTOR(); }

void GrabScreenFeature::create() {
    // The order of the passes rests on these numbers: grab at e, re-draw at e + 1, blit at e + 2.
    int e = settings.RenderPassEvent + settings.Offset;
    copyDepthPass = std::make_unique<CopyDepthPass>(e, settings);
    // Replaces the event given to the constructor: the depth copy has its own fixed place in the
    // frame, whatever the settings say.
    copyDepthPass->render_pass_event = render_pass_event::after_rendering_prepasses;
    grabPass = std::make_unique<GrabPass>(e, settings);
    renderPass = std::make_unique<RenderPass>(e + 1, settings);
    blitPass = std::make_unique<BlitPass>(e + 2, settings);
}

void GrabScreenFeature::add_render_passes(ScriptableRenderer& renderer, RenderingData&) {
    // Tests the event without Offset, exactly as GrabPass and RenderPass do. The tests must agree:
    // a late re-draw stays in its own target unless the blit is queued too.
    bool late = settings.RenderPassEvent >= late_event;
    if (late) renderer.enqueue_pass(copyDepthPass.get());
    renderer.enqueue_pass(grabPass.get());
    renderPass->Setup(copyDepthPass->DepthHandle());
    renderer.enqueue_pass(renderPass.get());
    if (late) renderer.enqueue_pass(blitPass.get());
}

// The god rays.

int light_scattering_side(int side, float scale) {
    // Rounds as the engine does, halves to the even neighbour; a scale that is not a number or
    // leaves nothing still keeps one pixel.
    float v = std::nearbyint(float(side) * scale);
    // With a scale of 0.5, a side of 5 gives 2.5 and rounds to 2, while 7 gives 3.5 and rounds to
    // 4. The negated test also catches a value that is not a number, for which v < 1 would be
    // false.
    if (!(v >= 1)) return 1;
    // The limit is applied before the conversion, since turning a float too large for an int into
    // one is undefined.
    return v > 16384 ? 16384 : int(v);
}

namespace {
// A missing shader is logged once here, when the pass is built, and gives an empty reference that
// makes execute skip the effect.
Ref<Material> effect_material(const char* shader) {
    Shader* s = Shader::find(shader);
    if (!s) {
        log_error(fmt::format("VolumetricLightScattering, NOT find shader {}", shader));
        return {};
    }
    auto m = make_object<Material>(s);
    m->set_name(shader);
    return m;
}
}  // namespace

VolumetricLightScattering::LightScatteringPass::LightScatteringPass(const VolumetricLightScatteringSettings& s)
    : shaderTagIdList{"UniversalForward", "UniversalForwardOnly", "LightweightForward", "SRPDefaultUnlit"},
      resolutionScale(s.resolutionScale),
      intensity(s.intensity),
      blurWidth(s.blurWidth),
      occludersMaterial(effect_material("Hidden/RenderingFeature/UnlitColor")),
      radialBlurMaterial(effect_material("Hidden/RenderingFeature/RadialBlur")) {
    occluders.init("_OccludersMap");
}

void VolumetricLightScattering::LightScatteringPass::on_camera_setup(CommandBuffer& cmd, const RenderingData& data) {
    RenderTextureDescriptor d = data.camera_target_descriptor;
    d.depth_buffer_bits = 0;
    // A 1920 x 1080 camera at a scale of 0.5 gets a map of 960 x 540, which the final blit
    // stretches over the full image.
    d.width = light_scattering_side(d.width, resolutionScale);
    d.height = light_scattering_side(d.height, resolutionScale);
    cmd.get_temporary_rt(occluders.id, d, FilterMode::bilinear);
    configure_target(occluders.identifier());
    // Fetched at each camera setup, because the blit in execute needs the target of the camera
    // being drawn.
    if (data.renderer) SetCameraColorTarget(data.renderer->camera_color_target());
}

void VolumetricLightScattering::LightScatteringPass::execute(ScriptableRenderContext& context,
                                                            const RenderingData& data) {
    Light* sun = Light::sun();
    // Checked before a buffer is taken. The map from on_camera_setup exists even so, and
    // on_camera_cleanup releases it.
    if (!occludersMaterial || !radialBlurMaterial || !sun || !data.camera) return;
    CommandBuffer* cmd = CommandBufferPool::get();
    cmd->begin_sample("VolumetricLightScattering");
    context.execute_command_buffer(*cmd);
    cmd->clear();
    // The sky goes first and the objects are drawn over it in one material, so the map shows sky
    // only where nothing stands in front.
    context.draw_skybox();
    context.draw_renderers({shaderTagIdList, occludersMaterial}, filteringSettings);
    Camera& cam = *data.camera;
    Vector3 forward = sun->transform()->rotation() * Vector3{0, 0, 1};
    // Projects a point one unit from the camera along the light's forward axis. Under perspective
    // the distance does not matter, only the direction, so one unit is enough to find the centre
    // of the rays.
    Vector3 vp = cam.world_to_viewport_point(cam.transform()->position() + forward);
    // The material is changed at once while the blit is only recorded, so all three values have to
    // be in place before the submit below.
    radialBlurMaterial->set_vector("_Center", {vp.x, vp.y, 0, 0});
    radialBlurMaterial->set_float("_Intensity", intensity);
    radialBlurMaterial->set_float("_BlurWidth", blurWidth);
    cmd->blit(occluders.identifier(), cameraColorTargetIdent, radialBlurMaterial.get(), 0);
    cmd->end_sample("VolumetricLightScattering");
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

void VolumetricLightScattering::LightScatteringPass::on_camera_cleanup(CommandBuffer& cmd) {
    cmd.release_temporary_rt(occluders.id);
}

VolumetricLightScattering::VolumetricLightScattering() { ENGINE_PATCH_CTOR(); }

void VolumetricLightScattering::create() {
    // The pass copies the numbers and looks up both shaders here, so changed settings take effect
    // at the next create.
    m_ScriptablePass = std::make_unique<LightScatteringPass>(settings);
    m_ScriptablePass->render_pass_event = render_pass_event::after_rendering_post_processing;
}

void VolumetricLightScattering::add_render_passes(ScriptableRenderer& renderer, RenderingData&) {
    renderer.enqueue_pass(m_ScriptablePass.get());
}
