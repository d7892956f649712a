// The map drag over fixed frames: the rubber band past the corners, inertia after a release,
// spring-back, glides to a corner with their arrival report, direct and tweened moves, and the
// background's parallax. Fingers are given as screen pixels of the 750 x 1334 screen, so with a
// UI root of the design size one pixel of finger movement is one unit of map movement.
#include <gtest/gtest.h>

#include <cmath>

#include "street/DragMap.h"
#include "street_fixture.h"

namespace {

using namespace street_testing;

class Drag : public StreetTest {
protected:
    void SetUp() override {
        StreetTest::SetUp();
        ui_root();
        map = ui("Map", {1500, 1334}, {0, 0});
        auto* surface = ui("Surface", {400, 400});
        surface->add_component<Image>()->color = {1, 1, 1, 0};
        // Made inactive, so the target is in place when the control's creation step runs.
        surface->set_active(false);
        drag = surface->add_component<DragMap>();
        drag->target = Ref<RectTransform>(rt(map));
        rt(map)->set_anchored_position({-375, 0});
        surface->set_active(true);
        drag->SetCorner(-750, 0, 0, 0, 0, 0);
    }
    void finger(float x, float y = 667) {
        app().input().set_touches({{0, {x, y}, TouchPhase::moved}});
    }
    Vector2 pos() const { return rt(map)->anchored_position(); }
    void begin_at(float x, float y = 667) {
        finger(x, y);
        drag->OnBeginDrag(nullptr);
    }
    void drag_to(float x, float y = 667) {
        finger(x, y);
        drag->OnDrag(nullptr);
    }
    void release() { drag->OnEndDrag(nullptr); }

    GameObject* map = nullptr;
    DragMap* drag = nullptr;
};

TEST_F(Drag, TheRubberBandsOverscanOnlyGrowsWithThePull) {
    // pull -> shown overshoot: d - d^2 * 0.001171875 up to its peak at 426.67, then held there
    // (the bare formula would fall back to 0 at 853 and below it further on).
    const float peak = 1 / (4 * DragMap::resistance);
    struct Case {
        float pull, shown;
    } cases[] = {{50, 47.0703f}, {100, 88.28125f}, {426.6667f, peak}, {600, peak}, {853.3333f, peak},
                 {1000, peak},   {5000, peak}};
    for (auto& c : cases) {
        float lim = 0;
        EXPECT_NEAR(drag->CalcPos(-750 - c.pull, -750, 0, lim), -750 - c.shown, 1e-3f) << "pull " << c.pull;
        EXPECT_NEAR(lim, c.shown, 1e-3f);
        lim = 0;
        EXPECT_NEAR(drag->CalcPos(c.pull, -750, 0, lim), c.shown, 1e-3f) << "pull " << c.pull;
    }
    // While outside, a shorter pull keeps the overshoot shown; back inside it goes.
    float lim = 0;
    EXPECT_NEAR(drag->CalcPos(-1150, -750, 0, lim), -750 - 212.5f, 1e-3f);
    EXPECT_NEAR(drag->CalcPos(-1050, -750, 0, lim), -750 - 212.5f, 1e-3f);
    EXPECT_FLOAT_EQ(drag->CalcPos(-740, -750, 0, lim), -740);
    EXPECT_EQ(lim, 0);
}

TEST_F(Drag, ASteadyDragPastTheCornerStopsAbout213UnitsOut) {
    rt(map)->set_anchored_position({-750, 0});
    begin_at(740);
    for (float x = 740; x >= -260; x -= 5) drag_to(x);  // 1000 units past the lower corner
    EXPECT_NEAR(pos().x, -750 - 213.333f, 0.01f);
    drag_to(240);  // back to 500 units out: still shown at the most
    EXPECT_NEAR(pos().x, -750 - 213.333f, 0.01f);
    drag_to(750);  // 10 units inside
    EXPECT_NEAR(pos().x, -740, 1e-3f);
    // The vertical corners are one value: the y stays whatever the finger does.
    drag_to(750, 100);
    EXPECT_EQ(pos().y, 0);
}

TEST_F(Drag, InertiaCarriesTheMapOnAndStopsAfter17Frames) {
    begin_at(375);
    drag_to(382.5f);  // 0.01 of the screen
    EXPECT_NEAR(pos().x, -367.5f, 1e-3f);
    release();
    const float speed = 0.01f * 1334 * 0.5f;
    float x = -367.5f;
    for (int frame = 1; frame <= 16; ++frame) {
        step();
        x += speed * (1 - 0.06f * float(frame));
        ASSERT_NEAR(pos().x, x, 1e-3f) << "frame " << frame;
        EXPECT_EQ(drag->inTouch, 2);
    }
    step();
    EXPECT_NEAR(pos().x, x, 1e-3f);
    EXPECT_EQ(drag->inTouch, 0);
    // The first frame moved 94 % of the release speed.
    EXPECT_NEAR(speed * 0.94f, 6.2698f, 1e-3f);
}

TEST_F(Drag, TheFirstDragEventCountsFromWhereTheDragBegan) {
    begin_at(600);
    drag_to(607.5f);
    release();
    // The finger moved 0.01 of the screen, not its whole 0.81 from the screen's corner.
    EXPECT_NEAR(drag->inertia, 6.67f, 1e-3f);
    EXPECT_NEAR(drag->lastDir.x, 1, 1e-5f);
}

TEST_F(Drag, AReleasePastTheCornerSpringsBackIn14Frames) {
    rt(map)->set_anchored_position({-850, 0});
    begin_at(375);
    drag->lastDir = {-0.01f, 0};
    release();
    for (int frame = 1; frame <= 13; ++frame) {
        step();
        ASSERT_NEAR(pos().x, -750 - 100 * std::pow(0.6f, float(frame)), 1e-3f) << "frame " << frame;
    }
    step();
    EXPECT_EQ(pos().x, -750);
}

TEST_F(Drag, OneAxisAtRestLetsTheOtherFinishItsSpringBack) {
    drag->SetCorner(-750, -200, 0, 0, 0, 0);
    rt(map)->set_anchored_position({-375, 100});
    begin_at(375);
    release();
    step(13);
    EXPECT_EQ(drag->inTouch, 2);
    EXPECT_GT(pos().y, 0);
    step();
    EXPECT_EQ(pos(), (Vector2{-375, 0}));
    step();
    EXPECT_EQ(drag->inTouch, 0);
}

TEST_F(Drag, AGlideReportsOnceWhenTheLaterAxisArrives) {
    drag->SetCorner(-750, -200, 0, 0, 0, 0);
    struct Case {
        Vector2 from;
        int arrivesIn;
    } cases[] = {{{-700, -10}, 18}, {{-5, -190}, 15}};  // x arrives last, then y
    for (auto& c : cases) {
        int reports = 0;
        Vector2 seen{};
        drag->SetDragEnd(1, [&] {
            ++reports;
            seen = pos();
        });
        rt(map)->set_anchored_position(c.from);
        begin_at(375);
        release();
        for (int frame = 1; frame < c.arrivesIn; ++frame) {
            step();
            ASSERT_EQ(reports, 0) << "frame " << frame;
        }
        step();
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(seen, (Vector2{0, 0}));
        step(10);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(drag->inTouch, 2);
    }
}

TEST_F(Drag, AGlideWithNowhereToGoReportsAtTheRelease) {
    int reports = 0;
    drag->SetDragEnd(-1, [&] { ++reports; });
    rt(map)->set_anchored_position({-750.05f, 0});
    begin_at(375);
    release();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(pos(), (Vector2{-750, 0}));
    step(5);
    EXPECT_EQ(reports, 1);
}

TEST_F(Drag, SetCornerScalesTheBordersByTheUiHeight) {
    drag->SetCorner(0, 0, 0, 100, 0.1f, 0.1f);
    EXPECT_NEAR(drag->minCorner.y, 133.4f, 1e-3f);
    EXPECT_NEAR(drag->maxCorner.y, 133.4f, 1e-3f);  // -33.4 raised to the lower limit
    ui_root({750, 1500});
    drag->SetCorner(-10, 0, 10, 1000, 0.1f, 0.2f);
    EXPECT_NEAR(drag->minCorner.y, 1500 * (1500 / 1334.0f * 0.1f), 1e-2f);
    EXPECT_NEAR(drag->maxCorner.y, 1000 - 1500 * (1500 / 1334.0f * 0.2f), 1e-2f);
    EXPECT_EQ(drag->minCorner.x, -10);
    EXPECT_EQ(drag->uiSize, (Vector2{750, 1500}));
    GameStart::Instance.reset();
    drag->SetCorner(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(has_error("DragMap.SetCorner, Surface: no UI root to take the size from; the corners stay"));
    EXPECT_EQ(drag->minCorner.x, -10);
}

TEST_F(Drag, DirectMovesAreClampedAndTheBackgroundFollowsWithParallax) {
    auto* bg = ui("Bg", {800, 1434});
    drag->bg = Ref<RectTransform>(rt(bg));
    drag->bgInitAnchorPos = {5, 20};
    drag->SetCorner(-750, -200, 0, 0, 0, 0);
    drag->SetPosition(-5000, 300);
    EXPECT_EQ(pos(), (Vector2{-750, 0}));
    // x: 5 + (-750 + 375) * 0.04; y is held at (1434 - 1334) / 2 above.
    EXPECT_NEAR(rt(bg)->anchored_position().x, -10, 1e-3f);
    EXPECT_NEAR(rt(bg)->anchored_position().y, 20, 1e-3f);
    drag->SetmoveSpeed(1);
    drag->SetPosition(-375, -100);
    EXPECT_NEAR(rt(bg)->anchored_position().y, -80, 1e-3f);

    drag->MoveTo(900, -900);  // far outside: the nearest corner point
    step(12);
    EXPECT_GT(pos().x, -375);
    EXPECT_LT(pos().x, 0);
    EXPECT_NEAR(rt(bg)->anchored_position().x, 5 + pos().x + 375, 1e-3f);
    step(15);
    EXPECT_EQ(pos(), (Vector2{0, -200}));
    // A control destroyed mid-move stops its tween where it is.
    drag->MoveTo(-750, 0);
    step(5);
    Vector2 at = pos();
    destroy_immediate(drag);
    step(25);
    EXPECT_EQ(pos(), at);
}

TEST_F(Drag, WithoutATargetNothingMovesAndALineSaysWhy) {
    drag->target.reset();
    begin_at(375);
    drag_to(400);
    release();
    drag->SetPosition(1, 1);
    step(3);
    EXPECT_TRUE(has_error("DragMap.OnBeginDrag, Surface has no target rect: the map does not move"));
    EXPECT_TRUE(has_error("DragMap.SetPosition, Surface has no target rect"));
    EXPECT_EQ(pos(), (Vector2{-375, 0}));
}

TEST_F(Drag, FingersOnTheScreenPanTheMapThroughTheEventSystem) {
    auto es = GameObject::create("EventSystem");
    es->add_component<EventSystem>();
    es->add_component<StandaloneInputModule>();
    canvas_go->add_component<GraphicRaycaster>();
    auto touch = [&](float x, TouchPhase phase) {
        app().input().set_touches({{0, {x, 0}, phase}});
        step();
    };
    touch(0, TouchPhase::began);
    for (float x = -25; x >= -150; x -= 25) touch(x, TouchPhase::moved);
    touch(-150, TouchPhase::ended);
    EXPECT_EQ(drag->inTouch, 2);
    // The drag began at the first move past the threshold: 125 units with the finger.
    EXPECT_LT(pos().x, -375 - 125);
    step(20);
    EXPECT_EQ(drag->inTouch, 0);
    // Then 17 frames of inertia from a last movement of 25 pixels (one frame ran with the release).
    const float speed = 25.0f / 750 * 1334 * 0.5f;
    EXPECT_NEAR(pos().x, -375 - 125 - speed * 7.84f, 0.05f);
}

}  // namespace
