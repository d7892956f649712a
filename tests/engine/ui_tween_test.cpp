/*
 * Checks tweens, easing curves, button presses and rect transforms read from scene documents. A
 * tween reads and writes its value through two functions and moves only when step() runs frames,
 * so the tests work out the expected value from the frame count times 0.02 s. The button and
 * document tests call press() and load_scene() directly, without input events.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "engine/object/rect_transform.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"

using namespace engine;

namespace {

using UiTween = testing_support::AppTest;

TEST_F(UiTween, TweenWaitsItsDelayThenMovesLinearlyAndCompletesOnce) {
    float value = 1;
    int completed = 0;
    tween::to([&] { return value; }, [&](float v) { value = v; }, 0, 0.5f)
        ->set_delay(2)
        .set_ease(ease::linear)
        .on_complete([&] { ++completed; });
    step(100, 0.02f);  // 2 s of delay
    EXPECT_FLOAT_EQ(value, 1);
    // Twelve counted frames are 0.24 s of 0.5 s, so the value is about 1 - 0.48 = 0.52, within the
    // tolerance.
    step(13, 0.02f);  // 0.25 s into the fade (the first frame only counted the start)
    EXPECT_NEAR(value, 0.5f, 0.05f);
    step(20, 0.02f);
    EXPECT_FLOAT_EQ(value, 0);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(tween::active_count(), 0u);
}

TEST_F(UiTween, TweenStopsWithItsTargetAndKillAll) {
    auto go = GameObject::create("img", true);
    auto* img = go->add_component<Image>();
    int completed = 0;
    // Both functions hold a plain pointer to the image. The target ties the tween to it, so they
    // are not called after the image is destroyed, and completion is not reported.
    tween::to([img] { return img->color.a; }, [img](float a) { img->color.a = a; }, 0, 1)->set_target(Ref<Object>(img)).on_complete([&] { ++completed; });
    step(10, 0.02f);
    destroy(go.get());
    step(100, 0.02f);
    EXPECT_EQ(completed, 0);
    float v = 0;
    tween::to([] { return 0.0f; }, [&](float x) { v = x; }, 1, 1);
    // Killed before any frame ran, so the setter never wrote to v.
    tween::kill_all();
    step(100, 0.02f);
    EXPECT_FLOAT_EQ(v, 0);
}

TEST(Ease, CurvesStartAtZeroEndAtOneAndBendTheirWay) {
    for (Ease e = 0; e < ease::flash; ++e) {  // flashes end by their count (tween/ease_test.cpp)
        EXPECT_FLOAT_EQ(ease::evaluate(e, 0, 1), 0) << e;
        EXPECT_FLOAT_EQ(ease::evaluate(e, 1, 1), 1) << e;
    }
    EXPECT_FLOAT_EQ(ease::evaluate(ease::linear, 0.25f, 1), 0.25f);
    EXPECT_FLOAT_EQ(ease::evaluate(5, 0.5f, 1), 0.25f);        // in-quad
    // Out-quad gives 1 - (1 - 0.5)^2 = 0.75.
    EXPECT_FLOAT_EQ(ease::evaluate(ease::unset, 0.5f, 1), 0.75f);  // the default: out-quad
    EXPECT_FLOAT_EQ(ease::evaluate(10, 0.5f, 1), 0.5f);        // in-out-cubic is symmetric
    EXPECT_LT(ease::evaluate(26, 0.2f, 1), 0);                 // in-back dips below the start
}

TEST_F(UiTween, ButtonRunsListenersOnlyWhenItCanBePressed) {
    auto go = GameObject::create("btn", true);
    auto* b = go->add_component<Button>();
    int clicks = 0;
    int id = b->on_click->add_listener([&] { ++clicks; });
    EXPECT_TRUE(b->press());
    b->set_interactable(false);
    EXPECT_FALSE(b->press());
    b->set_interactable(true);
    go->set_active(false);
    EXPECT_FALSE(b->press());
    go->set_active(true);
    b->on_click->remove_listener(id);
    // The press is accepted again, but the listener is gone, so the count stays at 1 from the
    // first press.
    b->press();
    EXPECT_EQ(clicks, 1);
}

TEST_F(UiTween, RectTransformsFromDocumentsAndCopies) {
    content.write("scenes/Ui.json", R"({"objects": [{"name": "Canvas", "transform": {"rect": true, "sizeDelta": [750, 1334]},
        "components": [{"type": "Canvas"}],
        "children": [{"name": "Full", "transform": {"rect": true, "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [-50, 0]},
                      "components": [{"type": "Image", "fields": {"color": [1, 0, 0, 0.5]}}]}]}]})");
    ASSERT_TRUE(world().load_scene("Ui"));
    auto* full = world().find("Canvas/Full");
    ASSERT_NE(full, nullptr);
    auto* rt = dynamic_cast<RectTransform*>(full->transform());
    ASSERT_NE(rt, nullptr);
    // The anchors stretch over the whole parent and sizeDelta is added to that: 750 - 50 = 700
    // wide, 1334 + 0 high.
    EXPECT_EQ(rt->size(), (Vector2{700, 1334}));
    EXPECT_EQ(full->get_component<Image>()->color, (Color{1, 0, 0, 0.5f}));
    // A RectTransform is asked for through the "transform" entry; listed as a component it makes
    // the load return false.
    content.write("scenes/Bad.json", R"({"objects": [{"components": [{"type": "RectTransform"}]}]})");
    EXPECT_FALSE(world().load_scene("Bad"));
}

}  // namespace
