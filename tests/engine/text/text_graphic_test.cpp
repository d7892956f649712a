// Text components as graphics: glyph quads from the layout, UVs into the font's glyph atlas,
// vertex colours from tags, rebuilds only on change, and an atlas that grows under its glyphs.
#include <gtest/gtest.h>

#include "engine/text/face.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/text_components.h"
#include "engine/ui/ui_fixture.h"

using namespace engine;

namespace {

class TextGraphic : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_text_types();
    }
    // Sets up the component without building its mesh; the tests call step() before they read
    // vertices.
    RichText* label(const std::string& s, Vector2 size = {300, 100}) {
        auto* t = ui("label", size)->add_component<RichText>();
        t->set_font_size(24);
        t->set_text(s);
        return t;
    }
    // Alpha of the atlas pixel at the UV.
    static float atlas_alpha(const Texture2D& atlas, Vector4 uv) {
        // Turns a UV into a pixel by truncation: 0.5 across a width of 256 is column 128. The UV
        // has to be below 1, or the result is one past the last pixel.
        return atlas.get_pixel(int(uv.x * float(atlas.width())), int(uv.y * float(atlas.height()))).a;
    }
    // Starts inside out, so the first vertex sets all four sides. With no vertices it stays
    // inverted.
    struct Box {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    };
    static Box bounds(const Graphic& g) {
        Box b;
        for (auto& v : g.mesh_vertices()) {
            b.x0 = std::min(b.x0, v.position.x), b.x1 = std::max(b.x1, v.position.x);
            b.y0 = std::min(b.y0, v.position.y), b.y1 = std::max(b.y1, v.position.y);
        }
        return b;
    }
};

}  // namespace

TEST_F(TextGraphic, OneQuadPerVisibleGlyphInsideTheRectWithUvsOnInk) {
    auto* t = label("Hi 世界 <b>x</b>\nyo");
    step();
    const text::TextInfo& info = t->text_info();
    int visible = 0;
    for (auto& c : info.characters) visible += c.is_visible;
    // H, i, two ideographs, x, y and o; spaces and the line break have no quad.
    EXPECT_EQ(visible, 7);
    ASSERT_EQ(t->mesh_vertices().size(), size_t(4 * visible));
    // Two triangles for each quad of four vertices.
    EXPECT_EQ(t->mesh_indices().size(), size_t(6 * visible));
    auto* atlas = dynamic_cast<Texture2D*>(t->main_texture());
    ASSERT_NE(atlas, nullptr);
    // The text mixes Latin, CJK and bold glyphs, and all of them come from this one atlas, so the
    // label draws with a single texture.
    EXPECT_EQ(atlas, text::Font::default_font()->atlas().texture());
    Rect r = t->layout_rect();
    Box b = bounds(*t);
    EXPECT_GE(b.x0, r.x - 1);
    EXPECT_LE(b.x1, r.x + r.width + 1);
    EXPECT_LE(b.y1, r.y + r.height + 1);
    EXPECT_GE(b.y0, r.y - 1);
    const auto& v = t->mesh_vertices();
    for (size_t q = 0; q < v.size(); q += 4) {
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_GE(v[q + k].uv0.x, 0);
            EXPECT_LE(v[q + k].uv0.x, 1);
            EXPECT_GE(v[q + k].uv0.y, 0);
            EXPECT_LE(v[q + k].uv0.y, 1);
        }
        // Somewhere in each glyph's cell the atlas has ink: the quad points at its glyph.
        float ink = 0;
        // Vertices 0 and 2 are opposite corners of the quad, so they span the glyph's cell.
        const Vector4 lo = v[q].uv0, hi = v[q + 2].uv0;
        // Samples an 8 by 8 grid at the middle of its squares, from 1/16 to 15/16 of the cell,
        // which stays off the edges shared with neighbouring glyphs. One sample with ink is
        // enough.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                ink = std::max(ink, atlas_alpha(*atlas, {lo.x + (hi.x - lo.x) * (float(i) + 0.5f) / 8,
                                                         lo.y + (hi.y - lo.y) * (float(j) + 0.5f) / 8, 0, 0}));
        EXPECT_GT(ink, 0.5f) << "quad " << q / 4;
    }
    // The quads sit where the layout put the glyphs: the first one at the top left.
    EXPECT_NEAR(v[0].position.x, info.characters[0].bottom_left.x, 1.5f);
    // Vertex 0 is the bottom left corner and vertex 1 the top left, so its y is compared with the
    // glyph's top.
    EXPECT_NEAR(v[1].position.y, info.characters[0].top_right.y, 1.5f);
}

TEST_F(TextGraphic, AlignmentPlacesTheQuadsInTheRect) {
    struct Case {
        text::HorizontalAlign h;
        text::VerticalAlign v;
    };
    for (Case c : {Case{text::HorizontalAlign::left, text::VerticalAlign::top},
                   Case{text::HorizontalAlign::center, text::VerticalAlign::middle},
                   Case{text::HorizontalAlign::right, text::VerticalAlign::bottom}}) {
        auto* t = label("Wide 字", {400, 200});
        t->set_horizontal_alignment(c.h);
        t->set_vertical_alignment(c.v);
        step();
        Rect r = t->layout_rect();
        Box b = bounds(*t);
        SCOPED_TRACE(int(c.h));
        // The gaps between the drawn quads and the four sides of the rectangle.
        float left = b.x0 - r.x, right = r.x + r.width - b.x1, top = r.y + r.height - b.y1, bottom = b.y0 - r.y;
        // Sideways a gap of 3 is enough for the space beside a glyph. Vertically 12 is allowed, as
        // a line's ascender and descender reach beyond these glyphs.
        if (c.h == text::HorizontalAlign::left) {
            EXPECT_LT(left, 3);
        }
        if (c.h == text::HorizontalAlign::right) {
            EXPECT_LT(right, 3);
        }
        if (c.h == text::HorizontalAlign::center) {
            EXPECT_NEAR(left, right, 3);
        }
        if (c.v == text::VerticalAlign::top) {
            EXPECT_LT(top, 12);
        }
        if (c.v == text::VerticalAlign::bottom) {
            EXPECT_LT(bottom, 12);
        }
        if (c.v == text::VerticalAlign::middle) {
            EXPECT_NEAR(top, bottom, 12);
        }
        // Without this a text as wide as the rectangle would pass each of the horizontal checks.
        EXPECT_GT(left + right, 200);  // the text is much narrower than the rect
    }
}

TEST_F(TextGraphic, ColourAndAlphaTagsReachTheVertexColours) {
    auto* t = label("<color=#FF0000>R</color>G<alpha=#80>A</alpha>");
    t->color = {1, 1, 1, 1};
    step();
    const auto& v = t->mesh_vertices();
    // Three glyphs of four vertices: R starts at 0, G at 4 and A at 8.
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].color, (Color32{255, 0, 0, 255}));
    EXPECT_EQ(v[4].color, (Color32{255, 255, 255, 255}));
    EXPECT_EQ(v[8].color.a, 128);
    // Fading the component fades tagged glyphs too.
    t->color = {1, 1, 1, 0.5f};
    step();
    // The alphas multiply: 1 * 0.5 * 255 = 127.5, which rounds to 128. The tag's red is untouched.
    EXPECT_EQ(t->mesh_vertices()[0].color, (Color32{255, 0, 0, 128}));
    EXPECT_EQ(t->mesh_vertices()[4].color.a, 128);
}

TEST_F(TextGraphic, RebuildsOnlyWhenSomethingChanged) {
    auto* t = label("steady 文字");
    step();
    // Read after the first step, so building the label for the first time is not counted.
    int64_t meshes = rebuilds();
    int layouts = t->layout_count();
    step();
    step();
    EXPECT_EQ(rebuilds(), meshes);
    EXPECT_EQ(t->layout_count(), layouts);
    t->set_text("changed 文字");
    step();
    EXPECT_EQ(rebuilds(), meshes + 1);
    EXPECT_EQ(t->layout_count(), layouts + 1);
    // The text is the same, but the rectangle decides where lines break and sit, so the mesh has
    // to follow.
    rt(t)->set_size_delta({100, 100});
    step();
    EXPECT_EQ(rebuilds(), meshes + 2);
    // Two changes before one step cost a single rebuild, as the setters just mark the label and
    // the step does the work.
    t->set_font_size(30);
    t->set_font_style(text::bold);
    step();
    EXPECT_EQ(rebuilds(), meshes + 3);
    step();
    EXPECT_EQ(rebuilds(), meshes + 3);
}

TEST_F(TextGraphic, LegacyTextIsAGraphicToo) {
    auto* t = ui("legacy", {200, 50})->add_component<Text>();
    t->set_text("ab");
    t->color = {0, 0, 1, 1};
    step();
    // Two letters of four vertices each.
    ASSERT_EQ(t->mesh_vertices().size(), 8u);
    EXPECT_EQ(t->mesh_vertices()[0].color, (Color32{0, 0, 255, 255}));
}

TEST_F(TextGraphic, AtlasGrowsKeepingEarlierGlyphsAndStaleMeshesAreRebuilt) {
    auto font = text::Font::load(text::Font::system_font_path("DejaVu Sans"));
    auto* t = label("Ag");
    t->set_font(font);
    step();
    text::GlyphAtlas& atlas = font->atlas();
    // Goes up when the atlas gets a new size, which is how stale UVs can be told.
    int gen = atlas.generation();
    const text::Face& face = *font->face(false);
    uint32_t a = face.glyph_of(U'A');
    // A copy, not a reference, so the old position is still there to compare once the atlas has
    // grown.
    const text::GlyphAtlas::Glyph before = atlas.glyph(face, a, 24, false);
    std::vector<Color> ink = atlas.texture()->get_pixels(before.x, before.y, before.width, before.height);
    int64_t meshes = rebuilds();

    // Large glyphs until the first texture is full.
    for (char32_t c = U'!'; c < U'~' && atlas.generation() == gen; ++c) atlas.glyph(face, face.glyph_of(c), 90, false);
    ASSERT_GT(atlas.generation(), gen);
    EXPECT_GT(atlas.texture()->height(), text::GlyphAtlas::initial_size);
    const text::GlyphAtlas::Glyph after = atlas.glyph(face, a, 24, false);
    // Growing adds height and leaves old glyphs at the same pixels with the same ink, so cached
    // positions stay valid.
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(atlas.texture()->get_pixels(after.x, after.y, after.width, after.height), ink);

    // The label's UVs were over the old size: the next pass builds it again, once.
    step();
    // UVs are fractions of the height: row 64 is 0.25 in a height of 256 but 0.125 in 512. The
    // label has to be rebuilt though its text did not change.
    EXPECT_EQ(rebuilds(), meshes + 1);
    EXPECT_EQ(t->main_texture(), atlas.texture());
    // Times the new height, the UV must give the glyph's unchanged pixel row again.
    EXPECT_NEAR(t->mesh_vertices()[0].uv0.y * float(atlas.texture()->height()), float(after.y), 0.01f);
    // The rebuilt mesh now matches the atlas, so a further step does nothing.
    step();
    EXPECT_EQ(rebuilds(), meshes + 1);
}

TEST_F(TextGraphic, SpritesAreQuadsOfTheirPixelsInTheAtlas) {
    auto sheet = texture(8, 8, Color::white());
    // A red square of 4 by 4 pixels in a white sheet. The star's rect covers exactly these, so a
    // sample that strays would come out white.
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) sheet->set_pixel(x, y, {1, 0, 0, 1});
    auto icons = make_object<text::TextSpriteAsset>();
    icons->em_size = 24;
    // The blank's rect runs from 6 to 10 in a sheet 8 wide and so leaves it.
    icons->glyphs = {{"star", 20, 20, 0, 0, Rect{2, 2, 4, 4}}, {"blank", 20, 20, 0, 0, Rect{6, 6, 4, 4}}};
    icons->texture = sheet;
    auto* t = label("a<sprite=0><sprite=1>");
    t->sprite_asset = icons;
    t->set_text("a<sprite=0><sprite=1>b");  // the asset is read at layout
    t->color = {1, 1, 1, 0.5f};
    step();
    const text::TextInfo& info = t->text_info();
    ASSERT_TRUE(info.characters[1].is_sprite && info.characters[1].is_visible);
    // The second sprite's rect leaves the texture: its room stays, nothing is drawn.
    ASSERT_EQ(t->mesh_vertices().size(), 12u);
    const auto& v = t->mesh_vertices();
    // The vertex is white with the component's alpha, as the sprite's red comes from the atlas
    // pixels.
    EXPECT_EQ(v[4].color, (Color32{255, 255, 255, 128}));
    EXPECT_FLOAT_EQ(v[4].position.x, info.characters[1].bottom_left.x);
    EXPECT_FLOAT_EQ(v[6].position.y, info.characters[1].top_right.y);
    auto* atlas = static_cast<Texture2D*>(t->main_texture());
    // The middle of the sprite's quad, well away from its edges.
    Vector4 mid{(v[4].uv0.x + v[6].uv0.x) / 2, (v[4].uv0.y + v[6].uv0.y) / 2, 0, 0};
    Color c = atlas->get_pixel(int(mid.x * float(atlas->width())), int(mid.y * float(atlas->height())));
    EXPECT_EQ(to_color32(c), (Color32{255, 0, 0, 255}));
    // The sprite is drawn 20 wide but takes 4 pixels in the atlas: it is copied there at its own
    // resolution and scaled by the quad.
    EXPECT_NEAR((v[6].uv0.x - v[4].uv0.x) * float(atlas->width()), 4, 1e-3);
}
