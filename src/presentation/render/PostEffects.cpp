/*
 * Turns script calls into screen effects. The switches find or add a component on a volume's
 * profile and write its parameters, at once or through a tween. The capture waits for the end of
 * the frame and keeps the rendered picture, while the blur shrinks a sprite's texture into a
 * temporary, filters it there step by step and reads each result back into the one texture its
 * sprite shows. The step width travels from blur_step to the shader functions in the material
 * property _DownSampleValue, so both sides must use the same name.
 */
#include "presentation/render/PostEffects.h"

#include <algorithm>
#include <cmath>

#include "engine/reflect/patch.h"
#include "engine/render/post_processing.h"
#include "engine/render/raster.h"
#include "engine/tween/tween.h"
#include "presentation/render/BlurFeatures.h"
#include "presentation/render/RainDropFeature.h"
#include "resources/AssetBundleManager.h"

using namespace engine;

// The switches.

namespace {

// The profile's component of that kind, added without overrides when it has none; none
// without a live volume.
template <class T>
Ref<T> profile_component(const Ref<Volume>& volume) {
    Volume* v = volume.live();
    if (!v) return {};
    if (T* found = v->find<T>()) return Ref<T>(found);
    auto made = make_object<T>();
    // With every listed override off, the added component changes nothing until a switch writes to
    // it.
    for (auto* p : made->parameters()) p->override_state = false;
    v->profile.push_back(made);
    return made;
}

// The flag goes on with the value, since a volume parameter that does not override is ignored when
// the profile is blended.
void write(FloatParameter& p, float v) {
    p.override_state = true;
    p.value = v;
}

// A tween of one parameter from its value when the tween starts; it keeps its component alive
// while it runs.
template <class T>
void tween_parameter(Ref<T> owner, FloatParameter T::*param, float to, float t) {
    (owner.get()->*param).override_state = true;
    // The setter touches the value alone, so the override flag has to be on before the first step.
    // Both lambdas hold the Ref, which is what keeps the component alive.
    tween::to([owner, param] { return (owner.get()->*param).value; },
              [owner, param](float v) { (owner.get()->*param).value = v; }, to, t)
        ->set_target(owner);
}

}  // namespace

void PostEffectUtil::SetChromaticAberration(float target, float t) {
    ENGINE_PATCH(&PostEffectUtil::SetChromaticAberration, target, t);
    auto ca = profile_component<ChromaticAberration>(m_Volume);
    if (!ca) return;
    if (t <= 0) {
        write(ca->intensity, target);
        return;
    }
    tween_parameter(ca, &ChromaticAberration::intensity, target, t);
}

void PostEffectUtil::SetRainDropSpeed(float start, float end, float t, float desityX, float desityY) {
    ENGINE_PATCH(&PostEffectUtil::SetRainDropSpeed, start, end, t, desityX, desityY);
    auto rain = profile_component<RainDropVolume>(m_Volume);
    if (!rain) return;
    // The immediate path writes Speed alone: start and the two densities matter when there is a
    // tween.
    if (t <= 0) {
        write(rain->Speed, end);
        return;
    }
    // The tween reads its starting value from the parameter, so start must be stored first. With
    // start 0.2, end 1 and t 2, Speed goes from 0.2 to 1 in two seconds.
    write(rain->Speed, start);
    rain->Density.override_state = true;
    rain->Density.value = {desityX, desityY, 1, 0};
    tween_parameter(rain, &RainDropVolume::Speed, end, t);
}

void PostEffectUtil::SetRainDropSize(float target) {
    ENGINE_PATCH(&PostEffectUtil::SetRainDropSize, target);
    // RainDropVolume::is_active tests Size > 0, so this one value also decides whether the rain
    // pass draws.
    if (auto rain = profile_component<RainDropVolume>(m_Volume)) write(rain->Size, target);
}

void PostEffectUtil::SetBlur(float open, float blurTexture) {
    ENGINE_PATCH(&PostEffectUtil::SetBlur, open, blurTexture);
    auto blur = profile_component<GlassBlurVolume>(m_Volume);
    if (!blur) return;
    write(blur->open, open);
    write(blur->blurTexture, blurTexture);
}

// The capture.

namespace {

// A temporary given back to the pool however the routine holding it ends.
class HeldTemporary {
public:
    HeldTemporary(int w, int h) : rt_(RenderTexture::get_temporary(w, h, 0)) {
        // Clamping makes blur taps beyond an edge repeat the border pixels instead of fetching the
        // opposite side.
        rt_->wrap_mode = TextureWrapMode::clamp;
        rt_->filter_mode = FilterMode::bilinear;
        rt_->create();
    }
    // A copy would release the same temporary a second time.
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;
    // Runs with the destruction of the routine's frame, so a routine stopped between two yields
    // gives the temporary back too.
    ~HeldTemporary() { RenderTexture::release_temporary(rt_.get()); }
    RenderTexture& operator*() const { return *rt_; }
    RenderTexture* get() const { return rt_.get(); }

private:
    Ref<RenderTexture> rt_;
};

// A material the routine made, destroyed when the routine ends however it ends.
struct OwnedMaterial {
    Ref<Material> material;
    explicit OwnedMaterial(Ref<Material> m = {}) : material(std::move(m)) {}
    // Needed to pass the owner by value into a routine. It relies on a moved-from Ref being empty,
    // so that the last holder alone destroys the material.
    OwnedMaterial(OwnedMaterial&&) noexcept = default;
    OwnedMaterial(const OwnedMaterial&) = delete;
    OwnedMaterial& operator=(const OwnedMaterial&) = delete;
    ~OwnedMaterial() {
        if (material) destroy_immediate(material.get());
    }
};

}  // namespace

Ref<Sprite> post_effects::whole_sprite(const Ref<Texture2D>& tex) {
    return Sprite::create(tex, {0, 0, float(tex->width()), float(tex->height())}, {0.5f, 0.5f});
}

// Changes the pixels on the CPU side and leaves apply() to the caller, so read_back uploads once
// for both of its edits.
void post_effects::make_opaque(Texture2D& tex) {
    std::vector<Color32> px = tex.pixels32();
    for (auto& p : px) p.a = 255;
    tex.set_pixels32(px);
}

void post_effects::read_back(Texture2D& tex, RenderTexture& rt) {
    // read_pixels takes its data from the active render texture, so rt is made active for the read
    // and the caller's target is put back afterwards.
    RenderTexture* before = RenderTexture::active();
    RenderTexture::set_active(&rt);
    tex.read_pixels({0, 0, float(tex.width()), float(tex.height())}, 0, 0);
    RenderTexture::set_active(before);
    make_opaque(tex);
    tex.apply();
}

// Shifting by 32 or more, or by a negative count, is undefined: keep to a real shift, and to a
// pixel at least where the texture is smaller than the shift.
int post_effects::shifted_side(float side, int downSampleNum) {
    // The fraction is cut before the shift: 1920 by 2 gives 480, and 3 by 2 gives 0, raised to 1.
    return std::max(1, int(side) >> std::clamp(downSampleNum, 0, 31));
}

float post_effects::down_sample_scale(int downSampleNum) {
    // The unsigned 1 keeps a shift of 31 defined. A downSampleNum of 2 gives 0.25.
    return 1.0f / float(1u << std::clamp(downSampleNum, 0, 31));
}

void post_effects::blur_step(RenderTexture& rt, Material& material, float downSampleValue) {
    static const int id = Shader::property_to_id("_DownSampleValue");
    material.set_float(id, downSampleValue);
    // A blit cannot read and write the same texture, so the vertical result goes to a second
    // temporary of equal size and the horizontal pass brings it back. The result ends in rt, so
    // repeated calls add up.
    Ref<RenderTexture> second = RenderTexture::get_temporary(rt.width(), rt.height(), 0);
    second->wrap_mode = TextureWrapMode::clamp;
    graphics::blit(&rt, *second, &material, 0);
    graphics::blit(second.get(), rt, &material, 1);
    RenderTexture::release_temporary(second.get());
}

namespace {

using namespace post_effects;

// The material held, when given, is destroyed with the routine.
Routine blur_image(Ref<Sprite> src, OwnedMaterial, Ref<Material> material, ScreenCaptureTool::SpriteAction func,
                   bool smooth, int downSampleNum, int blurIterations, int blurSpreadSize) {
    // The parameters are held by value, so they outlive the call that started the routine. With no
    // sprite, texture or material it ends here and func is not called.
    if (!src || !src->texture() || !material) co_return;
    Rect r = src->rect();
    int w = shifted_side(r.width, downSampleNum), h = shifted_side(r.height, downSampleNum);
    float widthMod = down_sample_scale(downSampleNum);
    auto tex = make_object<Texture2D>(w, h);
    auto sprite = whole_sprite(tex);
    HeldTemporary first(w, h);
    graphics::blit(src->texture(), *first);
    src = {};  // the source is copied: the screenshot behind it may go
    // The texture is filled before func sees the sprite, so the first picture shown is the small,
    // still unblurred copy.
    read_back(*tex, *first);
    if (func) func(sprite.get());
    // Gives that first picture a frame of its own. Without smooth there is no yield and all steps
    // finish in one go.
    if (smooth) co_yield end_of_frame;
    for (int i = 0; i < blurIterations; ++i) {
        // The spread widens with each step. With the values Blur passes (2, 3, 3), 0.25 * 3 + i
        // gives 0.75, 1.75 and 2.75, each applied to the already blurred result. Zero iterations
        // leave the picture unblurred.
        blur_step(*first, *material, widthMod * float(blurSpreadSize) + float(i));
        read_back(*tex, *first);
        if (smooth) co_yield end_of_frame;
    }
}

}  // namespace

// The newest tool takes over the shared reference from the one before.
ScreenCaptureTool::ScreenCaptureTool() { _ = Ref<ScreenCaptureTool>(this); }

void ScreenCaptureTool::Capture(TextureAction func) {
    ENGINE_PATCH(&ScreenCaptureTool::Capture, func);
    Ref<ScreenCaptureTool> self(this);
    // The tool and callback are parameters, not lambda captures: parameters are kept in the
    // routine's frame, while captures would die with this temporary lambda before the routine
    // resumes.
    start_routine(*this, [](Ref<ScreenCaptureTool> tool, TextureAction done) -> Routine {
        co_yield end_of_frame;
        // Drawn now, after every camera of the frame: the picture the frame ends with.
        tool->screenShot = render_frame();
        // The field is set before the callback, so the callback can already read it. An empty
        // callback just refreshes the field.
        if (done) done(tool->screenShot.get());
    }(self, std::move(func)));
}

void ScreenCaptureTool::Blur(Sprite* src, SpriteAction func, bool smooth) {
    ENGINE_PATCH(&ScreenCaptureTool::Blur, src, func, smooth);
    auto* mgr = AssetBundleManager::Instance.live();
    Ref<Shader> shader = mgr ? mgr->LoadShader(BlurShaderPath) : Ref<Shader>();
    if (!shader) return;
    // A material per call keeps overlapping blurs from overwriting each other's step width.
    auto material = make_object<Material>(shader.get());
    // The material goes in twice, once to be destroyed with the routine and once to be drawn with.
    start_routine(*this, blur_image(Ref<Sprite>(src), OwnedMaterial(material), material, std::move(func), smooth, 2,
                                    3, 3));
}

Routine ScreenCaptureTool::BlurImage(Ref<Sprite> src, Ref<Material> material, SpriteAction func, bool smooth,
                                     int downSampleNum, int blurIterations, int blurSpreadSize) {
    // The empty owner leaves the caller's material alive after the routine ends.
    return blur_image(std::move(src), OwnedMaterial(), std::move(material), std::move(func), smooth, downSampleNum,
                      blurIterations, blurSpreadSize);
}

// The warm-up.

void PreloadShader::Prewarm() {
    ENGINE_PATCH(&PreloadShader::Prewarm);
    // Empty slots in the list are skipped.
    for (auto& svc : shaderVariants)
        if (svc) svc->warm_up();
}

// The blur shader.

namespace {

// Binomial weights: a seven-tap Gaussian.
constexpr float blur_weight[7] = {1 / 64.0f, 6 / 64.0f, 15 / 64.0f, 20 / 64.0f, 15 / 64.0f, 6 / 64.0f, 1 / 64.0f};

// The weights add up to 64/64, so overall brightness is kept. A lone white pixel on black keeps
// 20/64 of its value at the centre. One of dx and dy is zero in both callers.
Color blur_taps(const PassContext& pass, Vector2 uv, float dx, float dy) {
    Color sum{0, 0, 0, 0};
    for (int k = -3; k <= 3; ++k) {
        Color c = pass.sample({uv.x + dx * float(k), uv.y + dy * float(k)});
        float wgt = blur_weight[k + 3];
        sum.r += c.r * wgt, sum.g += c.g * wgt, sum.b += c.b * wgt, sum.a += c.a * wgt;
    }
    return sum;
}

Vector2 texel_steps(const PassContext& pass) {
    static const int id = Shader::property_to_id("_DownSampleValue");
    // Without a material the step is 0: all seven taps hit the same point and the picture passes
    // through unchanged.
    float s = pass.material ? pass.material->get_float(id) : 0;
    const Texture* t = pass.texture();
    if (!t || !std::isfinite(s)) return {0, 0};
    // Converts texels to texture coordinates: a value of 1.75 on a 480 pixel wide texture gives
    // about 0.0036.
    return {s / float(t->width()), s / float(t->height())};
}

Color blur_vertical(const FragmentInput& in, const PassContext& pass) {
    return blur_taps(pass, in.uv, 0, texel_steps(pass).y);
}

// Works on the output of the vertical pass, so 7 + 7 samples do the work of a 7 by 7 kernel's 49.
Color blur_horizontal(const FragmentInput& in, const PassContext& pass) {
    return blur_taps(pass, in.uv, texel_steps(pass).x, 0);
}

}  // namespace

void register_blur_shader_programs() {
    static bool done = false;
    if (done) return;
    done = true;
    // The plain name serves pass 0 and the #1 suffix pass 1, matching the pass numbers in
    // blur_step; swapping them would swap the directions.
    register_shader_program("Hidden/GaussianBlur", blur_vertical);
    register_shader_program("Hidden/GaussianBlur#1", blur_horizontal);
}

void register_post_effect_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Has its own guard, so it may already have been called separately.
    register_blur_shader_programs();
    register_shader_variant_type();
    register_cutil_render_members();
    using reflect::Class;
    using P = PostEffectUtil;
    Class<P>::make<Behaviour>("PostEffectUtil")
        .exported(false)
        .field<&P::m_Volume>("m_Volume", true)
        .method<&P::SetChromaticAberration>("SetChromaticAberration")
        .method<&P::SetRainDropSpeed>("SetRainDropSpeed")
        .method<&P::SetRainDropSize>("SetRainDropSize")
        .method<&P::SetBlur>("SetBlur");
    using S = ScreenCaptureTool;
    Class<S>::make<Behaviour>("ScreenCaptureTool")
        .static_field<&S::_>("_")
        .field<&S::screenShot>("screenShot")
        .method<&S::Capture>("Capture")
        .method<&S::Blur>("Blur");
    using L = PreloadShader;
    Class<L>::make<Behaviour>("PreloadShader")
        .field<&L::shaders>("shaders", true)
        .field<&L::shaderVariants>("shaderVariants", true)
        .method<&L::Prewarm>("Prewarm");
}
