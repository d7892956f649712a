// The text components: cached layouts, dirty-layout callbacks, the link hit test through the
// transform, preferred sizes, and the input field's and dropdown's events.
#include <gtest/gtest.h>

#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/document.h"
#include "engine/text/text_components.h"
#include "world_fixture.h"

using namespace engine;

namespace {

class TextComponents : public testing_support::WorldTest {
protected:
    // Returns a raw component pointer on an object of the given size. The cast is unchecked and
    // relies on create(..., true) giving the object a RectTransform.
    template <class T>
    T* make(Vector2 size = {300, 100}) {
        auto go = GameObject::create("label", true);
        // Keeps a reference for the fixture's lifetime, so the returned pointer stays good through
        // the test.
        objects.push_back(go);
        auto* rt = static_cast<RectTransform*>(go->transform());
        rt->set_size_delta(size);
        return go->add_component<T>();
    }
    std::vector<Ref<GameObject>> objects;
};

}  // namespace

// layout_count shows when the cache was stale: 1 after the first read, 2 after the font size, 3
// after the narrower rectangle.
TEST_F(TextComponents, LayoutIsKeptUntilTextOrSettingsChange) {
    auto* t = make<RichText>();
    int dirty = 0;
    int id = t->register_dirty_layout_callback([&] { ++dirty; });
    t->set_text("<b>hello</b> 世界");
    EXPECT_EQ(dirty, 1);
    // Tags do not count: five letters, one space and two ideographs make 8.
    EXPECT_EQ(t->text_info().character_count, 8);
    // Neither a forced mesh update nor a second read lays out again while nothing has changed.
    t->force_mesh_update();
    t->text_info();
    EXPECT_EQ(t->layout_count(), 1);
    t->set_text("<b>hello</b> 世界");  // the same text: nothing to do
    EXPECT_EQ(dirty, 1);
    t->set_font_size(30);
    EXPECT_EQ(dirty, 2);
    EXPECT_FLOAT_EQ(t->text_info().font_size, 30);
    EXPECT_EQ(t->layout_count(), 2);
    // A new size does not fire the dirty callback, since dirty still ends at 2. The component
    // compares the rectangle when text_info is read, and at 40 wide the text has to wrap.
    static_cast<RectTransform*>(t->transform())->set_size_delta({40, 100});  // read, not told
    EXPECT_GT(t->text_info().line_count, 1);
    EXPECT_EQ(t->layout_count(), 3);
    t->unregister_dirty_layout_callback(id);
    t->set_text("x");
    EXPECT_EQ(dirty, 2);
    // Bad sizes are refused with an error, the old size kept.
    t->set_font_size(std::nanf(""));
    EXPECT_FLOAT_EQ(t->font_size(), 30);
    EXPECT_EQ(log.count(LogLevel::error), 1u);
}

TEST_F(TextComponents, TextInfoOfAGivenTextAndThePreferredValues) {
    auto hidden = GameObject::create("hidden", true);
    // Deactivated before the component is added, so that the component is not enabled and
    // get_text_info has to set up the font on its own.
    hidden->set_active(false);
    auto* t = hidden->add_component<RichText>();
    static_cast<RectTransform*>(t->transform())->set_size_delta({200, 50});
    EXPECT_FALSE(t->font_asset());  // never enabled nor laid out: no font asset yet
    const text::TextInfo& info = t->get_text_info("a<b>b</b>\\nc");
    EXPECT_TRUE(t->font_asset());
    // a, b, the line break and c; the escaped \n in the text is one character.
    EXPECT_EQ(info.character_count, 4);
    EXPECT_EQ(info.line_count, 2);
    // Indices are positions in the raw text: a is at 0, the tag fills 1 to 3, so b is at 4. The
    // escape, a backslash and an n, is one character of source length 2.
    EXPECT_EQ(info.characters[1].index, 4);
    EXPECT_EQ(info.characters[2].string_length, 2);
    EXPECT_EQ(t->parsed_text(), "ab\nc");
    Vector2 one = t->preferred_values("minimum", 1000, 50);
    // There is room for one word and 5 more, so the second word wraps: the width stays that of one
    // word, as the space at the break is not counted, and the height grows by a line.
    Vector2 wrapped = t->preferred_values("minimum minimum", one.x + 5, 50);
    EXPECT_NEAR(wrapped.x, one.x, 0.01);
    EXPECT_GT(wrapped.y, one.y * 1.5f);
    EXPECT_EQ(t->text(), "a<b>b</b>\\nc");  // the query leaves the text alone
    EXPECT_TRUE(t->has_characters("a你"));
    // U+10FFFD is a private use code point that the fonts in the chain do not cover.
    EXPECT_FALSE(t->has_characters("\U0010FFFD"));
}

TEST_F(TextComponents, LinkHitTestTakesTheScreenPointThroughTheTransform) {
    auto* t = make<RichText>({400, 60});
    // Layout coordinates are local to the rectangle, so with no rotation or scale a screen point
    // is the local point plus (500, 300).
    t->transform()->set_position({500, 300, 0});
    t->set_text("tap <link=\"shop\">here</link>");
    const text::TextInfo& info = t->text_info();
    // "tap " fills indices 0 to 3, so 4 is the h that opens the link; the point tested is the
    // middle of that letter.
    const text::CharacterInfo& h = info.characters[4];
    float local_x = (h.origin + h.x_advance) / 2, local_y = (info.lines[0].ascender + info.lines[0].descender) / 2;
    EXPECT_EQ(t->find_link_at_screen_point({500 + local_x, 300 + local_y}), 0);
    EXPECT_EQ(info.links[0].id, "shop");
    EXPECT_EQ(t->find_link_at_screen_point({local_x, local_y}), -1);  // the untransformed point misses
    // This point is on the t of "tap": inside the line but outside the link.
    EXPECT_EQ(t->find_link_at_screen_point({500 + info.characters[0].origin + 1, 300 + local_y}), -1);
}

TEST_F(TextComponents, LegacyTextPreferredSizeBestFitAndTruncation) {
    auto* t = make<Text>({120, 40});
    t->set_font_size(20);
    t->set_text("minimum minimum minimum");
    float one_line = t->preferred_width();
    EXPECT_GT(one_line, 120);
    // Measured while wrapping at 120 wide, where the three words take three lines. Without
    // wrapping there is one line, less than half as tall.
    float tall = t->preferred_height();
    t->set_horizontal_overflow(Text::HorizontalWrap::overflow);
    EXPECT_LT(t->preferred_height(), tall / 2);
    t->set_horizontal_overflow(Text::HorizontalWrap::wrap);
    // Wrapped and truncated to the rectangle's height: only what fits is laid out.
    EXPECT_LT(t->text_info().line_count, 3);
    t->set_vertical_overflow(Text::VerticalWrap::overflow);
    EXPECT_EQ(t->text_info().line_count, 3);
    // Three lines at size 20 do not fit in a height of 40, so the search between 6 and 30 has to
    // settle below 20.
    t->set_best_fit(true);
    t->set_best_fit_min_size(6);
    t->set_best_fit_max_size(30);
    const text::TextInfo& fit = t->text_info();
    EXPECT_LT(fit.font_size, 20);
    EXPECT_FALSE(fit.overflowed);
}

TEST_F(TextComponents, InputFieldAndDropdownEvents) {
    auto* field = make<RichInputField>();
    auto* shown = make<RichText>();
    field->text_component = shown;
    std::vector<std::string> heard;
    field->on_value_changed->add_listener([&](const std::string& s) { heard.push_back("changed " + s); });
    field->on_end_edit->add_listener([&](const std::string& s) { heard.push_back("end " + s); });
    field->on_select->add_listener([&](const std::string& s) { heard.push_back("select " + s); });
    field->set_text("abc");
    // Setting the same text again raises no event, so "changed abc" is heard once.
    field->set_text("abc");
    field->select();
    field->deselect();
    // Skips the listeners but still updates the shown text component.
    field->set_text_without_notify("q");
    EXPECT_EQ(heard, (std::vector<std::string>{"changed abc", "select abc", "end abc"}));
    EXPECT_EQ(shown->text(), "q");
    field->on_end_edit->remove_all_listeners();
    field->on_value_changed->remove_all_listeners();
    EXPECT_EQ(field->on_end_edit->listener_count(), 0);
    field->set_text("again");
    // This would raise end edit, but its listeners were removed above.
    field->deselect();
    EXPECT_EQ(heard.size(), 3u);  // only select still listens, and it was not fired

    auto* dd = make<RichDropdown>();
    auto* caption = make<RichText>();
    dd->caption_text = caption;
    dd->add_options({"one", "two", "three"});
    std::vector<int> values;
    int id = dd->on_value_changed->add_listener([&](int v) { values.push_back(v); });
    dd->set_value(2);
    dd->set_value(2);
    // 7 is clamped to index 2, which is already the value, so no event is raised.
    dd->set_value(7);  // clamped to the last: no change
    dd->set_value(0);
    EXPECT_EQ(values, (std::vector<int>{2, 0}));
    EXPECT_EQ(caption->text(), "one");
    dd->on_value_changed->remove_listener(id);
    // The caption follows the value even with no listener left.
    dd->set_value(1);
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(caption->text(), "two");
}

TEST_F(TextComponents, DocumentsFillTheComponentsThroughTheRegistry) {
    // The document names its component types, and the registry resolves those names, so this has
    // to come before build_document.
    register_engine_types();
    auto roots = build_document(R"({"objects": [{"name": "Title", "transform": {"rect": true, "sizeDelta": [200, 40]},
        "components": [{"type": "RichText", "fields": {"text": "<color=red>你好</color> <link=a>go</link>",
                        "fontSize": 30, "overflowMode": 1, "enableWordWrapping": false, "maxVisibleCharacters": 3}},
                       {"type": "Text", "fields": {"text": "plain", "horizontalOverflow": 1, "resizeTextForBestFit": true,
                                                   "alignment": 8}}]}]})",
                                "test");
    ASSERT_EQ(roots.size(), 1u);
    auto* rich = roots[0]->get_component<RichText>();
    ASSERT_TRUE(rich);
    EXPECT_FLOAT_EQ(rich->font_size(), 30);
    // Enums are stored as numbers: 1 is ellipsis here, 1 is overflow for the legacy text, and
    // alignment 8 is lower_right, which splits into right and bottom below.
    EXPECT_EQ(rich->overflow_mode(), text::OverflowMode::ellipsis);
    EXPECT_FALSE(rich->word_wrapping());
    const text::TextInfo& info = rich->text_info();
    EXPECT_EQ(info.character_count, 5);
    EXPECT_EQ(info.characters[0].color, (Color{1, 0, 0, 1}));
    // The limit of 3 hides indices 3 and 4 but leaves them in the layout, so the count is still 5.
    EXPECT_FALSE(info.characters[4].is_visible);
    auto* plain = roots[0]->get_component<Text>();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->horizontal_overflow(), Text::HorizontalWrap::overflow);
    EXPECT_EQ(plain->alignment(), Text::Anchor::lower_right);
    EXPECT_EQ(plain->horizontal_alignment(), text::HorizontalAlign::right);
    EXPECT_EQ(plain->vertical_alignment(), text::VerticalAlign::bottom);
    EXPECT_TRUE(plain->best_fit());
    // These roots are not in the fixture's object list, so the test destroys them itself.
    for (auto& r : roots) destroy_immediate(r.get());
}
