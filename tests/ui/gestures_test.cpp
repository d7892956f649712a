// Gestures over fixed frames: long-press repeats and the click they swallow, drag buttons that
// follow one finger, the press animation of buttons, the gyroscope's parallax offsets.
#include <gtest/gtest.h>

#include "engine/ui/ui_fixture.h"
#include "ui/ButtonAnimation.h"
#include "ui/DragButton.h"
#include "ui/GyroMove.h"
#include "ui/LongPressListener.h"
#include "ui/UiTypes.h"

namespace {

using namespace ui_testing;

// Touches put into the app's input go through the event system to the object beneath them, so
// these tests drive components as a real finger would. The fixtures for button animation and
// parallax below build on this one.
class Gestures : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
        auto es = GameObject::create("EventSystem");
        es->add_component<EventSystem>();
        es->add_component<StandaloneInputModule>();
        canvas_go->add_component<GraphicRaycaster>();
    }
    // A touchable object in the middle of the canvas.
    GameObject* target(const char* name) {
        auto* go = ui(name, {100, 100});
        go->add_component<Image>();
        return go;
    }
    // Runs the given number of frames with the same fingers down. The list is taken by value
    // because phases are rewritten between frames: a finger that began or moved is reported so for
    // one frame and then rests. An ended phase is not rewritten, so a release should be run for a
    // single frame.
    void touches(std::vector<Touch> t, int frames = 1, float dt = 0.02f) {
        for (int i = 0; i < frames; ++i) {
            app().input().set_touches(t);
            step(1, dt);
            for (auto& x : t)
                if (x.phase == TouchPhase::began || x.phase == TouchPhase::moved) x.phase = TouchPhase::stationary;
        }
    }
};

TEST_F(Gestures, ALongPressRepeatsAfterItsDelayAndSwallowsTheClick) {
    // 1/64 is exact in binary, so frame counts times dt carry no rounding error into the
    // comparisons.
    constexpr float dt = 1.0f / 64;
    struct Case {
        float delay;
        int heldFrames;
        std::vector<float> repeatsAt;  // seconds held when each repeat fired
        bool clicked;
    } cases[] = {
        {0.8f, 67, {0.8f, 0.9f, 1.0f}, false},  // 1.05 s
        {0.8f, 19, {}, true},                   // 0.3 s
        {0.0f, 10, {0.1f}, false},              // no delay: the first repeat after one interval
    };
    for (auto& c : cases) {
        auto* go = target("Hold");
        auto* lp = go->add_component<LongPressListener>();
        lp->dealyTime = c.delay;
        // Declared outside the loop because the repeat callback captures it by reference and reads
        // the current frame number when it fires.
        int frames = 0;
        std::vector<float> fired;
        bool clicked = false;
        lp->onLongPress->add_listener([&] { fired.push_back(float(frames) * dt); });
        lp->onClick->add_listener([&] { clicked = true; });
        // The loop is written out instead of calling touches() with a frame count, since the
        // counter must advance with each step. The press begins in the first frame and rests from
        // then on.
        app().input().set_touches({{0, {0, 0}, TouchPhase::began}});
        for (frames = 1; frames <= c.heldFrames; ++frames) {
            step(1, dt);
            app().input().set_touches({{0, {0, 0}, TouchPhase::stationary}});
        }
        // The release comes after the last held frame; a click, if the press was short enough, is
        // expected by the end of this step.
        touches({{0, {0, 0}, TouchPhase::ended}}, 1, dt);
        // A fatal check, because the loop below indexes repeatsAt by the size of fired.
        ASSERT_EQ(fired.size(), c.repeatsAt.size()) << "held " << c.heldFrames << " frames";
        for (size_t i = 0; i < fired.size(); ++i) {
            EXPECT_GE(fired[i], c.repeatsAt[i] - 1e-4f);
            // A repeat can fire no earlier than the first frame at or past its time. One due at
            // 0.8 s is accepted on frame 52 (0.8125 s), while frame 51 (0.797 s) is too early and
            // frame 53 (0.828 s) too late.
            EXPECT_LE(fired[i], c.repeatsAt[i] + dt + 1e-4f);
        }
        EXPECT_EQ(clicked, c.clicked) << "held " << c.heldFrames << " frames";
        // Read after the release: letting go does not clear the count.
        EXPECT_EQ(lp->triggerCount, int(c.repeatsAt.size()));
        // The next case puts its target in the same place, so this one has to go first. Its
        // callbacks also refer to locals of this iteration.
        destroy_immediate(go);
    }
}

TEST_F(Gestures, ALongPressEndsWhenThePointerLeavesAndResetStateForgetsRepeats) {
    auto* lp = target("Hold")->add_component<LongPressListener>();
    int repeats = 0;
    lp->onLongPress->add_listener([&] { ++repeats; });
    touches({{0, {0, 0}, TouchPhase::began}}, 45);  // 0.9 s: one repeat
    PointerEventData e;
    // The exit is sent by hand while the finger stays where it was. The 0.4 s that follow would be
    // long enough for further repeats if the press were still counted.
    lp->OnPointerExit(&e);
    touches({{0, {0, 0}, TouchPhase::stationary}}, 20);
    EXPECT_EQ(repeats, 1);
    lp->ResetState();
    EXPECT_EQ(lp->triggerCount, 0);
    // Scripts may drop the event lists; the press goes on without them.
    lp->onLongPress = nullptr;
    lp->onClick = nullptr;
    // Ends the old touch so that the next one starts a new press.
    touches({{0, {0, 0}, TouchPhase::ended}});
    touches({{0, {0, 0}, TouchPhase::began}}, 45);
    touches({{0, {0, 0}, TouchPhase::ended}});
    // Counting started again from zero after ResetState, and the repeat is counted even though
    // there is no event list to invoke.
    EXPECT_EQ(lp->triggerCount, 1);
    EXPECT_FALSE(log.contains(LogLevel::error, ""));
}

TEST_F(Gestures, ADragButtonInSingleModeFollowsTheFirstFingerOnly) {
    auto* btn = target("Drag")->add_component<DragButton>();
    step();  // started
    std::vector<std::string> heard;
    // Builds a callback that records its event and finger, such as "down0" for finger 0. The text
    // is captured as a pointer, which is fine for string literals, and heard by reference.
    auto note = [&](const char* what) {
        return [&heard, what](PointerEventData* e) { heard.push_back(std::string(what) + std::to_string(e->pointer_id)); };
    };
    btn->OnDownDelegate = note("down");
    btn->OnDragDelegate = note("drag");
    btn->OnUpDelegate = note("up");
    touches({{0, {0, 0}, TouchPhase::began}});
    EXPECT_EQ(btn->pointerId, 0);
    // A second finger goes down, moves and lifts while the first one rests. None of it may show up
    // in heard or change pointerId.
    touches({{0, {0, 0}, TouchPhase::stationary}, {1, {10, 10}, TouchPhase::began}});
    touches({{0, {0, 0}, TouchPhase::stationary}, {1, {10, 40}, TouchPhase::moved}});
    touches({{0, {0, 0}, TouchPhase::stationary}, {1, {10, 45}, TouchPhase::moved}});
    touches({{0, {0, 0}, TouchPhase::stationary}, {1, {10, 45}, TouchPhase::ended}});
    EXPECT_EQ(btn->pointerId, 0);
    // The first finger still owns the button, and its two moves give the two "drag0" entries.
    touches({{0, {0, 30}, TouchPhase::moved}});
    touches({{0, {0, 35}, TouchPhase::moved}});
    touches({{0, {0, 35}, TouchPhase::ended}});
    EXPECT_EQ(heard, (std::vector<std::string>{"down0", "drag0", "drag0", "up0"}));
    // Releasing the owning finger frees the button for the next one.
    EXPECT_EQ(btn->pointerId, DragButton::NoPointer);

    // Without single mode every finger counts.
    heard.clear();
    btn->singelMode = false;
    touches({{0, {0, 0}, TouchPhase::began}});
    touches({{0, {0, 0}, TouchPhase::stationary}, {1, {10, 10}, TouchPhase::began}});
    // Both fingers lift in the same frame and are heard in the order of the touch list.
    touches({{0, {0, 0}, TouchPhase::ended}, {1, {10, 10}, TouchPhase::ended}});
    EXPECT_EQ(heard, (std::vector<std::string>{"down0", "down1", "up0", "up1"}));
}

TEST_F(Gestures, ADragButtonWithoutCallbacksTakesTheWholeSequence) {
    auto* btn = target("Drag")->add_component<DragButton>();
    touches({{0, {0, 0}, TouchPhase::began}});
    touches({{0, {0, 30}, TouchPhase::moved}});
    touches({{0, {0, 30}, TouchPhase::ended}});
    // The finger is tracked and let go even when no delegate is set.
    EXPECT_EQ(btn->pointerId, DragButton::NoPointer);
    EXPECT_FALSE(log.contains(LogLevel::error, ""));
}

TEST_F(Gestures, ADragButtonFeedsItsScrollView) {
    auto* view = ui("View", {200, 200});
    auto* content = ui("Content", {200, 600}, {0.5f, 1}, {0, 100}, view);
    auto* scroll = view->add_component<ScrollRect>();
    scroll->content = Ref<RectTransform>(rt(content));
    scroll->horizontal = false;
    // Without inertia the content stops with the finger, so nothing drifts after the release.
    scroll->inertia = false;
    auto* btn = target("Drag")->add_component<DragButton>();
    // The button is not a child of the view, and no image is added to the view or its content. The
    // drag therefore lands on the button and reaches the scroll view through this reference.
    btn->scroll = Ref<ScrollRect>(scroll);
    step();
    touches({{0, {0, 0}, TouchPhase::began}});
    touches({{0, {0, 30}, TouchPhase::moved}});
    touches({{0, {0, 60}, TouchPhase::moved}});
    EXPECT_TRUE(scroll->dragging());
    touches({{0, {0, 60}, TouchPhase::ended}});
    EXPECT_FALSE(scroll->dragging());
    EXPECT_GT(rt(content)->anchored_position().y, 0);
}

class PressAnimation : public Gestures {
protected:
    void SetUp() override {
        Gestures::SetUp();
        go = ui("Btn", {100, 100});
        button = go->add_component<Button>();
        icon = ui("Icon", {50, 50}, {0.5f, 0.5f}, {}, go)->add_component<Image>();
        // Set before the animation component is added, so these are the colours it records. The
        // channels differ so that a test can tell scaling each one from writing a fixed grey.
        icon->color = {1, 0.8f, 0.6f, 1};
        anim = go->add_component<ButtonAnimation>();
        anim->Init(false);
        // The duration is static and shared by all buttons, so it is set here and put back in
        // TearDown, because one test changes it.
        ButtonAnimation::time = 0.1f;
        step(1, 0.01f);  // the look it was enabled with
    }
    void TearDown() override {
        ButtonAnimation::time = 0.1f;
        Gestures::TearDown();
    }
    float scale() const { return go->transform()->local_scale().x; }
    GameObject* go = nullptr;
    Button* button = nullptr;
    Image* icon = nullptr;
    ButtonAnimation* anim = nullptr;
    PointerEventData e;
};

TEST_F(PressAnimation, AReleaseMidwaySwitchesToTheReleaseCurve) {
    anim->OnPointerDown(&e);
    // This frame does not move the scale yet; the first change comes with the next step.
    step(1, 0.01f);  // the animation starts
    std::vector<float> seen;
    for (int i = 0; i < 5; ++i) {
        step(1, 0.01f);
        seen.push_back(scale());
    }
    // Unlike the press, the release needs no starting frame: the very next step already grows the
    // button.
    anim->OnPointerUp(&e);
    for (int i = 0; i < 6; ++i) {
        step(1, 0.01f);
        seen.push_back(scale());
    }
    // The press shrinks the button by 0.1 in 0.1 s, which is 0.01 per frame of 10 ms. Five frames
    // reach 0.95, the release climbs back from there without a jump, and the last frame shows that
    // it stops at 1.
    const float want[] = {0.99f, 0.98f, 0.97f, 0.96f, 0.95f, 0.96f, 0.97f, 0.98f, 0.99f, 1.0f, 1.0f};
    ASSERT_EQ(seen.size(), std::size(want));
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], want[i], 1e-4f) << "frame " << i;
}

TEST_F(PressAnimation, ThePressedLookDarkensTheRecordedColours) {
    anim->OnPointerDown(&e);
    step(1, 0.01f);
    // 12 frames make 0.12 s, past the duration of 0.1 s, so the end of the curve is held.
    step(12, 0.01f);
    EXPECT_NEAR(scale(), 0.9f, 1e-5f);
    // The colour channels are halved from the recorded values, 0.8 to 0.4 for green, while alpha
    // stays at 1.
    EXPECT_NEAR(icon->color.r, 0.5f, 1e-5f);
    EXPECT_NEAR(icon->color.g, 0.4f, 1e-5f);
    EXPECT_NEAR(icon->color.b, 0.3f, 1e-5f);
    EXPECT_NEAR(icon->color.a, 1.0f, 1e-5f);
}

TEST_F(PressAnimation, TheClassWideTimeSetsEveryButtonsDuration) {
    ButtonAnimation::time = 0.2f;
    anim->OnPointerDown(&e);
    step(1, 0.01f);
    // 0.1 s is half of the new duration, so half of the 0.1 shrink is done: 0.95.
    step(10, 0.01f);
    EXPECT_NEAR(scale(), 0.95f, 1e-4f);
    // The running animation picks up the changed time on its next frame.
    ButtonAnimation::time = 0;  // no duration: the end at once
    step(1, 0.01f);
    EXPECT_NEAR(scale(), 0.9f, 1e-5f);
}

TEST_F(PressAnimation, AButtonThatIsNotInteractableKeepsItsLook) {
    button->set_interactable(false);
    anim->OnPointerDown(&e);
    // 0.2 s is twice the duration, so a press that was accepted would have finished by now.
    step(20, 0.01f);
    EXPECT_EQ(scale(), 1.0f);
    EXPECT_EQ(icon->color.r, 1.0f);
}

class Parallax : public Gestures {
protected:
    void SetUp() override {
        Gestures::SetUp();
        app().input().gyro().supported = true;
        app().set_graphics_device_ids(1, 2);
        layers = ui("Layers", {100, 100});
        half = ui("Half", {10, 10}, {0.5f, 0.5f}, {}, layers)->add_component<GyroObj>();
        full = ui("Full", {10, 10}, {0.5f, 0.5f}, {}, layers)->add_component<GyroObj>();
        // At a share of 1 the layer's position equals the offset itself. The other layer keeps its
        // default, which the tests expect to be 0.5.
        full->scale = 1;
    }
    // Callers set the remaining fields before the next step, since the component initialises
    // itself during the frames.
    GyroMove* make() {
        auto* m = ui("Gyro", {10, 10})->add_component<GyroMove>();
        m->rc = Ref<Transform>(layers->transform());
        m->initTag = true;
        return m;
    }
    Vector2 at(GyroObj* o) const {
        auto p = o->transform()->local_position();
        return {p.x, p.y};
    }
    GameObject* layers = nullptr;
    GyroObj* half = nullptr;
    GyroObj* full = nullptr;
};

TEST_F(Parallax, TheGyroscopesAttitudeMovesEachLayerByItsShare) {
    struct Case {
        Quaternion attitude;
        float mirrorX, maxX, maxY;
        // In these cases x is the attitude's y times mirrorX, and y is the negated attitude x,
        // each limited to its maximum. The third case has 0.4 and 0.3, both cut to 0.25.
        Vector2 offset;
    } cases[] = {
        {{0.1f, 0.2f, 0, 0.97f}, 1, 1, 1, {0.2f, -0.1f}},
        {{0.1f, 0.2f, 0, 0.97f}, 1, 0, 1, {0, -0.1f}},  // no horizontal room
        {{-0.3f, 0.4f, 0, 0.86f}, 1, 0.25f, 0.25f, {0.25f, 0.25f}},
        {{0.1f, 0.2f, 0, 0.97f}, -1, 1, 1, {-0.2f, -0.1f}},
    };
    for (auto& c : cases) {
        auto* m = make();
        m->openGyro = true;
        m->mirrorX = c.mirrorX;
        m->gyroMaxMoveX = c.maxX;
        m->gyroMaxMoveY = c.maxY;
        app().input().gyro().attitude = c.attitude;
        // Gives the layers enough frames to come to rest at their offsets before they are
        // compared.
        step(100);
        EXPECT_TRUE(m->isGyroAvailable);
        // The test never switches the gyroscope on; the component does so itself.
        EXPECT_TRUE(app().input().gyro().enabled);
        EXPECT_NEAR(at(full).x, c.offset.x, 1e-4f);
        EXPECT_NEAR(at(full).y, c.offset.y, 1e-4f);
        EXPECT_NEAR(at(half).x, c.offset.x * 0.5f, 1e-4f);
        EXPECT_NEAR(at(half).y, c.offset.y * 0.5f, 1e-4f);
        // The layers are shared by the cases, so an old mover must not go on pushing them.
        destroy_immediate(m->game_object());
    }
}

TEST_F(Parallax, WithoutAGyroscopeNothingMoves) {
    app().input().gyro().supported = false;
    auto* m = make();
    // Everything else that movement needs is given, so only the missing support can hold the
    // layers still.
    m->openGyro = true;
    app().input().gyro().attitude = {0.1f, 0.2f, 0, 0.97f};
    m->gyroMaxMoveX = m->gyroMaxMoveY = 1;
    step(20);
    EXPECT_FALSE(m->isGyroAvailable);
    EXPECT_EQ(at(full).x, 0);
}

TEST_F(Parallax, ADragOnItsButtonPushesTheLayers) {
    auto* m = make();
    auto* btn = target("Pad")->add_component<DragButton>();
    m->btn = Ref<DragButton>(btn);
    auto* text = ui("Debug", {200, 50})->add_component<RichText>();
    // The text lies over the pad in the middle of the canvas and would otherwise catch the touch.
    text->raycast_target = false;
    m->txtDes2 = Ref<RichText>(text);
    step();  // Init hooks the button
    touches({{0, {0, 0}, TouchPhase::began}});
    EXPECT_TRUE(m->moving);
    touches({{0, {0, 20}, TouchPhase::moved}});
    // The finger rests while the layers catch up with targetPos.
    touches({{0, {0, 20}, TouchPhase::stationary}}, 60);
    EXPECT_NEAR(at(full).y, m->targetPos.y, 1e-3f);
    EXPECT_GT(m->targetPos.y, 0);
    EXPECT_NEAR(at(half).y, m->targetPos.y * 0.5f, 1e-3f);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(text->text().rfind("oldPos=(", 0), 0u);
    touches({{0, {0, 20}, TouchPhase::ended}});
    EXPECT_FALSE(m->moving);
}

}  // namespace
