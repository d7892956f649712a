#pragma once
// Renderer features: the screen grab (the screen copied into a global texture, then the renderers
// of chosen layers drawn again so their materials can sample it) and the sun's god rays (opaque
// objects drawn as occluders into a small map, blurred radially onto the camera image).
#include <memory>
#include <string>
#include <vector>

#include "engine/reflect/registry.h"
#include "engine/render/pipeline.h"

class GrabScreenFeature : public engine::ScriptableRendererFeature {
    ENGINE_CLASS(GrabScreenFeature)
public:
    struct Settings {
        std::string TextureName = "_GrabPassTransparent";
        int LayerMask = 0;
        int RenderPassEvent = 0;
        int Offset = 0;
        // Pass 0 re-blit, pass 1 depth copy, pass 2 grab.
        engine::Ref<engine::Material> BlitMaterial;
    };

    class CopyDepthPass : public engine::ScriptableRenderPass {
    public:
        CopyDepthPass(int event, const Settings& s);
        void on_camera_setup(engine::CommandBuffer& cmd, const engine::RenderingData& data) override;
        void on_camera_cleanup(engine::CommandBuffer& cmd) override;
        void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;
        engine::RenderTargetIdentifier DepthHandle() const { return depthHandle.identifier(); }

        Settings settings;
        engine::RenderTargetHandle depthHandle;
    };

    class GrabPass : public engine::ScriptableRenderPass {
    public:
        GrabPass(int event, const Settings& s);
        void frame_cleanup(engine::CommandBuffer& cmd) override;
        void configure(engine::CommandBuffer& cmd, const engine::RenderTextureDescriptor& desc) override;
        void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;

        Settings settings;
        engine::RenderTargetHandle tempColorTarget;
    };

    class RenderPass : public engine::ScriptableRenderPass {
    public:
        RenderPass(int event, const Settings& s);
        void Setup(const engine::RenderTargetIdentifier& depth) { depthHandle = depth; }
        void on_camera_setup(engine::CommandBuffer& cmd, const engine::RenderingData& data) override;
        void on_camera_cleanup(engine::CommandBuffer& cmd) override;
        void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;
        engine::RenderTargetIdentifier RenderTarget() const { return renderTarget.identifier(); }

        Settings settings;
        std::vector<std::string> shaderTagIdList;
        engine::FilteringSettings filteringSettings;
        engine::RenderTargetHandle renderTarget;
        // Kept for the shaders of the layers drawn again; the rasteriser has no depth to bind.
        engine::RenderTargetIdentifier depthHandle;
    };

    class BlitPass : public engine::ScriptableRenderPass {
    public:
        BlitPass(int event, const Settings& s);
        void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;

        Settings settings;
    };

    GrabScreenFeature();
    std::unique_ptr<GrabPass> grabPass;
    std::unique_ptr<RenderPass> renderPass;
    std::unique_ptr<BlitPass> blitPass;
    std::unique_ptr<CopyDepthPass> copyDepthPass;
    Settings settings;

    void create() override;
    void add_render_passes(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
};

struct VolumetricLightScatteringSettings {
    float resolutionScale = 0.5f;
    float intensity = 1;
    float blurWidth = 0.85f;
};

class VolumetricLightScattering : public engine::ScriptableRendererFeature {
    ENGINE_CLASS(VolumetricLightScattering)
public:
    class LightScatteringPass : public engine::ScriptableRenderPass {
    public:
        explicit LightScatteringPass(const VolumetricLightScatteringSettings& s);
        void on_camera_setup(engine::CommandBuffer& cmd, const engine::RenderingData& data) override;
        void on_camera_cleanup(engine::CommandBuffer& cmd) override;
        void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;
        void SetCameraColorTarget(const engine::RenderTargetIdentifier& t) { cameraColorTargetIdent = t; }

        engine::RenderTargetIdentifier cameraColorTargetIdent;
        engine::FilteringSettings filteringSettings = engine::FilteringSettings::opaque();
        std::vector<std::string> shaderTagIdList;
        engine::RenderTargetHandle occluders;
        float resolutionScale, intensity, blurWidth;
        // None, with an error line when the pass is made, when the shader is missing: the pass
        // then skips every frame.
        engine::Ref<engine::Material> occludersMaterial;
        engine::Ref<engine::Material> radialBlurMaterial;
    };

    VolumetricLightScattering();
    VolumetricLightScatteringSettings settings;
    std::unique_ptr<LightScatteringPass> m_ScriptablePass;

    void create() override;
    void add_render_passes(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
};

// The occluder map's side: side x scale to the nearest integer (halves to the even one), at
// least 1 pixel.
int light_scattering_side(int side, float scale);

ENGINE_VALUE_TYPE(GrabScreenFeature::Settings);
ENGINE_VALUE_TYPE(VolumetricLightScatteringSettings);
