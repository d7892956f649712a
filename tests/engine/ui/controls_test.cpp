// Sliders and scrollbars dragged through the rect conversions; input fields and dropdowns as
// state with their event lists.
#include <gtest/gtest.h>

#include "engine/text/text_components.h"
#include "ui_fixture.h"

using namespace engine;

namespace {

// Controls are driven by calling their pointer handlers directly with made-up events, without
// going through raycasts or real input.
class ControlsTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_control_types();
    }
    // A 200x20 slider at the canvas's centre: x -100..100 in screen points.
    Slider* slider() {
        auto* go = ui("Slider", {200, 20});
        auto* fill = ui("Fill", {0, 0}, {0.5f, 0.5f}, {}, go);
        auto* handle = ui("Handle", {20, 0}, {0.5f, 0.5f}, {}, go);
        auto* s = go->add_component<Slider>();
        s->set_fill_rect(rt(fill));
        s->set_handle_rect(rt(handle));
        step();
        return s;
    }
    // Each call makes a fresh event in which only the position is set, so a test that needs
    // another button changes it afterwards.
    static Ref<PointerEventData> at(float x, float y = 0) {
        auto e = make_object<PointerEventData>();
        e->position = {x, y};
        return e;
    }
};

TEST_F(ControlsTest, SliderValueFromThePointerAndItsAnchors) {
    auto* s = slider();
    std::vector<float> heard;
    s->on_value_changed->add_listener([&](float v) { heard.push_back(v); });
    auto down = at(50);  // three quarters along, off the handle: the value jumps there
    s->on_pointer_down(*down);
    // x 50 is 150 of 200 from the left end, which gives 0.75. The handle's two anchors and the far
    // end of the fill move there with it.
    EXPECT_FLOAT_EQ(s->value(), 0.75f);
    EXPECT_FLOAT_EQ(s->handle_rect()->anchor_min().x, 0.75f);
    EXPECT_FLOAT_EQ(s->handle_rect()->anchor_max().x, 0.75f);
    EXPECT_FLOAT_EQ(s->fill_rect()->anchor_max().x, 0.75f);
    EXPECT_FLOAT_EQ(s->fill_rect()->anchor_min().x, 0);
    auto drag = at(-150);  // beyond the left end
    s->on_drag(*drag);
    // Past the end the value is clamped to 0, and the listener hears the clamped value.
    EXPECT_FLOAT_EQ(s->value(), 0);
    EXPECT_EQ(heard, (std::vector<float>{0.75f, 0}));

    // Pressed on the handle: the handle keeps its offset from the pointer.
    auto on_handle = at(-95);
    s->on_pointer_down(*on_handle);
    EXPECT_FLOAT_EQ(s->value(), 0);
    auto moved = at(-45);
    s->on_drag(*moved);
    EXPECT_FLOAT_EQ(s->value(), 0.25f);

    // Reversed, whole numbers in a range.
    s->set_direction(Slider::Direction::right_to_left);
    s->set_min_value(0);
    s->set_max_value(10);
    s->set_whole_numbers(true);
    auto third = at(-100 + 0.33f * 200);
    s->on_pointer_down(*third);
    // The point is 0.33 from the left, so 0.67 from the right end where the range now starts. 6.7
    // rounds to 7.
    EXPECT_FLOAT_EQ(s->value(), 7);
    // Reversed, the fill grows from the right, so its left edge moves: 1 - 0.7.
    EXPECT_FLOAT_EQ(s->fill_rect()->anchor_min().x, 0.3f);
    EXPECT_FLOAT_EQ(s->normalized_value(), 0.7f);

    heard.clear();
    s->set_value_without_notify(2.4f);
    EXPECT_FLOAT_EQ(s->value(), 2);
    s->on_value_changed->remove_all_listeners();
    s->set_value(9);
    // The first change was made without notifying, the second after the listeners had been
    // removed.
    EXPECT_TRUE(heard.empty());

    // Not interactable or another button: no drag.
    auto right = at(90);
    right->button = PointerButton::right;
    s->on_pointer_down(*right);
    // If the press counted, x 90 would lie close to the low end of the reversed range and the
    // value would drop from 9.
    EXPECT_FLOAT_EQ(s->value(), 9);
    s->set_interactable(false);
    auto left = at(90);
    s->on_drag(*left);
    EXPECT_FLOAT_EQ(s->value(), 9);
}

TEST_F(ControlsTest, ScrollbarStepsSizeAndDrag) {
    auto* go = ui("Bar", {200, 20});
    auto* handle = ui("Handle", {0, 0}, {0.5f, 0.5f}, {}, go);
    auto* bar = go->add_component<Scrollbar>();
    bar->set_handle_rect(rt(handle));
    bar->set_size(0.2f);
    bar->set_number_of_steps(5);
    struct Case {
        float set, expect;
    };
    // Five steps allow 0, 0.25, 0.5, 0.75 and 1, and a value goes to the nearest: 0.4 * 4 = 1.6
    // rounds to 2, which is 0.5. Values below the range are clamped first.
    for (Case c : {Case{0.3f, 0.25f}, Case{0.4f, 0.5f}, Case{0.9f, 1}, Case{-1, 0}}) {
        bar->set_value(c.set);
        EXPECT_FLOAT_EQ(bar->value(), c.expect) << c.set;
    }
    // Zero steps turn the snapping off.
    bar->set_number_of_steps(0);
    bar->set_value(0.5f);
    // The handle takes 0.2 of the bar and has 0.8 to travel, so at value 0.5 it begins at 0.4 and
    // ends at 0.6.
    EXPECT_FLOAT_EQ(rt(handle)->anchor_min().x, 0.4f);
    EXPECT_FLOAT_EQ(rt(handle)->anchor_max().x, 0.6f);

    // Dragging the handle by 40 of the 160 it can travel.
    step();
    auto down = at(0);
    bar->on_begin_drag(*down);
    auto moved = at(40);
    bar->on_drag(*moved);
    // 40 / 160 adds 0.25 to the 0.5 from before.
    EXPECT_NEAR(bar->value(), 0.75f, 1e-5f);
}

TEST_F(ControlsTest, InputFieldTextLimitAndEvents) {
    auto* go = ui("Input", {200, 40});
    auto* label = ui("Text", {200, 40}, {0.5f, 0.5f}, {}, go)->add_component<Text>();
    auto* field = go->add_component<InputField>();
    field->text_component = Ref<Text>(label);
    std::vector<std::string> changed, ended;
    field->on_value_changed->add_listener([&](std::string t) { changed.push_back(t); });
    field->on_end_edit->add_listener([&](std::string t) { ended.push_back(t); });
    field->set_character_limit(3);
    field->set_text("héllo");
    EXPECT_EQ(field->text(), "hél");  // code points, not bytes
    EXPECT_EQ(label->text(), "hél");
    field->set_text_without_notify("ab");
    // The listener hears the text after the limit has cut it, and the silent change to "ab" adds
    // no entry.
    EXPECT_EQ(changed, std::vector<std::string>{"hél"});
    field->deactivate_input_field();
    EXPECT_TRUE(ended.empty());  // not being edited
    field->activate_input_field();
    EXPECT_TRUE(field->is_focused());
    field->deactivate_input_field();
    // The end event fires only when an edit was under way, and it carries the text as it stands
    // then.
    EXPECT_EQ(ended, std::vector<std::string>{"ab"});
    field->on_value_changed->remove_all_listeners();
    field->set_text("xyz");
    EXPECT_EQ(changed.size(), 1u);
}

TEST_F(ControlsTest, DropdownOptionsValueAndCaption) {
    auto* go = ui("Dropdown", {200, 40});
    auto* caption = ui("Label", {200, 40}, {0.5f, 0.5f}, {}, go)->add_component<Text>();
    auto* dd = go->add_component<Dropdown>();
    dd->caption_text = Ref<Text>(caption);
    std::vector<int> heard;
    dd->on_value_changed->add_listener([&](int v) { heard.push_back(v); });
    dd->add_options(std::vector<std::string>{"one", "two", "three"});
    EXPECT_EQ(caption->text(), "one");
    dd->set_value(7);
    // An index past the end is clamped to the last option, 2.
    EXPECT_EQ(dd->value(), 2);
    EXPECT_EQ(caption->text(), "three");
    dd->set_value_without_notify(1);
    // Only set_value was heard, and with the clamped index instead of 7.
    EXPECT_EQ(heard, std::vector<int>{2});
    PointerEventData e;
    dd->on_pointer_click(e);
    EXPECT_TRUE(dd->is_expanded());
    dd->hide();
    dd->clear_options();
    // With no options left the value falls back to 0 and the caption is emptied.
    EXPECT_EQ(dd->value(), 0);
    EXPECT_EQ(caption->text(), "");
}

}  // namespace
