// The scroll view over fixed frames: the rubber band while dragging past an edge, the spring
// back, inertia, clamping, normalized positions and linked scrollbars.
#include <gtest/gtest.h>

#include <cmath>

#include "ui_fixture.h"

using namespace engine;

namespace {

// A 200x200 view at the canvas's centre holding 200x400 content whose top edge is at the view's
// top when its anchored y is 100. No camera: screen points are world points.
class ScrollRectTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        auto* view = ui("View", {200, 200});
        auto* content = ui("Content", {200, 400}, {0.5f, 1}, {}, view);
        rt(content)->set_anchored_position({0, 100});
        sr = view->add_component<ScrollRect>();
        sr->content = Ref<RectTransform>(rt(content));
        sr->horizontal = false;
        step();
    }
    float content_y() const { return sr->content->anchored_position().y; }
    static Ref<PointerEventData> at(float y) {
        auto e = make_object<PointerEventData>();
        e->position = {0, y};
        return e;
    }
    // The shown pull for an overshoot d of a view of size v.
    static float rubber(float d, float v) { return (1 - 1 / (std::fabs(d) * 0.55f / v + 1)) * v * (d < 0 ? -1 : 1); }
    ScrollRect* sr = nullptr;
};

TEST_F(ScrollRectTest, ElasticPullWhileDraggingThenSpringBackOverFixedFrames) {
    auto down = at(0);
    sr->on_begin_drag(*down);
    auto e = at(-50);  // pulls the content's top 50 below the view's top
    sr->on_drag(*e);
    float pulled = 100 - rubber(50, 200);
    EXPECT_NEAR(content_y(), pulled, 1e-3f);
    auto far = at(-400);
    sr->on_drag(*far);
    EXPECT_NEAR(content_y(), 100 - rubber(400, 200), 1e-3f);
    EXPECT_GT(content_y(), 100 - 200);  // never more than the view's size
    sr->on_drag(*e);
    sr->on_end_drag(*e);

    // Released: a critically damped spring back to the edge (smooth time = elasticity).
    float p = content_y(), v = 0;
    const float dt = 0.02f, omega = 2 / 0.1f;
    for (int frame = 0; frame < 3; ++frame) {
        float x = omega * dt;
        float k = 1 / (1 + x + 0.48f * x * x + 0.235f * x * x * x);
        float change = p - 100;
        float temp = (v + omega * change) * dt;
        v = (v - omega * temp) * k;
        p = 100 + (change + temp) * k;
        if (std::fabs(v) < 1) v = 0;
        step(1, dt);
        EXPECT_NEAR(content_y(), p, 1e-3f) << frame;
        EXPECT_NEAR(sr->velocity().y, v, 1e-2f) << frame;
    }
    step(60, dt);
    EXPECT_NEAR(content_y(), 100, 0.01f);
    EXPECT_EQ(sr->velocity().y, 0);
}

TEST_F(ScrollRectTest, InertiaDecaysByTheDecelerationRatePerSecond) {
    sr->content->set_anchored_position({0, 150});
    step();
    sr->set_velocity({0, 300});
    float p = 150, v = 300;
    for (int frame = 0; frame < 4; ++frame) {
        v *= std::pow(0.135f, 0.02f);
        p += v * 0.02f;
        step(1, 0.02f);
        EXPECT_NEAR(sr->velocity().y, v, 1e-2f);
        EXPECT_NEAR(content_y(), p, 1e-3f);
    }
    sr->stop_movement();
    step();
    EXPECT_NEAR(content_y(), p, 1e-4f);

    // No inertia: the content stops where the drag left it.
    sr->inertia = false;
    sr->set_velocity({0, 300});
    step();
    EXPECT_EQ(sr->velocity().y, 0);
    EXPECT_NEAR(content_y(), p, 1e-4f);
}

TEST_F(ScrollRectTest, DragSpeedBecomesTheVelocity) {
    sr->content->set_anchored_position({0, 150});
    step();
    auto down = at(0);
    sr->on_initialize_potential_drag(*down);
    sr->on_begin_drag(*down);
    float expect = 0;
    for (int frame = 1; frame <= 3; ++frame) {
        auto e = at(float(frame) * 10);
        sr->on_drag(*e);
        step(1, 0.02f);
        expect += (10 / 0.02f - expect) * 0.2f;  // follows the drag's speed, a fifth per frame of 0.02 s
        EXPECT_NEAR(sr->velocity().y, expect, 0.05f) << frame;
    }
    auto up = at(30);
    sr->on_end_drag(*up);
    float before = content_y();
    step(1, 0.02f);
    EXPECT_GT(content_y(), before);  // keeps moving after the release
}

TEST_F(ScrollRectTest, ClampedMovementStopsAtTheEdges) {
    sr->movement_type = ScrollRect::MovementType::clamped;
    auto down = at(0);
    sr->on_begin_drag(*down);
    auto e = at(-80);
    sr->on_drag(*e);
    EXPECT_FLOAT_EQ(content_y(), 100);
    auto up = at(500);
    sr->on_drag(*up);
    EXPECT_FLOAT_EQ(content_y(), 300);  // the bottom edge reached the view's bottom
    sr->on_end_drag(*up);
    sr->set_velocity({0, 1000});
    step(5, 0.02f);
    EXPECT_FLOAT_EQ(content_y(), 300);

    // Unrestricted: anything goes, and nothing pulls it back.
    sr->movement_type = ScrollRect::MovementType::unrestricted;
    sr->stop_movement();
    sr->on_begin_drag(*down);
    auto further = at(700);
    sr->on_drag(*further);
    sr->on_end_drag(*further);
    step(5, 0.02f);
    EXPECT_FLOAT_EQ(content_y(), 1000);  // 300 + the pointer's 700
}

TEST_F(ScrollRectTest, NormalizedPositionBothWaysAndTheValueChangedEvent) {
    EXPECT_FLOAT_EQ(sr->vertical_normalized_position(), 1);  // top of the content in view
    std::vector<Vector2> heard;
    sr->on_value_changed->add_listener([&](Vector2 v) { heard.push_back(v); });
    sr->set_vertical_normalized_position(0);
    EXPECT_FLOAT_EQ(content_y(), 300);
    EXPECT_FLOAT_EQ(sr->vertical_normalized_position(), 0);
    sr->set_vertical_normalized_position(0.25f);
    EXPECT_FLOAT_EQ(content_y(), 250);
    EXPECT_FLOAT_EQ(sr->normalized_position().y, 0.25f);
    step();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FLOAT_EQ(heard[0].y, 0.25f);
    step();
    EXPECT_EQ(heard.size(), 1u);  // nothing moved: nothing heard
    sr->on_value_changed->remove_all_listeners();
    sr->set_vertical_normalized_position(1);
    step();
    EXPECT_EQ(heard.size(), 1u);

    // Content shorter than the view: 0 or 1 by which side sticks out.
    sr->content->set_size_delta({200, 100});
    EXPECT_FLOAT_EQ(sr->vertical_normalized_position(), 0);
}

TEST_F(ScrollRectTest, ScrollbarFollowsTheContentAndMovesIt) {
    auto* bar_go = ui("Bar", {20, 200});
    auto* handle = ui("Handle", {0, 0}, {0.5f, 0.5f}, {}, bar_go);
    auto* bar = bar_go->add_component<Scrollbar>();
    bar->set_direction(Scrollbar::Direction::bottom_to_top);
    bar->set_handle_rect(rt(handle));
    sr->set_vertical_scrollbar(bar);
    step();
    EXPECT_FLOAT_EQ(bar->size(), 0.5f);
    EXPECT_FLOAT_EQ(bar->value(), 1);
    bar->set_value(0.5f);
    EXPECT_FLOAT_EQ(content_y(), 200);
    EXPECT_FLOAT_EQ(rt(handle)->anchor_min().y, 0.25f);
    EXPECT_FLOAT_EQ(rt(handle)->anchor_max().y, 0.75f);
}

TEST_F(ScrollRectTest, WheelScrollsBySensitivity) {
    sr->scroll_sensitivity = 10;
    PointerEventData e;
    e.scroll_delta = {0, -3};  // wheel down: the content moves up
    sr->on_scroll(e);
    EXPECT_FLOAT_EQ(content_y(), 130);
}

}  // namespace
