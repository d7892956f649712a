// The render pipeline: pass order by event around a camera's drawing, command buffers run in
// order on float targets, the temporaries' counts, the volume stack's blending, warm-up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline.h"
#include "engine/render/raster.h"
#include "engine/render/renderer.h"
#include "engine/render/sprite.h"
#include "engine/render/volume.h"
#include "engine/ui/canvas.h"
#include "engine/ui/image.h"

using namespace engine;

namespace {

// Shared by the passes of a test, which append their steps in the order the pipeline calls them.
// SetUp empties it, since it outlives a single test.
std::vector<std::string> calls;

// Matches a part of the text, so the tests don't depend on the full wording of a message.
bool logged(const LogCapture& log, std::string_view part) {
    for (auto& l : log.lines())
        if (l.text.find(part) != std::string::npos) return true;
    return false;
}

// Logs its steps; at execute, copies the camera image into a texture of its own.
struct LogPass : ScriptableRenderPass {
    std::string tag;
    Ref<RenderTexture> seen;
    LogPass(std::string t, int event) : tag(std::move(t)) { render_pass_event = event; }
    void frame_cleanup(CommandBuffer&) override { calls.push_back(tag + ".frame_cleanup"); }
    void on_camera_setup(CommandBuffer&, const RenderingData&) override { calls.push_back(tag + ".setup"); }
    void configure(CommandBuffer&, const RenderTextureDescriptor& d) override {
        calls.push_back(tag + ".configure " + std::to_string(d.width) + "x" + std::to_string(d.height));
    }
    void on_camera_cleanup(CommandBuffer&) override { calls.push_back(tag + ".cleanup"); }
    void execute(ScriptableRenderContext& ctx, const RenderingData&) override {
        calls.push_back(tag + ".execute");
        // Made on the first execution and reused afterwards, so after several frames it holds the
        // image of the last one.
        if (!seen) seen = make_object<RenderTexture>(4, 4);
        CommandBuffer* cmd = CommandBufferPool::get(tag);
        // This only records the copy; it happens when the context executes the buffer. The buffer
        // goes back to the pool after that, because its commands are still needed until then.
        cmd->blit(RenderTargetIdentifier::camera_target(), RenderTargetIdentifier::of(seen));
        ctx.execute_command_buffer(*cmd);
        CommandBufferPool::release(cmd);
    }
};

struct LogFeature : ScriptableRendererFeature {
    ENGINE_CLASS(LogFeature)
public:
    // The feature owns the passes and hands the renderer plain pointers, so it has to outlive the
    // frames that use them.
    std::vector<std::unique_ptr<LogPass>> passes;
    int creates = 0;
    void create() override { ++creates; }
    void add_render_passes(ScriptableRenderer& r, RenderingData&) override {
        // Passes are queued anew on each call, in the order of the vector. That order decides
        // between passes with the same event.
        for (auto& p : passes) r.enqueue_pass(p.get());
    }
};

constexpr Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};

class PipelineTest : public testing_support::AppTest {
protected:
    // The 4x4 screen keeps the images small enough to reason about pixel by pixel. The list of
    // calls and the pipeline's trace are global, so both are emptied before each test.
    void SetUp() override {
        AppTest::SetUp();
        app().screen().set_size(4, 4);
        calls.clear();
        render_pipeline::clear_trace();
    }
    // Drops the global renderer asset and the pooled textures while the application still stands,
    // and only then lets the base class take it down.
    void TearDown() override {
        render_pipeline::set_renderer_asset({});
        RenderTexture::clear_temporary_pool();
        AppTest::TearDown();
    }
    // An orthographic size of 2 shows 4 units of height, so on the 4x4 screen one world unit
    // covers one pixel. The camera stands at z = -10 and looks towards the objects at the origin.
    Camera* camera(Color background) {
        auto go = GameObject::create("cam");
        go->transform()->set_position({0, 0, -10});
        auto* cam = go->add_component<Camera>();
        cam->orthographic = true;
        cam->orthographic_size = 2;
        cam->clear_flags = CameraClearFlags::solid_color;
        cam->background_color = background;
        return cam;
    }
    LogFeature* install() {
        auto asset = make_object<RendererAsset>();
        auto f = make_object<LogFeature>();
        asset->features.push_back(f);
        // The local references end with this method. The returned pointer stays valid because the
        // pipeline holds the asset and the asset holds the feature, until TearDown sets an empty
        // one.
        render_pipeline::set_renderer_asset(asset);
        return f.get();
    }
};

TEST_F(PipelineTest, PassesRunByEventAroundTheCameraWithTheirStepsInOrder) {
    Camera* cam = camera(blue);
    // A red sprite filling the view: the opaque stage.
    auto tex = make_object<Texture2D>(1, 1);
    tex->set_pixels({Color{1, 1, 1, 1}});
    auto sr = GameObject::create("sprite")->add_component<SpriteRenderer>();
    // One pixel at 0.25 pixels per unit is 1 / 0.25 = 4 units wide, exactly the view of the
    // camera.
    sr->sprite = Sprite::create(tex, {0, 0, 1, 1}, {0.5f, 0.5f}, 0.25f);
    sr->color = red;
    (void)cam;

    LogFeature* f = install();
    // The passes are added out of order on purpose, so the expected list can only come from
    // sorting by event. t1 and t2 share 500 and must keep the order in which they were queued.
    for (auto [tag, event] : {std::pair{"late", 600}, {"early", 200}, {"t1", 500}, {"opaque", 300}, {"t2", 500}})
        f->passes.push_back(std::make_unique<LogPass>(tag, event));
    render_frame();
    render_frame();
    EXPECT_EQ(f->creates, 1) << "created once, before the first camera";

    // One frame makes 25 entries: a setup and a configure for each of the 5 passes (10), then 5
    // executes and 5 cleanups, which are these first 20, and at last 5 frame cleanups. Two frames
    // give the 50 checked below. Each step runs for all passes before the next step begins.
    std::vector<std::string> first(calls.begin(), calls.begin() + 20);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "early.setup", "early.configure 4x4", "opaque.setup", "opaque.configure 4x4", "t1.setup",
                         "t1.configure 4x4", "t2.setup", "t2.configure 4x4", "late.setup", "late.configure 4x4",
                         "early.execute", "opaque.execute", "t1.execute", "t2.execute", "late.execute",
                         "early.cleanup", "opaque.cleanup", "t1.cleanup", "t2.cleanup", "late.cleanup"}));
    EXPECT_EQ(calls[20], "early.frame_cleanup");
    EXPECT_EQ(calls.size(), 50u);

    // Before the renderers the camera shows its clear colour, after them the sprite.
    EXPECT_EQ(f->passes[1]->seen->pixels()[0].b, 1.0f);
    // Indexes follow the order of adding, not of running: 1 is "early" (200) and 3 is "opaque"
    // (300). At event 300 the opaque drawing is already done, so that pass sees the red sprite.
    EXPECT_EQ(f->passes[3]->seen->pixels()[0].r, 1.0f);
}

TEST_F(PipelineTest, CommandsRunInOrderOnTargetsAndTemporariesAreCounted) {
    // The count is global, so the checks compare with the value at the start and not with zero.
    int start = RenderTexture::live_temporary_count();
    int a = Shader::property_to_id("_TestA"), b = Shader::property_to_id("_TestB");
    auto src = make_object<RenderTexture>(4, 2);
    src->set_name("src");
    src->create();
    // A ramp of red from 0 to 7/8 gives each pixel its own value, so a shifted or flipped copy
    // would show.
    for (int i = 0; i < 8; ++i) src->pixels()[size_t(i)] = Color{float(i) / 8, 0, 0, 1};
    auto camera_rt = make_object<RenderTexture>(4, 2);
    // The trace is offered read-only, but the context has to append to it, hence the cast. The
    // list is the pipeline's own, which the test reads again after execution.
    ScriptableRenderContext ctx(*camera_rt, &const_cast<std::vector<std::string>&>(render_pipeline::trace()));

    CommandBuffer* cmd = CommandBufferPool::get("test");
    EXPECT_EQ(CommandBufferPool::live_count(), 1);
    cmd->begin_sample("Outer");
    cmd->get_temporary_rt(a, {4, 2, 1, 0});
    cmd->get_temporary_rt(b, {4, 2, 1, 0});
    cmd->blit(RenderTargetIdentifier::of(src), RenderTargetIdentifier::temporary(a));
    cmd->set_render_target(RenderTargetIdentifier::temporary(b));
    cmd->clear_render_target(blue);
    // Publishes the temporary under a global shader name; the lookup after execution must find the
    // 4-pixel-wide texture.
    cmd->set_global_texture(Shader::property_to_id("_TestGlobal"), RenderTargetIdentifier::temporary(a));
    auto tint = make_object<Material>(Shader::find("Hidden/Pipeline/Tint"));
    tint->set_name("tint");
    // Halves red and leaves the other channels alone, so i/8 in the source becomes i/16 in the
    // camera image.
    tint->set_main_color({0.5f, 1, 1, 1});
    cmd->blit(RenderTargetIdentifier::temporary(a), RenderTargetIdentifier::camera_target(), tint.get());
    cmd->end_sample("Outer");
    EXPECT_EQ(RenderTexture::live_temporary_count(), start) << "nothing runs before submission";
    // Registered after recording but before execution, which is when the tinted blit is drawn.
    register_pipeline_shader_programs();
    ctx.execute_command_buffer(*cmd);

    // Temporaries belong to no single run of a buffer: both stay alive after it until they are
    // released by id.
    EXPECT_EQ(RenderTexture::live_temporary_count(), start + 2);
    EXPECT_EQ(render_pipeline::trace(),
              (std::vector<std::string>{"begin Outer", "get _TestA 4x2", "get _TestB 4x2", "blit src -> _TestA",
                                        "target _TestB", "clear _TestB", "global _TestGlobal",
                                        "blit _TestA -> camera (tint)", "end Outer"}));
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(camera_rt->pixels()[size_t(i)].r, float(i) / 16) << i;
    ASSERT_NE(Shader::get_global_texture(Shader::property_to_id("_TestGlobal")), nullptr);
    EXPECT_EQ(Shader::get_global_texture(Shader::property_to_id("_TestGlobal"))->width(), 4);

    // The buffer is used a second time. Without clearing, the recorded commands would run again
    // and ask for the temporaries once more.
    cmd->clear();
    cmd->release_temporary_rt(a);
    cmd->release_temporary_rt(b);
    cmd->release_temporary_rt(b);  // not held any more: nothing
    ctx.execute_command_buffer(*cmd);
    CommandBufferPool::release(cmd);
    EXPECT_EQ(RenderTexture::live_temporary_count(), start);
    // The peak keeps the highest count reached, so it stays two above the start after both are
    // released.
    EXPECT_EQ(RenderTexture::peak_temporary_count(), start + 2);
    EXPECT_EQ(CommandBufferPool::live_count(), 0);
}

TEST_F(PipelineTest, BadTargetsAndPassesAreAnErrorLineAndSkipped) {
    auto camera_rt = make_object<RenderTexture>(2, 2);
    camera_rt->create();
    // Without a list to append to, the context runs the commands untraced.
    ScriptableRenderContext ctx(*camera_rt, nullptr);
    CommandBuffer cmd;
    auto m = make_object<Material>(Shader::find("Hidden/Pipeline/Copy"));
    cmd.blit(RenderTargetIdentifier::temporary(Shader::property_to_id("_NotHeld")),
             RenderTargetIdentifier::camera_target());
    // The material and both targets are fine here; only the pass index 3 is beyond what the shader
    // has.
    cmd.blit(RenderTargetIdentifier::camera_target(), RenderTargetIdentifier::camera_target(), m.get(), 3);
    // A width of 0 makes the size unusable, so no texture is taken and the live count stays the
    // same.
    cmd.get_temporary_rt(Shader::property_to_id("_Empty"), {0, 4, 1, 0});
    int live = RenderTexture::live_temporary_count();
    ctx.execute_command_buffer(cmd);
    EXPECT_EQ(RenderTexture::live_temporary_count(), live);
    EXPECT_TRUE(logged(log, "no target _NotHeld"));
    EXPECT_TRUE(logged(log, "has no pass 3"));
    // The message for the last command shows that the two bad ones before it did not stop the
    // buffer.
    EXPECT_TRUE(logged(log, "_Empty has size 0x4"));
}

// A small volume component for the blending test. The initial values, density 1 and a white tint,
// are what the stack shows when no volume overrides them.
struct Fog : VolumeComponent {
    ENGINE_CLASS(Fog)
public:
    FloatParameter density{1};
    Vector4Parameter tint{{1, 1, 1, 1}};
    // Hands out the addresses of its own fields, so the pointers are good only while the component
    // lives.
    std::vector<VolumeParameter*> parameters() override { return {&density, &tint}; }
};

Ref<Fog> fog(float density, bool overrides = true) {
    auto f = make_object<Fog>();
    f->density.value = density;
    // A value counts in the blend only when its override flag is set; without it, the density
    // given here is ignored.
    f->density.override_state = overrides;
    return f;
}

TEST_F(PipelineTest, VolumesBlendByPriorityWeightAndReach) {
    // The reference is taken once and read after each update, because updating writes into this
    // same component.
    Fog& s = VolumeManager::stack().get<Fog>();
    auto volume = [](float priority, float weight, Ref<Fog> f) {
        auto* v = GameObject::create("vol")->add_component<Volume>();
        v->priority = priority;
        v->weight = weight;
        v->profile.push_back(f);
        return v;
    };
    VolumeManager::update({0, 0, 0});
    EXPECT_EQ(s.density.value, 1) << "no volume: the default";

    // Added out of priority order on purpose. By priority the density goes from 1 to 3 at full
    // weight, then to 3 + (5 - 3) * 0.5 = 4. In order of creation it would end at 3.
    volume(1, 0.5f, fog(5));
    volume(0, 1, fog(3));
    volume(2, 1, fog(9, false));  // overrides nothing
    VolumeManager::update({0, 0, 0});
    EXPECT_FLOAT_EQ(s.density.value, 4) << "3 first (priority 0), then halfway to 5";
    EXPECT_EQ(s.tint.value.x, 1);

    Volume* local = volume(3, 1, fog(13));
    local->is_global = false;
    local->game_object()->transform()->set_position({10, 0, 0});
    // Centred on x = 10, the box reaches from 9 to 11, and the blend distance extends its
    // influence 4 units beyond that.
    local->size = {2, 2, 2};
    local->blend_distance = 4;
    VolumeManager::update({0, 0, 0});  // 9 outside its box, beyond the blend distance
    EXPECT_FLOAT_EQ(s.density.value, 4);
    // The reach falls with the distance from the box, 1 - 2/4 = 0.5, and blends over the result of
    // the lower priorities: 4 + (13 - 4) * 0.5 = 8.5.
    VolumeManager::update({7, 0, 0});  // 2 outside: reach 0.5
    EXPECT_FLOAT_EQ(s.density.value, 8.5f);
    VolumeManager::update({10.5f, 0, 0});
    EXPECT_FLOAT_EQ(s.density.value, 13);

    // A weight that is not a number would spread into the blended values. The volume is skipped
    // with a log line instead, and the density returns from 13 to 4, which also shows that an
    // update starts from the defaults and not from the last result.
    local->weight = std::numeric_limits<float>::quiet_NaN();
    VolumeManager::update({10.5f, 0, 0});
    EXPECT_FLOAT_EQ(s.density.value, 4);
    EXPECT_TRUE(logged(log, "is not a number"));
    local->set_enabled(false);
}

TEST_F(PipelineTest, WarmUpPreparesKnownShadersAndNamesUnknownOnes) {
    auto svc = make_object<ShaderVariantCollection>();
    EXPECT_TRUE(svc->add({"Hidden/Pipeline/Blur", {"B", "A"}}));
    EXPECT_FALSE(svc->add({"Hidden/Pipeline/Blur", {"A", "B"}})) << "the same keyword set";
    // No keywords at all is a variant of its own, different from the one with A and B.
    EXPECT_TRUE(svc->add({"Hidden/Pipeline/Blur", {}}));
    EXPECT_TRUE(svc->add({"No/Such", {}}));
    // Shaders are counted by name, so the two Blur variants count once beside No/Such.
    EXPECT_EQ(svc->shader_count(), 2);
    // Counts what was prepared: the two Blur variants. The unknown shader adds only a log line and
    // does not keep the collection from counting as warmed up.
    EXPECT_EQ(svc->warm_up(), 2);
    EXPECT_TRUE(svc->is_warmed_up());
    EXPECT_TRUE(logged(log, "unknown shader No/Such"));
}

// The blurs run as whole-target passes for speed: their pixels must be the programs' own, bit for
// bit, whatever the filter, the offsets and the two sizes.
TEST_F(PipelineTest, WholeTargetBlursGiveExactlyTheProgramsPixels) {
    register_pipeline_shader_programs();
    // One blur each with its offset, the source filter, and the source and target sizes. Together
    // they cover equal, smaller and larger targets, offsets along one axis or both, and a negative
    // one.
    struct Case {
        const char* shader;
        const char* property;
        Vector4 value;
        FilterMode filter;
        int sw, sh, dw, dh;
    } cases[] = {
        {"Hidden/Pipeline/Blur", "_BlurSize", {1.5f, 0, 0, 0}, FilterMode::point, 7, 5, 7, 5},
        {"Hidden/Pipeline/Blur", "_BlurSize", {0, 2.25f, 0, 0}, FilterMode::bilinear, 9, 6, 4, 3},
        {"Hidden/Pipeline/Blur", "_BlurSize", {-1, 3, 0, 0}, FilterMode::bilinear, 5, 5, 11, 8},
        {"Hidden/Pipeline/GlassBlur", "offsets", {0.07f, 0, 0, 0}, FilterMode::bilinear, 8, 8, 8, 8},
        {"Hidden/Pipeline/GlassBlur", "offsets", {0, 0.3f, 0, 0}, FilterMode::point, 6, 10, 3, 5},
    };
    for (auto& c : cases) {
        auto src = make_object<RenderTexture>(c.sw, c.sh);
        src->create();
        src->filter_mode = c.filter;
        // Offsets near the border sample outside the texture; clamping makes them read the edge
        // texel.
        src->wrap_mode = TextureWrapMode::clamp;
        // The channels repeat with different patterns, so a sample taken from a wrong place or a
        // swapped channel is unlikely to match by chance.
        for (size_t i = 0; i < src->pixels().size(); ++i)
            src->pixels()[i] = {float(i % 7) / 7, float(i % 3) / 3, float(i * i % 11) / 11, float(i % 2)};
        auto m = make_object<Material>(Shader::find(c.shader));
        m->set_vector(c.property, c.value);
        auto dst = make_object<RenderTexture>(c.dw, c.dh);
        ScriptableRenderContext ctx(*dst, nullptr);
        CommandBuffer cmd;
        cmd.blit(RenderTargetIdentifier::of(src), RenderTargetIdentifier::of(dst), m.get());
        ctx.execute_command_buffer(cmd);

        ShaderProgram program = find_shader_program(c.shader);
        ASSERT_TRUE(program);
        // Builds by hand what the program needs to run for a single pixel, the material and the
        // source texture, so it can serve as the reference for the blit.
        PassContext pass;
        pass.material = m.get();
        pass.set_texture(src.get());
        // Pixel centres as a blit finds them (times the reciprocal of the size): offsets that land on
        // a texel edge then fall on the same side.
        float iw = 1.0f / float(c.dw), ih = 1.0f / float(c.dh);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                // The white is the vertex colour, which leaves the sampled values as they are. For
                // a target 4 wide, x = 0 gives u = 0.5 * 0.25 = 0.125.
                FragmentInput in{Color::white(), {(float(x) + 0.5f) * iw, (float(y) + 0.5f) * ih}};
                Color want = program(in, pass), got = dst->pixels()[size_t(y * c.dw + x)];
                // Compares exactly and not within a tolerance, since the fast path must do the
                // same arithmetic. ASSERT ends the test at the first pixel that differs, instead
                // of printing a line for each of them.
                ASSERT_EQ(got.r, want.r) << c.shader << " " << c.sw << "->" << c.dw << " at " << x << "," << y;
                ASSERT_EQ(got.g, want.g);
                ASSERT_EQ(got.b, want.b);
                ASSERT_EQ(got.a, want.a);
            }
    }
}

}  // namespace
