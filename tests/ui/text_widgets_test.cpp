// The text widgets on the real font: typing out rich and legacy texts, fitting backgrounds to
// texts, line-count heights, and the two CUtil text functions, from C++ and from a script.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/CUtil.h"
#include "core/ListPool.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/text/text_components.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui_fixture.h"
#include "ui/TextAutoSize.h"
#include "ui/TypewriterEffect.h"
#include "ui/UITextBgAdjustor.h"
#include "ui/UiTypes.h"

using namespace engine;
namespace text = engine::text;

namespace {

class TextWidgets : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
    }
    // Tweens are cleared before the base fixture tears down, so none is left holding callbacks
    // into a finished test's locals or objects.
    void TearDown() override {
        tween::clear();
        UiTest::TearDown();
    }
    // The default 300 x 100 size matters to callers: they pass the same two numbers to
    // preferred_values, so that the expected size is measured under the same wrapping limits as
    // the widget's.
    template <class T = RichText>
    T* label(const std::string& s, Vector2 size = {300, 100}, Vector3 pos = {}) {
        auto* t = ui("label", size, {0.5f, 0.5f}, pos)->add_component<T>();
        t->set_text(s);
        return t;
    }
    // A component added to an inactive object, so that its fields are set before it is enabled.
    template <class T>
    T* inactive(const char* name, Vector2 size = {100, 100}) {
        GameObject* go = ui(name, size);
        go->set_active(false);
        return go->add_component<T>();
    }
    // World-space edges: left, bottom, right, top.
    static Vector4 edges(Component* c) {
        // Corner 0 is the bottom left and corner 2 the top right, so these two are enough for all
        // four edges.
        auto k = rt(c)->world_corners();
        return {k[0].x, k[0].y, k[2].x, k[2].y};
    }
    static int lines(RichText* t) { return t->text_info().line_count; }
};

using CharMapPool = ListPool<std::pair<int, int>>;

// --- CUtil.DOTween_DOTextBySpeed

TEST_F(TextWidgets, TypingKeepsTagsWholeAndEndsOnTheWholeText) {
    auto* t = label("");
    // Receives the raw text of each step, without the line breaks that pad the shown text.
    std::vector<std::string> seen;
    int completed = 0;
    // Tags cost no typing time and arrive whole with the visible character after them. The opening
    // tag therefore appears with a at 0.1 s, and the closing tag is held back until c at 0.3 s.
    auto tw = CUtil::DOTween_DOTextBySpeed(t, "<b>ab</b>c", 10, [&] { ++completed; },
                                           [&](std::string raw) { seen.push_back(raw); });
    ASSERT_TRUE(tw);
    EXPECT_FLOAT_EQ(tw->duration(), 0.3f);  // three visible characters at 10 a second
    EXPECT_EQ(t->text(), "");
    struct Case {
        float at;
        const char* raw;  // the text before its padding of line breaks
    };
    const Case cases[] = {{0.1f, "<b>a"}, {0.2f, "<b>ab"}, {0.3f, "<b>ab</b>c"}};
    for (const Case& c : cases) {
        // Jumps to an absolute time without running frames, so each step is checked at its exact
        // boundary.
        tw->go_to(c.at);
        std::string shown = t->text();
        ASSERT_TRUE(shown.starts_with(c.raw)) << c.at << ": " << shown;
        // Searching from the end of the raw text for anything but a line break must find nothing:
        // the padding may add height, never visible characters.
        EXPECT_EQ(shown.find_first_not_of('\n', std::string(c.raw).size()), std::string::npos) << shown;
        EXPECT_EQ(seen.back(), c.raw);
    }
    // Reaching the full 0.3 s through go_to counts as completion just as playing to the end does;
    // the callback ran once and the tween is over.
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(tw->is_active());
}

TEST_F(TextWidgets, TypedLinesKeepTheWholeTextsHeightFromTheFirstCharacter) {
    auto* t = label("", {300, 300});
    auto tw = CUtil::DOTween_DOTextBySpeed(t, "one\ntwo\nthree", 20, nullptr, nullptr);
    // Measured from the whole string passed in, so it does not depend on the little that the label
    // shows at this moment.
    float full = t->preferred_values("one\ntwo\nthree", 300, 300).y;
    tw->go_to(0.05f);  // the first character
    EXPECT_TRUE(t->text().starts_with("o\n"));
    EXPECT_GE(lines(t), 3);
    EXPECT_GE(t->preferred_values().y, full - 0.01f);
    // Frames run it to its end, every step as high as the whole text.
    tw->play();
    // Twenty frames of 0.05 s make one second. The 13 characters, line breaks included, need at
    // most 13 / 20 = 0.65 s, so the tween surely ends inside the loop.
    for (int i = 0; i < 20; ++i) {
        step(1, 0.05f);
        EXPECT_GE(lines(t), 3) << t->text();
    }
    EXPECT_FALSE(tw->is_active());
    EXPECT_TRUE(t->text().starts_with("one\ntwo\nthree"));
    EXPECT_GE(lines(t), 3);
}

TEST_F(TextWidgets, CharacterMapGoesBackToThePoolWhenTheTweenIsKilled) {
    auto* t = label("");
    t->set_auto_sizing(true);
    // The pool is shared by the whole program, so the test compares against the count at its start
    // and not against zero.
    int active = CharMapPool::countActive();
    auto tw = CUtil::DOTween_DOTextBySpeed(t, "abc", 10, nullptr, nullptr);
    EXPECT_EQ(CharMapPool::countActive(), active + 1);
    EXPECT_TRUE(t->auto_sizing());  // switched off only while it lays the text out
    // Two frames are 0.1 s of a 0.3 s tween, so the kill comes in the middle of typing and the
    // list cannot have been returned by completion.
    step(2, 0.05f);
    tw->kill();
    EXPECT_EQ(CharMapPool::countActive(), active);
    // Killing the text's object stops the typing.
    auto again = CUtil::DOTween_DOTextBySpeed(t, "abc", 10, nullptr, nullptr);
    // The count of 1 shows that the tween is registered under the text's game object, which lets
    // one call stop it without a handle.
    EXPECT_EQ(tween::kill(t->game_object()), 1u);
    EXPECT_FALSE(again->is_active());
    EXPECT_EQ(CharMapPool::countActive(), active);
}

TEST_F(TextWidgets, ASpeedOfZeroOrLessTypesAtOnce) {
    // NaN compares false with everything, so a test for speed <= 0 alone would miss it and the
    // duration would become NaN. It has to take the same immediate path as zero and negative
    // speeds.
    for (float speed : {0.0f, -3.0f, std::nanf("")}) {
        auto* t = label("");
        int completed = 0;
        auto tw = CUtil::DOTween_DOTextBySpeed(t, "<i>h</i>i", speed, [&] { ++completed; }, nullptr);
        // The caller still gets a valid handle, but to a tween that has already completed, unlike
        // the empty handle returned for a null text below.
        ASSERT_TRUE(tw);
        EXPECT_TRUE(t->text().starts_with("<i>h</i>i")) << speed;
        EXPECT_EQ(completed, 1) << speed;
        EXPECT_FALSE(tw->is_active());
    }
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    EXPECT_FALSE(CUtil::DOTween_DOTextBySpeed(nullptr, "x", 10, nullptr, nullptr));
}

// --- CUtil.GetTextSize

TEST_F(TextWidgets, GetTextSizeShowsANeverLaidOutTextForTheMeasure) {
    auto* shown = label("measure me");
    // With nullopt the text already on the label is measured. A given string is first set on the
    // label and stays there, as the hidden label shows below.
    Vector2 expected = CUtil::GetTextSize(shown, std::nullopt);
    EXPECT_GT(expected.x, 20);

    auto* hidden = inactive<RichText>("hidden", {300, 100});
    // The precondition of this case: a text that was never active has no font yet, so measuring
    // must briefly activate it to load one.
    ASSERT_FALSE(hidden->font_asset());
    Vector2 size = CUtil::GetTextSize(hidden, std::string("measure me"));
    EXPECT_EQ(hidden->text(), "measure me");
    EXPECT_NEAR(size.x, expected.x, 0.01f);
    EXPECT_NEAR(size.y, expected.y, 0.01f);
    EXPECT_FALSE(hidden->game_object()->active_self());  // hidden again
    EXPECT_TRUE(hidden->font_asset());
    // Only nullopt means keep the current text. An empty string is a real value and measures zero
    // wide instead of falling back to what was shown before.
    EXPECT_EQ(CUtil::GetTextSize(shown, std::string("")).x, 0);  // an empty text counts
    EXPECT_EQ(log.count(LogLevel::error), 0u);

    // Under an inactive parent the object cannot be shown: one error line, measured all the same.
    GameObject* parent = ui("parent", {300, 100});
    GameObject* child = ui("child", {300, 100}, {0.5f, 0.5f}, {}, parent);
    parent->set_active(false);
    auto* deep = child->add_component<RichText>();
    Vector2 deepSize = CUtil::GetTextSize(deep, std::string("measure me"));
    EXPECT_NEAR(deepSize.x, expected.x, 0.01f);
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_TRUE(log.contains(LogLevel::error, "CUtil.GetTextSize, textMesh child (RichText) 在使用前需要active过"));
    EXPECT_TRUE(child->active_self());  // it was active already: left so
}

// --- TextAutoSize

TEST_F(TextWidgets, BackgroundHugsTheVisibleTextForEachAlignment) {
    struct Case {
        text::HorizontalAlign h;
        text::VerticalAlign v;
        // The pivot expected on the background. It sits at the aligned corner, such as (0, 1) for
        // left and top, so a change of size grows away from the edge where the text begins.
        Vector2 pivot;
    };
    const Case cases[] = {{text::HorizontalAlign::left, text::VerticalAlign::top, {0, 1}},
                          {text::HorizontalAlign::center, text::VerticalAlign::middle, {0.5f, 0.5f}},
                          {text::HorizontalAlign::right, text::VerticalAlign::bottom, {1, 0}}};
    for (const Case& c : cases) {
        // Placed away from the origin, so that a background which ignored the text's position
        // would miss the edges compared below.
        auto* t = label("Hello", {300, 100}, {40, -20, 0});
        t->set_horizontal_alignment(c.h);
        t->set_vertical_alignment(c.v);
        auto* fit = inactive<TextAutoSize>("bg");
        fit->textMesh = Ref<RichText>(t);
        // The offset is added to the whole size and split between opposite sides: 20 wider puts 10
        // beyond the left and right edges, and 10 higher puts 5 beyond the top and bottom.
        fit->sizeOffset = {20, 10};
        fit->game_object()->set_active(true);  // first enable: its own rectangle is the background
        fit->Reset();
        Vector2 m = t->preferred_values("Hello", 300, 100);
        Vector4 te = edges(t), be = edges(fit);
        EXPECT_EQ(rt(fit)->pivot(), c.pivot);
        EXPECT_NEAR(be.z - be.x, m.x + 20, 0.01f);
        EXPECT_NEAR(be.w - be.y, m.y + 10, 0.01f);
        // The background stands sizeOffset / 2 beyond the text's edge on the aligned side.
        if (c.h == text::HorizontalAlign::left) { EXPECT_NEAR(be.x, te.x - 10, 0.01f); }
        if (c.h == text::HorizontalAlign::right) { EXPECT_NEAR(be.z, te.z + 10, 0.01f); }
        if (c.h == text::HorizontalAlign::center) { EXPECT_NEAR(be.x + be.z, te.x + te.z, 0.01f); }
        if (c.v == text::VerticalAlign::top) { EXPECT_NEAR(be.w, te.w + 5, 0.01f); }
        if (c.v == text::VerticalAlign::bottom) { EXPECT_NEAR(be.y, te.y - 5, 0.01f); }
        if (c.v == text::VerticalAlign::middle) { EXPECT_NEAR(be.y + be.w, te.y + te.w, 0.01f); }
    }
}

TEST_F(TextWidgets, BackgroundRefitsWhenTheTextChangesAndKeepsItsWidthWithoutAutoX) {
    auto* t = label("Hi");
    auto* fit = inactive<TextAutoSize>("bg");
    fit->textMesh = Ref<RichText>(t);
    fit->game_object()->set_active(true);
    fit->Reset();
    float narrow = rt(fit)->size().x;
    t->set_text("Hello there, a longer line");  // the dirty layout refits at once
    float wide = rt(fit)->size().x;
    EXPECT_GT(wide, narrow + 50);
    // Eighty wide letters exceed the 300 limit. The wrapped width ends at the last letter that
    // fits, hence a range between 250 and 300 instead of an exact value.
    t->set_text(std::string(80, 'W'));  // wider than its rectangle: wrapped within it
    EXPECT_LE(rt(fit)->size().x, 300);
    EXPECT_GT(rt(fit)->size().x, 250);
    // From here only the height follows the text. The width of 77 is deliberately unlike any text
    // width, so an unwanted refit in x would show.
    fit->autoX = false;
    rt(fit)->set_size_delta({77, 10});
    fit->SetText("a\nb\nc");
    EXPECT_EQ(t->text(), "a\nb\nc");
    EXPECT_NEAR(rt(fit)->size().x, 77, 0.01f);
    EXPECT_NEAR(rt(fit)->size().y, t->preferred_values("a\nb\nc", 300, 100).y, 0.01f);
}

TEST_F(TextWidgets, DestroyedItLetsGoOfTheTextsCallbacks) {
    auto* t = label("Hi");
    GameObject* bg = ui("bg", {10, 10});
    auto* fit = inactive<TextAutoSize>("fit");
    fit->textMesh = Ref<RichText>(t);
    // A separate background object, because it must outlive the component for its width to be read
    // afterwards.
    fit->bg = Ref<RectTransform>(rt(bg));
    fit->game_object()->set_active(true);
    t->set_text("Hello");
    float width = rt(bg)->size().x;
    destroy(fit);
    // The destruction takes effect during this frame. Only after it must a change of text leave
    // the background alone.
    step();
    t->set_text("Hello there, a longer line");
    EXPECT_FLOAT_EQ(rt(bg)->size().x, width);
}

// In follow mode x starts from the text's position and y from the background's own. For a text 40
// wide, side 1 gives 10 + 20 + 5 = 35 and side -1 gives 10 - 20 + 5 = -5; y is 50 + 3 = 53 for
// both.
TEST_F(TextWidgets, FollowModeMovesTheBackgroundBesideTheText) {
    for (int side : {1, -1}) {
        auto* t = label("Hello", {300, 100}, {10, 0, 0});
        auto* fit = inactive<TextAutoSize>("bg");
        fit->textMesh = Ref<RichText>(t);
        fit->followPos = side;
        fit->posOffset = {5, 3};
        rt(fit)->set_anchored_position({0, 50});
        rt(fit)->set_size_delta({30, 30});
        fit->game_object()->set_active(true);
        fit->Reset();
        float half = t->preferred_values("Hello", 300, 100).x * 0.5f;
        EXPECT_NEAR(rt(fit)->anchored_position().x, 10 + half * float(side) + 5, 0.01f);
        EXPECT_NEAR(rt(fit)->anchored_position().y, 53, 0.01f);
        EXPECT_EQ(rt(fit)->size(), (Vector2{30, 30}));  // moved, not resized
    }
}

TEST_F(TextWidgets, LegacyTextSetsTheBackgroundsHeight) {
    auto* t = label<Text>("one\ntwo", {200, 100});
    auto* fit = inactive<TextAutoSize>("bg", {50, 10});
    fit->text = Ref<Text>(t);
    fit->sizeOffset = {4, 0};
    fit->game_object()->set_active(true);
    fit->Reset();
    EXPECT_NEAR(rt(fit)->size().y, t->preferred_height(), 0.01f);
    // With a legacy text the width does not come from the text: it is the background's own 50 plus
    // the offset of 4.
    EXPECT_NEAR(rt(fit)->size().x, 54, 0.01f);
}

TEST_F(TextWidgets, TriggersAlignTheTextAndKeepItsPlace) {
    auto* t = label("Hello", {300, 100}, {40, -20, 0});
    auto* fit = inactive<TextAutoSize>("bg");
    fit->textMesh = Ref<RichText>(t);
    fit->game_object()->set_active(true);
    // Moving the anchors alone would shift the text on screen, so the world position is kept here
    // to prove that the anchored position was adjusted to match.
    Vector3 world = t->transform()->position();
    // The alignment flags work as one-shot buttons: set to true, consumed by the next frame and
    // reset to false, so that the alignment is not applied on every frame.
    fit->left = true;
    step();
    EXPECT_FALSE(fit->left);
    EXPECT_EQ(t->horizontal_alignment(), text::HorizontalAlign::left);
    EXPECT_EQ(t->vertical_alignment(), text::VerticalAlign::top);
    EXPECT_EQ(rt(t)->anchor_min(), (Vector2{0, 1}));
    EXPECT_EQ(rt(t)->anchor_max(), (Vector2{0, 1}));
    EXPECT_NEAR(t->transform()->position().x, world.x, 0.01f);
    EXPECT_NEAR(t->transform()->position().y, world.y, 0.01f);
    EXPECT_EQ(rt(fit)->pivot(), (Vector2{0, 1}));  // refitted
    fit->center = true;
    step();
    EXPECT_EQ(t->horizontal_alignment(), text::HorizontalAlign::center);
    EXPECT_EQ(rt(t)->anchor_min(), (Vector2{0.5f, 0.5f}));
    EXPECT_NEAR(t->transform()->position().x, world.x, 0.01f);
    EXPECT_EQ(rt(fit)->pivot(), (Vector2{0.5f, 0.5f}));
}

TEST_F(TextWidgets, ChildAlignsJustOutsideTheVisibleText) {
    struct Case {
        text::HorizontalAlign h;
        bool left;
    };
    const Case cases[] = {{text::HorizontalAlign::left, true},   {text::HorizontalAlign::left, false},
                          {text::HorizontalAlign::center, true}, {text::HorizontalAlign::center, false},
                          {text::HorizontalAlign::right, true},  {text::HorizontalAlign::right, false}};
    auto* t = label("Hello");
    // A pivot off the centre makes the two sides differ: the icon's left edge is 10 left of its
    // position and its right edge 30 right of it. Placement that assumed a centred pivot would
    // fail.
    GameObject* target = ui("icon", {40, 20}, {0.25f, 0.5f});
    // With s = 300 and a text of, say, a = 60, the visible span relative to the centre is -150 to
    // -90 when left-aligned, -30 to 30 when centred and 90 to 150 when right-aligned.
    const float s = 300, a = t->preferred_values("Hello", 300, 100).x;
    for (const Case& c : cases) {
        t->set_horizontal_alignment(c.h);
        TextAutoSize::SetTextChildAlignHorizontal(t, rt(target), {7, 9}, c.left);
        // The visible text's span around the rectangle's centre at x = 7.
        float l = c.h == text::HorizontalAlign::left ? -s / 2 : c.h == text::HorizontalAlign::right ? s / 2 - a : -a / 2;
        Vector2 at = rt(target)->anchored_position();
        float targetLeft = at.x - 40 * 0.25f, targetRight = at.x + 40 * 0.75f;
        // On the left side the icon's right edge touches the start of the text; on the right side
        // its left edge touches the end. The offset's x shifts both, while its y is taken as the
        // position itself.
        if (c.left) { EXPECT_NEAR(targetRight, 7 + l, 0.01f) << int(c.h); }
        else { EXPECT_NEAR(targetLeft, 7 + l + a, 0.01f) << int(c.h); }
        EXPECT_FLOAT_EQ(at.y, 9);
    }
    TextAutoSize::SetTextChildAlignHorizontal(nullptr, rt(target), {}, true);  // nothing to align to
}

// --- TypewriterEffect

TEST_F(TextWidgets, TypewriterSizesTheBackgroundAndTypesARichText) {
    // The box is only 20 high, less than the wrapped text needs. This separates the two rules: the
    // background's width comes from the box (150 + 6), its height from the text.
    auto* t = label("", {150, 20});
    auto* bg = ui("bg", {10, 10});
    auto* fx = t->game_object()->add_component<TypewriterEffect>();
    fx->textMesh = Ref<RichText>(t);
    fx->bg = Ref<RectTransform>(rt(bg));
    fx->bgOffset = {6, 4};
    const std::string txt = "<b>typed</b> out over several lines of the box";
    float preferred = t->preferred_values(txt, 150, 20).y;
    ASSERT_GT(preferred, 20);
    // Counts what is visible, without the tags, because the typing time of a rich text is based on
    // that number.
    int visible = t->get_text_info(txt).character_count;
    t->set_text("");
    auto tw = fx->WriteText(txt);
    ASSERT_TRUE(tw);
    EXPECT_NEAR(rt(bg)->size().x, 156, 0.01f);
    EXPECT_NEAR(rt(bg)->size().y, preferred + 4, 0.01f);
    EXPECT_NEAR(tw->duration(), 0.1f * float(visible), 1e-4f);  // 0.1 s a character
    // The 39 visible characters take 3.9 s at 0.1 s each, so these 5 s of frames are enough to
    // complete.
    step(100, 0.05f);
    EXPECT_TRUE(t->text().starts_with(txt));
    EXPECT_FALSE(fx->_tween);  // forgotten once complete
}

TEST_F(TextWidgets, WritingAgainKillsTheFirstTweenWithoutItsCompletion) {
    auto* t = label("");
    auto* fx = t->game_object()->add_component<TypewriterEffect>();
    fx->textMesh = Ref<RichText>(t);
    auto first = fx->WriteText("first text");
    int firstDone = 0;
    first->on_complete([&] { ++firstDone; });
    // After 0.15 s the first tween is still running, since its ten characters need a full second.
    step(3, 0.05f);
    auto second = fx->WriteText("second");
    EXPECT_FALSE(first->is_active());
    EXPECT_EQ(fx->_tween, second);
    // Two seconds would be enough for both tweens, so firstDone staying 0 means that the first was
    // really stopped without completing.
    step(40, 0.05f);
    EXPECT_EQ(firstDone, 0);
    EXPECT_TRUE(t->text().starts_with("second"));
    // Destroyed while typing, it kills its tween.
    auto third = fx->WriteText("third");
    // Destroys the component only; the label stays, so nothing but the component itself can end
    // the tween here.
    destroy(fx);
    step();
    EXPECT_FALSE(third->is_active());
}

TEST_F(TextWidgets, TypewriterOnALegacyTextTypesTagsWhole) {
    auto* t = label<Text>("", {400, 40});
    // Overflow in both directions keeps the box from wrapping or cutting the text, so preferred
    // sizes depend on the string alone.
    t->set_horizontal_overflow(Text::HorizontalWrap::overflow);
    t->set_vertical_overflow(Text::VerticalWrap::overflow);
    auto* bg = ui("bg", {10, 10});
    auto* fx = t->game_object()->add_component<TypewriterEffect>();
    fx->text = Ref<Text>(t);
    fx->bg = Ref<RectTransform>(rt(bg));
    fx->bgOffset = {2, 2};
    // Here speed is seconds per character, the inverse of the characters per second that CUtil's
    // function takes.
    fx->speed = 0.05f;
    auto tw = fx->WriteText("<b>ab</b>c");
    // The label is borrowed to measure the whole string for the expected size, then emptied again
    // before the tween is moved.
    t->set_text("<b>ab</b>c");
    Vector2 expected{t->preferred_width() + 2, t->preferred_height() + 2};
    t->set_text("");
    EXPECT_EQ(rt(bg)->size(), expected);
    // A legacy text counts every character of the string, 3 + 2 + 4 + 1 = 10, where the rich text
    // counts only the three visible ones.
    EXPECT_FLOAT_EQ(tw->duration(), 0.05f * 10);  // tags counted
    std::vector<std::string> shown;
    for (float at : {0.0f, 0.5f}) {
        tw->go_to(at);
        shown.push_back(t->text());
    }
    EXPECT_EQ(shown[0], "");
    EXPECT_EQ(shown[1], "<b>ab</b>c");
    // In between, every text shown cuts no tag.
    auto again = fx->WriteText("<b>ab</b>c");
    // Twelve frames are 0.6 s, past the 0.5 s duration. Those that fall inside a tag must show the
    // last text that held only whole tags, which is the empty one during the opening tag.
    for (int i = 0; i < 12; ++i) {
        step(1, 0.05f);
        const std::string& s = t->text();
        EXPECT_TRUE(s.empty() || s == "<b>a" || s == "<b>ab" || s == "<b>ab</b>c") << s;
    }
    EXPECT_EQ(t->text(), "<b>ab</b>c");
}

TEST_F(TextWidgets, TypewriterWithNoSpeedShowsTheTextAtOnce) {
    auto* rich = label("");
    auto* fx = rich->game_object()->add_component<TypewriterEffect>();
    fx->textMesh = Ref<RichText>(rich);
    fx->speed = 0;
    fx->WriteText("now");
    EXPECT_TRUE(rich->text().starts_with("now"));
    // The text was complete inside WriteText, so no finished tween may remain stored for a later
    // write to act on.
    EXPECT_FALSE(fx->_tween);
    auto* legacy = label<Text>("");
    auto* fx2 = legacy->game_object()->add_component<TypewriterEffect>();
    fx2->text = Ref<Text>(legacy);
    fx2->speed = -1;
    fx2->WriteText("now");
    EXPECT_EQ(legacy->text(), "now");
    // With neither text field set there is nothing to type on, and the call returns an empty
    // handle.
    auto* none = ui("none", {10, 10})->add_component<TypewriterEffect>();
    EXPECT_FALSE(none->WriteText("x"));
}

// --- UITextBgAdjustor

TEST_F(TextWidgets, BackgroundHeightFollowsTheLineCount) {
    auto* t = label("a");
    auto* adj = inactive<UITextBgAdjustor>("bg", {120, 10});
    adj->_uiText = Ref<RichText>(t);
    adj->game_object()->set_active(true);  // fits when enabled
    EXPECT_FLOAT_EQ(rt(adj)->size().y, 70);
    // Each line adds 36 to a fixed 34: one line gives 70, two give 106 and three give 142. The
    // last case goes back to one line to show that the background shrinks too.
    const std::pair<const char*, float> cases[] = {{"a\nb", 106}, {"a\nb\nc", 142}, {"x", 70}};
    for (auto [s, height] : cases) {
        t->set_text(s);
        // This widget notices a new text during a frame, unlike TextAutoSize, which refits as soon
        // as the text changes.
        step();
        EXPECT_FLOAT_EQ(rt(adj)->size().y, height) << s;
        EXPECT_FLOAT_EQ(rt(adj)->size().x, 120);
        EXPECT_EQ(adj->_preStr, s);
    }
    adj->set_enabled(false);
    EXPECT_EQ(adj->_preStr, "");
}

// --- from a script

class TextWidgetScripts : public TextWidgets {
protected:
    // The environment starts only after the toolkit's types are registered, so scripts can find
    // the classes by name.
    void SetUp() override {
        TextWidgets::SetUp();
        env.emplace();
    }
    void TearDown() override {
        // The script state goes first, while the objects and tweens that its globals and callbacks
        // refer to still exist.
        env.reset();
        TextWidgets::TearDown();
    }
    void global(const char* name, Object* o) {
        lua::push_object(env->state(), o);
        lua_setglobal(env->state(), name);
    }
    // Optional, so that it can be built late in SetUp and destroyed early in TearDown instead of
    // living as long as the fixture.
    std::optional<lua::LuaEnv> env;
};

TEST_F(TextWidgetScripts, ScriptsTypeMeasureAndReachTheWidgets) {
    auto* t = label("");
    global("label", t);
    env->run(R"(
        seen, done = {}, false
        tw = CS.CUtil.DOTween_DOTextBySpeed(label, '<b>ab</b>c', 10, function() done = true end,
                                             function(s) seen[#seen + 1] = s end)
    )");
    step(10, 0.05f);
    // True only for a real boolean true; a nil or a number that Lua would treat as true fails the
    // check.
    auto yes = [&](const char* code) {
        auto v = env->run(code)[0].value();
        return v.get_if<bool>() && *v.get_if<bool>();
    };
    EXPECT_TRUE(yes("return done"));
    EXPECT_EQ(*env->run("return seen[#seen]")[0].value().get_if<std::string>(), "<b>ab</b>c");
    auto w = env->run("return CS.CUtil.GetTextSize(label, 'wide text').x")[0].value();
    EXPECT_NEAR(w.as_number(), t->preferred_values("wide text", 300, 100).x, 0.01);
    // TextAutoSize through the bindings, the others by reflection only.
    EXPECT_TRUE(yes("return CS.TextAutoSize.SetTextChildAlignHorizontal ~= nil"));
    EXPECT_TRUE(yes("return CS.GetClass('TypewriterEffect') ~= nil and CS.GetClass('UITextBgAdjustor') ~= nil"));
}

// Setting a text triggers a refit, and this measure sets the text, so an unguarded refit would
// recurse without end. One Reset must give one call and one added mark.
TEST_F(TextWidgetScripts, ARefitThatChangesItsTextDoesNotCallItselfAgain) {
    auto* t = label("x");
    auto* fit = inactive<TextAutoSize>("bg");
    fit->textMesh = Ref<RichText>(t);
    fit->game_object()->set_active(true);
    // A script's measure that marks what it measured: each refit changes the text once.
    env->run(R"(
        calls = 0
        CS.Patch('CUtil', 'GetTextSize', function(tm, txt)
            calls = calls + 1
            tm.text = tm.text .. '!'
            return CS.Vector2(50, 20)
        end)
    )");
    fit->Reset();
    EXPECT_EQ(t->text(), "x!");
    EXPECT_EQ(env->run("return calls")[0].value().as_number(), 1);
    // The size returned by the script is used as it is, because sizeOffset was left at its
    // default.
    EXPECT_FLOAT_EQ(rt(fit)->size().x, 50);
    env->run("CS.Patch('CUtil', 'GetTextSize', nil)");
}

}  // namespace
