// The screen-grab and light-scattering features on real frames of the rasteriser, and renderer
// assets read from documents. The god rays are checked against a radial blur of the occluder
// map worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app_fixture.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/raster.h"
#include "engine/render/renderer.h"
#include "engine/render/sprite.h"
#include "engine/scene/document.h"
#include "engine/scene/instantiate.h"
#include "presentation/render/BlurFeatures.h"
#include "presentation/render/GrabScreenFeature.h"
#include "presentation/render/RenderFeatureTypes.h"

using namespace engine;

namespace {

// A pass at a chosen event: runs a function on the context.
struct ProbePass : ScriptableRenderPass {
    // Must be set before the pass executes, as calling an empty std::function throws;
    // ProbeFeature::add always sets it.
    std::function<void(ScriptableRenderContext&)> run;
    void execute(ScriptableRenderContext& ctx, const RenderingData&) override { run(ctx); }
};
// Lets a test look at or change the frame between the passes of the features under test. The
// feature owns its passes and the renderer gets plain pointers, so the passes have to live as long
// as the renderer may run them.
struct ProbeFeature : ScriptableRendererFeature {
    ENGINE_CLASS(ProbeFeature)
public:
    // Held by pointer so that a pass keeps its address when a later add() makes the vector grow.
    std::vector<std::unique_ptr<ProbePass>> passes;
    void add(int event, std::function<void(ScriptableRenderContext&)> run) {
        passes.push_back(std::make_unique<ProbePass>());
        passes.back()->render_pass_event = event;
        passes.back()->run = std::move(run);
    }
    // Enqueues whatever is in the list at the time of the call, so a probe added after install()
    // still takes part in the next frame.
    void add_render_passes(ScriptableRenderer& r, RenderingData&) override {
        for (auto& p : passes) r.enqueue_pass(p.get());
    }
};

bool logged(const LogCapture& log, std::string_view part) {
    for (auto& l : log.lines())
        if (l.text.find(part) != std::string::npos) return true;
    return false;
}

// Names of the passes in the order they began: "begin Grab Pass" gives "Grab Pass", 6 being the
// length of the prefix.
std::vector<std::string> begins(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (auto& l : trace)
        if (l.starts_with("begin ")) out.push_back(l.substr(6));
    return out;
}

// The sampled pixels of a global texture.
std::vector<Color> global_pixels(const char* name) {
    // The cast gives null both for an unset texture and for one that is not a render texture, and
    // the result is then empty; tests check the size before they index. The pixels are returned as
    // a copy, which outlives a temporary texture released at the end of the frame.
    auto* rt = dynamic_cast<RenderTexture*>(Shader::get_global_texture(Shader::property_to_id(name)));
    return rt ? rt->pixels() : std::vector<Color>{};
}

// Inverts the grabbed screen where it draws: what a material sampling the grab sees.
Color invert_grab(const FragmentInput& in, const PassContext&) {
    static const int id = Shader::property_to_id("_GrabPassTransparent");
    const Texture* t = Shader::get_global_texture(id);
    // Opaque black when there is no grab, so a missing texture shows up as wrong pixels.
    if (!t) return {0, 0, 0, 1};
    Color c = sample_texture(*t, in.uv);
    return {1 - c.r, 1 - c.g, 1 - c.b, 1};
}

// Each test builds a small screen with a camera, installs the features between two probes and
// renders. The probes put a known picture into the camera image before the features work on it and
// copy the result to seen after them, so the expected pixels follow from picture alone.
class GrabLightFeaturesTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        render_pipeline::clear_trace();
    }
    // The renderer asset and the pool of temporaries are static state that would carry over into
    // the next test, so both are emptied while the app is still up.
    void TearDown() override {
        render_pipeline::set_renderer_asset({});
        RenderTexture::clear_temporary_pool();
        AppTest::TearDown();
    }
    // A w x h screen seen by an orthographic camera 4 units high.
    Camera* screen(int w, int h, CameraClearFlags clear, Color background) {
        app().screen().set_size(w, h);
        auto go = GameObject::create("cam");
        go->transform()->set_position({0, 0, -10});
        auto* cam = go->add_component<Camera>();
        cam->orthographic = true;
        // Half the height: the view runs from -2 to 2, and on a square screen the width does too.
        // One pixel is 1 unit on the 4 x 4 screen and half a unit on the 8 x 8 one.
        cam->orthographic_size = 2;
        cam->clear_flags = clear;
        cam->background_color = background;
        picture = make_object<RenderTexture>(w, h);
        picture->create();
        // Red rises and green falls with the index, so no two pixels are alike and a shifted or
        // flipped copy is noticed. On a 4 x 4 screen pixel 4 is (0.25, 0.75, 0.5).
        for (size_t i = 0; i < picture->pixels().size(); ++i) {
            float v = float(i) / float(picture->pixels().size());
            picture->pixels()[i] = {v, 1 - v, 0.5f, 1};
        }
        return cam;
    }
    // A sprite of one colour w x h units with its centre at (x, 0).
    SpriteRenderer* sprite(float x, float w, float h, Color c, int layer = 0) {
        auto tex = make_object<Texture2D>(1, 1);
        tex->set_pixels({Color::white()});
        auto go = GameObject::create("sprite");
        go->set_layer(layer);
        go->transform()->set_position({x, 0, 0});
        go->transform()->set_local_scale({w, h, 1});
        auto* sr = go->add_component<SpriteRenderer>();
        // One pixel at 1 pixel per unit makes the sprite 1 unit wide, so the scale set above is
        // its size in units; the middle pivot keeps it centred on x.
        sr->sprite = Sprite::create(tex, {0, 0, 1, 1}, {0.5f, 0.5f}, 1);
        sr->color = c;
        return sr;
    }
    // The features in order, with probes: the picture written at 400, the camera kept at the end.
    void install(std::vector<Ref<ScriptableRendererFeature>> features) {
        auto asset = make_object<RendererAsset>();
        probes = make_object<ProbeFeature>();
        // Covers what the camera has drawn by then. A sprite can therefore be seen in the result
        // only if a later pass draws it again.
        probes->add(400, [this](ScriptableRenderContext& ctx) {
            CommandBuffer* cmd = CommandBufferPool::get();
            cmd->blit(RenderTargetIdentifier::of(picture), RenderTargetIdentifier::camera_target());
            ctx.execute_command_buffer(*cmd);
            CommandBufferPool::release(cmd);
        });
        // Later than the events of the features used here, so seen holds the finished image. It is
        // replaced at each frame.
        probes->add(10000, [this](ScriptableRenderContext& ctx) { seen = ctx.camera_color().pixels(); });
        asset->features.push_back(probes);
        for (auto& f : features) asset->features.push_back(f);
        render_pipeline::set_renderer_asset(asset);
    }
    Ref<GrabScreenFeature> grab(int event, int layers, Material* blit) {
        auto f = make_object<GrabScreenFeature>();
        f->settings.RenderPassEvent = event;
        // A mask with one bit per layer: 1 << 9 picks the objects on layer 9.
        f->settings.LayerMask = layers;
        f->settings.BlitMaterial = Ref<Material>(blit);
        return f;
    }
    Ref<RenderTexture> picture;
    Ref<ProbeFeature> probes;
    std::vector<Color> seen;
};

// The event decides how many passes are made, the offset only shifts them. 550 gives four passes,
// one of them early at 200, while 540 + 20 gives just two, at 560 and 561: the choice goes by the
// event before the offset is added.
TEST_F(GrabLightFeaturesTest, GrabScreenMakesItsPassesAtTheirEvents) {
    struct Case {
        int event, offset;
        std::vector<int> events;
    } cases[] = {{500, 0, {500, 501}}, {550, 0, {200, 550, 551, 552}}, {300, 2, {302, 303}}, {540, 20, {560, 561}}};
    for (auto& c : cases) {
        auto f = grab(c.event, 0, nullptr);
        f->settings.Offset = c.offset;
        // Called by hand, since the feature is not in an installed renderer asset here.
        f->ensure_created();
        ScriptableRenderer r;
        RenderingData d;
        f->add_render_passes(r, d);
        std::vector<int> events;
        for (auto* p : r.passes()) events.push_back(p->render_pass_event);
        EXPECT_EQ(events, c.events) << c.event << "+" << c.offset;
    }
}

// The sprite fills the view, so each pixel must be the inverse of the grabbed one: pixel 4 is
// grabbed with red 0.25 and ends with red 0.75. That can only come out if the grab runs after the
// picture is written and before the sprite is drawn again.
TEST_F(GrabLightFeaturesTest, BeforePostProcessingTheGrabFeedsMaterialsOfTheLayersDrawnAgain) {
    screen(4, 4, CameraClearFlags::solid_color, {0, 0, 1, 1});
    auto shader = Shader::create("Test/InvertGrab", {});
    // The program is tied to the shader by its name, so the two strings have to match.
    register_shader_program("Test/InvertGrab", invert_grab);
    SpriteRenderer* s = sprite(0, 4, 4, Color::white(), 8);
    s->set_shared_materials({make_object<Material>(shader.get())});
    std::vector<Color> grabbed;
    auto f = grab(500, 1 << 8, nullptr);
    install({f});
    // The passes are at 500 and 501, so at 502 the grab is done and still set as the global
    // texture; after the frame it is gone.
    probes->add(502, [&](ScriptableRenderContext&) { grabbed = global_pixels("_GrabPassTransparent"); });
    // Counted before the frame and compared after it: each temporary texture taken during the
    // frame must have been given back.
    int start = RenderTexture::live_temporary_count();

    render_frame();
    ASSERT_EQ(grabbed.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(grabbed[i].r, picture->pixels()[i].r) << i;
        EXPECT_FLOAT_EQ(seen[i].r, 1 - picture->pixels()[i].r) << "drawn again over the camera image " << i;
        EXPECT_FLOAT_EQ(seen[i].g, 1 - picture->pixels()[i].g) << i;
    }
    EXPECT_EQ(begins(render_pipeline::trace()), (std::vector<std::string>{"Grab Pass", "Re-Render Pass"}));
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);
    EXPECT_EQ(Shader::get_global_texture(Shader::property_to_id("_GrabPassTransparent")), nullptr)
        << "released at the end of the frame";
}

// The green sprite spans -2 to 0, which is columns 0 and 1. The red one was covered by the picture
// at 400 and is not in the mask, so columns 2 and 3 must show the picture and no red sprite.
TEST_F(GrabLightFeaturesTest, FromPostProcessingTheChosenLayersAreDrawnApartAndBlendedBack) {
    screen(4, 4, CameraClearFlags::solid_color, {0, 0, 1, 1});
    sprite(-1, 2, 4, {0, 1, 0, 1}, 9);  // left half, drawn again
    sprite(1, 2, 4, {1, 0, 0, 1}, 0);   // right half, not on the layers
    std::vector<Color> grabbed;
    auto blit = make_object<Material>(Shader::find("Hidden/RenderingFeature/GrabScreen"));
    auto f = grab(550, 1 << 9, blit.get());
    install({f});
    // After the last of the four passes, which is at 552.
    probes->add(553, [&](ScriptableRenderContext&) { grabbed = global_pixels("_GrabPassTransparent"); });
    int start = RenderTexture::live_temporary_count();

    render_frame();
    ASSERT_EQ(seen.size(), 16u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            size_t i = size_t(y * 4 + x);
            Color want = x < 2 ? Color{0, 1, 0, 1} : picture->pixels()[i];
            EXPECT_FLOAT_EQ(seen[i].r, want.r) << x << "," << y;
            EXPECT_FLOAT_EQ(seen[i].g, want.g) << x << "," << y;
            EXPECT_FLOAT_EQ(grabbed[i].r, picture->pixels()[i].r) << "grabbed through pass 2 " << x << "," << y;
        }
    auto& t = render_pipeline::trace();
    EXPECT_EQ(begins(t), (std::vector<std::string>{"Copy-Depth Pass", "Grab Pass", "Re-Render Pass", "Re-Blit Pass"}));
    EXPECT_NE(std::find(t.begin(), t.end(), "get _DepthCopy 4x4"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "clear _GSF_RenderPass"), t.end());
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);

    // Without its material the feature's blits are error lines and the camera image stays.
    render_pipeline::clear_trace();
    // A new asset with new probes, so the probe at 553 is gone and grabbed keeps its earlier
    // pixels; only seen is refreshed.
    install({grab(550, 1 << 9, nullptr)});
    render_frame();
    for (size_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(seen[i].r, picture->pixels()[i].r) << i;
    EXPECT_TRUE(logged(log, "CommandBuffer.Blit: nothing to draw into _GrabPassTransparent"));
    EXPECT_TRUE(logged(log, "CommandBuffer.Blit: nothing to draw into camera"));
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);
}

// 1085 x 0.5 is 542.5 and goes down to 542, 1087 x 0.5 is 543.5 and goes up to 544: a half goes to
// the even neighbour. The least side is 1, so 0.3, a negative product and NaN all still give a
// usable texture size.
TEST_F(GrabLightFeaturesTest, OccluderMapSidesRoundHalvesToEven) {
    struct Case {
        int side;
        float scale;
        int want;
    } cases[] = {{1080, 0.5f, 540}, {1920, 0.5f, 960}, {1085, 0.5f, 542}, {1087, 0.5f, 544},
                 {9, 0.5f, 4},      {3, 0.1f, 1},      {8, std::nanf(""), 1}, {8, -2, 1}};
    for (auto& c : cases) EXPECT_EQ(light_scattering_side(c.side, c.scale), c.want) << c.side << " x " << c.scale;
}

// Bilinear, clamped, of a w x h map whose columns at and right of edge are 1 and the rest 0.
float map_sample(int w, int edge, float u) {
    // Texel centres lie at half steps, hence the 0.5. With w = 4, edge = 2 and u = 0.5, fx is 1.5,
    // half way between column 1 (0) and column 2 (1), and the result is 0.5. Rows are not needed,
    // as the map is the same in each of them.
    float fx = u * float(w) - 0.5f;
    float x0 = std::floor(fx), t = fx - x0;
    auto at = [&](int x) { return std::clamp(x, 0, w - 1) >= edge ? 1.0f : 0.0f; };
    return at(int(x0)) * (1 - t) + at(int(x0) + 1) * t;
}

// Works out the rays for each pixel from the ideal occluder map and compares them with what the
// feature added to the picture. Only the intensity is set; the 4 x 4 map and the blur width of
// 0.85 come from the feature's defaults.
TEST_F(GrabLightFeaturesTest, LightScatteringAddsTheSunsRaysBlurredFromTheOccluderMap) {
    screen(8, 8, CameraClearFlags::skybox, {1, 1, 1, 1});
    // An opaque occluder over the left half; sprites draw as transparent ones and are no occluders.
    sprite(-1, 2, 4, {1, 0, 0, 1})->set_shared_materials({make_object<Material>(Shader::find("Unlit/Color"))});
    sprite(1, 2, 4, {0, 1, 0, 1});
    auto sun_go = GameObject::create("sun");
    auto* sun = sun_go->add_component<Light>();
    auto f = make_object<VolumetricLightScattering>();
    f->settings.intensity = 0.5f;
    install({f});
    int start = RenderTexture::live_temporary_count();

    render_frame();
    ASSERT_EQ(seen.size(), 64u);
    // The map is 4 x 4: sky (white) right of column 2, the occluder black left of it; the sun
    // straight ahead puts the centre in the middle.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float u = (float(x) + 0.5f) / 8, cx = 0.5f;
            float rays = 0;
            // Sixteen samples from the pixel towards the centre. The first is at the pixel itself
            // and the last at 1 - 0.85 x 15 / 16, about 0.2 of the distance. For column 7, u goes
            // from 0.9375, which reads 1, down to about 0.589, which reads about 0.86.
            for (int i = 0; i < 16; ++i) rays += map_sample(4, 2, cx + (u - cx) * (1 - 0.85f * float(i) / 16));
            // The mean of the samples times the intensity of 0.5, so the rays add at most 0.5.
            rays *= 0.5f / 16;
            Color base = picture->pixels()[size_t(y * 8 + x)];
            Color got = seen[size_t(y * 8 + x)];
            // The sum is not clamped: near the right end of the last row the picture's red is
            // almost 1 and the rays still come on top.
            ASSERT_NEAR(got.r, base.r + rays, 1e-5f) << x << "," << y;
            ASSERT_NEAR(got.b, base.b + rays, 1e-5f) << x << "," << y;
            EXPECT_EQ(got.a, 1);
        }
    auto& t = render_pipeline::trace();
    EXPECT_NE(std::find(t.begin(), t.end(), "get _OccludersMap 4x4"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "draw renderers -> _OccludersMap (Hidden/RenderingFeature/UnlitColor)"),
              t.end());
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);

    // Without a sun the frame is skipped; the map is still given back.
    sun->set_enabled(false);
    render_pipeline::clear_trace();
    render_frame();
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(seen[i].r, picture->pixels()[i].r) << i;
    EXPECT_TRUE(begins(render_pipeline::trace()).empty());
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);
}

// Renderer documents.

const char* renderer_doc = R"({"features": [
    {"type": "BlurPassFeature", "name": "Soft",
     "fields": {"settings": {"blurMaterial": {"asset": "fx/Blur.mat"}, "downSample": 1, "blurCount": 2,
                             "indensity": 1.5, "destination": "Texture"}}},
    {"type": "NoSuchFeature"},
    {"type": "Camera"},
    {"name": "untyped"},
    {"type": "GrabScreenFeature", "active": false, "fields": {"settings": {"TextureName": "_Grab", "LayerMask": 512}}},
    {"type": "RainDropPassFeature", "fields": {"passEvent": "late"}},
    {"type": "VolumetricLightScattering", "fields": {"settings": {"resolutionScale": 0.25}}}
]})";

// Three of the seven entries survive: the blur, the grab and the light scattering, at indices 0, 1
// and 2 of the asset. The messages count by position in the document instead, so the entry with
// the bad passEvent is features[5].
TEST_F(GrabLightFeaturesTest, RendererDocumentsMakeTheListedFeaturesAndLeaveOutWhatTheyCannot) {
    // Types are looked up by name while a document is read, so both registrations have to come
    // before the bundle is loaded.
    register_render_feature_types();
    register_bundle_types();
    screen(8, 4, CameraClearFlags::solid_color, {0, 0, 0, 1});
    using bundle::AssetKind;
    // The texts handed to write_bundle stand in the same order as these entries. The test loads by
    // short name ("main"), while the documents refer to each other by path ("fx/Blur.mat").
    bundle::BundleIndex index{"fx.u3d", {}, {{"blur", "fx/Blur.mat", AssetKind::material},
                                             {"main", "render/Main.renderer", AssetKind::renderer}}};
    auto b = AssetBundle::load_from_memory(
        bundle::write_bundle(index, {R"({"shader": "Hidden/Pipeline/Blur"})", renderer_doc}), "fx.u3d");
    ASSERT_TRUE(b);
    Ref<RendererAsset> asset = b->load_asset<RendererAsset>("main");
    ASSERT_TRUE(asset);
    ASSERT_EQ(asset->features.size(), 3u);

    auto* blur = dynamic_cast<BlurPassFeature*>(asset->features[0].get());
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->name(), "Soft");
    EXPECT_EQ(blur->settings.downSample, 1);
    EXPECT_EQ(blur->settings.indensity, 1.5f);
    EXPECT_EQ(blur->settings.destination, BlurPassFeature::Target::Texture);
    EXPECT_EQ(blur->settings.textureId, "_BlurPassTexture") << "unlisted settings keep their defaults";
    ASSERT_TRUE(blur->settings.blurMaterial);
    EXPECT_EQ(blur->settings.blurMaterial->shader()->name(), "Hidden/Pipeline/Blur");
    auto* grab = dynamic_cast<GrabScreenFeature*>(asset->features[1].get());
    ASSERT_TRUE(grab);
    // An inactive feature is still made and filled in; it is only kept out of the frame, as the
    // trace further down shows.
    EXPECT_FALSE(grab->is_active);
    EXPECT_EQ(grab->settings.TextureName, "_Grab");
    EXPECT_EQ(grab->settings.LayerMask, 512);
    auto* light = dynamic_cast<VolumetricLightScattering*>(asset->features[2].get());
    ASSERT_TRUE(light);
    EXPECT_EQ(light->settings.resolutionScale, 0.25f);
    EXPECT_EQ(light->settings.blurWidth, 0.85f);

    for (const char* line : {"features[1]: unknown renderer feature 'NoSuchFeature'; left out",
                             "features[2]: unknown renderer feature 'Camera'; left out",
                             "features[3]: a feature needs a \"type\" string; left out",
                             "features[5].fields.passEvent"})
        EXPECT_TRUE(logged(log, line)) << line;

    // A scene picks it; the cameras run what it lists (the inactive grab stays out).
    auto roots = build_document(R"({"objects": [{"name": "Render", "components": [
        {"type": "PipelineRenderer", "fields": {"renderer": {"asset": "render/Main.renderer"}}}]}]})",
                                "scene");
    ASSERT_EQ(roots.size(), 1u);
    // build_document gives a template and the component works on the live copy. The template is
    // destroyed before the check, so the asset found there was set by the copy.
    Ref<GameObject> live = instantiate(roots[0].get());
    destroy_immediate(roots[0].get());
    EXPECT_EQ(render_pipeline::renderer_asset(), asset.get());
    render_frame();
    // Only the blur begins a pass: the grab is inactive, and the light scattering finds no sun in
    // this scene.
    EXPECT_EQ(begins(render_pipeline::trace()), (std::vector<std::string>{"Blur"}));
    // Deactivating the object takes its asset back out of the pipeline.
    live->set_active(false);
    EXPECT_EQ(render_pipeline::renderer_asset(), nullptr);

    std::string why;
    EXPECT_FALSE(RendererAsset::parse(R"({"passes": []})", "doc", &why));
    EXPECT_EQ(why, "a renderer document needs a \"features\" array");
    b->unload(true);
}

// No frame is stepped here: the message has to come as soon as the component is added to the
// object.
TEST_F(GrabLightFeaturesTest, APipelineRendererWithoutAnAssetSaysSoAndSetsNothing) {
    register_render_feature_types();
    auto go = GameObject::create("render");
    go->add_component<PipelineRenderer>();
    EXPECT_EQ(render_pipeline::renderer_asset(), nullptr);
    EXPECT_TRUE(logged(log, "PipelineRenderer: no renderer asset; cameras draw without renderer features"));
}

}  // namespace
