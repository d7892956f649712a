// Pinch zoom and pan over fixed frames on a screen-overlay canvas scaled by 2 (a 750 x 1334
// screen is 375 x 667 canvas units): the zoom ranges, the spring-back, the position limits and
// the border test in canvas units, tap against drag start.
#include <gtest/gtest.h>

#include "boot/GameStart.h"
#include "engine/ui/ui_fixture.h"
#include "ui/CanvasAdjust.h"
#include "ui/ScaleByTwoFingers.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

constexpr Vector2 kCentre{375, 667};  // the screen's centre in pixels

class ScaleByTwoFingersTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
        root = GameObject::create("UIRoot", true);
        auto* canvas = root->add_component<Canvas>();
        canvas->set_scale_factor(2);
        root->add_component<GraphicRaycaster>();
        GameObject::create("EventSystem")->add_component<EventSystem>()->game_object()->add_component<StandaloneInputModule>();
        // The main-scene entry and the canvas adapter as start-up leaves them (not started here).
        holder = GameObject::create("Holder");
        holder->set_active(false);
        auto* gs = holder->add_component<GameStart>();
        gs->UIRootCanvas = Ref<Canvas>(canvas);
        GameStart::Instance = Ref<GameStart>(gs);
        auto* ca = holder->add_component<CanvasAdjust>();
        ca->w = 375;
        ca->h = 667;
        CanvasAdjust::UiCanvasAdjust = Ref<CanvasAdjust>(ca);

        map = ui("Map", {1000, 800}, {0.5f, 0.5f}, {}, root.get());
        map->add_component<Image>();
        zoom = map->add_component<ScaleByTwoFingers>();
        step();
    }
    void TearDown() override {
        GameStart::Instance = {};
        CanvasAdjust::UiCanvasAdjust = {};
        UiTest::TearDown();
    }
    RectTransform* target() const { return rt(map); }
    void frame(std::vector<Touch> t, float dt = 0.02f) {
        app().input().set_touches(std::move(t));
        step(1, dt);
    }
    // Two fingers go down `from` pixels apart across the point, then spread to `to` apart.
    void pinch(Vector2 at, float from, float to) {
        frame({{0, {at.x - from / 2, at.y}, TouchPhase::began}, {1, {at.x + from / 2, at.y}, TouchPhase::began}});
        frame({{0, {at.x - to / 2, at.y}, TouchPhase::moved}, {1, {at.x + to / 2, at.y}, TouchPhase::moved}});
        frame({{0, {at.x - to / 2, at.y}, TouchPhase::ended}, {1, {at.x + to / 2, at.y}, TouchPhase::ended}});
    }
    void set_zoom(float s) {
        target()->set_local_scale({s, s, s});
        zoom->Setscale(s);
    }
    // A drag event of `pixels` from the screen's centre.
    void drag(Vector2 pixels) {
        PointerEventData e;
        e.position = kCentre + pixels;
        e.delta = pixels;
        zoom->_isDrag = true;
        zoom->OnDrag(&e);
    }

    Ref<GameObject> root, holder;
    GameObject* map = nullptr;
    ScaleByTwoFingers* zoom = nullptr;
};

TEST_F(ScaleByTwoFingersTest, PinchingZoomsWithinTheHardAndSoftRanges) {
    struct Case {
        const char* what;
        float start;
        Vector2 soft;
        Vector2 at;
        float spread;  // pixels
        float expected;
    } cases[] = {
        {"80 pixels raise the zoom by 0.1", 1, {0, 0}, kCentre, 80, 1.1f},
        {"stops at the hard maximum", 2.95f, {0, 0}, kCentre, 80, 3},
        {"stops at the soft maximum", 1.4f, {0, 1.5f}, kCentre, 160, 1.5f},
        {"closing the fingers zooms out", 2, {0, 0}, kCentre, -400, 1.5f},
        // The map covers x from -500 to 500 canvas units: 1250 pixels right of the centre is
        // 625 units, beside it.
        {"beside the target nothing zooms", 1, {0, 0}, {kCentre.x + 1250, kCentre.y}, 80, 1},
    };
    for (auto& c : cases) {
        set_zoom(c.start);
        zoom->SetScaleDimRange(c.soft.x, c.soft.y);
        float from = c.spread > 0 ? 200 : 600;
        pinch(c.at, from, from + c.spread);
        EXPECT_NEAR(target()->local_scale().x, c.expected, 1e-4f) << c.what;
        EXPECT_NEAR(zoom->scale, c.expected, 1e-4f) << c.what;
    }
}

TEST_F(ScaleByTwoFingersTest, TheWheelZoomsAndStopsAtTheSoftRange) {
    struct Case {
        float start;
        Vector2 soft;
        float notches;
        float expected;
    } cases[] = {
        {1, {0, 0}, 1, 1.1f},
        {1, {0, 0}, -1, 1},         // the hard minimum
        {1.2f, {1.2f, 0}, -1, 1.2f},  // the soft minimum
        {1.95f, {0, 2}, 1, 2},
        {2.95f, {0, 0}, 3, 3},
    };
    for (auto& c : cases) {
        set_zoom(c.start);
        zoom->SetScaleDimRange(c.soft.x, c.soft.y);
        app().input().set_mouse_scroll_delta({0, c.notches});
        step();
        EXPECT_NEAR(target()->local_scale().x, c.expected, 1e-4f) << c.start << " by " << c.notches;
        EXPECT_NEAR(zoom->scale, c.expected, 1e-4f);
    }
}

TEST_F(ScaleByTwoFingersTest, TheDragEndSpringsTheZoomBackIntoTheSoftRange) {
    zoom->set_Enable(false);  // no pinch or wheel step in between
    zoom->SetScaleDimRange(1.2f, 2.5f);
    struct Case {
        float start, to;
    } cases[] = {{1, 1.2f}, {2.8f, 2.5f}, {2, 2}};
    for (auto& c : cases) {
        set_zoom(c.start);
        zoom->OnEndDrag(nullptr);
        EXPECT_EQ(zoom->scale, c.to);
        step(1, 0.05f);
        EXPECT_NEAR(target()->local_scale().x, (c.start + c.to) / 2, 1e-4f) << c.start << " half way";
        step(1, 0.05f);
        EXPECT_NEAR(target()->local_scale().x, c.to, 1e-4f) << c.start;
    }
}

TEST_F(ScaleByTwoFingersTest, APanPastTheLimitsGlidesBackInCanvasUnits) {
    zoom->SetIsLimitBorder(false);
    zoom->SetSizeDelta(1000, 500);
    zoom->Setpivot(0.5f, 0.5f);
    set_zoom(1);
    target()->set_local_position({250, 0, 0});
    // 200 pixels are 100 canvas units here: past the limit 1000 / 2 - 375 / 2 = 312.5.
    drag({200, 0});
    EXPECT_EQ(target()->local_position().x, 350);
    EXPECT_EQ(zoom->max_limit_x(), 312.5f);
    EXPECT_EQ(zoom->min_limit_x(), -312.5f);
    // Not taller than the canvas: no y limit, so the glide takes the default y.
    EXPECT_EQ(zoom->max_limit_y(), 0);
    EXPECT_TRUE(zoom->_isDrag) << "still dragging after a drag step";
    step(1, 0.05f);
    EXPECT_NEAR(target()->local_position().x, 331.25f, 1e-3f);
    step(1, 0.05f);
    EXPECT_NEAR(target()->local_position().x, 312.5f, 1e-3f);
    EXPECT_NEAR(target()->local_position().y, 667 / 2.f - 250, 1e-3f);

    // At zoom 2 the limits grow with the picture, and taller than the canvas it gets y limits.
    set_zoom(2);
    target()->set_local_position({-700, 500, 0});
    zoom->OnEndDrag(nullptr);
    EXPECT_EQ(zoom->min_limit_x(), -(1000 - 187.5f));
    EXPECT_EQ(zoom->max_limit_y(), 500 - 333.5f);
    step(5, 0.05f);
    EXPECT_NEAR(target()->local_position().x, -700, 1e-3f) << "inside the x limits";
    EXPECT_NEAR(target()->local_position().y, 166.5f, 1e-3f);
}

TEST_F(ScaleByTwoFingersTest, TheBorderTestKeepsThePictureOverTheRootInCanvasUnits) {
    // A 500 x 400 picture on a root 375 x 667 units wide with a margin of 50.
    zoom->SetOriginSize(500, 400);
    set_zoom(1);
    struct Case {
        float x;
        float pixels;
        bool limit;
        float expected;
    } cases[] = {
        {-100, 120, true, -40},   // the left edge stays out at -290
        {100, 120, true, 100},    // the left edge would come in to -90
        {-100, -120, true, -100}, // the right edge would come in to 90
        {100, -120, true, 40},    // the right edge stays out at 290
        {100, 120, false, 160},   // no border test
    };
    for (auto& c : cases) {
        zoom->SetIsLimitBorder(c.limit);
        target()->set_local_position({c.x, 0, 0});
        drag({c.pixels, 0});
        EXPECT_EQ(target()->local_position().x, c.expected) << c.x << " by " << c.pixels << " pixels";
    }
}

TEST_F(ScaleByTwoFingersTest, ATapCallsOnClickAndADragTheStartCallback) {
    int clicks = 0, starts = 0;
    zoom->onClick = [&] { ++clicks; };
    zoom->StartCallback = [&] { ++starts; };
    zoom->SetIsLimitBorder(false);
    Vector2 p = kCentre;
    frame({{0, p, TouchPhase::began}});
    frame({{0, p, TouchPhase::ended}});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(starts, 0);

    frame({{0, p, TouchPhase::began}});
    for (int i = 1; i <= 5; ++i) frame({{0, {p.x + 20.f * float(i), p.y}, TouchPhase::moved}});
    frame({{0, {p.x + 100, p.y}, TouchPhase::ended}});
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(clicks, 1) << "a drag is no tap";
    EXPECT_FALSE(zoom->_isDrag);

    // Once two fingers touched, taps call nothing until every finger is up.
    Vector2 q{p.x + 100, p.y};
    frame({{0, p, TouchPhase::began}});
    frame({{0, p, TouchPhase::stationary}, {1, q, TouchPhase::began}});
    frame({{0, p, TouchPhase::stationary}, {1, q, TouchPhase::ended}});
    frame({{0, p, TouchPhase::stationary}, {1, q, TouchPhase::began}});
    frame({{0, p, TouchPhase::stationary}, {1, q, TouchPhase::ended}});
    frame({{0, p, TouchPhase::ended}});
    EXPECT_EQ(clicks, 1);
    frame({{0, p, TouchPhase::began}});
    frame({{0, p, TouchPhase::ended}});
    EXPECT_EQ(clicks, 2);
}

TEST_F(ScaleByTwoFingersTest, DisablingRestoresTheMultiTouchSwitch) {
    zoom->set_enabled(false);
    app().input().set_multi_touch_enabled(false);
    zoom->set_enabled(true);
    EXPECT_TRUE(app().input().multi_touch_enabled());
    zoom->set_enabled(false);
    EXPECT_FALSE(app().input().multi_touch_enabled());
}

}  // namespace
