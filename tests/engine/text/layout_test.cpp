// Layout on the real fonts. Widths are checked against FreeType's own advances, read here
// straight from the font files, so they do not restate the layout code.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "app_fixture.h"
#include "engine/log/log.h"
#include "engine/text/face.h"
#include "engine/text/text.h"

using namespace engine;
using namespace engine::text;

namespace {

// Both files have to be installed at these paths and be the ones the engine picks as default font
// and CJK fallback, since the tests compare its widths, and one face path, with them.
const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The advance of a string at a size, summed from FreeType's unscaled metrics (no kerning: the
// words used here have no kerning pairs).
float ft_width(const char* file, std::u32string_view s, float size) {
    // Opens its own library and face on each call and closes both, so no FreeType state is shared
    // with the engine.
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, file, 0, &face), 0);
    float units = 0;
    for (char32_t c : s) {
        // Without scaling the advance comes in font units, free of hinting and rounding to pixels.
        FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE);
        units += static_cast<float>(face->glyph->metrics.horiAdvance);
    }
    // Font units to size: an advance of 1024 units in an em of 2048 at size 20 is 1024 * 20 / 2048
    // = 10.
    float w = units * size / static_cast<float>(face->units_per_EM);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return w;
}

// Parses with tags and escapes on. The default height of 1000 is ample for these short texts, so
// tests about widths do not run into vertical overflow.
TextInfo lay(std::string_view raw, float width, float height = 1000, float size = 20) {
    LayoutSettings s;
    s.font_size = size;
    s.rect = {0, 0, width, height};
    return layout(parse_markup(raw, true, true), s);
}

// Both ends of the range are inclusive, and a trailing space or line break belongs to the line, so
// it shows up in the result. A line number out of range throws from at().
std::string line_text(const TextInfo& info, int line) {
    std::string out;
    const LineInfo& l = info.lines.at(static_cast<size_t>(line));
    for (int i = l.first_character; i <= l.last_character; ++i) append_utf8(out, info.characters[static_cast<size_t>(i)].character);
    return out;
}

}  // namespace

TEST(Layout, WidthsAreTheFontsAdvances) {
    TextInfo info = lay("minimum", 1000);
    ASSERT_EQ(info.line_count, 1);
    EXPECT_NEAR(info.lines[0].width, ft_width(dejavu, U"minimum", 20), 0.01);
    // With a single unwrapped line the preferred width is just that line's width.
    EXPECT_NEAR(info.preferred.x, info.lines[0].width, 1e-4);
    // A CJK character comes from the fallback, with its advance.
    TextInfo cjk = lay("你好", 1000);
    EXPECT_NEAR(cjk.lines[0].width, ft_width(wqy, U"你好", 20), 0.01);
    // Each character records the face its glyph came from, which shows that the fallback was used
    // and not just a glyph of equal width.
    EXPECT_EQ(cjk.characters[0].face->path(), wqy);
    // Bold takes the bold face; a size tag scales.
    TextInfo sized = lay("<size=40>minimum</size>", 1000);
    EXPECT_NEAR(sized.lines[0].width, ft_width(dejavu, U"minimum", 40), 0.01);
    TextInfo bold = lay("<b>minimum</b>", 1000);
    EXPECT_NEAR(bold.lines[0].width, ft_width("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", U"minimum", 20), 0.01);
}

TEST(Layout, WrapsLatinAtSpacesAndCjkBetweenIdeographs) {
    float word = ft_width(dejavu, U"minimum", 20);
    // 5 more than one word is too little for a second word, so the break falls at the space.
    TextInfo info = lay("minimum minimum", word + 5);
    ASSERT_EQ(info.line_count, 2);
    EXPECT_EQ(line_text(info, 0), "minimum ");
    EXPECT_EQ(line_text(info, 1), "minimum");
    EXPECT_NEAR(info.lines[0].width, word, 0.01);  // the trailing space hangs
    // Seven letters and the space are 0 to 7, so 8 is the first letter of the second line and
    // starts again at x 0.
    EXPECT_NEAR(info.characters[8].origin, 0, 1e-4);

    float ideograph = ft_width(wqy, U"你", 20);
    // Two and a half ideographs: two fit and the third moves to the next line, with no space
    // needed to break.
    TextInfo cjk = lay("你好你好", ideograph * 2.5f);
    ASSERT_EQ(cjk.line_count, 2);
    EXPECT_EQ(line_text(cjk, 0), "你好");
    // Closing punctuation never starts a line: it takes the ideograph before it along.
    TextInfo punct = lay("你好。", ideograph * 2.5f);
    ASSERT_EQ(punct.line_count, 2);
    EXPECT_EQ(line_text(punct, 1), "好。");
    // A word longer than the width breaks between characters.
    TextInfo longword = lay("minimum", word / 2);
    EXPECT_GE(longword.line_count, 2);
    // Holds for each piece of the broken word; the 0.01 allows for float rounding.
    for (auto& l : longword.lines) EXPECT_LE(l.width, word / 2 + 0.01);
}

TEST(Layout, LineCountsAndTheTrailingNewline) {
    struct Case {
        const char* raw;
        int lines, chars;
    };
    // A line break counts as a character and belongs to the line it ends, and a trailing one opens
    // no new line: "a\n" is one line of 2 characters, "a\n\nb" three lines of 4. The br tag counts
    // like a line break.
    const Case cases[] = {
        {"", 0, 0}, {"a", 1, 1}, {"a\n", 1, 2}, {"a\nb", 2, 3}, {"a\n\n", 2, 3}, {"a\n\nb", 3, 4}, {"a<br>b", 2, 3},
        {"\n", 1, 1},
    };
    for (auto& c : cases) {
        TextInfo info = lay(c.raw, 1000);
        EXPECT_EQ(info.line_count, c.lines) << c.raw;
        EXPECT_EQ(info.character_count, c.chars) << c.raw;
    }
    TextInfo info = lay("a\nb", 1000);
    // y points up, so a later line has the smaller baseline.
    EXPECT_LT(info.lines[1].baseline, info.lines[0].baseline);
    EXPECT_EQ(info.characters[2].line, 1);
}

TEST(Layout, CoverageFallsThroughTheChainElseTheMissingGlyphBox) {
    Ref<Font> font = Font::default_font();
    EXPECT_TRUE(font->has_character(U'a'));
    EXPECT_TRUE(font->has_character(U'你'));  // only the CJK fallback has it
    // DejaVu loaded by itself lacks the ideograph, so the default font above must have found it
    // further down its chain.
    EXPECT_FALSE(Font::load(dejavu)->has_character(U'你'));
    EXPECT_FALSE(font->has_character(0x10FFFD));

    std::u16string missing;
    EXPECT_TRUE(has_characters(*font, "a你", &missing));
    EXPECT_FALSE(has_characters(*font, "a\U0010FFFDb", &missing));
    // U+10FFFD less 0x10000 is 0xFFFFD. Its top ten bits, 0x3FF, give 0xDBFF and its low ten,
    // 0x3FD, give 0xDFFD. The covered text in the call before added nothing.
    EXPECT_EQ(missing, (std::u16string{0xDBFF, 0xDFFD}));  // both surrogate units count

    TextInfo info = lay("a\U0010FFFD", 1000);
    ASSERT_EQ(info.character_count, 2);
    EXPECT_FALSE(info.characters[1].covered);
    // Glyph 0 is the missing-glyph entry in TrueType and OpenType fonts.
    EXPECT_EQ(info.characters[1].glyph, 0u);
    EXPECT_GT(info.characters[1].x_advance - info.characters[1].origin, 0);  // the box takes room
}

TEST(Layout, EllipsisTruncateAndPages) {
    float size = 20;
    LayoutSettings s;
    s.font_size = size;
    s.wrap = false;
    s.overflow = OverflowMode::ellipsis;
    float kept = ft_width(dejavu, U"minimum mi", size), dots = ft_width(dejavu, U"…", size);
    // Room for ten characters, the ellipsis and half a unit, which is too little for one more
    // letter. The text has to be cut back so that the ellipsis itself fits inside the rectangle.
    s.rect = {0, 0, kept + dots + 0.5f, 100};
    TextInfo info = layout(parse_markup("minimum minimum", true), s);
    EXPECT_EQ(info.parsed_text(), "minimum mi…");
    EXPECT_NEAR(info.lines[0].width, kept + dots, 0.01);
    EXPECT_TRUE(info.overflowed);

    // Three lines in a box one line high.
    LayoutSettings v;
    v.font_size = size;
    // Laid out just to learn the height of one line; the box below is 1 higher, so a second line
    // cannot fit.
    TextInfo one = layout(parse_markup("a", true), v);
    v.rect = {0, 0, 500, one.preferred.y + 1};
    Markup three = parse_markup("aa\nbb\ncc", true);
    v.overflow = OverflowMode::truncate;
    TextInfo cut = layout(three, v);
    EXPECT_EQ(cut.line_count, 1);
    // The line break stays, as it belongs to the line that is kept.
    EXPECT_EQ(cut.parsed_text(), "aa\n");
    v.overflow = OverflowMode::ellipsis;
    // The ellipsis takes the place of the line break and goes on the last line that fits.
    EXPECT_EQ(layout(three, v).parsed_text(), "aa…");
    v.overflow = OverflowMode::page;
    v.page_to_display = 2;
    TextInfo paged = layout(three, v);
    EXPECT_EQ(paged.page_count, 3);
    // Paging drops nothing: all 8 characters, line breaks included, stay in the result, and
    // visibility alone picks the page. Page numbers start at 1, so page 2 shows the b's.
    EXPECT_EQ(paged.character_count, 8);
    for (auto& c : paged.characters) EXPECT_EQ(c.is_visible, c.character == 'b') << char(c.character);
    // The page shown sits at the top of the box.
    EXPECT_NEAR(paged.lines[1].ascender, paged.lines[1].baseline + (one.lines[0].ascender - one.lines[0].baseline), 1e-3);
    // The second page's line must sit where the same line would sit if it were the whole text.
    EXPECT_NEAR(paged.lines[1].baseline, layout(parse_markup("bb", true), v).lines[0].baseline, 1e-3);

    LayoutSettings m;
    m.font_size = size;
    m.rect = {0, 0, 500, 100};
    // The limit hides characters without removing them: 5 are laid out, indices 0 and 1 are shown.
    m.max_visible_characters = 2;
    TextInfo few = layout(parse_markup("abc d", true), m);
    EXPECT_EQ(few.character_count, 5);
    EXPECT_TRUE(few.characters[1].is_visible);
    EXPECT_FALSE(few.characters[2].is_visible);
}

TEST(Layout, AlignmentPlacesLinesInTheRectangle) {
    float w = ft_width(dejavu, U"minimum", 20);
    LayoutSettings s;
    s.font_size = 20;
    // Centred on the origin: x runs from -100 to 100 and y from -50 to 50, so expected positions
    // have signs that a mixed-up edge would get wrong.
    s.rect = {-100, -50, 200, 100};
    Markup m = parse_markup("minimum", true);
    struct Case {
        HorizontalAlign h;
        VerticalAlign v;
        float x;
    };
    // Laid out first to learn the text's height, which the expected middle and bottom positions
    // need.
    TextInfo top = layout(m, s);
    float h = top.preferred.y;
    // Expected x of the first character: the left edge, half the width left of centre, or the
    // right edge less the width.
    const Case cases[] = {{HorizontalAlign::left, VerticalAlign::top, -100},
                          {HorizontalAlign::center, VerticalAlign::middle, -w / 2},
                          {HorizontalAlign::right, VerticalAlign::bottom, 100 - w}};
    for (auto& c : cases) {
        s.align = c.h;
        s.valign = c.v;
        TextInfo info = layout(m, s);
        EXPECT_NEAR(info.characters[0].origin, c.x, 0.01);
        // Expected top of the line: the upper edge at 50, half the height above the centre at 0,
        // or one text height above the lower edge at -50.
        float want_top = c.v == VerticalAlign::top ? 50 : c.v == VerticalAlign::middle ? h / 2 : -50 + h;
        EXPECT_NEAR(info.lines[0].ascender, want_top, 0.01);
    }
}

TEST(Layout, JustifiedLinesReachBothEdgesButTheLast) {
    float w = ft_width(dejavu, U"mi", 20);
    LayoutSettings s;
    s.font_size = 20;
    s.align = HorizontalAlign::justified;
    // Four words cannot fit in the width of three and a half, so there is one line to stretch and
    // one last line.
    s.rect = {0, 0, w * 3.5f, 100};
    TextInfo info = layout(parse_markup("mi mi mi mi", true), s);
    ASSERT_EQ(info.line_count, 2);
    const LineInfo& first = info.lines[0];
    // The line's last glyph before the hanging space ends at the right edge.
    EXPECT_NEAR(info.characters[static_cast<size_t>(first.last_character - 1)].x_advance, w * 3.5f, 0.01);
    // The last line keeps its own width, from the left.
    const LineInfo& last = info.lines[1];
    // Falls short of the right edge by more than 1, so it was not stretched.
    EXPECT_LT(last.width, w * 3.5f - 1);
    EXPECT_NEAR(info.characters[static_cast<size_t>(last.last_character)].x_advance, last.width, 0.01);
}

TEST(Layout, BestFitPicksTheLargestSizeThatFits) {
    Markup m = parse_markup("minimum minimum minimum", true);
    LayoutSettings s;
    s.rect = {0, 0, 150, 60};
    // The two layouts after this bracket the answer: the size found fits and one unit more does
    // not.
    float size = best_fit_size(m, s, 8, 60);
    s.font_size = size;
    EXPECT_FALSE(layout(m, s).overflowed);
    s.font_size = size + 1;
    EXPECT_TRUE(layout(m, s).overflowed);
    // Strictly inside the limits, so the result comes from the search and not from stopping at 8
    // or 60.
    EXPECT_GT(size, 8);
    EXPECT_LT(size, 60);
}

TEST(Layout, LinksAndTheirHitTest) {
    TextInfo info = lay("go <link=\"shop\">商店</link> now <link=x>b</link>", 1000);
    ASSERT_EQ(info.links.size(), 2u);
    EXPECT_EQ(info.links[0].id, "shop");
    EXPECT_EQ(info.links[0].text, "商店");
    // "go " is 0 to 2, so the link starts at 3. Its length is in characters, not bytes: two
    // ideographs give 2.
    EXPECT_EQ(info.links[0].first_character, 3);
    EXPECT_EQ(info.links[0].length, 2);
    EXPECT_EQ(info.links[1].id, "x");
    const CharacterInfo& c = info.characters[4];
    // Half way between ascender and descender, a height that is surely inside the line.
    float y = (info.lines[0].ascender + info.lines[0].descender) / 2;
    EXPECT_EQ(find_link_at(info, {(c.origin + c.x_advance) / 2, y}), 0);
    EXPECT_EQ(find_link_at(info, {info.characters[0].origin + 1, y}), -1);
    // The x is right but the point is 5 above the line, so the hit test has to check both axes.
    EXPECT_EQ(find_link_at(info, {(c.origin + c.x_advance) / 2, info.lines[0].ascender + 5}), -1);
}

TEST(Layout, SpritesAreBoxesOfTheirSize) {
    auto icons = make_object<TextSpriteAsset>();
    // The sprites' measures are relative to this em: at font size 40 all of them double. The
    // coin's width of 10 becomes 20, and the star's 14 and 22 become a top 28 above the baseline
    // and an advance of 44. The coin's advance of 0 means that its width is used.
    icons->em_size = 20;
    icons->glyphs.push_back({"coin", 10, 10, 0, 0, {}});
    icons->glyphs.push_back({"star", 20, 16, 14, 22, {}});
    // Puts the asset in the shared cache under the name that the second tag asks for; the first
    // and third tags use the asset from the settings.
    reference_caches().sprite_assets["icons"] = icons;
    LayoutSettings s;
    s.font_size = 40;
    s.rect = {0, 0, 1000, 100};
    s.sprite_asset = icons;
    TextInfo info = layout(parse_markup("<sprite=0><sprite=\"icons\" name=\"star\"><sprite=9>", true), s);
    ASSERT_EQ(info.character_count, 3);
    const CharacterInfo& coin = info.characters[0];
    EXPECT_TRUE(coin.is_sprite && coin.is_visible);
    EXPECT_NEAR(coin.top_right.x - coin.bottom_left.x, 20, 1e-4);
    EXPECT_NEAR(coin.x_advance - coin.origin, 20, 1e-4);
    const CharacterInfo& star = info.characters[1];
    EXPECT_EQ(star.sprite_index, 1);
    EXPECT_NEAR(star.top_right.y - star.baseline, 28, 1e-4);
    EXPECT_NEAR(star.x_advance - star.origin, 44, 1e-4);
    // Index 9 is past the two glyphs, yet the tag still takes up a character.
    EXPECT_FALSE(info.characters[2].is_visible);  // no such sprite
    // The cache outlives the test, so it is emptied here to keep "icons" out of later tests.
    clear_reference_caches();
    EXPECT_TRUE(reference_caches().sprite_assets.empty());
}

TEST(Layout, AFontThatDoesNotLoadFallsBackToTheDefault) {
    // Has to exist before the load, so that it catches the error the load logs.
    LogCapture log;
    // A failed load still returns a font object, and loaded() tells the difference.
    Ref<Font> bad = Font::load("/nonexistent/font.ttf");
    EXPECT_FALSE(bad->loaded());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].text, "Font /nonexistent/font.ttf does not load (cannot open the font file); the default font stands in");
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    LayoutSettings s;
    s.font = bad;
    s.font_size = 20;
    s.rect = {0, 0, 1000, 100};
    // Measures as DejaVu, which shows that the default font really does the layout.
    EXPECT_NEAR(layout(parse_markup("minimum", true), s).lines[0].width, ft_width(dejavu, U"minimum", 20), 0.01);
    // A file that is there but is no font.
    testing_support::TempDir dir;
    // This file opens but does not parse, so the logged reason differs from that of the missing
    // file.
    auto junk = dir.write("junk.ttf", "this is no font");
    Ref<Font> notfont = Font::load(junk.string());
    EXPECT_FALSE(notfont->loaded());
    ASSERT_EQ(log.count(LogLevel::error), 2u);
    EXPECT_EQ(log.lines()[1].text, "Font " + junk.string() + " does not load (not a font file); the default font stands in");
}
