/*
 * Splits each effect into a feature, which keeps the settings and owns one pass, and the pass
 * itself, which holds what a frame needs. create has to run before add_render_passes, because the
 * pass is built there. The glass blur also has a scene side: its switch and its output texture are
 * static, so behaviours reach them without holding the feature or the pass.
 */
#pragma once
// Renderer features: the separable blur of the camera image, the glass blur that feeds the UI a
// blurred copy of the screen, and the sun's direction and colour as global shader values.
#include <memory>
#include <string>

#include "engine/object/component.h"
#include "engine/object/transform.h"
#include "engine/reflect/registry.h"
#include "engine/render/pipeline.h"
#include "engine/render/volume.h"

class BlurPass : public engine::ScriptableRenderPass {
public:
    BlurPass(int event, engine::Material* material, int passIndex, std::string profilerTag, int downSample,
             int blurCount, float indensity);

    void Setup(const engine::RenderTargetIdentifier& src, const engine::RenderTargetHandle& dest);
    void frame_cleanup(engine::CommandBuffer& cmd) override;
    void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;

    engine::Ref<engine::Material> blurMaterial;
    int blurShaderPassIndex = 0;
    // Used for all three temporaries. Point sampling takes single pixels, so shrinking and
    // enlarging add no smoothing of their own.
    engine::FilterMode filterMode = engine::FilterMode::point;
    // A right shift and not a divisor: 1 halves each side, 2 quarters it, and 0 keeps the full
    // size.
    int downSample = 2;
    // Number of rounds, each blurring once along y and once along x.
    int blurCount = 1;
    // The offset handed to the material as "_BlurSize", in y for the first direction and in x for
    // the second.
    float indensity = 0;
    // Read at the start of execute and overwritten with the blurred image at its end.
    engine::RenderTargetIdentifier source;
    engine::RenderTargetHandle destination;
    engine::RenderTargetHandle m_TemporaryColorTexture01, m_TemporaryColorTexture02, m_TemporaryColorTexture03;
    std::string m_ProfilerTag;
};

class BlurPassFeature : public engine::ScriptableRendererFeature {
    ENGINE_CLASS(BlurPassFeature)
public:
    enum class Target : int32_t { Color = 0, Texture = 1 };
    struct BlurSettings {
        int Event = engine::render_pass_event::after_rendering_transparents;
        engine::Ref<engine::Material> blurMaterial;
        int blurMaterialPassIndex = -1;
        int blurCount = 1;
        int downSample = 2;
        Target destination = Target::Color;
        float indensity = 0;
        std::string textureId = "_BlurPassTexture";
    };
    BlurPassFeature();
    BlurSettings settings;
    engine::RenderTargetHandle m_RenderTextureHandle;
    // Null until create has run; each further create replaces it.
    std::unique_ptr<BlurPass> blurPass;

    void create() override;
    void add_render_passes(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
};

class GlassBlurRenderPass : public engine::ScriptableRenderPass {
public:
    GlassBlurRenderPass(int event, engine::Material* blurMat, engine::RenderTexture* blurRt, std::string cmdName);

    void frame_cleanup(engine::CommandBuffer& cmd) override;
    void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;

    // Borrowed from the pool during execute and null again afterwards.
    engine::CommandBuffer* cmd = nullptr;
    std::string cmdName;
    engine::RenderTargetIdentifier dest;
    engine::Ref<engine::Material> m_blurMat;
    // Shared by every glass-blur pass: the texture of the last one made.
    static engine::Ref<engine::RenderTexture> m_blurRt;
    // Has to be set before the pass is queued; the constructor leaves it empty.
    engine::RenderTargetIdentifier source;
    engine::RenderTargetHandle m_temporaryColorTexture, blurredID, blurredID2;
};

class GlassBlurRenderPassFeature : public engine::ScriptableRendererFeature {
    ENGINE_CLASS(GlassBlurRenderPassFeature)
public:
    struct Settings {
        int renderEvent = engine::render_pass_event::before_rendering_post_processing;
        int layerMask = -1;
        engine::Ref<engine::Material> blurMat;
        std::string textureName;
        std::string cmdName;
        std::string passName;
        // The pass blurs into this texture, and GlassBlurObj hands the same one to its materials.
        // If it is null, the pass logs an error each time it gets that far.
        engine::Ref<engine::RenderTexture> blurRt;
    };
    GlassBlurRenderPassFeature();
    Settings settings;
    // Stays null when create has only run outside play, and then nothing is queued.
    std::unique_ptr<GlassBlurRenderPass> m_ScriptablePass;

    void create() override;
    void add_render_passes(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
};

class GlassBlurVolume : public engine::VolumeComponent {
    ENGINE_CLASS(GlassBlurVolume)
public:
    engine::FloatParameter open{1};
    engine::FloatParameter blurTexture{0};
    // open starts at 1, so the component counts as active until the value falls to 0 or below.
    bool is_active() const override { return open.value > 0; }
    bool is_tile_compatible() const override { return false; }
    // The pointers lead into this object and are valid only while it lives.
    std::vector<engine::VolumeParameter*> parameters() override { return {&open, &blurTexture}; }
};

// Switches the glass blur and the camera that draws the copies to be blurred.
class GlassBlurUtil : public engine::Behaviour {
    ENGINE_CLASS(GlassBlurUtil)
public:
    GlassBlurUtil();
    // One switch for all glass blur passes, off at first. Setting it directly leaves the blur
    // camera as it was, so go through OpenBlur.
    static bool OpenGlassBlur;
    static engine::Ref<GlassBlurUtil> Instance;
    // Copies are placed under this component's transform; without it Blur logs an error and makes
    // none.
    engine::Ref<engine::Component> blurCanvas;
    engine::Ref<engine::Component> blurCamera;

    void OpenBlur(bool open);
};

// Gives its UI image or renderer the glass blur's texture and puts a copy of target on the blur
// canvas while enabled.
class GlassBlurObj : public engine::Behaviour {
    ENGINE_CLASS(GlassBlurObj)
public:
    // Left empty, it makes Blur return at once, before the texture is handed out.
    engine::Ref<engine::Transform> target;
    // The copy made by the last Blur, which Recover destroys.
    engine::Ref<engine::Transform> clone;

    void Blur();
    void Recover();
    void on_enable() override { Blur(); }
    void on_disable() override { Recover(); }
};

// Draws nothing and needs no targets: it reads the scene's sun and sets two global shader values.
class CustomRenderPass : public engine::ScriptableRenderPass {
public:
    void execute(engine::ScriptableRenderContext& context, const engine::RenderingData& data) override;
};

class GlobalProperties : public engine::ScriptableRendererFeature {
    ENGINE_CLASS(GlobalProperties)
public:
    GlobalProperties();
    std::unique_ptr<CustomRenderPass> m_ScriptablePass;
    void create() override;
    void add_render_passes(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
};

ENGINE_VALUE_TYPE(BlurPassFeature::BlurSettings);
ENGINE_VALUE_TYPE(GlassBlurRenderPassFeature::Settings);
