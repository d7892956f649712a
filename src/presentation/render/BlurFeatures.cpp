/*
 * Blurs the camera image, makes a blurred screen copy for UI materials and publishes the sun to
 * shaders. Each feature builds its pass in create and queues it in add_render_passes; the renderer
 * then runs execute, and the two blur passes give their temporaries back in frame_cleanup. The
 * glass blur is joined to the scene by static state: GlassBlurObj turns the switch on through
 * GlassBlurUtil, and the pass tests that switch before it fills the shared texture. GlassBlurObj
 * puts the same texture into its own materials.
 */
#include "presentation/render/BlurFeatures.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/CUtil.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/reflect/patch.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/instantiate.h"
#include "engine/ui/image.h"

using namespace engine;

// The blur.

BlurPass::BlurPass(int event, Material* material, int passIndex, std::string profilerTag, int downSample_,
                   int blurCount_, float indensity_)
    : blurMaterial(material),
      blurShaderPassIndex(passIndex),
      // Shifting by 32 or more, or by a negative count, is undefined: keep to a real shift.
      downSample(std::clamp(downSample_, 0, 31)),
      blurCount(blurCount_),
      indensity(indensity_),
      m_ProfilerTag(std::move(profilerTag)) {
    render_pass_event = event;
    m_TemporaryColorTexture01.init("_TemporaryColorTexture1");
    m_TemporaryColorTexture02.init("_TemporaryColorTexture2");
    m_TemporaryColorTexture03.init("_TemporaryColorTexture3");
}

// Called just before the pass is queued, so it works on the colour target the renderer has at that
// time.
void BlurPass::Setup(const RenderTargetIdentifier& src, const RenderTargetHandle& dest) {
    source = src;
    destination = dest;
}

// Shrinks the image, blurs it in rounds between three temporaries and writes it back over the
// source. The third temporary holds the current image between rounds. With a blurCount of 0 the
// image is still shrunk and enlarged again.
void BlurPass::execute(ScriptableRenderContext& context, const RenderingData& data) {
    CommandBuffer* cmd = CommandBufferPool::get(m_ProfilerTag);
    RenderTextureDescriptor desc = data.camera_target_descriptor;
    // A screen smaller than the shift still blurs at one pixel rather than at none.
    desc.width = std::max(1, desc.width >> downSample);
    // With a shift of 2, a 1920 x 1080 image becomes 480 x 270, a sixteenth of the pixels to blur.
    desc.height = std::max(1, desc.height >> downSample);
    desc.depth_buffer_bits = 0;
    cmd->get_temporary_rt(m_TemporaryColorTexture01.id, desc, filterMode);
    cmd->get_temporary_rt(m_TemporaryColorTexture02.id, desc, filterMode);
    cmd->get_temporary_rt(m_TemporaryColorTexture03.id, desc, filterMode);
    cmd->begin_sample("Blur");
    RenderTargetIdentifier t1 = m_TemporaryColorTexture01.identifier(), t2 = m_TemporaryColorTexture02.identifier(),
                           t3 = m_TemporaryColorTexture03.identifier();
    cmd->blit(source, t3);
    // The id is looked up once, at the first execute, and kept for later frames.
    static const int blurSize = Shader::property_to_id("_BlurSize");
    for (int i = 0; i < blurCount; ++i) {
        // A blit reads the material when it runs: submit before each change of "_BlurSize" so
        // each direction blurs with its own offset.
        context.execute_command_buffer(*cmd);
        cmd->clear();
        blurMaterial->set_vector(blurSize, {0, indensity, 0, 0});
        cmd->blit(t3, t1, blurMaterial.get());
        context.execute_command_buffer(*cmd);
        cmd->clear();
        blurMaterial->set_vector(blurSize, {indensity, 0, 0, 0});
        cmd->blit(t1, t2, blurMaterial.get());
        // The next round starts from this result, so the blur builds up with blurCount.
        cmd->blit(t2, t3);
    }
    // The copies recorded since the last submit are still waiting in the buffer. The submit below
    // sends them with this one, and must come before the buffer returns to the pool.
    cmd->blit(t3, source);
    cmd->end_sample("Blur");
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

// All three, whatever the destination: a temporary kept past the frame is never given back.
void BlurPass::frame_cleanup(CommandBuffer& cmd) {
    cmd.release_temporary_rt(m_TemporaryColorTexture01.id);
    cmd.release_temporary_rt(m_TemporaryColorTexture02.id);
    cmd.release_temporary_rt(m_TemporaryColorTexture03.id);
}

BlurPassFeature::BlurPassFeature() { ENGINE_PATCH_CTOR(); }

void BlurPassFeature::create() {
    // Without a material or shader to ask, two passes are assumed. A shader with three passes
    // turns an index of 5 into 2, and one with no passes gives the range -1 to -1, which
    // std::clamp still accepts.
    int passes = settings.blurMaterial && settings.blurMaterial->shader() ? settings.blurMaterial->shader()->pass_count() : 2;
    settings.blurMaterialPassIndex = std::clamp(settings.blurMaterialPassIndex, -1, passes - 1);
    // The pass takes copies of the numbers, so a later change of the settings has no effect until
    // create runs again.
    blurPass = std::make_unique<BlurPass>(settings.Event, settings.blurMaterial.get(), settings.blurMaterialPassIndex,
                                          name(), settings.downSample, settings.blurCount, settings.indensity);
    m_RenderTextureHandle.init(settings.textureId);
}

void BlurPassFeature::add_render_passes(ScriptableRenderer& renderer, RenderingData&) {
    RenderTargetHandle dest =
        settings.destination == Target::Color ? RenderTargetHandle::camera_target() : m_RenderTextureHandle;
    // Checked on every call, so the warning repeats for as long as the material is missing.
    if (!settings.blurMaterial) {
        log_warning(fmt::format("Missing Blur Material. {} blur pass will not execute. Check for missing reference in "
                                "the assigned renderer.",
                                "BlurPassFeature"));
        return;
    }
    blurPass->Setup(renderer.camera_color_target(), dest);
    // The renderer gets a plain pointer while the feature keeps ownership: the pass must outlive
    // the frame it is queued for.
    renderer.enqueue_pass(blurPass.get());
}

// The glass blur.

Ref<RenderTexture> GlassBlurRenderPass::m_blurRt;

GlassBlurRenderPass::GlassBlurRenderPass(int event, Material* blurMat, RenderTexture* blurRt, std::string name)
    : cmdName(std::move(name)), m_blurMat(blurMat) {
    render_pass_event = event;
    // A null texture is accepted here and only reported when the pass runs.
    m_blurRt = Ref<RenderTexture>(blurRt);
    m_temporaryColorTexture.init("temporaryColorTexture");
    blurredID.init("blurredID");
    blurredID2.init("blurredID2");
}

void GlassBlurRenderPass::execute(ScriptableRenderContext& context, const RenderingData& data) {
    // Leaves before a buffer is taken from the pool, so this path has nothing to return.
    if (data.is_scene_view || !GlassBlurUtil::OpenGlassBlur) return;
    cmd = CommandBufferPool::get(cmdName);
    auto& screen = App::get().screen();
    int W = screen.width(), H = screen.height();
    // These sizes only set the blur offsets; the temporaries keep the camera's size in all three
    // rounds. For a width of 1920 the steps are 2/1920, 2/960 and 2/480, so each round reaches
    // twice as far as the one before.
    const int sizes[3][2] = {{W, H}, {W / 2, H / 2}, {W / 4, H / 4}};
    RenderTextureDescriptor desc = data.camera_target_descriptor;
    desc.depth_buffer_bits = 0;
    cmd->get_temporary_rt(m_temporaryColorTexture.id, desc, FilterMode::bilinear);
    cmd->get_temporary_rt(blurredID.id, desc, FilterMode::bilinear);
    cmd->get_temporary_rt(blurredID2.id, desc, FilterMode::bilinear);
    RenderTargetIdentifier tmp = m_temporaryColorTexture.identifier(), b1 = blurredID.identifier(),
                           b2 = blurredID2.identifier();
    static const int offsets = Shader::property_to_id("offsets");
    cmd->blit(source, tmp);
    for (auto& s : sizes) {
        // A side that halves to 0 has no pixel to offset by.
        float sx = float(std::max(1, s[0])), sy = float(std::max(1, s[1]));
        cmd->blit(tmp, b1);
        // Recorded in the buffer, so it takes effect in order with the blits. That is why no
        // submit is needed between directions here, while BlurPass changes its material directly
        // and has to submit.
        cmd->set_global_vector(offsets, {2 / sx, 0, 0, 0});
        cmd->blit(b1, b2, m_blurMat.get());
        cmd->set_global_vector(offsets, {0, 2 / sy, 0, 0});
        cmd->blit(b2, b1, m_blurMat.get());
        // Feeds the blurred image into the next, wider round.
        cmd->blit(b1, tmp);
    }
    if (m_blurRt)
        cmd->blit(b1, RenderTargetIdentifier::of(m_blurRt));
    else
        log_error("GlassBlurRenderPass: no blur texture to write");
    context.execute_command_buffer(*cmd);
    cmd->clear();
    CommandBufferPool::release(cmd);
    // The buffer is the pool's again, so the member must not keep pointing at it.
    cmd = nullptr;
}

void GlassBlurRenderPass::frame_cleanup(CommandBuffer& c) {
    c.release_temporary_rt(m_temporaryColorTexture.id);
    c.release_temporary_rt(blurredID.id);
    c.release_temporary_rt(blurredID2.id);
}

GlassBlurRenderPassFeature::GlassBlurRenderPassFeature() { ENGINE_PATCH_CTOR(); }

void GlassBlurRenderPassFeature::create() {
    // Outside play no pass is built, and one built earlier is left as it was. The null check in
    // add_render_passes covers the first case.
    if (!render_pipeline::is_playing()) return;
    m_ScriptablePass = std::make_unique<GlassBlurRenderPass>(settings.renderEvent, settings.blurMat.get(),
                                                             settings.blurRt.get(), settings.cmdName);
}

void GlassBlurRenderPassFeature::add_render_passes(ScriptableRenderer& renderer, RenderingData&) {
    if (!render_pipeline::is_playing() || !m_ScriptablePass) return;
    m_ScriptablePass->source = renderer.camera_color_target();
    m_ScriptablePass->dest = RenderTargetIdentifier::camera_target();
    renderer.enqueue_pass(m_ScriptablePass.get());
}

bool GlassBlurUtil::OpenGlassBlur = false;
Ref<GlassBlurUtil> GlassBlurUtil::Instance;

// The instance constructed last replaces the one before it.
GlassBlurUtil::GlassBlurUtil() { Instance = Ref<GlassBlurUtil>(this); }

// Switches the pass and the camera together, so that neither runs without the other.
void GlassBlurUtil::OpenBlur(bool open) {
    ENGINE_PATCH(&GlassBlurUtil::OpenBlur, open);
    OpenGlassBlur = open;
    CUtil::SetActive(blurCamera.get(), open);
}

void GlassBlurObj::Blur() {
    ENGINE_PATCH(&GlassBlurObj::Blur);
    if (!target) return;
    GlassBlurUtil* util = GlassBlurUtil::Instance.get();
    if (!GlassBlurUtil::Instance || !util->blurCanvas) {
        log_error("GlassBlurObj.Blur: no GlassBlurUtil with a blur canvas", this);
        return;
    }
    if (!GlassBlurUtil::OpenGlassBlur) util->OpenBlur(true);
    // A repeated Blur replaces the earlier copy, so at most one stands on the canvas for this
    // object.
    if (clone) Recover();
    Ref<GameObject> copy = instantiate(target->game_object(), util->blurCanvas->transform(), true);
    if (!copy) return;
    clone = Ref<Transform>(copy->transform());
    CUtil::SetAsParentLayer(copy.get());
    // The local values are carried over unchanged, so the copy sits relative to the canvas as
    // target sits relative to its own parent.
    clone->set_local_scale(target->local_scale());
    clone->set_local_position(target->local_position());
    static const int blurTexture = Shader::property_to_id("_BlurTexture");
    // Read at this moment: if a pass is built later with another texture, these materials keep the
    // old one until the next Blur.
    Ref<Texture> rt(GlassBlurRenderPass::m_blurRt.get());
    if (auto* image = game_object()->get_component<Image>())
        if (Material* m = image->material()) m->set_texture(blurTexture, rt);
    if (auto* r = game_object()->get_component<Renderer>())
        if (Material* m = r->shared_material()) m->set_texture(blurTexture, rt);
}

// Removes the copy alone; the switch and the blur camera stay on. Clearing the reference makes a
// second call do nothing.
void GlassBlurObj::Recover() {
    ENGINE_PATCH(&GlassBlurObj::Recover);
    if (clone) CUtil::Destroy(clone->game_object());
    clone = {};
}

// The sun's values.

void CustomRenderPass::execute(ScriptableRenderContext&, const RenderingData&) {
    Light* sun = Light::sun();
    if (!sun) return;  // the last published values stay
    static const int dir = Shader::property_to_id("_MainLightDirection_rf"),
                     col = Shader::property_to_id("_MainLightColor_rf");
    // Turns the local z axis by the light's rotation; an unrotated light gives (0, 0, 1). The
    // fourth component sent below is 0, as usual for a direction.
    Vector3 f = sun->transform()->rotation() * Vector3{0, 0, 1};
    Shader::set_global_vector(dir, {f.x, f.y, f.z, 0});
    Shader::set_global_color(col, sun->color);
}

GlobalProperties::GlobalProperties() { ENGINE_PATCH_CTOR(); }

void GlobalProperties::create() {
    m_ScriptablePass = std::make_unique<CustomRenderPass>();
    m_ScriptablePass->render_pass_event = render_pass_event::after_rendering_opaques;
}

void GlobalProperties::add_render_passes(ScriptableRenderer& renderer, RenderingData&) {
    renderer.enqueue_pass(m_ScriptablePass.get());
}
