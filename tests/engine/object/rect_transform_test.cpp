// Rect layout: anchors, pivots, offsets, corners, sizing helpers and lazy updates.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "placement.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/instantiate.h"

using namespace engine;
using testing_support::expect_near;

namespace {

class RectLayout : public testing_support::AppTest {
protected:
    // A 400 x 200 root rect at the origin, pivot in its middle.
    RectTransform* make_parent() {
        auto go = GameObject::create("parent", true);
        auto* rt = static_cast<RectTransform*>(go->transform());
        rt->set_size_delta({400, 200});
        return rt;
    }
    // Passing false to set_parent keeps the anchored values instead of the world placement, so the
    // child starts from its default layout inside the parent.
    RectTransform* make_child(RectTransform* parent, const char* name = "child") {
        auto go = GameObject::create(name, true);
        go->transform()->set_parent(parent, false);
        return static_cast<RectTransform*>(go->transform());
    }
};


TEST_F(RectLayout, AnchorsPivotAndAnchoredPositionPlaceTheRectInItsParent) {
    // rect is measured from the rect's own pivot, while local is where that pivot lies in the
    // parent's space, measured from the parent's pivot.
    struct Case {
        const char* what;
        Vector2 amin, amax, pivot, pos, size_delta;
        Rect rect;
        Vector2 local;
    };
    // The parent spans -200 to 200 and -100 to 100. The size is the anchor span plus size_delta,
    // and the rect starts at minus pivot times size. In the last case the size is 400 x 200, so
    // the rect starts at (-.25 * 400, -.75 * 200) = (-100, -150). The pivot's reference point lies
    // the same fractions along the anchor span: -200 + 100 = -100 and -100 + 150 = 50.
    const Case cases[] = {
        {"point anchors in the middle", {.5f, .5f}, {.5f, .5f}, {.5f, .5f}, {10, 20}, {100, 50}, {-50, -25, 100, 50}, {10, 20}},
        {"bottom-left corner", {0, 0}, {0, 0}, {0, 0}, {10, 20}, {100, 50}, {0, 0, 100, 50}, {-190, -80}},
        {"stretched both ways", {0, 0}, {1, 1}, {.5f, .5f}, {0, 0}, {-20, -10}, {-190, -95, 380, 190}, {0, 0}},
        {"stretched along the top", {0, 1}, {1, 1}, {.5f, 1}, {0, -5}, {0, 30}, {-200, -30, 400, 30}, {0, 95}},
        {"bottom-right, pivot at its corner", {1, 0}, {1, 0}, {1, 0}, {-10, 10}, {50, 50}, {-50, 0, 50, 50}, {190, -90}},
        {"stretched, off-centre pivot", {0, 0}, {1, 1}, {.25f, .75f}, {0, 0}, {0, 0}, {-100, -150, 400, 200}, {-100, 50}},
    };
    auto* parent = make_parent();
    for (auto& c : cases) {
        auto* rt = make_child(parent, c.what);
        rt->set_anchor_min(c.amin);
        rt->set_anchor_max(c.amax);
        rt->set_pivot(c.pivot);
        rt->set_size_delta(c.size_delta);
        rt->set_anchored_position(c.pos);
        // The getters are read after all five setters, so the result must reflect the final
        // combination of values.
        EXPECT_EQ(rt->rect(), c.rect) << c.what;
        Vector3 lp = rt->local_position();
        EXPECT_FLOAT_EQ(lp.x, c.local.x) << c.what;
        EXPECT_FLOAT_EQ(lp.y, c.local.y) << c.what;
    }
}

TEST_F(RectLayout, OffsetsAndSizeDeltaDescribeTheSameRect) {
    auto* rt = make_child(make_parent());
    rt->set_anchor_min({0, 0});
    rt->set_anchor_max({1, 1});
    rt->set_pivot({.25f, .75f});
    rt->set_offset_min({10, 20});
    // Setting the upper offset must leave the lower one alone. The size delta is their difference:
    // (-30 - 10, -40 - 20) = (-40, -60). The off-centre pivot has no part in it.
    rt->set_offset_max({-30, -40});
    EXPECT_EQ(rt->offset_min(), (Vector2{10, 20}));
    EXPECT_EQ(rt->offset_max(), (Vector2{-30, -40}));
    EXPECT_EQ(rt->size_delta(), (Vector2{-40, -60}));
    auto corners = rt->world_corners();
    // 10 in from the parent's left, 30 in from its right, 20 up from its bottom, 40 down from its top.
    expect_near(corners[0], {-190, -80, 0}, 1e-3f, "bottom-left");
    expect_near(corners[2], {170, 60, 0}, 1e-3f, "top-right");
}

TEST_F(RectLayout, CornersRunBottomLeftTopLeftTopRightBottomRightThroughTheTransform) {
    auto go = GameObject::create("r", true);
    auto* rt = static_cast<RectTransform*>(go->transform());
    rt->set_pivot({0, 0});
    rt->set_size_delta({40, 20});
    // World corners are the local ones scaled by 2, turned a quarter so that (x, y) becomes (-y,
    // x), then moved. The top-right (40, 20) goes to (80, 40), then (-40, 80), then (60, 130). The
    // order follows the rect's own corners, so after the turn the "top-left" lies to the left of
    // the "bottom-left".
    rt->set_position({100, 50, 0});
    rt->set_local_euler_angles({0, 0, 90});
    rt->set_local_scale({2, 2, 2});
    auto local = rt->local_corners();
    expect_near(local[0], {0, 0, 0}, 1e-3f, "local bottom-left");
    expect_near(local[1], {0, 20, 0}, 1e-3f, "local top-left");
    expect_near(local[2], {40, 20, 0}, 1e-3f, "local top-right");
    expect_near(local[3], {40, 0, 0}, 1e-3f, "local bottom-right");
    auto world = rt->world_corners();
    expect_near(world[0], {100, 50, 0}, 1e-3f, "world bottom-left");
    expect_near(world[1], {60, 50, 0}, 1e-3f, "world top-left");
    expect_near(world[2], {60, 130, 0}, 1e-3f, "world top-right");
    expect_near(world[3], {100, 130, 0}, 1e-3f, "world bottom-right");
}

TEST_F(RectLayout, SizeWithCurrentAnchorsAndInsetFromAParentEdge) {
    auto* parent = make_parent();
    auto* stretched = make_child(parent);
    stretched->set_anchor_min({0, 0});
    stretched->set_anchor_max({1, 1});
    // The anchors stay stretched, so the size delta has to make up the difference from the anchor
    // span: 100 - 400 = -300 here and 50 - 200 = -150 for the height.
    stretched->set_size_with_current_anchors(RectTransform::Axis::horizontal, 100);
    stretched->set_size_with_current_anchors(RectTransform::Axis::vertical, 50);
    EXPECT_EQ(stretched->size_delta(), (Vector2{-300, -150}));
    EXPECT_EQ(stretched->size(), (Vector2{100, 50}));

    struct Case {
        RectTransform::Edge edge;
        float inset, size;
        Vector2 pivot;
        int corner;  // the corner that touches the inset line
        int axis;
        float expected;  // where that corner lies along the axis
    };
    // Corner 0 is the bottom-left and serves the left and bottom edges; corner 2 is the top-right
    // and serves the other two. The right edge at 200 with an inset of 5 gives 195, and the bottom
    // at -100 with 15 gives -85. Two cases put the pivot on a side of the rect, which must not
    // shift the edge.
    const Case cases[] = {
        {RectTransform::Edge::left, 10, 50, {.5f, .5f}, 0, 0, -190},
        {RectTransform::Edge::right, 5, 40, {0, .5f}, 2, 0, 195},
        {RectTransform::Edge::top, 20, 30, {.5f, .5f}, 2, 1, 80},
        {RectTransform::Edge::bottom, 15, 60, {.5f, 1}, 0, 1, -85},
    };
    for (auto& c : cases) {
        auto* rt = make_child(parent);
        rt->set_pivot(c.pivot);
        rt->set_inset_and_size_from_parent_edge(c.edge, c.inset, c.size);
        auto corners = rt->world_corners();
        float at = c.axis == 0 ? corners[size_t(c.corner)].x : corners[size_t(c.corner)].y;
        EXPECT_NEAR(at, c.expected, 1e-3f) << "edge " << int(c.edge);
        Vector2 size = rt->size();
        EXPECT_FLOAT_EQ(c.axis == 0 ? size.x : size.y, c.size) << "edge " << int(c.edge);
    }
}

TEST_F(RectLayout, AParentsResizeReachesItsSubtreeWhenRead) {
    auto* parent = make_parent();
    auto* child = make_child(parent);
    child->set_anchor_min({0, 0});
    child->set_anchor_max({1, 1});
    child->set_size_delta({-20, -20});
    auto* corner = make_child(child, "corner");  // pinned to the child's top-right corner
    corner->set_anchor_min({1, 1});
    corner->set_anchor_max({1, 1});
    corner->set_size_delta({10, 10});
    corner->set_anchored_position({-5, -5});
    auto* grandchild = make_child(child, "grandchild");
    grandchild->set_anchor_min({0, 0});
    grandchild->set_anchor_max({1, 1});
    grandchild->set_size_delta({-10, 0});

    // The child is 400 - 20 by 200 - 20, so the grandchild is 370 x 180. The child's top-right is
    // at (190, 90), and the corner's centre sits 5 inside it.
    EXPECT_EQ(grandchild->size(), (Vector2{370, 180}));
    expect_near(corner->position(), {185, 85, 0}, 1e-3f, "corner before");
    // Taken after the first reads, which brought the whole tree up to date, so later differences
    // count new work only.
    uint64_t before = layout_stats().rect_updates;
    EXPECT_EQ(grandchild->size(), (Vector2{370, 180}));
    expect_near(corner->position(), {185, 85, 0}, 1e-3f, "corner read again");
    EXPECT_EQ(layout_stats().rect_updates, before) << "nothing changed, nothing recomputed";

    parent->set_size_delta({600, 300});
    EXPECT_EQ(layout_stats().rect_updates, before) << "recomputed only when read";
    EXPECT_EQ(grandchild->size(), (Vector2{570, 280}));
    expect_near(corner->position(), {285, 135, 0}, 1e-3f, "corner after");
    // Reading the grandchild brings the parent and child up to date on the way, and the corner's
    // read reuses them, so four rects cost four updates.
    EXPECT_EQ(layout_stats().rect_updates, before + 4);  // parent, child, grandchild, corner

    // Moving a rect changes no rect below it.
    before = layout_stats().rect_updates;
    // The corner's position still has to follow, from 285 to 335, so placement is refreshed
    // although the rect counter stands still.
    parent->set_anchored_position({50, 0});
    expect_near(corner->position(), {335, 135, 0}, 1e-3f, "corner after the parent moved");
    EXPECT_EQ(layout_stats().rect_updates, before);
}

TEST_F(RectLayout, LocalAndWorldPositionsWriteTheAnchoredPosition) {
    auto* parent = make_parent();
    auto* rt = make_child(parent);
    rt->set_anchor_min({0, 0});
    rt->set_anchor_max({0, 0});
    // The anchors sit at the parent's bottom-left, (-200, -100), so a local position of (-150,
    // -50) is (50, 50) from there. The z value is carried over unchanged.
    rt->set_local_position({-150, -50, 3});
    EXPECT_EQ(rt->anchored_position(), (Vector2{50, 50}));
    EXPECT_EQ(rt->anchored_position_3d(), (Vector3{50, 50, 3}));
    parent->set_position({1000, 0, 0});
    // This is the parent's own centre, so the distance from its bottom-left corner is half its
    // size, (200, 100).
    rt->set_position({1000, 0, 3});
    EXPECT_EQ(rt->anchored_position(), (Vector2{200, 100}));

    // A new parent with the world placement kept: same place, anchored to the new parent.
    auto* other = make_child(parent, "other");
    other->set_size_delta({100, 100});
    other->set_anchored_position({-100, 0});
    Vector3 world = rt->position();
    // other is centred at world (900, 0) and is 100 wide and high, so its bottom-left is (850,
    // -50). Staying at (1000, 0) therefore makes the anchored position (150, 50).
    rt->transform()->set_parent(other, true);
    expect_near(rt->position(), world, 1e-3f, "world position kept");
    EXPECT_EQ(rt->anchored_position(), (Vector2{150, 50}));
    // Without it: the anchored position is kept and the world position follows the new parent.
    rt->set_parent(parent, false);
    EXPECT_EQ(rt->anchored_position(), (Vector2{150, 50}));
    expect_near(rt->position(), {1000 - 200 + 150, -100 + 50, 3}, 1e-3f, "anchored position kept");
}

TEST_F(RectLayout, DocumentsAndCopiesKeepTheLayoutAndTheTag) {
    content.write("scenes/Ui.json", R"({"objects": [{"name": "Root", "tag": "Panel",
        "transform": {"rect": true, "sizeDelta": [400, 200]},
        "children": [{"name": "Item", "transform": {"rect": true, "anchoredPosition": [5, 6], "anchorMin": [0, 0],
                      "anchorMax": [0, 0], "pivot": [0, 0], "sizeDelta": [30, 40]}}]}]})");
    world().load_scene("Ui");
    step();
    auto* root = world().find("Root");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->compare_tag("Panel"));
    auto* item = static_cast<RectTransform*>(world().find("Root/Item")->transform());
    // Anchors at Root's bottom-left, (-200, -100), plus the anchored (5, 6) give (-195, -94).
    expect_near(item->local_position(), {-195, -94, 0}, 1e-3f, "item from the document");

    auto copy = instantiate(root);
    EXPECT_EQ(copy->tag(), "Panel");
    auto* item_copy = static_cast<RectTransform*>(copy->transform()->find("Item"));
    EXPECT_EQ(item_copy->anchored_position(), (Vector2{5, 6}));
    EXPECT_EQ(item_copy->rect(), (Rect{0, 0, 30, 40}));
    // Copied under a parent of another size: anchored as the original, placed in the new parent.
    auto* big = static_cast<RectTransform*>(GameObject::create("big", true)->transform());
    big->set_size_delta({1000, 1000});
    // Only the anchored values carry over: the new parent's bottom-left is (-500, -500), so the
    // local position becomes (-495, -494), unlike the original's.
    auto under = instantiate(world().find("Root/Item"), big);
    auto* moved = static_cast<RectTransform*>(under->transform());
    EXPECT_EQ(moved->anchored_position(), (Vector2{5, 6}));
    expect_near(moved->local_position(), {-495, -494, 0}, 1e-3f, "copy under another parent");
}

}  // namespace
