#pragma once
// The screen-level tools of the scripts and the main scene: the post-effect switches on a scene
// volume's profile, the end-of-frame screenshot with its blur in steps, and the shader warm-up.
#include <functional>
#include <vector>

#include "engine/app/routine.h"
#include "engine/object/component.h"
#include "engine/render/material.h"
#include "engine/render/pipeline.h"
#include "engine/render/sprite.h"
#include "engine/render/volume.h"

// Edits the profile of its volume; each value it writes overrides from then on.
class PostEffectUtil : public engine::Behaviour {
    ENGINE_CLASS(PostEffectUtil)
public:
    engine::Ref<engine::Volume> m_Volume;

    // t <= 0 sets the value at once; otherwise a tween from the value now over t seconds. Tweens
    // are not kept: a second call while one runs starts a second one on the same value.
    void SetChromaticAberration(float target, float t);
    void SetRainDropSpeed(float start, float end, float t, float desityX, float desityY);
    // 0 or less switches the rain off.
    void SetRainDropSize(float target);
    void SetBlur(float open, float blurTexture);
};

// The screenshot of the whole screen at the end of the frame, and its blur into a quarter-size
// sprite that grows blurrier in three steps.
class ScreenCaptureTool : public engine::Behaviour {
    ENGINE_CLASS(ScreenCaptureTool)
public:
    ScreenCaptureTool();
    // Set when a tool is made, never cleared: a dead one reads as none (CUtil::CheckObj).
    static inline engine::Ref<ScreenCaptureTool> _;
    // The latest screenshot; the one before goes once nothing shows it any more.
    engine::Ref<engine::Texture2D> screenShot;

    using TextureAction = std::function<void(engine::Texture2D*)>;
    using SpriteAction = std::function<void(engine::Sprite*)>;
    static constexpr const char* BlurShaderPath = "shaders/GaussianBlur";

    // A dead tool that _ still names lets its screenshot go.
    void on_destroy() override { screenShot.reset(); }

    void Capture(TextureAction func);
    // Without the blur shader nothing happens and func never runs.
    void Blur(engine::Sprite* src, SpriteAction func, bool smooth);
    // func gets the new sprite at once; its texture then takes each blur step, one a frame with
    // smooth. downSampleNum is held to 0..31 and each side to at least one pixel.
    engine::Routine BlurImage(engine::Ref<engine::Sprite> src, engine::Ref<engine::Material> material,
                              SpriteAction func, bool smooth, int downSampleNum, int blurIterations,
                              int blurSpreadSize);
};

// Warms its shader-variant collections up, in list order, when the main scene starts.
class PreloadShader : public engine::Behaviour {
    ENGINE_CLASS(PreloadShader)
public:
    std::vector<engine::Ref<engine::Shader>> shaders;  // not used by the warm-up
    std::vector<engine::Ref<engine::ShaderVariantCollection>> shaderVariants;

    void Prewarm();
};

// What the capture and CUtil's blur share.
namespace post_effects {
// A sprite over the whole texture, pivot at its centre.
engine::Ref<engine::Sprite> whole_sprite(const engine::Ref<engine::Texture2D>& tex);
// The textures made here have no alpha: every pixel opaque.
void make_opaque(engine::Texture2D& tex);
// The render texture's pixels into the whole texture, opaque, applied.
void read_back(engine::Texture2D& tex, engine::RenderTexture& rt);
// One blur step on rt: pass 0 into a second temporary, pass 1 back.
void blur_step(engine::RenderTexture& rt, engine::Material& material, float downSampleValue);
// A side shifted down by downSampleNum (held to 0..31), at least one pixel; and 1 / 2^shift.
int shifted_side(float side, int downSampleNum);
float down_sample_scale(int downSampleNum);
}  // namespace post_effects

// The blur shader's two passes: "_DownSampleValue" texels apart, vertical (pass 0), then
// horizontal (pass 1). Safe to call more than once.
void register_blur_shader_programs();

// Script exports of the post effects, the capture, the warm-up and CUtil's render helpers; safe
// to call more than once.
void register_post_effect_types();
void register_cutil_render_members();
