// Rich-text tags: what they do to characters, and what stays text.
#include <gtest/gtest.h>

#include "engine/text/text.h"

using namespace engine;
using namespace engine::text;

namespace {

// Joins the characters left after parsing: a tag that took effect is gone from the result, and one
// that was refused shows up letter by letter.
std::string shown(const Markup& m) {
    std::string out;
    for (auto& c : m.chars) append_utf8(out, c.code);
    return out;
}

}  // namespace

TEST(Markup, TagsThatAreNotUnderstoodStayText) {
    struct Case {
        const char* raw;
        const char* shown;
    };
    // A refused opening tag opens nothing, so its closing tag has nothing to close and stays text
    // as well. An opening tag that is never closed still works, up to the end of the text.
    const Case cases[] = {
        {"<b>ab</b>c", "abc"},
        {"<foo>x</foo>", "<foo>x</foo>"},            // unknown
        {"a</b>", "a</b>"},                          // closing with nothing open
        {"<b>a</i>", "a</i>"},                       // closing the wrong tag
        {"<b", "<b"},                                // never closed
        {"a < b > c", "a < b > c"},
        {"<color=#12>x</color>", "<color=#12>x</color>"},  // bad colour: both tags are text
        {"<size=abc>x", "<size=abc>x"},
        {"<b>open to the end", "open to the end"},
        {"<>", "<>"},
    };
    for (auto& c : cases) EXPECT_EQ(shown(parse_markup(c.raw, true)), c.shown) << c.raw;
    // With tags switched off even valid ones are plain text.
    EXPECT_EQ(shown(parse_markup("<b>ab</b>", false)), "<b>ab</b>");
}

TEST(Markup, SourceIndicesAndLengthsCountBytesThroughTagsEscapesAndBreaks) {
    Markup m = parse_markup("你<b>好</b><br>x\\ny", true, true);
    ASSERT_EQ(shown(m), "你好\nx\ny");
    struct Want {
        int index, length;
    };
    // Byte offsets in the raw text: 你 is 0 to 2, the opening tag 3 to 5, 好 6 to 8, the closing tag
    // 9 to 12, the br tag 13 to 16, x 17, the escape 18 and 19, y 20. Style tags leave gaps, while
    // br and the escape are characters with the length of their source.
    const Want want[] = {{0, 3}, {6, 3}, {13, 4}, {17, 1}, {18, 2}, {20, 1}};
    ASSERT_EQ(m.chars.size(), std::size(want));
    for (size_t i = 0; i < m.chars.size(); ++i) {
        EXPECT_EQ(m.chars[i].source_index, want[i].index) << i;
        EXPECT_EQ(m.chars[i].source_length, want[i].length) << i;
    }
    // Without escapes the backslash is a character of its own.
    EXPECT_EQ(shown(parse_markup("x\\ny", true, false)), "x\\ny");
    EXPECT_EQ(shown(parse_markup("\\u4F60", true, true)), "你");
}

TEST(Markup, NestedStylesStackAndUnwind) {
    // The inner blue covers c alone; d returns to the outer red, whose last hex pair 80 is an
    // alpha of 128 / 255, and e is past both colours.
    Markup m = parse_markup("<color=#ff000080><b><i>a</i>b</b><color=blue>c</color>d</color>e", true);
    ASSERT_EQ(shown(m), "abcde");
    EXPECT_EQ(m.chars[0].style, bold_and_italic);
    EXPECT_EQ(m.chars[1].style, FontStyle::bold);
    EXPECT_EQ(m.chars[2].style, normal);
    EXPECT_TRUE(m.chars[0].has_color);
    EXPECT_FLOAT_EQ(m.chars[0].color.r, 1);
    EXPECT_NEAR(m.chars[0].color.a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(m.chars[2].color, (Color{0, 0, 1, 1}));
    EXPECT_NEAR(m.chars[3].color.a, 128 / 255.0f, 1e-6);  // back to the outer colour
    EXPECT_FALSE(m.chars[4].has_color);
}

TEST(Markup, SizesAlphaLinksAndSprites) {
    Markup m = parse_markup(
        "<size=20>a</size><size=150%>b</size><size=+4>c</size><alpha=#80>d</alpha><link=\"go\">e</link>"
        "<sprite=2><sprite=\"icons\" name=\"star\">",
        true);
    ASSERT_EQ(m.chars.size(), 7u);
    // The parser is not given the font size, so it keeps absolute, percent and signed sizes in
    // separate fields for the layout to combine.
    EXPECT_FLOAT_EQ(m.chars[0].size, 20);
    EXPECT_FLOAT_EQ(m.chars[1].size_scale, 1.5f);
    EXPECT_FLOAT_EQ(m.chars[2].size_add, 4);
    EXPECT_NEAR(m.chars[3].alpha, 128 / 255.0f, 1e-6);
    // A link is stored as an index into m.links.
    EXPECT_EQ(m.chars[4].link, 0);
    ASSERT_EQ(m.links.size(), 1u);
    EXPECT_EQ(m.links[0].id, "go");
    EXPECT_TRUE(m.chars[5].is_sprite);
    EXPECT_EQ(m.chars[5].sprite, 2);
    // -1 means that the tag named no asset. Otherwise this and the sprite name are indices into
    // the markup's own lists of names.
    EXPECT_EQ(m.chars[5].sprite_asset, -1);
    EXPECT_EQ(m.chars[6].sprite_asset, 0);
    EXPECT_EQ(m.sprite_assets.at(0), "icons");
    EXPECT_EQ(m.sprite_names.at(static_cast<size_t>(m.chars[6].sprite_name)), "star");
}

TEST(Markup, InvalidUtf8BecomesReplacementCharacters) {
    Markup m = parse_markup("a\xff\xe4\xbd", true);
    // Each bad byte is replaced singly: ff is one, and the cut-off sequence e4 bd gives two more,
    // so with the a there are 4 characters and the last comes from byte 3.
    ASSERT_EQ(m.chars.size(), 4u);
    EXPECT_EQ(m.chars[1].code, 0xFFFDu);
    EXPECT_EQ(m.chars[3].source_index, 3);
}

// Whatever the input, every character maps back onto the raw text, in order and without overlap,
// and laying it out ends.
TEST(Markup, HostileInputStillMapsOntoTheRawText) {
    // One of these holds zero bytes, so its length of 11 is given explicitly; a plain C string
    // would end at the first zero.
    const std::string cases[] = {
        std::string(300, '<'),
        "<size=99999999999>x</size><size=-5>y<size=0%>z",
        "<sprite=><sprite name=><sprite=\"a\" index=x><link=\"open>t",
        "\\u\\uZZZZ\\U0011FFFF\\uD800\\",
        std::string("a\0b<b>\0</b>", 11),
        "<b><b><b><i></b></b></b></b></i></i>",
        "<color=#ffffff00000>a<alpha=#fff>b<alpha=#zz>c",
        std::string(200, 'w') + "<br>" + std::string(200, ' '),
        "\xf0\x9f\x98\x80\xed\xa0\x80<link=\xff>x",
    };
    for (const std::string& raw : cases) {
        Markup m = parse_markup(raw, true, true);
        // The byte just past the previous character. The next one may start later, where a tag was
        // skipped, but not earlier.
        int end = 0;
        for (auto& c : m.chars) {
            EXPECT_GE(c.source_index, end) << raw;
            EXPECT_GT(c.source_length, 0) << raw;
            end = c.source_index + c.source_length;
        }
        EXPECT_LE(end, static_cast<int>(raw.size())) << raw;
        LayoutSettings s;
        // A small box, so that long inputs wrap and overflow and each mode's cutting code runs.
        s.rect = {0, 0, 50, 20};
        for (OverflowMode mode : {OverflowMode::overflow, OverflowMode::ellipsis, OverflowMode::truncate, OverflowMode::page}) {
            s.overflow = mode;
            TextInfo info = layout(m, s);
            // The one extra leaves room for the ellipsis, which is not in the markup.
            EXPECT_LE(info.character_count, static_cast<int>(m.chars.size()) + 1) << raw;
        }
    }
}
