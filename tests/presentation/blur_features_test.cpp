// The blur, glass-blur and global-property features on real frames of the rasteriser. The blur
// is checked against a separable binomial Gaussian worked out here on the fixture's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/raster.h"
#include "engine/ui/image.h"
#include "presentation/render/BlurFeatures.h"

using namespace engine;

namespace {

// Writes a fixed picture into the camera image before anything else runs.
struct FillPass : ScriptableRenderPass {
    Ref<RenderTexture> picture;
    // Event 0 here against 10000 in GrabPass: the features under test have to draw between the
    // two, so they find the picture in the camera image and their result is what gets kept.
    FillPass() { render_pass_event = 0; }
    void execute(ScriptableRenderContext& ctx, const RenderingData&) override {
        CommandBuffer* cmd = CommandBufferPool::get();
        // A blit without a material, so with a picture of the screen's size the camera image gets
        // its pixels unchanged.
        cmd->blit(RenderTargetIdentifier::of(picture), RenderTargetIdentifier::camera_target());
        ctx.execute_command_buffer(*cmd);
        CommandBufferPool::release(cmd);
    }
};

struct FillFeature : ScriptableRendererFeature {
    ENGINE_CLASS(FillFeature)
public:
    FillPass pass;
    void add_render_passes(ScriptableRenderer& r, RenderingData&) override { r.enqueue_pass(&pass); }
};

// Keeps the camera image of the end of the camera's passes.
struct GrabPass : ScriptableRenderPass {
    // A copy of the last frame's pixels, replaced on the next frame and still readable after
    // render_frame() has returned. It is empty until a frame has run, and row 0 is the bottom row.
    std::vector<Color> seen;
    GrabPass() { render_pass_event = 10000; }
    void execute(ScriptableRenderContext& ctx, const RenderingData&) override { seen = ctx.camera_color().pixels(); }
};
struct GrabFeature : ScriptableRendererFeature {
    ENGINE_CLASS(GrabFeature)
public:
    GrabPass pass;
    void add_render_passes(ScriptableRenderer& r, RenderingData&) override { r.enqueue_pass(&pass); }
};

bool logged(const LogCapture& log, std::string_view part) {
    for (auto& l : log.lines())
        if (l.text.find(part) != std::string::npos) return true;
    return false;
}

class BlurFeaturesTest : public testing_support::AppTest {
protected:
    // The trace and the OpenGlassBlur switch are static and outlive a test, so both are reset
    // here. A switch left on would make the glass blur run in a test that expects it to be off.
    void SetUp() override {
        AppTest::SetUp();
        render_pipeline::clear_trace();
        GlassBlurUtil::OpenGlassBlur = false;
    }
    // The renderer asset and the pooled temporaries are global too. They are dropped while the app
    // still exists, hence before the base class takes it down.
    void TearDown() override {
        render_pipeline::set_renderer_asset({});
        RenderTexture::clear_temporary_pool();
        AppTest::TearDown();
    }
    // Sets up what the tests share: a screen, a camera that clears to black, and a picture of
    // exactly the screen's size, so that one picture texel lands on one screen pixel. It has to
    // run before install(), which hands the picture to the fill pass.
    void screen(int w, int h) {
        app().screen().set_size(w, h);
        auto go = GameObject::create("cam");
        go->transform()->set_position({0, 0, -10});
        auto* cam = go->add_component<Camera>();
        cam->orthographic = true;
        cam->clear_flags = CameraClearFlags::solid_color;
        cam->background_color = {0, 0, 0, 1};
        picture = make_object<RenderTexture>(w, h);
        picture->create();
    }
    // The features in order, between the fill and the grab.
    void install(std::vector<Ref<ScriptableRendererFeature>> features) {
        auto asset = make_object<RendererAsset>();
        fill = make_object<FillFeature>();
        fill->pass.picture = picture;
        grab = make_object<GrabFeature>();
        asset->features.push_back(fill);
        for (auto& f : features) asset->features.push_back(f);
        asset->features.push_back(grab);
        render_pipeline::set_renderer_asset(asset);
    }
    // A blur feature with its material set. down halves the size that many times, count is the
    // number of vertical and horizontal rounds, and the intensity of 1 used by the tests is the
    // one that the reference kernel below matches.
    Ref<BlurPassFeature> blur(int down, int count, float intensity) {
        auto f = make_object<BlurPassFeature>();
        f->set_name("Blur");
        f->settings.blurMaterial = make_object<Material>(Shader::find("Hidden/Pipeline/Blur"));
        f->settings.downSample = down;
        f->settings.blurCount = count;
        f->settings.indensity = intensity;
        return f;
    }
    Ref<RenderTexture> picture;
    Ref<FillFeature> fill;
    Ref<GrabFeature> grab;
};

// Pixels of a w x h grid from the bottom-left.
using Grid = std::vector<float>;

// One pass of the reference blur along the axis given by (dx, dy). The weights add up to 16/16, so
// a flat area keeps its value. Taps outside the grid read the nearest edge pixel: at x = 0 along
// x, the taps -2, -1 and 0 all read column 0, which then weighs 11/16.
Grid gaussian(const Grid& in, int w, int h, int dx, int dy) {
    const float k[5] = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};
    Grid out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int i = -2; i <= 2; ++i) {
                int sx = std::clamp(x + i * dx, 0, w - 1), sy = std::clamp(y + i * dy, 0, h - 1);
                sum += k[i + 2] * in[size_t(sy * w + sx)];
            }
            out[size_t(y * w + x)] = sum;
        }
    return out;
}

TEST_F(BlurFeaturesTest, BlurMatchesASeparableGaussianAtTheDownSampledSizeAndGivesEveryTemporaryBack) {
    screen(16, 8);
    // 2 x 2 blocks of one value each, so down-sampling by 1 keeps every value.
    Grid small(8 * 4);
    // Uneven values from 0 to 0.4 with one peak of 1 at (3, 1), so that a shifted, flipped or
    // skipped pass changes the result. For example (2, 1) gives (14 + 3) % 5 = 2, hence 0.2.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) small[size_t(y * 8 + x)] = (x == 3 && y == 1) ? 1.0f : float((x * 7 + y * 3) % 5) / 10;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Integer division repeats each small value over its block: screen pixels (6, 2) to
            // (7, 3) all take the value at (3, 1).
            float v = small[size_t((y / 2) * 8 + x / 2)];
            picture->pixels()[size_t(y * 16 + x)] = {v, v, v, 1};
        }
    install({blur(1, 2, 1)});
    // Taken before the first frame; the later counts are compared with it rather than with zero.
    int start = RenderTexture::live_temporary_count();

    Grid want = small;
    // One round is a vertical pass (the inner call) followed by a horizontal one, on the 8 x 4
    // grid. The second round starts from the result of the first.
    for (int i = 0; i < 2; ++i) want = gaussian(gaussian(want, 8, 4, 0, 1), 8, 4, 1, 0);
    // Several frames, because a temporary that is not given back shows as a count that grows from
    // frame to frame.
    for (int frame = 0; frame < 3; ++frame) {
        render_frame();
        // An ASSERT, since the loops below index into seen and must not run on an empty or short
        // image.
        ASSERT_EQ(grab->pass.seen.size(), 16u * 8u);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_NEAR(grab->pass.seen[size_t(y * 16 + x)].r, want[size_t((y / 2) * 8 + x / 2)], 1e-5f)
                    << x << "," << y;
        EXPECT_EQ(RenderTexture::live_temporary_count(), start) << "frame " << frame;
    }
    // At most three temporaries are alive at once, and the peak is still three after three frames,
    // so later frames do not pile new ones on top.
    EXPECT_EQ(RenderTexture::peak_temporary_count(), start + 3);
    auto& t = render_pipeline::trace();
    // The trace holds one line of text per command. 16 x 8 halved once is the 8x4 in the name.
    EXPECT_NE(std::find(t.begin(), t.end(), "get _TemporaryColorTexture3 8x4"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "begin Blur"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "release _TemporaryColorTexture3"), t.end());
}

TEST_F(BlurFeaturesTest, NoIterationsOrATextureDestinationStillEndInTheCameraImage) {
    screen(8, 4);
    // A vertical edge: columns 0 to 3 are black, 4 to 7 are full red. The rows are all alike, so a
    // vertical pass changes nothing and the horizontal one shows alone.
    for (int i = 0; i < 32; ++i) picture->pixels()[size_t(i)] = {float(i % 8 >= 4), 0, 0, 1};
    auto none = blur(0, 0, 1);
    install({none});
    int start = RenderTexture::live_temporary_count();
    render_frame();
    // Compared exactly: without down-sampling and without a round the image is just copied, so no
    // rounding is allowed for.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(grab->pass.seen[size_t(i)].r, float(i % 8 >= 4)) << i;

    auto tex = blur(0, 1, 1);
    tex->settings.destination = BlurPassFeature::Target::Texture;
    // Replaces the first asset, so the feature without rounds no longer takes part in the next
    // frame.
    install({tex});
    render_frame();
    // Pixels 3 and 4 of the bottom row lie on either side of the edge. With the binomial kernel,
    // pixel 3 would take 4/16 + 1/16 = 5/16 of the red and pixel 4 would keep 11/16.
    EXPECT_GT(grab->pass.seen[3].r, 0.0f) << "blurred across the edge, in the camera image";
    EXPECT_LT(grab->pass.seen[4].r, 1.0f);
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);
}

TEST_F(BlurFeaturesTest, DownSampleIsClampedAndSizesKeepAPixel) {
    screen(40, 30);
    // The size is halved down times, rounding down: 40 x 30 by 2 gives 10 x 7, from 7.5. A
    // negative count acts as 0 and keeps the full size. At 6 both sides would come to 0 and are
    // held at 1, and a count of 40 ends at 1 x 1 as well.
    struct Case {
        int down;
        const char* size;
    } cases[] = {{2, "10x7"}, {-3, "40x30"}, {40, "1x1"}, {6, "1x1"}};
    for (auto& c : cases) {
        // Cleared for each case; otherwise the 1x1 line left by one case would also satisfy the
        // next.
        render_pipeline::clear_trace();
        install({blur(c.down, 1, 1)});
        render_frame();
        auto& t = render_pipeline::trace();
        EXPECT_NE(std::find(t.begin(), t.end(), std::string("get _TemporaryColorTexture1 ") + c.size), t.end())
            << c.down;
    }
}

TEST_F(BlurFeaturesTest, WithoutAMaterialTheFeatureWarnsEachCameraAndDrawsNothing) {
    screen(4, 4);
    // Made directly and not through blur(), which would set a material.
    auto f = make_object<BlurPassFeature>();
    install({f});
    render_frame();
    render_frame();
    // -1 stands for no usable pass while there is no material to take one from.
    EXPECT_EQ(f->settings.blurMaterialPassIndex, -1);
    size_t warnings = 0;
    // Counts whole messages. Two frames with one camera have to give two of them, so the warning
    // is neither held back after the first nor repeated within a frame.
    for (auto& l : log.lines())
        warnings += l.text == "Missing Blur Material. BlurPassFeature blur pass will not execute. Check for missing "
                              "reference in the assigned renderer.";
    EXPECT_EQ(warnings, 2u);
    auto& t = render_pipeline::trace();
    EXPECT_EQ(std::find(t.begin(), t.end(), "begin Blur"), t.end());

    auto clamped = blur(0, 1, 1);
    clamped->settings.blurMaterialPassIndex = 7;
    // Called without a frame: creating the feature is enough to bring the index 7 into the range
    // of the material's passes.
    clamped->ensure_created();
    EXPECT_EQ(clamped->settings.blurMaterialPassIndex, 0) << "the blur shader has one pass";
}

// Records "offsets" as each glass-blur blit starts.
std::vector<Vector4> offsets_seen;
// Stands in for the glass-blur program. It runs for each fragment, so it records just where uv
// falls into the first texel of the source, which is one fragment per blit when source and target
// are the same size. It returns the plain sample, so the picture passes through unblurred.
Color record_offsets(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("offsets");
    const Texture* t = pass.texture();
    if (t && in.uv.x * float(t->width()) < 1 && in.uv.y * float(t->height()) < 1) offsets_seen.push_back(Shader::get_global_vector(id));
    return pass.sample(in.uv);
}

TEST_F(BlurFeaturesTest, GlassBlurRunsOnlyWhileSwitchedOnWithWideningOffsetsIntoTheSharedTexture) {
    screen(108, 192);
    for (auto& p : picture->pixels()) p = {0.25f, 0.5f, 1, 1};
    auto shader = Shader::find("Hidden/Pipeline/GlassBlur");
    // The built-in programs are registered first so that the lookup can save the real one, which
    // is put back after the frames.
    register_pipeline_shader_programs();
    ShaderProgram real = find_shader_program("Hidden/Pipeline/GlassBlur");
    register_shader_program("Hidden/Pipeline/GlassBlur", record_offsets);
    auto f = make_object<GlassBlurRenderPassFeature>();
    f->settings.blurMat = make_object<Material>(shader);
    f->settings.cmdName = "GlassBlur";
    // Half the screen's 108 x 192 on both sides.
    f->settings.blurRt = make_object<RenderTexture>(54, 96);
    install({f});
    int start = RenderTexture::live_temporary_count();

    render_frame();
    EXPECT_TRUE(offsets_seen.empty()) << "switched off: no blit";
    // The feature is installed and has its material, yet adds nothing to the trace while the
    // static switch is off.
    EXPECT_EQ(render_pipeline::trace().size(), 1u) << "only the fill's blit";

    auto util = GameObject::create("glass")->add_component<GlassBlurUtil>();
    auto camera_go = GameObject::create("blurCamera");
    // The field takes any component, and the switch acts on the object it belongs to. That object
    // starts inactive so that OpenBlur(true) has something visible to change.
    util->blurCamera = Ref<Component>(camera_go->transform());
    camera_go->set_active(false);
    EXPECT_EQ(GlassBlurUtil::Instance.get(), util);
    util->OpenBlur(true);
    EXPECT_TRUE(camera_go->active_self());
    render_frame();
    // Put back before the ASSERT, which leaves the test when it fails and would otherwise leave
    // the recording program registered for later tests in the same process.
    register_shader_program("Hidden/Pipeline/GlassBlur", real);
    ASSERT_EQ(offsets_seen.size(), 6u);
    // Three rounds of a horizontal and a vertical blit, with an offset that doubles each round: 2,
    // 4 and 8 over 108 across, and the same over 192 upwards. 4 / 108 is written here as 2 / 54.
    const float want[6][2] = {{2 / 108.f, 0}, {0, 2 / 192.f}, {2 / 54.f, 0}, {0, 2 / 96.f}, {2 / 27.f, 0}, {0, 2 / 48.f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(offsets_seen[size_t(i)].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(offsets_seen[size_t(i)].y, want[i][1]) << i;
    }
    // The picture is one flat colour, so its green of 0.5 must arrive whatever the sizes on the
    // way.
    EXPECT_NEAR(f->settings.blurRt->pixels()[0].g, 0.5f, 1e-5f) << "the blurred screen in the shared texture";
    // A static reference to the texture from the settings, which lets other code reach the blurred
    // screen without knowing the feature.
    EXPECT_EQ(GlassBlurRenderPass::m_blurRt.get(), f->settings.blurRt.get());
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);

    util->OpenBlur(false);
    EXPECT_FALSE(camera_go->active_self());
    EXPECT_FALSE(GlassBlurUtil::OpenGlassBlur);
}

TEST_F(BlurFeaturesTest, GlobalPropertiesPublishTheSunAndKeepTheLastValuesWithoutOne) {
    screen(4, 4);
    install({make_object<GlobalProperties>()});
    auto go = GameObject::create("sun");
    go->transform()->set_local_rotation(Quaternion::euler(90, 0, 0));  // forward turns to -y
    auto* sun = go->add_component<Light>();
    sun->color = {1, 0.5f, 0.25f, 1};
    render_frame();
    // The direction in which the light travels, in world space: the sun's forward axis (0, 0, 1)
    // turned by 90 degrees about x. w is 0, which marks a direction and not a point.
    Vector4 d = Shader::get_global_vector(Shader::property_to_id("_MainLightDirection_rf"));
    EXPECT_NEAR(d.x, 0, 1e-5f);
    EXPECT_NEAR(d.y, -1, 1e-5f);
    EXPECT_NEAR(d.z, 0, 1e-5f);
    EXPECT_EQ(d.w, 0);
    EXPECT_EQ(Shader::get_global_color(Shader::property_to_id("_MainLightColor_rf")).g, 0.5f);

    // With no active light the pass must leave the globals alone; writing black or zero here would
    // fail the check below.
    go->set_active(false);
    render_frame();
    EXPECT_EQ(Shader::get_global_color(Shader::property_to_id("_MainLightColor_rf")).g, 0.5f);
    (void)logged;
}

}  // namespace

namespace {

TEST_F(BlurFeaturesTest, EachGlassBlurObjKeepsItsOwnCopyOnTheBlurCanvasAndBindsTheBlurTexture) {
    screen(4, 4);
    auto rt = make_object<RenderTexture>(2, 2);
    // This pass is never enqueued. Constructing it is what makes rt the shared blur texture, so it
    // has to come before the first GlassBlurObj is enabled.
    GlassBlurRenderPass pass(550, nullptr, rt.get(), "");
    auto util = GameObject::create("glass")->add_component<GlassBlurUtil>();
    auto canvas_go = GameObject::create("blurCanvas");
    canvas_go->set_layer(5);
    util->blurCanvas = Ref<Component>(canvas_go->transform());
    util->blurCamera = Ref<Component>(GameObject::create("blurCamera")->transform());
    auto target = GameObject::create("target");
    target->transform()->set_local_position({3, 4, 0});
    target->transform()->set_local_scale({2, 2, 1});

    // The object stays inactive until its image, material and target are set, because the blur
    // happens on enabling and needs all three. Each object gets a material of its own.
    auto make_obj = [&](const char* name) {
        auto go = GameObject::create(name);
        go->set_active(false);
        auto* image = go->add_component<Image>();
        image->set_material(make_object<Material>(Shader::find("UI/Default")).get());
        auto* obj = go->add_component<GlassBlurObj>();
        obj->target = Ref<Transform>(target->transform());
        go->set_active(true);  // enabling blurs
        return obj;
    };
    GlassBlurObj* a = make_obj("a");
    EXPECT_TRUE(GlassBlurUtil::OpenGlassBlur) << "the first Blur switches the glass blur on";
    GlassBlurObj* b = make_obj("b");
    ASSERT_TRUE(a->clone && b->clone);
    // Both objects name the same target, and still each has to make its own copy of it.
    EXPECT_NE(a->clone.get(), b->clone.get());
    EXPECT_EQ(canvas_go->transform()->child_count(), 2);
    // The copy takes its layer from the canvas, but its local position and scale from the target.
    EXPECT_EQ(a->clone->game_object()->layer(), 5);
    EXPECT_EQ(a->clone->local_position().x, 3);
    EXPECT_EQ(a->clone->local_scale().x, 2);
    EXPECT_EQ(a->game_object()->get_component<Image>()->material()->get_texture("_BlurTexture"), rt.get());

    // Held apart from b, so the check below looks at the copy itself and not at b's field.
    Ref<Transform> b_clone = b->clone;
    a->game_object()->set_active(false);  // disabling recovers
    // A frame passes before the checks, so that a destroy put off to the end of the frame has
    // taken effect.
    step();
    EXPECT_FALSE(a->clone);
    EXPECT_TRUE(b_clone) << "the other copy stays";
    EXPECT_TRUE(GlassBlurUtil::OpenGlassBlur) << "recovering does not switch the blur off";
}

}  // namespace

#include "presentation/render/RainDropFeature.h"

namespace {

TEST_F(BlurFeaturesTest, RainRunsWithTheVolumeStacksValuesAndStopsWhenItsSizeIsNotPositive) {
    screen(8, 8);
    for (auto& p : picture->pixels()) p = {0.5f, 0.5f, 0.5f, 1};
    auto f = make_object<RainDropPassFeature>();
    f->material = make_object<Material>(Shader::find("Hidden/Pipeline/RainDrop"));
    install({f});
    auto* v = GameObject::create("rain")->add_component<Volume>();
    auto rain = make_object<RainDropVolume>();
    // A value counts in the volume stack when its override_state is set, so value and flag are set
    // together.
    rain->Size.value = 2;
    rain->Size.override_state = true;
    rain->Speed.value = 3;
    rain->Speed.override_state = true;
    v->profile.push_back(rain);
    int start = RenderTexture::live_temporary_count();

    // Size doubles as the switch: zero and negative values both turn the pass off, and no
    // temporary may stay behind either way.
    struct Case {
        float size;
        bool runs;
    } cases[] = {{2, true}, {0, false}, {-1, false}};
    for (auto& c : cases) {
        rain->Size.value = c.size;
        render_pipeline::clear_trace();
        render_frame();
        auto& t = render_pipeline::trace();
        // Either trace line counts as a sign that the pass ran. The trace was cleared just before
        // the frame, so a match cannot come from an earlier case.
        bool ran = std::find(t.begin(), t.end(), "blit camera -> #0 (" + f->material->name() + ")") != t.end() ||
                   std::find(t.begin(), t.end(), "global _MainTex") != t.end();
        EXPECT_EQ(ran, c.runs) << c.size;
        EXPECT_EQ(RenderTexture::live_temporary_count(), start) << c.size;
    }
    // The last case left the size at -1, which stops the pass. It needs a positive size and one
    // more frame to write its values into the material.
    rain->Size.value = 2;
    render_frame();
    EXPECT_EQ(f->material->get_float("_Size"), 2);
    EXPECT_EQ(f->material->get_float("_T"), 3);
    EXPECT_EQ(f->material->get_vector("_Density").x, 1) << "the default, which overrides";
}

}  // namespace
