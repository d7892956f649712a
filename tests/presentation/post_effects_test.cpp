// The post-effect switches on a volume's profile, the end-of-frame capture with its stepped blur
// (against a binomial Gaussian worked out here), the colour and texture helpers, and what the
// capture leaves behind across many runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/CUtil.h"
#include "engine/object/game_object.h"
#include "engine/render/particle_system.h"
#include "engine/render/post_processing.h"
#include "engine/render/renderer.h"
#include "engine/tween/tween.h"
#include "presentation/PresentationTypes.h"
#include "presentation/render/BlurFeatures.h"
#include "presentation/render/PostEffects.h"
#include "presentation/render/RainDropFeature.h"
#include "support/content_fixture.h"
#include "support/log_match.h"
#include "ui/CanvasAdjust.h"

using namespace engine;
using engine::bundle::AssetKind;

namespace {

using test_support::has_error;

class PostEffectsTest : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        register_presentation_types();
        manifest({{"shader.u3d", {}}});
        pack("shader.u3d", {{"gaussianblur", "shaders/GaussianBlur.shader", AssetKind::shader,
                             R"({"name": "Hidden/GaussianBlur", "passes": 2})"}});
        start_manager();
        log.clear();
    }
    void TearDown() override {
        ScreenCaptureTool::_.reset();
        CanvasAdjust::UiCanvasAdjust.reset();
        ContentTest::TearDown();
    }
    // A screen of W x H pixels showing one colour, a canvas adapter at w x h, and the tool.
    ScreenCaptureTool* screen(int W, int H, float w, float h) {
        app().screen().set_size(W, H);
        auto cam_go = GameObject::create("cam");
        auto* cam = cam_go->add_component<Camera>();
        cam->clear_flags = CameraClearFlags::solid_color;
        cam->background_color = {0.2f, 0.4f, 0.6f, 1};
        auto ui = GameObject::create("ui", true);
        auto* adapter = ui->add_component<CanvasAdjust>();
        CanvasAdjust::UiCanvasAdjust = Ref<CanvasAdjust>(adapter);
        adapter->w = w, adapter->h = h;
        tool_go = GameObject::create("tool");
        return tool_go->add_component<ScreenCaptureTool>();
    }
    struct Shot {
        Ref<Sprite> sprite;
        float scale = 0;
        int calls = 0;
    };
    CUtil::CaptureAction into(Shot& shot) {
        return [&shot](Sprite* s, float scale) {
            shot.sprite = Ref<Sprite>(s);
            shot.scale = scale;
            ++shot.calls;
        };
    }
    Ref<GameObject> tool_go;
};

TEST_F(PostEffectsTest, CaptureFitsTheScreenshotToTheCanvas) {
    struct Case {
        int W, H;
        float w, h, scale;
    } cases[] = {
        {1080, 1920, 750, 1334, 1334.0f / 1920},  // the screen is a little wider: height decides
        {750, 1334, 750, 1334, 1.0f},             // equal ratios: the width decides
        {500, 1000, 750, 1334, 750.0f / 500},     // narrower: width decides
        {1000, 1000, 750, 1334, 1334.0f / 1000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        screen(c.W, c.H, c.w, c.h);
        Shot shot;
        CUtil::CaptureCamera(into(shot), false, false);
        EXPECT_EQ(shot.calls, 0);  // at the end of the frame
        step();
        ASSERT_EQ(shot.calls, 1);
        EXPECT_FLOAT_EQ(shot.scale, c.scale);
        EXPECT_EQ(shot.sprite->rect(), (Rect{0, 0, float(c.W), float(c.H)}));
        EXPECT_EQ(shot.sprite->pivot().x, c.W / 2.0f);
        EXPECT_EQ(ScreenCaptureTool::_->screenShot.get(), shot.sprite->texture());
        EXPECT_NEAR(shot.sprite->texture()->get_pixel(c.W / 2, c.H / 2).b, 0.6f, 0.01f);
        destroy_immediate(tool_go.get());
    }
}

TEST_F(PostEffectsTest, BlurredCaptureIsAQuarterAndGrowsBlurrierOneStepAFrame) {
    screen(64, 32, 64, 32);
    // Half the screen white, so the blur has an edge to soften.
    auto quad = GameObject::create("white");
    auto* sr = quad->add_component<SpriteRenderer>();
    auto tex = make_object<Texture2D>(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) tex->set_pixel(x, y, Color::white());
    sr->sprite = Sprite::create(tex, {0, 0, 4, 4}, {1, 0.5f}, 1);
    quad->transform()->set_local_scale({100, 100, 1});
    auto* cam = world().find("cam")->get_component<Camera>();
    cam->orthographic = true;
    cam->transform()->set_position({0, 0, -10});

    Shot shot;
    CUtil::CaptureCamera(into(shot), true, true);
    step();
    ASSERT_EQ(shot.calls, 1);
    EXPECT_FLOAT_EQ(shot.scale, 4.0f);
    EXPECT_EQ(shot.sprite->rect(), (Rect{0, 0, 16, 8}));
    Texture2D* t = shot.sprite->texture();
    // The edge between x 7 and 8: each step spreads the white further into the dark side.
    std::vector<float> edge;
    auto near_edge = [&] { return t->get_pixel(9, 4).r; };
    edge.push_back(near_edge());
    for (int i = 0; i < 3; ++i) {
        step();
        edge.push_back(near_edge());
    }
    EXPECT_EQ(shot.calls, 1);
    for (size_t i = 1; i < edge.size(); ++i) EXPECT_GT(edge[i], edge[i - 1]) << "step " << i;
    EXPECT_EQ(RenderTexture::live_temporary_count(), 1);  // the routine waits out its last frame
    step();
    EXPECT_EQ(RenderTexture::live_temporary_count(), 0);
}

// Pixels of a w x h grid from the bottom-left; a seven-tap binomial kernel along one axis.
std::vector<float> binomial(const std::vector<float>& in, int w, int h, int dx, int dy) {
    const float k[7] = {1, 6, 15, 20, 15, 6, 1};
    std::vector<float> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int i = -3; i <= 3; ++i) {
                int sx = std::clamp(x + i * dx, 0, w - 1), sy = std::clamp(y + i * dy, 0, h - 1);
                sum += k[i + 3] / 64 * in[size_t(sy * w + sx)];
            }
            out[size_t(y * w + x)] = sum;
        }
    return out;
}

TEST_F(PostEffectsTest, BlurSpriteMatchesASeparableGaussian) {
    const int n = 12;
    auto tex = make_object<Texture2D>(n, n);
    std::vector<float> grid(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float v = (x == 5 && y == 6) ? 1.0f : (x >= 9 ? 0.5f : 0.0f);
            grid[size_t(y * n + x)] = v;
            tex->set_pixel(x, y, {v, v, v, 1});
        }
    tex->filter_mode = FilterMode::point;
    auto src = Sprite::create(tex, {0, 0, n, n}, {0.5f, 0.5f});
    auto shader = AssetBundleManager::Instance->LoadShader(ScreenCaptureTool::BlurShaderPath);
    ASSERT_TRUE(shader);
    auto mat = make_object<Material>(shader.get());
    // No down-sampling, spread 1: "_DownSampleValue" 1 then 2 texels; pass 0 vertical, 1 horizontal.
    auto out = CUtil::BlurSprite(src.get(), mat.get(), 0, 2, 1);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->rect(), (Rect{0, 0, n, n}));
    auto ref = binomial(binomial(grid, n, n, 0, 1), n, n, 1, 0);
    ref = binomial(binomial(ref, n, n, 0, 2), n, n, 2, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            Color c = out->texture()->get_pixel(x, y);
            ASSERT_NEAR(c.r, ref[size_t(y * n + x)], 1.5f / 255) << x << "," << y;
            ASSERT_EQ(c.a, 1.0f);
        }
    EXPECT_FLOAT_EQ(mat->get_float("_DownSampleValue"), 2.0f);
    EXPECT_EQ(RenderTexture::live_temporary_count(), 0);

    // Quarter size by default; a shift past the size keeps a pixel, a bad shift is held to 31.
    EXPECT_EQ(CUtil::BlurSprite(src.get(), mat.get(), 2, 3, 3)->rect(), (Rect{0, 0, 3, 3}));
    EXPECT_EQ(CUtil::BlurSprite(src.get(), mat.get(), 40, 1, 3)->rect(), (Rect{0, 0, 1, 1}));
    EXPECT_EQ(CUtil::BlurSprite(src.get(), mat.get(), -3, 1, 3)->rect(), (Rect{0, 0, n, n}));
    EXPECT_FALSE(CUtil::BlurSprite(src.get(), nullptr, 2, 3, 3));
    EXPECT_TRUE(has_error(log, "CUtil.BlurSprite"));
}

TEST_F(PostEffectsTest, HundredCapturesLeaveNoTextureMaterialOrTemporaryBehind) {
    screen(40, 80, 40, 80);
    Shot warm;
    CUtil::CaptureCamera(into(warm), true, true);
    step(5);
    warm = {};
    const size_t textures = Texture::live_count(), materials = Material::live_count();
    for (int i = 0; i < 100; ++i) {
        Shot shot;
        CUtil::CaptureCamera(into(shot), i % 2 == 0, i % 3 == 0);
        step(5);
        ASSERT_EQ(shot.calls, 1);
    }
    EXPECT_EQ(Texture::live_count(), textures);
    EXPECT_EQ(Material::live_count(), materials);
    EXPECT_EQ(RenderTexture::live_temporary_count(), 0);
}

TEST_F(PostEffectsTest, CaptureWithoutALiveToolOrBlurShader) {
    Shot shot;
    CUtil::CaptureCamera(into(shot), false, false);
    EXPECT_TRUE(log.contains(LogLevel::error, "CUtil.CaptureCamera, NOT find ScreenCaptureTool instance"));

    // The tool dies between the request and the end of the blur: nothing runs, nothing stays.
    screen(40, 80, 40, 80);
    // The frame's own target and the pool's reusable temporaries exist from the first blur on.
    CUtil::CaptureCamera(into(shot), true, false);
    step(3);
    shot = {};
    const size_t textures = Texture::live_count(), materials = Material::live_count();
    CUtil::CaptureCamera(into(shot), true, true);
    step();
    EXPECT_EQ(shot.calls, 1);
    shot = {};
    destroy_immediate(tool_go.get());
    step(3);
    EXPECT_EQ(RenderTexture::live_temporary_count(), 0);
    EXPECT_EQ(Material::live_count(), materials);
    EXPECT_EQ(Texture::live_count(), textures - 1);  // the tool's last screenshot went with it

    log.clear();
    CUtil::CaptureCamera(into(shot), false, false);  // _ is kept but dead
    EXPECT_TRUE(has_error(log, "NOT find ScreenCaptureTool instance"));

    // Without the blur shader the blurred capture never calls back.
    screen(40, 80, 40, 80);
    auto manager = std::exchange(AssetBundleManager::Instance, {});
    CUtil::CaptureCamera(into(shot), true, false);
    step(3);
    AssetBundleManager::Instance = manager;
    EXPECT_EQ(shot.calls, 0);
    EXPECT_EQ(RenderTexture::live_temporary_count(), 0);
}

TEST_F(PostEffectsTest, PrewarmPreparesEachCollectionAndSkipsUnknownShaders) {
    auto go = GameObject::create("preload");
    auto* preload = go->add_component<PreloadShader>();
    auto known = make_object<ShaderVariantCollection>(), mixed = make_object<ShaderVariantCollection>();
    known->add({"Hidden/Pipeline/Copy", {}});
    mixed->add({"No/Such/Shader", {}});
    mixed->add({"Hidden/Pipeline/Blur", {"FAST"}});
    preload->shaderVariants = {known, {}, mixed};  // an empty entry is passed over
    preload->Prewarm();
    EXPECT_TRUE(known->is_warmed_up());
    EXPECT_TRUE(mixed->is_warmed_up());
    EXPECT_TRUE(has_error(log, "unknown shader No/Such/Shader"));
    EXPECT_EQ(mixed->warm_up(), 1);
}

class PostEffectSwitches : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_presentation_types();
        go = GameObject::create("post");
        volume = go->add_component<Volume>();
        util = go->add_component<PostEffectUtil>();
        util->m_Volume = Ref<Volume>(volume);
    }
    Ref<GameObject> go;
    Volume* volume = nullptr;
    PostEffectUtil* util = nullptr;
};

TEST_F(PostEffectSwitches, ValuesGoOnTheProfileAsOverrides) {
    util->SetRainDropSize(0.5f);
    util->SetBlur(0, 0.75f);
    util->SetChromaticAberration(0.8f, 0);
    util->SetRainDropSpeed(9, 3, 0, 7, 7);  // at once: only the speed changes
    auto* rain = volume->find<RainDropVolume>();
    ASSERT_TRUE(rain);
    EXPECT_EQ(rain->Size.value, 0.5f);
    EXPECT_TRUE(rain->Size.override_state);
    EXPECT_EQ(rain->Speed.value, 3);
    EXPECT_FALSE(rain->Distortion.override_state);
    EXPECT_EQ(rain->Density.value.x, 1);
    auto* blur = volume->find<GlassBlurVolume>();
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->open.value, 0);
    EXPECT_EQ(blur->blurTexture.value, 0.75f);
    EXPECT_TRUE(blur->open.override_state && blur->blurTexture.override_state);
    EXPECT_EQ(volume->profile.size(), 3u);  // one of each kind, reused

    // The stack sees them where the camera stands (for the kinds somebody reads).
    VolumeManager::stack().get<GlassBlurVolume>();
    VolumeManager::stack().get<ChromaticAberration>();
    VolumeManager::update({0, 0, 0});
    EXPECT_EQ(VolumeManager::stack().get<ChromaticAberration>().intensity.value, 0.8f);
    EXPECT_FALSE(VolumeManager::stack().get<GlassBlurVolume>().is_active());

    // A weight that is not a number: the volume is skipped with an error, the stack keeps defaults.
    volume->weight = std::nanf("");
    VolumeManager::update({0, 0, 0});
    EXPECT_EQ(VolumeManager::stack().get<ChromaticAberration>().intensity.value, 0);
    EXPECT_TRUE(has_error(log, "not a number"));

    // No volume: nothing at all.
    util->m_Volume = {};
    util->SetRainDropSize(2);
    EXPECT_EQ(rain->Size.value, 0.5f);
}

TEST_F(PostEffectSwitches, TweensRunOverFixedFrames) {
    util->SetChromaticAberration(0.2f, 0);
    util->SetChromaticAberration(1.0f, 1);
    util->SetRainDropSpeed(10, 0, 0.5f, 3, 4);
    auto* ca = volume->find<ChromaticAberration>();
    auto* rain = volume->find<RainDropVolume>();
    EXPECT_EQ(rain->Speed.value, 10);
    EXPECT_EQ(rain->Density.value.x, 3);
    EXPECT_EQ(rain->Density.value.y, 4);
    EXPECT_EQ(rain->Density.value.z, 1);
    EXPECT_EQ(rain->Density.value.w, 0);
    step(10, 0.05f);  // half a second
    EXPECT_GT(ca->intensity.value, 0.2f);
    EXPECT_LT(ca->intensity.value, 1.0f);
    EXPECT_NEAR(rain->Speed.value, 0, 1e-5);
    step(11, 0.05f);
    EXPECT_NEAR(ca->intensity.value, 1.0f, 1e-5);
}

TEST_F(PostEffectSwitches, ChromaticAberrationFringesTheEdgesOnly) {
    RenderTexture rt(33, 33);
    rt.create();
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) rt.pixels()[size_t(y * 33 + x)] = x < 28 ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
    auto before = rt.pixels();
    render_pipeline::post_process(rt);  // nothing while no volume sets it
    EXPECT_EQ(rt.pixels(), before);
    util->SetChromaticAberration(1, 0);
    VolumeManager::update({0, 0, 0});
    render_pipeline::post_process(rt);
    Color centre = rt.pixels()[16 * 33 + 16], edge = rt.pixels()[16 * 33 + 28];
    EXPECT_EQ(centre.r, 1);
    EXPECT_EQ(centre.b, 1);
    EXPECT_EQ(edge.r, 0);    // red stays where it was
    EXPECT_GT(edge.b, 0.1f);  // blue comes from further in
}

TEST_F(PostEffectSwitches, ColourAndTextureHelpers) {
    auto root = GameObject::create("fx");
    auto child = GameObject::create("child");
    child->transform()->set_parent(root->transform(), false);
    child->set_active(false);
    auto* sr = child->add_component<SpriteRenderer>();
    auto* ps = child->add_component<ParticleSystem>();
    Color red{1, 0, 0, 0.5f};
    CUtil::SetEffectColor(root.get(), red);
    EXPECT_EQ(sr->color, red);
    EXPECT_EQ(ps->main().start_color, red);

    CUtil::SetParticleSystemColor(ps, {1, 0, 0, 0}, {0, 0, 1, 0});
    EXPECT_TRUE(ps->color_over_lifetime.enabled);
    Color mid = ps->color_over_lifetime.color.evaluate(0.5f);
    EXPECT_NEAR(mid.r, 0.5f, 1e-5);
    EXPECT_NEAR(mid.b, 0.5f, 1e-5);
    EXPECT_NEAR(mid.a, 0.5f, 1e-5);  // from the alpha keys, not the colours'

    auto wide = make_object<Texture2D>(8, 2);
    for (int x = 0; x < 8; ++x) wide->set_pixel(x, 1, {x / 8.0f, 0, 0, 0});
    auto copy = CUtil::CreateTexture2D(4, 4, wide.get());
    EXPECT_EQ(copy->width(), 4);
    EXPECT_EQ(copy->filter_mode, FilterMode::point);
    EXPECT_NEAR(copy->get_pixel(3, 1).r, 3 / 8.0f, 1 / 255.0f);
    EXPECT_EQ(copy->get_pixel(3, 1).a, 1);      // no alpha channel
    EXPECT_EQ(copy->get_pixel(3, 3), (Color{0, 0, 0, 1}));  // beyond the 4 x 2 block
    auto sprite = CUtil::CreateSprite(6, 3);
    EXPECT_EQ(sprite->rect(), (Rect{0, 0, 6, 3}));
    EXPECT_EQ(sprite->pivot().x, 3);

}

TEST_F(PostEffectSwitches, SaveTextureWritesOnlyInsideTheWritableFolder) {
    namespace fs = std::filesystem;
    auto tex = CUtil::CreateTexture2D(3, 2, nullptr);
    tex->set_pixel(2, 1, {0, 1, 0, 1});
    CUtil::SaveTexture(tex.get(), "shot.png", false);
    CUtil::SaveTexture(tex.get(), (data.path() / "shot.png").string(), false);  // replaced
    auto back = Texture2D::from_png(testing_support::read_file(data.path() / "shot.png"), "test");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_pixel(2, 1), (Color{0, 1, 0, 1}));
    for (std::string bad : {"../shot.png", "a/../../shot.png", "/tmp/orl-shot.png", "", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CUtil::SaveTexture(tex.get(), bad, false), std::invalid_argument);
    }
    EXPECT_FALSE(fs::exists(data.path().parent_path() / "shot.png"));
    EXPECT_THROW(CUtil::SaveTexture(tex.get(), "no/such/folder/shot.png", false), std::runtime_error);
}

}  // namespace
