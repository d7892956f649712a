// The rasteriser's own rules: coverage, the fill rule, interpolation, blending, sampling,
// stencil, and programs by shader name. Expected pixels are worked out from the geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.h"
#include "engine/render/raster.h"

using namespace engine;

namespace {

bool near(Color a, Color b, float eps = 1.5f / 255) {
    return std::fabs(a.r - b.r) <= eps && std::fabs(a.g - b.g) <= eps && std::fabs(a.b - b.b) <= eps &&
           std::fabs(a.a - b.a) <= eps;
}

std::string str(Color c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + ")";
}

Color flat(const FragmentInput& in, const PassContext&) { return in.color; }

// A quad as two triangles sharing the diagonal from (x0, y0) to (x1, y1).
void quad(RasterTarget& t, float x0, float y0, float x1, float y1, Color c, const DrawState& s) {
    RasterVertex v[4] = {{{x0, y0}, c, {0, 0}}, {{x0, y1}, c, {0, 1}}, {{x1, y1}, c, {1, 1}}, {{x1, y0}, c, {1, 0}}};
    int idx[6] = {0, 1, 2, 2, 3, 0};
    t.draw(v, 4, idx, 6, s);
}

class RasterTest : public testing_support::AppTest {};

TEST_F(RasterTest, QuadsCoverEachPixelCentreOnceWithNoGapsOnSharedEdges) {
    // Half-alpha white over black: a pixel drawn twice would read 0.75, a gap 0.
    DrawState s;
    s.program = flat;
    Color half{1, 1, 1, 0.5f};
    struct Case {
        float x0, y0, x1, y1;
    } cases[] = {
        {1.3f, 1.7f, 7.6f, 6.2f},  // edges between pixel centres
        {2.5f, 2.5f, 6.5f, 5.5f},  // edges through pixel centres: the top-left rule decides
        {0.0f, 0.0f, 3.0f, 9.0f},  // on pixel borders
        {1.5f, 1.5f, 5.5f, 5.5f},  // the diagonal through pixel centres
    };
    for (const Case& c : cases) {
        RasterTarget t(10, 10);
        t.clear_color({0, 0, 0, 1});
        quad(t, c.x0, c.y0, c.x1, c.y1, half, s);
        // The neighbour sharing the right edge: together they must tile without overlap.
        quad(t, c.x1, c.y0, 10, c.y1, half, s);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                float cx = x + 0.5f, cy = y + 0.5f;
                // Left edges and the top edge keep a centre lying on them.
                bool in = cx >= c.x0 && cx < 10 && cy > c.y0 && cy <= c.y1;
                Color want = in ? Color{0.5f, 0.5f, 0.5f, 1} : Color{0, 0, 0, 1};
                ASSERT_TRUE(near(t.pixel(x, y), want))
                    << "quad " << c.x0 << "," << c.y0 << " pixel " << x << "," << y << " " << str(t.pixel(x, y));
            }
    }
}

TEST_F(RasterTest, ColoursInterpolateAcrossATriangleAndBlendStraightAlphaOver) {
    RasterTarget t(64, 64);
    t.clear_color({0, 0, 1, 1});
    RasterVertex v[3] = {{{0, 0}, {1, 0, 0, 1}, {}}, {{64, 0}, {0, 1, 0, 1}, {}}, {{0, 64}, {0, 0, 0, 0}, {}}};
    int idx[3] = {0, 1, 2};
    DrawState s;
    s.program = flat;
    t.draw(v, 3, idx, 3, s);
    // Pixel (16, 16): centre (16.5, 16.5); weights 1 - 33/64, 16.5/64, 16.5/64.
    float w1 = 16.5f / 64, w0 = 1 - 2 * w1;
    float a = w0 + w1;  // the third vertex is transparent
    Color src{w0, w1, 0, a};
    Color want{src.r * a, src.g * a, 1 - a, 1};
    EXPECT_TRUE(near(t.pixel(16, 16), want)) << str(t.pixel(16, 16));
    EXPECT_TRUE(near(t.pixel(60, 60), {0, 0, 1, 1})) << "outside the triangle";
}

TEST_F(RasterTest, TexturesSampleWithTheirFilterAndWrapModes) {
    // 2x1: black, white.
    auto tex = make_object<Texture2D>(2, 1);
    tex->set_pixels({{0, 0, 0, 1}, {1, 1, 1, 1}});
    struct Case {
        FilterMode filter;
        TextureWrapMode wrap;
        Vector2 uv;
        float want;
    } cases[] = {
        {FilterMode::point, TextureWrapMode::repeat, {0.25f, 0.5f}, 0},
        {FilterMode::point, TextureWrapMode::repeat, {0.75f, 0.5f}, 1},
        {FilterMode::point, TextureWrapMode::repeat, {1.25f, 0.5f}, 0},
        {FilterMode::point, TextureWrapMode::clamp, {1.25f, 0.5f}, 1},
        {FilterMode::point, TextureWrapMode::mirror, {1.25f, 0.5f}, 1},
        {FilterMode::point, TextureWrapMode::mirror_once, {-0.25f, 0.5f}, 0},
        {FilterMode::point, TextureWrapMode::mirror_once, {-0.75f, 0.5f}, 1},
        {FilterMode::bilinear, TextureWrapMode::clamp, {0.5f, 0.5f}, 0.5f},
        {FilterMode::bilinear, TextureWrapMode::clamp, {0.375f, 0.5f}, 0.25f},
        {FilterMode::bilinear, TextureWrapMode::clamp, {0.0f, 0.5f}, 0},
        {FilterMode::bilinear, TextureWrapMode::repeat, {0.0f, 0.5f}, 0.5f},  // wraps to the white texel
        {FilterMode::point, TextureWrapMode::repeat, {NAN, INFINITY}, 0},
    };
    for (const Case& c : cases) {
        tex->filter_mode = c.filter;
        tex->wrap_mode = c.wrap;
        Color got = sample_texture(*tex, c.uv);
        EXPECT_NEAR(got.r, c.want, 1e-4f) << int(c.filter) << " " << int(c.wrap) << " u=" << c.uv.x;
    }
    // An unreadable texture still draws; a render texture samples its float pixels.
    tex->set_readable(false);
    tex->filter_mode = FilterMode::point;
    EXPECT_EQ(sample_texture(*tex, {0.75f, 0.5f}).r, 1);
    EXPECT_TRUE(log.lines().empty());
    RenderTexture rt(1, 1);
    rt.create();
    rt.pixels()[0] = {0.25f, 0.5f, 0.75f, 1};
    EXPECT_TRUE(near(sample_texture(rt, {0.5f, 0.5f}), {0.25f, 0.5f, 0.75f, 1}));
}

TEST_F(RasterTest, StencilWritesWhereTheShapeIsOpaqueAndConfinesLaterDraws) {
    RasterTarget t(8, 8);
    t.clear_color({0, 0, 0, 1});
    // The shape: left half opaque, right half fully transparent (writes no stencil).
    DrawState write;
    write.program = flat;
    write.write_color = false;
    write.stencil = {1, 0, 1};
    quad(t, 0, 0, 4, 8, {1, 1, 1, 1}, write);
    quad(t, 4, 0, 8, 8, {1, 1, 1, 0}, write);
    DrawState inside;
    inside.program = flat;
    inside.stencil = {1, 1, 0};
    quad(t, 0, 0, 8, 8, {1, 0, 0, 1}, inside);
    EXPECT_TRUE(near(t.pixel(1, 3), {1, 0, 0, 1}));
    EXPECT_TRUE(near(t.pixel(6, 3), {0, 0, 0, 1})) << "no colour was written by the shape itself";
    EXPECT_EQ(t.stencil(1, 3), 1);
    EXPECT_EQ(t.stencil(6, 3), 0);
}

TEST_F(RasterTest, ProgramsComeByShaderNameAndUnknownOnesDrawAsDefaultWithOneWarning) {
    auto tex = make_object<Texture2D>(1, 1);
    tex->set_pixels({{1, 0.5f, 0, 1}});
    FragmentInput in{{1, 1, 1, 0.5f}, {0.5f, 0.5f}};
    auto run = [&](const Material* m) {
        PassContext pass;
        pass.material = m;
        pass.set_texture(tex.get());
        if (m && m->has_property("_Color")) pass.color = m->color();
        return shader_program_for(m)(in, pass);
    };
    EXPECT_TRUE(near(run(nullptr), {1, 0.5f, 0, 0.5f}));
    auto tinted = make_object<Material>(Shader::find("UI/Default"));
    tinted->set_main_color({0.5f, 1, 1, 1});
    EXPECT_TRUE(near(run(tinted.get()), {0.5f, 0.5f, 0, 0.5f}));

    auto grey_shader = Shader::create("UI/Gray", {});
    auto grey = make_object<Material>(grey_shader.get());
    float y = 0.299f + 0.587f * 0.5f;
    EXPECT_TRUE(near(run(grey.get()), {y, y, y, 0.5f}));

    auto odd = Shader::create("Custom/Unheard", {});
    auto odd_mat = make_object<Material>(odd.get());
    EXPECT_TRUE(near(run(odd_mat.get()), {1, 0.5f, 0, 0.5f}));
    run(odd_mat.get());
    int warnings = 0;
    for (auto& l : log.lines())
        if (l.level == LogLevel::warning && l.text.find("Custom/Unheard") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);

    register_shader_program("Custom/Unheard", [](const FragmentInput&, const PassContext&) {
        return Color{0, 1, 0, 1};
    });
    EXPECT_TRUE(near(run(odd_mat.get()), {0, 1, 0, 1})) << "effects extend the registry";
}

}  // namespace
