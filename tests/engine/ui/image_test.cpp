// Image vertices for every type, native size, the alpha hit test and the raw image.
#include <gtest/gtest.h>

#include <cmath>

#include "ui_fixture.h"

namespace {

using namespace engine;
using ui_testing::UiTest;

// One expected corner: position in the graphic's local space, then the UV.
struct Vert {
    float x, y, u, v;
};

// Compares a run of vertices starting at first. Quads take four vertices each, so first = 16 means
// the fifth quad. Vertices after the run are not looked at, and an empty want checks nothing, so
// callers that care about the total must test the size themselves.
void expect_quad_verts(const std::vector<UIVertex>& got, size_t first, const std::vector<Vert>& want,
                       const char* what) {
    // Stops this helper before it reads past the end; the calling test goes on.
    ASSERT_GE(got.size(), first + want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        auto& g = got[first + i];
        EXPECT_NEAR(g.position.x, want[i].x, 1e-4) << what << " vertex " << first + i;
        EXPECT_NEAR(g.position.y, want[i].y, 1e-4) << what << " vertex " << first + i;
        EXPECT_NEAR(g.uv0.x, want[i].u, 1e-5) << what << " vertex " << first + i;
        EXPECT_NEAR(g.uv0.y, want[i].v, 1e-5) << what << " vertex " << first + i;
    }
}

// Area covered by the triangles.
float mesh_area(const Graphic& g) {
    auto& v = g.mesh_vertices();
    auto& ix = g.mesh_indices();
    float area = 0;
    // Three indices make one triangle; the bound stops at the last complete one.
    for (size_t i = 0; i + 2 < ix.size(); i += 3) {
        auto a = v[size_t(ix[i])].position, b = v[size_t(ix[i + 1])].position, c = v[size_t(ix[i + 2])].position;
        // Half the cross product of two edges. The absolute value makes winding irrelevant,
        // triangles squeezed to a line add 0, and overlapping triangles count twice, so double
        // cover shows up as too much area.
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    }
    return area;
}

class ImageTest : public UiTest {
protected:
    // Each call adds another object to the same canvas. The name Img is part of the error text
    // that the alpha hit test expects.
    Image* image(Vector2 size, Vector2 pivot, Ref<Sprite> s) {
        auto* img = ui("Img", size, pivot)->add_component<Image>();
        img->set_sprite(s.get());
        return img;
    }
};

TEST_F(ImageTest, SimpleMapsTheSpriteRectOntoTheRect) {
    // The left half of the lower half of a 128x64 texture.
    auto s = Sprite::create(texture(128, 64), {0, 0, 64, 32}, {0.5f, 0.5f});
    ASSERT_TRUE(s);
    auto* img = image({100, 50}, {0.5f, 0.5f}, s);
    img->color = {0, 1, 0, 1};
    step();
    // The UVs are the sprite rect over the texture size: 64 / 128 = 0.5 across and 32 / 64 = 0.5
    // up. The centred pivot gives positions of half the size on either side of 0.
    expect_quad_verts(img->mesh_vertices(), 0,
                      {{-50, -25, 0, 0}, {-50, 25, 0, 0.5f}, {50, 25, 0.5f, 0.5f}, {50, -25, 0.5f, 0}}, "simple");
    EXPECT_EQ(img->mesh_indices(), (std::vector<int>{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(img->mesh_vertices()[0].color.g, 255);
    EXPECT_EQ(img->mesh_vertices()[0].color.r, 0);
    EXPECT_EQ(img->main_texture(), s->texture());
}

TEST_F(ImageTest, PreserveAspectFitsTheSpriteAlongThePivot) {
    auto s = Sprite::create(texture(64, 32), {0, 0, 64, 32}, {0.5f, 0.5f});
    struct Case {
        Vector2 size, pivot;
        float x0, y0, x1, y1;
    } cases[] = {
        {{100, 100}, {0.5f, 0.5f}, -50, -25, 50, 25},  // wider sprite: height shrinks around the pivot
        {{100, 100}, {0, 0}, 0, 0, 100, 50},
        {{100, 100}, {1, 1}, -100, -50, 0, 0},
        {{100, 20}, {0.5f, 0}, -20, 0, 20, 20},  // wider rect: width shrinks
    };
    // The sprite is 2:1. In a 100 x 100 rect the width stays and the height becomes 50; in 100 x
    // 20 the height stays and the width becomes 40. The pivot decides where the smaller rect sits:
    // at {1, 1} it keeps the top-right corner, giving -100..0 by -50..0.
    for (auto& c : cases) {
        auto* img = image(c.size, c.pivot, s);
        img->set_preserve_aspect(true);
        step();
        expect_quad_verts(img->mesh_vertices(), 0,
                          {{c.x0, c.y0, 0, 0}, {c.x0, c.y1, 0, 1}, {c.x1, c.y1, 1, 1}, {c.x1, c.y0, 1, 0}},
                          "preserve aspect");
        // Takes this case's image out of the frames of the next ones.
        img->game_object()->set_active(false);
    }
}

TEST_F(ImageTest, SlicedKeepsBordersAndShrinksThemWhenTheRectIsSmaller) {
    // Borders of 8 pixels in a 32-pixel sprite put the inner UV lines at 0.25 and 0.75.
    auto s = Sprite::create(texture(32, 32), {0, 0, 32, 32}, {0.5f, 0.5f}, 100, {8, 8, 8, 8});
    auto* img = image({100, 60}, {0, 0}, s);
    img->set_type(Image::Type::sliced);
    step();
    // Nine quads: 9 * 4 vertices and 9 * 6 indices.
    ASSERT_EQ(img->mesh_vertices().size(), 36u);
    ASSERT_EQ(img->mesh_indices().size(), 54u);
    // Quads column by column from the bottom-left; the fourth is the bottom of the middle column.
    expect_quad_verts(img->mesh_vertices(), 0, {{0, 0, 0, 0}, {0, 8, 0, 0.25f}, {8, 8, 0.25f, 0.25f}, {8, 0, 0.25f, 0}},
                      "corner");
    // Vertex 16 starts quad 4 counting from 0, the middle of the middle column. Its edges are the
    // borders taken off the rect: 100 - 8 = 92 and 60 - 8 = 52.
    expect_quad_verts(img->mesh_vertices(), 16,
                      {{8, 8, 0.25f, 0.25f}, {8, 52, 0.25f, 0.75f}, {92, 52, 0.75f, 0.75f}, {92, 8, 0.75f, 0.25f}},
                      "centre");
    expect_quad_verts(img->mesh_vertices(), 32, {{92, 52, 0.75f, 0.75f}, {92, 60, 0.75f, 1}, {100, 60, 1, 1}, {100, 52, 1, 0.75f}},
                      "top-right corner");

    img->set_fill_center(false);
    step();
    // Only the centre quad is dropped, leaving 8 * 4 vertices.
    EXPECT_EQ(img->mesh_vertices().size(), 32u);

    // 10 wide, borders 8 + 8: both shrink to 5.
    img->set_fill_center(true);
    rt(img)->set_size_delta({10, 60});
    step();
    // The borders scale by 10 / 16, so each is 5 wide and the centre has no width left. It is
    // still emitted, which keeps the quad numbering, and its UVs do not change. The height has
    // room for both borders, so they stay 8 there.
    expect_quad_verts(img->mesh_vertices(), 16, {{5, 8, 0.25f, 0.25f}, {5, 52, 0.25f, 0.75f}, {5, 52, 0.75f, 0.75f}, {5, 8, 0.75f, 0.25f}},
                      "squeezed centre");

    // Twice the pixels per unit: borders of 4 units.
    rt(img)->set_size_delta({100, 60});
    img->set_pixels_per_unit_multiplier(2);
    step();
    // 8 / 2 = 4 on every side, while the UV lines stay at a quarter and three quarters because the
    // sprite is the same.
    expect_quad_verts(img->mesh_vertices(), 16, {{4, 4, 0.25f, 0.25f}, {4, 56, 0.25f, 0.75f}, {96, 56, 0.75f, 0.75f}, {96, 4, 0.75f, 0.25f}},
                      "multiplied");

    // A sprite without border draws as simple.
    auto plain = Sprite::create(texture(32, 32), {0, 0, 32, 32}, {0.5f, 0.5f});
    img->set_sprite(plain.get());
    step();
    // The type is still sliced here; the missing border alone brings it down to one quad.
    EXPECT_EQ(img->mesh_vertices().size(), 4u);
}

TEST_F(ImageTest, LinearFillsCutTheQuadAndItsUvs) {
    auto s = Sprite::create(texture(100, 100), {0, 0, 100, 100}, {0.5f, 0.5f});
    // For horizontal fills origin 0 is the left edge and 1 the right; for vertical fills 0 is the
    // bottom and 1 the top. A quarter from the right therefore covers 75..100 with u from 0.75. A
    // full radial fill comes out as the plain quad, and an amount of 0.0005 as no vertices.
    struct Case {
        Image::FillMethod method;
        int origin;
        float amount;
        std::vector<Vert> want;
    } cases[] = {
        {Image::FillMethod::horizontal, 0, 0.25f, {{0, 0, 0, 0}, {0, 100, 0, 1}, {25, 100, 0.25f, 1}, {25, 0, 0.25f, 0}}},
        {Image::FillMethod::horizontal, 1, 0.25f, {{75, 0, 0.75f, 0}, {75, 100, 0.75f, 1}, {100, 100, 1, 1}, {100, 0, 1, 0}}},
        {Image::FillMethod::vertical, 0, 0.6f, {{0, 0, 0, 0}, {0, 60, 0, 0.6f}, {100, 60, 1, 0.6f}, {100, 0, 1, 0}}},
        {Image::FillMethod::vertical, 1, 0.5f, {{0, 50, 0, 0.5f}, {0, 100, 0, 1}, {100, 100, 1, 1}, {100, 50, 1, 0.5f}}},
        {Image::FillMethod::radial360, 0, 1, {{0, 0, 0, 0}, {0, 100, 0, 1}, {100, 100, 1, 1}, {100, 0, 1, 0}}},
        {Image::FillMethod::horizontal, 0, 0.0005f, {}},
    };
    for (auto& c : cases) {
        auto* img = image({100, 100}, {0, 0}, s);
        img->set_type(Image::Type::filled);
        img->set_fill_method(c.method);
        img->set_fill_origin(c.origin);
        img->fill_amount = c.amount;
        step();
        // The size is compared separately because the helper below accepts extra vertices and
        // checks nothing when the expected list is empty.
        EXPECT_EQ(img->mesh_vertices().size(), c.want.size()) << int(c.method) << " at " << c.amount;
        expect_quad_verts(img->mesh_vertices(), 0, c.want, "linear fill");
        img->game_object()->set_active(false);
    }
}

TEST_F(ImageTest, RadialFillsSweepTheirShareOfTheRect) {
    auto s = Sprite::create(texture(100, 100), {0, 0, 100, 100}, {0.5f, 0.5f});
    auto* img = image({100, 100}, {0, 0}, s);
    img->set_type(Image::Type::filled);

    // A quarter turn of 22.5 degrees from the left edge, clockwise about the bottom-left corner.
    img->set_fill_method(Image::FillMethod::radial90);
    // A quarter of the 90 degrees this method sweeps: 22.5.
    img->fill_amount = 0.25f;
    step();
    // Where the cutting ray from the bottom-left corner meets the top edge. The angle is measured
    // from the vertical left edge, so the distance along the top is tan(22.5 degrees) * 100, about
    // 41.4.
    float t = std::tan(float(M_PI) / 8) * 100;
    // The wedge is a triangle, yet it keeps four vertices by repeating its last corner.
    expect_quad_verts(img->mesh_vertices(), 0,
                      {{0, 0, 0, 0}, {0, 100, 0, 1}, {t, 100, t / 100, 1}, {t, 100, t / 100, 1}}, "radial 90");

    // Eighths of a full turn (halves of a half turn, of a quarter) cut the square along its diagonals and midlines, so the
    // area is exact; every UV stays the position over the size.
    struct Case {
        Image::FillMethod method;
        int origin;
        bool clockwise;
        float amount;
    } cases[] = {
        {Image::FillMethod::radial360, 0, true, 0.125f},  {Image::FillMethod::radial360, 0, true, 0.5f},
        {Image::FillMethod::radial360, 2, false, 0.375f}, {Image::FillMethod::radial360, 3, true, 0.875f},
        {Image::FillMethod::radial180, 0, true, 0.5f},    {Image::FillMethod::radial180, 1, false, 0.5f},
        {Image::FillMethod::radial180, 3, true, 0.5f},    {Image::FillMethod::radial90, 2, false, 0.5f},
    };
    // One image serves all cases, so each sets method, origin, direction and amount again and
    // nothing carries over.
    for (auto& c : cases) {
        img->set_fill_method(c.method);
        img->set_fill_origin(c.origin);
        img->set_fill_clockwise(c.clockwise);
        img->fill_amount = c.amount;
        step();
        // An eighth of the 100 x 100 square must cover 1250, half of it 5000.
        EXPECT_NEAR(mesh_area(*img), 10000 * c.amount, 0.5f)
            << "method " << int(c.method) << " origin " << c.origin << " amount " << c.amount;
        // With the pivot at zero and a sprite that fills its texture, a UV is position / 100. A
        // cut that moved a corner without its UV would keep the area right but fail here.
        for (auto& v : img->mesh_vertices()) {
            EXPECT_NEAR(v.uv0.x, v.position.x / 100, 1e-5);
            EXPECT_NEAR(v.uv0.y, v.position.y / 100, 1e-5);
        }
    }

    // An eighth of a full turn from the bottom, clockwise: the wedge towards the bottom-left corner.
    img->set_fill_method(Image::FillMethod::radial360);
    img->set_fill_origin(0);
    img->set_fill_clockwise(true);
    img->fill_amount = 0.125f;
    step();
    // Area cannot tell this wedge from its mirror image on the other side of the bottom midline.
    // The right one has corners (50, 50), (50, 0) and (0, 0), so no coordinate passes 50; the
    // mirrored one would reach x = 100. The small extra allows for float rounding.
    for (auto& v : img->mesh_vertices()) {
        EXPECT_LE(v.position.x, 50.0001f);
        EXPECT_LE(v.position.y, 50.0001f);
    }
}

TEST_F(ImageTest, TiledRepeatsTheSpriteAndCutsTheLastTiles) {
    auto tex = texture(32, 32);
    // A clamped texture cannot repeat by UVs alone, so each tile needs its own quad.
    tex->wrap_mode = TextureWrapMode::clamp;
    auto s = Sprite::create(tex, {0, 0, 32, 32}, {0.5f, 0.5f});
    auto* img = image({80, 40}, {0, 0}, s);
    img->set_type(Image::Type::tiled);
    step();
    // 3 x 2 tiles of 32; the last column is half a tile, the top row a quarter.
    ASSERT_EQ(img->mesh_vertices().size(), 24u);
    // Tiles go row by row from the bottom, unlike the columns of a sliced image, so vertex 8
    // starts the third tile of the bottom row. It is 16 of 32 wide, hence u stops at 0.5.
    expect_quad_verts(img->mesh_vertices(), 8, {{64, 0, 0, 0}, {64, 32, 0, 1}, {80, 32, 0.5f, 1}, {80, 0, 0.5f, 0}},
                      "cut column");
    // The last tile is cut both ways: 16 of 32 across and 8 of 32 up.
    expect_quad_verts(img->mesh_vertices(), 20, {{64, 32, 0, 0}, {64, 40, 0, 0.25f}, {80, 40, 0.5f, 0.25f}, {80, 32, 0.5f, 0}},
                      "cut corner");

    // A repeating texture without border: one quad, the UVs run past 1.
    tex->wrap_mode = TextureWrapMode::repeat;
    // The wrap mode belongs to the texture and no field of the image changed, so the test asks for
    // the rebuild itself.
    img->set_vertices_dirty();
    step();
    // 80 / 32 = 2.5 repeats across and 40 / 32 = 1.25 up.
    expect_quad_verts(img->mesh_vertices(), 0, {{0, 0, 0, 0}, {0, 40, 0, 1.25f}, {80, 40, 2.5f, 1.25f}, {80, 0, 2.5f, 0}},
                      "texture tiling");

    // With borders: 3 x 3 centre tiles of 16, 12 edge pieces and 4 corners.
    auto bordered = Sprite::create(texture(32, 32), {0, 0, 32, 32}, {0.5f, 0.5f}, 100, {8, 8, 8, 8});
    img->set_sprite(bordered.get());
    rt(img)->set_size_delta({64, 64});
    step();
    // Taking 8 + 8 off 64 leaves 48, which holds three tiles of 32 - 16 = 16 each way: 9 centre
    // tiles, 3 pieces on each of four edges, and 4 corners.
    EXPECT_EQ(img->mesh_vertices().size(), 25u * 4);
    // The pieces have to add up to the whole rect.
    EXPECT_NEAR(mesh_area(*img), 64 * 64, 0.01f);
}

TEST_F(ImageTest, NativeSizeAndOverrideSprite) {
    auto big = Sprite::create(texture(64, 64), {0, 0, 64, 48}, {0.5f, 0.5f});
    auto dense = Sprite::create(texture(64, 64), {0, 0, 64, 64}, {0.5f, 0.5f}, 200);
    auto* img = image({10, 10}, {0.5f, 0.5f}, big);
    // Spreads the anchors first, because a stretched rect's size delta is relative to its parent.
    // Setting the native size must bring the anchors together before the delta can be the real
    // size.
    rt(img)->set_anchor_min({0, 0});
    rt(img)->set_anchor_max({1, 1});
    img->set_native_size();
    EXPECT_EQ(rt(img)->anchor_max(), (Vector2{0, 0}));
    // The size comes from the sprite rect, 64 x 48, not from its 64 x 64 texture.
    EXPECT_EQ(rt(img)->size_delta(), (Vector2{64, 48}));

    img->set_override_sprite(dense.get());
    EXPECT_EQ(img->active_sprite(), dense.get());
    img->set_native_size();
    // At 200 pixels per unit instead of the usual 100, 64 pixels make 32 units.
    EXPECT_EQ(rt(img)->size_delta(), (Vector2{32, 32}));
    // The original sprite stays set under the override, so clearing the override brings it back.
    img->set_override_sprite(nullptr);
    EXPECT_EQ(img->active_sprite(), big.get());
}

TEST_F(ImageTest, AlphaHitTestReadsTheSpriteTexture) {
    // Left half transparent, right half opaque.
    auto tex = texture(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x) tex->set_pixel(x, y, {1, 1, 1, 0});
    // Pixel writes are followed by apply before the sprite and the hit test use the texture.
    tex->apply();
    auto s = Sprite::create(tex, {0, 0, 4, 4}, {0.5f, 0.5f});
    auto* img = image({100, 100}, {0.5f, 0.5f}, s);
    img->alpha_hit_test_minimum_threshold = 0.5f;
    // No step is needed, as the test reads the rect and the texture and not the mesh. Here (-30 +
    // 50) / 100 * 4 = 0.8 falls in pixel column 0, which is transparent; x = 30 gives 3.2, column
    // 3, which is opaque.
    EXPECT_FALSE(img->is_raycast_location_valid({-30, 0}, nullptr));
    EXPECT_TRUE(img->is_raycast_location_valid({30, 10}, nullptr));
    // The full raycast must give the same answers as the location test.
    EXPECT_FALSE(img->raycast({-30, 0}, nullptr));
    EXPECT_TRUE(img->raycast({30, 0}, nullptr));
    // With a threshold of 0 even a pixel with alpha 0 is a hit.
    img->alpha_hit_test_minimum_threshold = 0;
    EXPECT_TRUE(img->raycast({-30, 0}, nullptr));

    // An unreadable texture cannot be tested: one error line, and the point counts as a hit.
    tex->set_readable(false);
    img->alpha_hit_test_minimum_threshold = 0.5f;
    // The same point was refused while the texture was readable, so this hit comes from the
    // fallback.
    EXPECT_TRUE(img->is_raycast_location_valid({-30, 0}, nullptr));
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_TRUE(log.contains(LogLevel::error, "Image 'Img': alphaHitTestMinimumThreshold above 0 needs a readable "
                                              "sprite texture; the point counts as a hit"));
}

TEST_F(ImageTest, AlphaHitTestOnASlicedImageMapsBordersToTheSprite) {
    // A 12x12 sprite with 4-pixel borders; only its centre pixels are opaque.
    auto tex = texture(12, 12, {1, 1, 1, 0});
    // Opaque pixels are 4 to 7 each way, which is exactly the area inside the borders.
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) tex->set_pixel(x, y, Color::white());
    tex->apply();
    auto s = Sprite::create(tex, {0, 0, 12, 12}, {0.5f, 0.5f}, 100, {4, 4, 4, 4});
    auto* img = image({100, 100}, {0, 0}, s);
    img->set_type(Image::Type::sliced);
    img->alpha_hit_test_minimum_threshold = 0.5f;
    EXPECT_TRUE(img->is_raycast_location_valid({50, 50}, nullptr)) << "the stretched centre";
    // The centre 4..96 maps onto pixels 4..8, so x = 80 gives 4 + 76 / 92 * 4, about 7.3, and y =
    // 20 about 4.7, both opaque. Scaling the whole sprite evenly would give 9.6 and 2.4, in the
    // transparent border.
    EXPECT_TRUE(img->is_raycast_location_valid({80, 20}, nullptr)) << "still the centre, not a scaled-down corner";
    // Borders map one to one: x = 2 is pixel 2.
    EXPECT_FALSE(img->is_raycast_location_valid({2, 50}, nullptr)) << "the left border";
    // Measured from the far edge: 100 - 98 = 2, so pixel 12 - 2 = 10.
    EXPECT_FALSE(img->is_raycast_location_valid({98, 98}, nullptr)) << "the top-right corner";
}

TEST_F(ImageTest, RawImageShowsItsUvRect) {
    auto* raw = ui("Raw", {40, 20}, {0, 0})->add_component<RawImage>();
    // Without a texture the raw image falls back to white, like a plain graphic.
    EXPECT_EQ(raw->main_texture(), Graphic::white_texture());
    auto tex = texture(200, 100);
    raw->set_texture(tex.get());
    raw->set_uv_rect({0.5f, 0.25f, 0.5f, 0.5f});
    step();
    // The rect is x, y, width, height, so u runs from 0.5 to 0.5 + 0.5 = 1 and v from 0.25 to
    // 0.75.
    expect_quad_verts(raw->mesh_vertices(), 0,
                      {{0, 0, 0.5f, 0.25f}, {0, 20, 0.5f, 0.75f}, {40, 20, 1, 0.75f}, {40, 0, 1, 0.25f}}, "raw");
    raw->set_native_size();
    // Only the shown part of the texture counts: 200 * 0.5 by 100 * 0.5.
    EXPECT_EQ(rt(raw)->size_delta(), (Vector2{100, 50}));
    EXPECT_EQ(raw->main_texture(), tex.get());
}

}  // namespace
