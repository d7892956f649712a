/*
 * Draws the camera image through the rain material into a temporary and copies it back. For each
 * camera the feature gives its pass the colour target through Setup and then queues it; execute
 * later reads the blended volume values, and frame_cleanup releases the temporary.
 */
#include "presentation/render/RainDropFeature.h"

#include "engine/reflect/patch.h"

using namespace engine;

RainDropPass::RainDropPass(int event, Material* m) : material(m) { render_pass_event = event; }

void RainDropPass::Setup(const RenderTargetIdentifier& source, const RenderTargetHandle& destination) {
    m_Source = source;
    m_Destination = destination;
}

void RainDropPass::execute(ScriptableRenderContext& context, const RenderingData& data) {
    if (!render_pipeline::is_playing()) return;
    // Fetched again on each run, because the stack's blended values can change between frames.
    rainDropVolume = &VolumeManager::stack().get<RainDropVolume>();
    // Leaves before a command buffer is taken from the pool, so there is nothing to give back.
    if (!rainDropVolume->is_active() || data.is_scene_view) return;
    CommandBuffer* cmd = CommandBufferPool::get("RainDropPass");
    static const int mainTex = Shader::property_to_id("_MainTex");
    cmd->set_global_texture(mainTex, m_Source);
    if (material) {
        material->set_float("_Size", rainDropVolume->Size.value);
        material->set_float("_T", rainDropVolume->Speed.value);
        material->set_float("_Distortion", rainDropVolume->Distortion.value);
        material->set_float("_Blur", rainDropVolume->Blur.value);
        material->set_vector("_Density", rainDropVolume->Density.value);
    }
    RenderTextureDescriptor desc = data.camera_target_descriptor;
    // The temporary holds a colour copy only and needs no depth.
    desc.depth_buffer_bits = 0;
    cmd->get_temporary_rt(m_temporaryColorTexture.id, desc, FilterMode::bilinear);
    m_temporaryColorTextureID = m_temporaryColorTexture.identifier();
    // The source cannot be read and written in one blit, hence the detour through the temporary.
    cmd->blit(m_Source, m_temporaryColorTextureID, material.get());
    cmd->blit(m_temporaryColorTextureID, m_Source);
    // Must come before the release, after which the pool may hand the buffer to someone else.
    context.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
}

void RainDropPass::frame_cleanup(CommandBuffer& cmd) {
    if (render_pipeline::is_playing()) cmd.release_temporary_rt(m_temporaryColorTexture.id);
}

RainDropPassFeature::RainDropPassFeature() { ENGINE_PATCH_CTOR(); }

void RainDropPassFeature::create() {
    // The pass receives the event and material here, so later changes to these fields need another
    // create(). That call also destroys the previous pass.
    rainDrop = std::make_unique<RainDropPass>(passEvent, material.get());
    m_CameraColorTexture.init("_CameraColorTexture");
    m_CameraTransparentColorTexture.init("_CameraTransparentColorTexture");
}

void RainDropPassFeature::add_render_passes(ScriptableRenderer& renderer, RenderingData&) {
    // create() must have run, as the pass is used without a check.
    rainDrop->Setup(renderer.camera_color_target(), RenderTargetHandle::camera_target());
    renderer.enqueue_pass(rainDrop.get());
}
