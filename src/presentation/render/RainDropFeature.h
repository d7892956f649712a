/*
 * Splits the effect into a volume component that holds the values, a pass that draws with them,
 * and a feature that owns the pass and queues it for the renderer.
 */
#pragma once
// A full-screen rain-drop effect whose values come from the volume stack.
#include "engine/render/pipeline.h"
#include "engine/render/volume.h"

class RainDropVolume : public engine::VolumeComponent {
    ENGINE_CLASS(RainDropVolume)
public:
    engine::FloatParameter Size{1};
    engine::FloatParameter Speed{0.5f};
    engine::FloatParameter Distortion{1};
    engine::FloatParameter Blur{1};
    engine::Vector4Parameter Density{{1, 1, 1, 1}, true};
    // Size doubles as the on switch: the default of 1 is active, while 0 or a negative value makes
    // the pass return before drawing.
    bool is_active() const override { return Size.value > 0; }
    bool is_tile_compatible() const override { return false; }
    // A new parameter must be added here too. Code that walks the list, such as the clearing of
    // override flags on a newly added component, would otherwise miss it.
    std::vector<engine::VolumeParameter*> parameters() override { return {&Size, &Speed, &Distortion, &Blur, &Density}; }
};

class RainDropPass : public engine::ScriptableRenderPass {
public:
    RainDropPass(int event, engine::Material* material);

    void Setup(const engine::RenderTargetIdentifier& source, const engine::RenderTargetHandle& destination);
    void frame_cleanup(engine::CommandBuffer& cmd) override;
    void configure(engine::CommandBuffer&, const engine::RenderTextureDescriptor&) override {}
    void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;

    engine::Ref<engine::Material> material;
    // Borrowed from the volume stack and set in execute; null until the pass first runs while
    // playing.
    RainDropVolume* rainDropVolume = nullptr;
    std::string m_ProfilerTag;
    engine::RenderTargetIdentifier m_Source;
    engine::RenderTargetHandle m_Destination;
    engine::RenderTargetHandle m_temporaryColorTexture;  // never named: the handle's default id
    engine::RenderTargetIdentifier m_temporaryColorTextureID;
};

class RainDropPassFeature : public engine::ScriptableRendererFeature {
    ENGINE_CLASS(RainDropPassFeature)
public:
    RainDropPassFeature();
    int passEvent = engine::render_pass_event::after_rendering_transparents;
    engine::Ref<engine::Material> material;
    engine::RenderTargetHandle m_CameraColorTexture, m_CameraTransparentColorTexture;
    // The renderer is handed a bare pointer to this pass, so it must stay alive until the queued
    // frame is done.
    std::unique_ptr<RainDropPass> rainDrop;

    void create() override;
    void add_render_passes(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
};
