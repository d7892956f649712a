// Selectables, buttons and toggles driven by real taps through the event system (the tests'
// rect raycaster) and by pointer events sent to them.
#include <gtest/gtest.h>

#include "engine/scene/document.h"
#include "engine/tween/tween.h"
#include "support/rect_raycaster.h"
#include "ui_fixture.h"

using namespace engine;
using testing_support::TestRectRaycaster;
using testing_support::TestScreenRect;

namespace {

// The fixture for controls under real input: touch() sets the fingers and runs a frame, in which
// the event system finds the control through the raycaster on the canvas and sends it the pointer
// events. Tests that need one exact event call the control's handlers directly instead.
class SelectableTest : public ui_testing::UiTest {
protected:
    // The base SetUp must run first, since it creates the canvas_go that receives the raycaster at
    // the end.
    void SetUp() override {
        UiTest::SetUp();
        register_selectable_types();
        testing_support::register_rect_raycaster();
        auto es = GameObject::create("EventSystem", true);
        system = es->add_component<EventSystem>();
        es->add_component<StandaloneInputModule>();
        canvas_go->add_component<TestRectRaycaster>();
    }
    // A control of type T over the screen rect r, with an image as its target graphic.
    template <class T>
    T* control(const char* name, Rect r) {
        // Only the size of r goes to the UI object, which stays at the canvas's centre. The
        // position of r matters just to TestScreenRect, so controls with different rects can be
        // tapped apart although their transforms overlap.
        auto* go = ui(name, {r.width, r.height});
        go->add_component<TestScreenRect>()->rect = r;
        // No test assigns target_graphic. The control is expected to take this image from its own
        // object, which the first test asserts.
        go->add_component<Image>();
        return go->add_component<T>();
    }
    // Each call replaces the whole set of touches with one finger, so a tap takes two calls, began
    // and ended, with a frame run for each.
    void touch(TouchPhase phase, Vector2 at) {
        app().input().set_touches({{0, at, phase}});
        step();
    }
    EventSystem* system = nullptr;
};

TEST_F(SelectableTest, PointerEventsMoveThroughTheStatesAndTintTheTarget) {
    auto* b = control<Button>("Button", {0, 0, 100, 100});
    step();
    ASSERT_EQ(b->target_graphic.get(), b->game_object()->get_component<Image>());
    // With no fade the tint reaches the renderer at once, so the colours below can be compared
    // exactly after a single step.
    b->colors.fade_duration = 0;
    EXPECT_EQ(b->current_selection_state(), SelectionState::normal);

    // (50, 50) lies inside the 100x100 rect. The press also selects the button, which is why
    // selected and not normal follows the release.
    touch(TouchPhase::began, {50, 50});
    EXPECT_EQ(b->current_selection_state(), SelectionState::pressed);
    EXPECT_TRUE(b->target_graphic->canvas_renderer_color() == b->colors.pressed_color);
    EXPECT_EQ(system->current_selected_game_object(), b->game_object());

    touch(TouchPhase::ended, {50, 50});
    // Released and the finger gone: selected remains.
    EXPECT_EQ(b->current_selection_state(), SelectionState::selected);
    EXPECT_TRUE(b->target_graphic->canvas_renderer_color() == b->colors.selected_color);

    // The state changes inside the call itself, with no step between. The selection must be
    // cleared before the hover checks, because they expect normal once the pointer leaves.
    system->set_selected_game_object(nullptr);
    EXPECT_EQ(b->current_selection_state(), SelectionState::normal);

    PointerEventData e;
    b->on_pointer_enter(e);
    EXPECT_EQ(b->current_selection_state(), SelectionState::highlighted);
    b->on_pointer_exit(e);
    EXPECT_EQ(b->current_selection_state(), SelectionState::normal);

    // A canvas group that forbids interaction disables it at the next frame's check.
    auto* group = canvas_go->add_component<CanvasGroup>();
    group->interactable = false;
    step();
    EXPECT_EQ(b->current_selection_state(), SelectionState::disabled);
    EXPECT_TRUE(b->target_graphic->canvas_renderer_color() == b->colors.disabled_color);
    // is_interactable() takes the groups above into account, while interactable() reports just the
    // button's own flag, which the group leaves true.
    EXPECT_FALSE(b->is_interactable());
    EXPECT_TRUE(b->interactable());
}

TEST_F(SelectableTest, ColourTintFadesThroughTheTweenLibrary) {
    auto* b = control<Button>("Button", {0, 0, 100, 100});
    // A multiplier of 1 keeps the final tint equal to pressed_color, as the last comparison needs.
    b->colors.color_multiplier = 1;
    b->colors.fade_duration = 0.2f;
    step();
    PointerEventData e;
    b->on_pointer_down(e);
    Color pressed = b->colors.pressed_color;
    // Five frames of 0.02 s are 0.1 s, half of the 0.2 s fade. Starting from white, red should
    // then be midway between 1 and the pressed red.
    step(5, 0.02f);
    Color half = b->target_graphic->canvas_renderer_color();
    EXPECT_NEAR(half.r, (1 + pressed.r) / 2, 0.02f);
    // Eleven frames make 0.22 s, past the end of the fade, so the tint must be exactly the pressed
    // colour and not merely near it.
    step(6, 0.02f);
    EXPECT_TRUE(b->target_graphic->canvas_renderer_color() == pressed);
    // The mesh's colour is the graphic's own; the tint is not in the vertices.
    EXPECT_TRUE(b->target_graphic->color == Color::white());
}

TEST_F(SelectableTest, SpriteSwapAndAnimationTransitions) {
    auto* b = control<Button>("Button", {0, 0, 100, 100});
    auto tex = texture(8, 8);
    auto pressed = Sprite::create(tex, Rect{0, 0, 8, 8}, Vector2{0.5f, 0.5f});
    b->transition = Selectable::Transition::sprite_swap;
    // No other sprite of the state is given, so leaving pressed must put the override back to
    // null.
    b->sprite_state.pressed_sprite = pressed;
    step();
    PointerEventData e;
    b->on_pointer_down(e);
    EXPECT_EQ(b->image()->override_sprite(), pressed.get());
    b->on_pointer_up(e);
    EXPECT_EQ(b->image()->override_sprite(), nullptr);

    // The object has no animator; the test reads the name of the trigger that the transition
    // chose.
    b->transition = Selectable::Transition::animation;
    b->set_interactable(false);
    EXPECT_EQ(b->last_trigger(), "Disabled");
}

TEST_F(SelectableTest, ButtonClicksOnlyWhenInteractableAndReleasedOverIt) {
    auto* b = control<Button>("Button", {0, 0, 100, 100});
    int clicks = 0;
    b->on_click->add_listener([&] { ++clicks; });
    step();

    touch(TouchPhase::began, {50, 50});
    touch(TouchPhase::ended, {50, 50});
    EXPECT_EQ(clicks, 1);

    // Moved off before the release: no click.
    touch(TouchPhase::began, {50, 50});
    // (150, 150) is outside the rect, so the press and the release do not share a target.
    touch(TouchPhase::moved, {150, 150});
    touch(TouchPhase::ended, {150, 150});
    EXPECT_EQ(clicks, 1);

    b->set_interactable(false);
    touch(TouchPhase::began, {50, 50});
    touch(TouchPhase::ended, {50, 50});
    EXPECT_EQ(clicks, 1);

    // Interaction is restored first, so that the right button alone is the reason for the refused
    // click.
    b->set_interactable(true);
    PointerEventData right;
    right.button = PointerButton::right;
    b->on_pointer_click(right);
    EXPECT_EQ(clicks, 1);
    // Submit needs no pointer and runs the same listeners, taking the count from 1 to 2.
    BaseEventData submit;
    b->on_submit(submit);
    EXPECT_EQ(clicks, 2);
}

// Adds toggles of 50x50 along the line y = 0, each with a child image as its checkmark. A toggle
// at x = 0 is hit by a tap at (25, 25).
class ToggleTest : public SelectableTest {
protected:
    Toggle* toggle(const char* name, float x, ToggleGroup* g = nullptr, bool on = false, GameObject* parent = nullptr) {
        auto* t = control<Toggle>(name, {x, 0, 50, 50});
        // The parent is changed before the group is set, so a toggle under an inactive parent is
        // already inactive when it joins.
        if (parent) t->transform()->set_parent(parent->transform(), false);
        auto* check = ui("Checkmark", {40, 40}, {0.5f, 0.5f}, {}, t->game_object());
        t->graphic = Ref<Graphic>(check->add_component<Image>());
        // The value is set before the group, so it cannot switch off other members. Two toggles
        // can thus both be on when their group starts.
        t->set_is_on_without_notify(on);
        t->set_group(g);
        return t;
    }
};

TEST_F(ToggleTest, ClickTogglesTheValueAndTheGraphic) {
    auto* t = toggle("T", 0);
    std::vector<bool> heard;
    t->on_value_changed->add_listener([&](bool v) { heard.push_back(v); });
    step();
    EXPECT_FALSE(t->graphic->enabled());
    touch(TouchPhase::began, {25, 25});
    touch(TouchPhase::ended, {25, 25});
    EXPECT_TRUE(t->is_on());
    EXPECT_TRUE(t->graphic->enabled());
    // Setting the value without notifying still updates the graphic, but the listener has heard
    // only the click's true.
    t->set_is_on_without_notify(false);
    EXPECT_FALSE(t->graphic->enabled());
    EXPECT_EQ(heard, std::vector<bool>{true});
}

TEST_F(ToggleTest, GroupWithoutSwitchOffKeepsExactlyOneOn) {
    auto* g = ui("Group", {200, 50})->add_component<ToggleGroup>();
    auto* a = toggle("A", 0, g);
    auto* b = toggle("B", 60, g);
    step();
    // None on at the start: the first is turned on.
    EXPECT_TRUE(a->is_on());
    EXPECT_FALSE(b->is_on());

    // The listeners are added after the step, so the automatic choice of A is not in the list.
    std::vector<std::string> heard;
    a->on_value_changed->add_listener([&](bool v) { heard.push_back(std::string("A ") + (v ? "on" : "off")); });
    b->on_value_changed->add_listener([&](bool v) { heard.push_back(std::string("B ") + (v ? "on" : "off")); });
    b->set_is_on(true);
    EXPECT_FALSE(a->is_on());
    // The old toggle reports before the new one, so a listener that hears "B on" finds A already
    // off.
    EXPECT_EQ(heard, (std::vector<std::string>{"A off", "B on"}));

    // The last one on cannot be switched off by a click.
    PointerEventData e;
    b->on_pointer_click(e);
    EXPECT_TRUE(b->is_on());
    EXPECT_EQ(g->active_toggles(), std::vector<Toggle*>{b});

    // The group's own call may leave none on even though switching off is not allowed, and it does
    // not change that setting.
    g->set_all_toggles_off();
    EXPECT_FALSE(g->any_toggles_on());
    EXPECT_TRUE(g->allow_switch_off() == false);
}

TEST_F(ToggleTest, GroupAllowingSwitchOffStartsEmptyAndReducesManyToOne) {
    auto* g = ui("Group", {200, 50})->add_component<ToggleGroup>();
    g->set_allow_switch_off(true);
    auto* a = toggle("A", 0, g);
    auto* b = toggle("B", 60, g);
    step();
    EXPECT_FALSE(g->any_toggles_on());
    a->set_is_on(true);
    PointerEventData e;
    // Clicking the only toggle that is on turns it off here, unlike in the group that forbids it.
    a->on_pointer_click(e);
    EXPECT_FALSE(a->is_on());

    // Two on when the group starts (they joined while inactive): the first stays.
    auto* g2 = ui("Group2", {200, 50})->add_component<ToggleGroup>();
    // The group is made inactive before C and D join, so both keep their value until it is
    // activated and the frame runs.
    g2->game_object()->set_active(false);
    auto* c = toggle("C", 120, g2, true, g2->game_object());
    auto* d = toggle("D", 180, g2, true, g2->game_object());
    g2->game_object()->set_active(true);
    step();
    EXPECT_TRUE(c->is_on());
    EXPECT_FALSE(d->is_on());
    g->unregister_toggle(b);
    EXPECT_EQ(g->toggles().size(), 1u);
}

TEST_F(ToggleTest, DocumentsNameControlsAndRejectWrongFieldTypes) {
    auto roots = build_document(R"({"objects": [{"name": "T", "transform": {"rect": true},
        "components": [{"type": "Toggle", "fields": {"isOn": true, "interactable": false}}]}]})",
                                "good.json");
    ASSERT_EQ(roots.size(), 1u);
    auto* t = roots[0]->get_component<Toggle>();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->is_on());
    EXPECT_FALSE(t->interactable());

    // The first document gives a string where a bool is needed; the second names a component type
    // that does not exist.
    const char* bad[] = {
        R"({"objects": [{"name": "T", "components": [{"type": "Toggle", "fields": {"isOn": "yes"}}]}]})",
        R"({"objects": [{"name": "T", "components": [{"type": "Slidr"}]}]})",
    };
    for (const char* doc : bad) {
        try {
            build_document(doc, "bad.json");
            // Reached only if nothing was thrown. The message must name the document passed in, so
            // that a bad file can be found.
            ADD_FAILURE() << doc;
        } catch (const DocumentError& e) {
            EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
