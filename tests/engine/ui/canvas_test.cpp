// Canvases over the screen, screen/rect conversions, canvas order and canvas groups.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "placement.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_util.h"

using namespace engine;
using testing_support::expect_near;
using testing_support::make_camera;

namespace {

// Each test starts with a screen of 800 x 600, and the sizes and corners expected below are worked
// out from it.
class CanvasTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        app().screen().set_size(800, 600);
        // A new screen size reaches the canvases only at a frame, so one runs before a test makes
        // its first canvas.
        step();
    }
    void TearDown() override {
        // Sorting layers outlive a single test, so a layer added in one, such as "Top", has to be
        // removed before the next.
        sorting_layer::reset();
        AppTest::TearDown();
    }
    Canvas* make_canvas(const char* name, Transform* parent = nullptr) {
        // The true asks for an object with a RectTransform, which the unchecked cast in rect_of()
        // relies on.
        auto go = GameObject::create(name, true);
        if (parent) go->transform()->set_parent(parent, false);
        return go->add_component<Canvas>();
    }
    static RectTransform* rect_of(Component* c) { return static_cast<RectTransform*>(c->transform()); }
    // The anchors stay as created, at a single point in the parent's middle. The size delta is
    // therefore the size itself, and the position is counted from the parent's centre.
    RectTransform* make_rect(Transform* parent, Vector2 pos, Vector2 size) {
        auto go = GameObject::create("r", true);
        go->transform()->set_parent(parent, false);
        auto* rt = static_cast<RectTransform*>(go->transform());
        rt->set_size_delta(size);
        rt->set_anchored_position(pos);
        return rt;
    }
};


TEST_F(CanvasTest, AnOverlayCanvasCoversTheScreenInScreenPixels) {
    auto* canvas = make_canvas("ui");
    auto* rt = rect_of(canvas);
    EXPECT_EQ(rt->size(), (Vector2{800, 600}));
    auto corners = rt->world_corners();
    expect_near(corners[0], {0, 0, 0}, 1e-3f, "bottom-left");
    expect_near(corners[2], {800, 600, 0}, 1e-3f, "top-right");
    canvas->set_scale_factor(2);
    // A scale factor of 2 makes a canvas unit two pixels wide, so 800 x 600 pixels are 400 x 300
    // units.
    EXPECT_EQ(rt->size(), (Vector2{400, 300}));
    corners = rt->world_corners();
    expect_near(corners[2], {800, 600, 0}, 1e-3f, "scaled, still the whole screen");
    // A button 100 x 50 in canvas units in the middle: 200 x 100 pixels.
    auto* button = make_rect(rt, {0, 0}, {100, 50});
    // In pixels the button spans x 300..500 and y 250..350. The first point is just inside its
    // bottom-left corner, the second 5 pixels left of its edge.
    EXPECT_TRUE(rectangle_contains_screen_point(*button, {305, 255}, nullptr));
    EXPECT_FALSE(rectangle_contains_screen_point(*button, {295, 300}, nullptr));
    Vector2 local;
    ASSERT_TRUE(screen_point_to_local_point_in_rectangle(*button, {500, 350}, nullptr, local));
    // The point is the button's top-right corner, 100 and 50 pixels from its centre, and local
    // coordinates are in canvas units, so both are halved.
    EXPECT_EQ(local, (Vector2{50, 25}));
}

TEST_F(CanvasTest, AScreenSizeChangeReachesTheCanvasesAtTheNextFrame) {
    auto* canvas = make_canvas("ui");
    auto* full = make_rect(rect_of(canvas), {}, {-100, 0});
    full->set_anchor_min({0, 0});
    full->set_anchor_max({1, 1});
    // With the anchors stretched over the parent, the size delta is added to the parent's size:
    // 800 - 100 = 700. It therefore follows the screen, and gives 500 at a width of 600.
    EXPECT_EQ(full->size(), (Vector2{700, 600}));
    app().screen().set_size(600, 800);
    EXPECT_EQ(full->size(), (Vector2{700, 600})) << "not before the next frame";
    step();
    EXPECT_EQ(full->size(), (Vector2{500, 800}));
    expect_near(full->position(), {300, 400, 0}, 1e-3f, "centred on the new screen");
    // A world-space canvas is the scene's to size.
    canvas->set_render_mode(RenderMode::world_space);
    app().screen().set_size(1000, 1000);
    step();
    // The canvas keeps the size from its last frame as an overlay and ignores the 1000 x 1000
    // screen.
    EXPECT_EQ(rect_of(canvas)->size(), (Vector2{600, 800}));
}

TEST_F(CanvasTest, ACameraCanvasFillsTheCameraViewAtItsPlaneDistance) {
    // Both projections run through the same checks, because a screen point maps to a straight ray
    // in a different way in each.
    for (bool ortho : {true, false}) {
        auto* cam = make_camera("cam", {1, 2, -10}, ortho);
        cam->orthographic_size = 3;
        // The camera stands off the origin and is turned, so a canvas that ignored its position or
        // rotation would miss the expected corners.
        cam->transform()->set_rotation(Quaternion::euler(0, 20, 0));
        auto* canvas = make_canvas(ortho ? "ortho ui" : "perspective ui");
        canvas->set_render_mode(RenderMode::screen_space_camera);
        canvas->set_world_camera(cam);
        canvas->set_plane_distance(10);
        auto* rt = rect_of(canvas);
        // The canvas stays 800 x 600 in its own units, whatever area of the world the camera sees
        // at that distance.
        EXPECT_EQ(rt->size(), (Vector2{800, 600}));
        auto corners = rt->world_corners();
        const char* what = ortho ? "orthographic" : "perspective";
        // The z of a screen point is its distance from the camera, here the plane distance of 10.
        expect_near(cam->world_to_screen_point(corners[0]), {0, 0, 10}, 1e-2f, what);
        expect_near(cam->world_to_screen_point(corners[2]), {800, 600, 10}, 1e-2f, what);
        // Screen points reach rects through the camera, both ways.
        auto* item = make_rect(rt, {100, -50}, {80, 40});
        // Corner 1 is the top-left one, so in local coordinates it is half the 80 x 40 size away
        // from the centre: (-40, 20).
        Vector3 world_corner = item->world_corners()[1];
        Vector2 screen = world_to_screen_point(cam, world_corner);
        Vector2 local;
        ASSERT_TRUE(screen_point_to_local_point_in_rectangle(*item, screen, cam, local)) << what;
        EXPECT_NEAR(local.x, -40, 1e-2f) << what;
        EXPECT_NEAR(local.y, 20, 1e-2f) << what;
        Vector3 world;
        ASSERT_TRUE(screen_point_to_world_point_in_rectangle(*item, screen, cam, world)) << what;
        // From world to screen and back must give the same corner, which ties the two conversions
        // to each other.
        expect_near(world, world_corner, 1e-3f, what);
        EXPECT_TRUE(rectangle_contains_screen_point(*item, world_to_screen_point(cam, item->position()), cam)) << what;
        // The canvas follows its camera at the next frame.
        cam->transform()->set_position({5, 2, -10});
        step();
        expect_near(cam->world_to_screen_point(rt->world_corners()[2]), {800, 600, 10}, 1e-2f, "after the move");
        // A rect seen edge-on is never hit.
        cam->transform()->set_rotation(Quaternion::euler(0, 110, 0));
        // No frame has run since the turn, so the canvas still faces the old way. The camera went
        // from 20 to 110 degrees, a quarter turn, and its ray through the screen centre now runs
        // parallel to the canvas plane.
        EXPECT_FALSE(screen_point_to_world_point_in_rectangle(*item, {400, 300}, cam, world)) << what;
        // Both objects go before the next pass, so the second projection is not tested with the
        // first one's canvas and camera still around.
        destroy_immediate(canvas->game_object());
        destroy_immediate(cam->game_object());
    }
}

TEST_F(CanvasTest, NestedCanvasesDrawWithTheirParentsOrderUnlessTheyOverride) {
    int top = sorting_layer::add("Top");
    auto* root = make_canvas("root");
    root->sorting_order = 5;
    auto* inherits = make_canvas("inherits", root->transform());
    inherits->sorting_order = 99;  // not used: it does not override
    auto* overrides = make_canvas("overrides", root->transform());
    overrides->override_sorting = true;
    overrides->sorting_order = 2;
    overrides->set_sorting_layer_name("Top");
    // This canvas sets nothing itself. It takes layer and order from the nearest ancestor that
    // overrides, not from the root.
    auto* deep = make_canvas("deep", overrides->transform());
    auto* other_root = make_canvas("other");
    other_root->sorting_order = 3;

    struct Case {
        Canvas* canvas;
        int layer_id, order;
    };
    for (auto [c, layer, order] : {Case{root, 0, 5}, Case{inherits, 0, 5}, Case{overrides, top, 2}, Case{deep, top, 2},
                                   Case{other_root, 0, 3}}) {
        auto s = canvas_sorting(*c);
        EXPECT_EQ(s.layer_id, layer) << c->name();
        EXPECT_EQ(s.order, order) << c->name();
    }
    EXPECT_EQ(overrides->sorting_layer_name(), "Top");
    EXPECT_TRUE(root->is_root_canvas());
    EXPECT_FALSE(deep->is_root_canvas());
    EXPECT_EQ(deep->root_canvas(), root);

    // The list starts out of drawing order, so the result below cannot come from the order of
    // insertion.
    std::vector<Canvas*> list{deep, other_root, overrides, inherits, root};
    sort_for_drawing(list);
    // The layer decides before the order: overrides has only 2 but lies in "Top" and so comes
    // after root with 5. Where both are equal, the parent is drawn before its child.
    EXPECT_EQ(list, (std::vector<Canvas*>{other_root, root, inherits, overrides, deep}));
    // A camera-drawn canvas goes under the overlays, whatever its order.
    auto* cam = make_camera("cam", {0, 0, -10}, true);
    other_root->set_render_mode(RenderMode::screen_space_camera);
    other_root->set_world_camera(cam);
    other_root->sorting_order = 1000;
    sort_for_drawing(list);
    EXPECT_EQ(list.front(), other_root);
    EXPECT_EQ(canvas_sorting(*other_root).camera, cam);

    // A root moved under another canvas becomes nested: it keeps its order only by overriding.
    other_root->override_sorting = true;
    other_root->transform()->set_parent(deep->transform(), false);
    EXPECT_EQ(canvas_sorting(*other_root).order, 1000);
    other_root->override_sorting = false;
    // Without the override it takes 2, which deep itself gets from overrides, so the setting is
    // handed down through several levels.
    EXPECT_EQ(canvas_sorting(*other_root).order, 2);
    EXPECT_EQ(other_root->root_canvas(), root);
}

TEST_F(CanvasTest, CanvasGroupsMultiplyAlphaDownTheTreeUpToOneThatIgnoresItsParents) {
    auto* canvas = make_canvas("ui");
    auto* panel = make_rect(rect_of(canvas), {}, {10, 10});
    auto* inner = make_rect(panel, {}, {10, 10});
    auto* leaf = make_rect(inner, {}, {10, 10});
    auto* outer_group = canvas->game_object()->add_component<CanvasGroup>();
    outer_group->alpha = 0.5f;
    auto* panel_group = panel->game_object()->add_component<CanvasGroup>();
    panel_group->alpha = 0.5f;
    panel_group->interactable = false;
    auto s = group_state(*leaf->game_object());
    // The leaf has no group of its own; the two above it multiply to 0.5 * 0.5. One group that is
    // not interactable is enough to switch the whole branch off.
    EXPECT_FLOAT_EQ(s.alpha, 0.25f);
    EXPECT_FALSE(s.interactable);
    EXPECT_TRUE(s.blocks_raycasts);

    auto* inner_group = inner->game_object()->add_component<CanvasGroup>();
    inner_group->alpha = 0.8f;
    inner_group->blocks_raycasts = false;
    inner_group->ignore_parent_groups = true;
    s = group_state(*leaf->game_object());
    // The search stops at the inner group. Its 0.8 counts alone, not 0.8 * 0.25 = 0.2, and the
    // panel's interactable = false no longer reaches the leaf.
    EXPECT_FLOAT_EQ(s.alpha, 0.8f);
    EXPECT_TRUE(s.interactable);
    EXPECT_FALSE(s.blocks_raycasts);

    // A disabled group counts as absent, and so does its wish to ignore its parents. That leaves
    // only the canvas's own 0.5.
    inner_group->set_enabled(false);
    panel_group->set_enabled(false);
    s = group_state(*leaf->game_object());
    EXPECT_FLOAT_EQ(s.alpha, 0.5f);
    EXPECT_TRUE(s.interactable);
}

TEST_F(CanvasTest, AFrameInWhichNothingChangedRecomputesNoLayout) {
    auto* cam = make_camera("cam", {0, 0, -10}, false);
    auto* overlay = make_canvas("overlay");
    auto* camera_canvas = make_canvas("camera");
    camera_canvas->set_render_mode(RenderMode::screen_space_camera);
    camera_canvas->set_world_camera(cam);
    std::vector<RectTransform*> rects;
    // Each canvas gets a stretched panel with 20 rects under it, 21 rects that depend on the
    // canvas's size.
    for (auto* canvas : {overlay, camera_canvas}) {
        auto* panel = make_rect(rect_of(canvas), {}, {0, 0});
        panel->set_anchor_min({0, 0});
        panel->set_anchor_max({1, 1});
        for (int i = 0; i < 20; ++i) rects.push_back(make_rect(panel, {float(i), 0}, {10, 10}));
    }
    // Asking for the corners is what brings a rect up to date, so the counter means something only
    // after a full read. The corners themselves are not needed.
    auto read_all = [&] {
        for (auto* rt : rects) (void)rt->world_corners();
    };
    // A first frame lets the camera canvas take its place, so that this work is not counted later.
    step();
    read_all();
    uint64_t before = layout_stats().rect_updates;
    step(3);
    read_all();
    EXPECT_EQ(layout_stats().rect_updates, before);
    // A change in one canvas recomputes that canvas's rects, not the other's.
    static_cast<RectTransform*>(rect_of(overlay)->child(0))->set_size_delta({-10, -10});
    read_all();
    // 21 is the panel and its 20 children; the camera canvas adds nothing.
    EXPECT_EQ(layout_stats().rect_updates, before + 21);
}

TEST_F(CanvasTest, CanvasesAndCamerasLoadFromDocuments) {
    content.write("scenes/Ui.json", R"({"objects": [
        {"name": "UICamera", "tag": "MainCamera", "transform": {"position": [0, 0, -10]}, "components": [{"type": "Camera", "id": 1,
         "fields": {"orthographic": true, "orthographicSize": 3, "clearFlags": "SolidColor", "depth": 4,
                    "backgroundColor": [0, 0, 0, 1], "rect": [0, 0, 1, 1], "nearClipPlane": 0.5}}]},
        {"name": "UI", "transform": {"rect": true}, "components": [
            {"type": "Canvas", "fields": {"renderMode": "ScreenSpaceCamera", "worldCamera": {"ref": 1}, "planeDistance": 10,
                                          "scaleFactor": 2, "sortingOrder": 7, "sortingLayerName": "Default"}},
            {"type": "CanvasGroup", "fields": {"alpha": 0.5, "blocksRaycasts": false}}]}]})");
    ASSERT_TRUE(world().load_scene("Ui"));
    // The camera is found by the MainCamera tag given in the document.
    auto* cam = Camera::main();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->clear_flags, CameraClearFlags::solid_color);
    EXPECT_FLOAT_EQ(cam->depth, 4);
    auto* canvas = world().find("UI")->get_component<Canvas>();
    // The reference in the document names the Camera component by its id, 1.
    EXPECT_EQ(canvas->world_camera(), cam);
    EXPECT_EQ(canvas_sorting(*canvas).order, 7);
    // The scale factor of 2 halves the size in canvas units, yet the corner checked next still
    // lies at 800, 600 on the screen.
    EXPECT_EQ(rect_of(canvas)->size(), (Vector2{400, 300}));
    expect_near(cam->world_to_screen_point(rect_of(canvas)->world_corners()[2]), {800, 600, 10}, 1e-2f, "top-right");
    EXPECT_FALSE(group_state(*canvas->game_object()).blocks_raycasts);

    content.write("scenes/Bad.json", R"({"objects": [{"name": "UI", "transform": {"rect": true},
        "components": [{"type": "Canvas", "fields": {"renderMode": "Sideways"}}]}]})");
    // An unknown enum item makes the whole load fail, and the error names the file and the path
    // down to the field.
    EXPECT_FALSE(world().load_scene("Bad"));
    EXPECT_TRUE(log.contains(LogLevel::error, (content.path() / "scenes/Bad.json").string() +
                                                  ": objects[0].components[0].fields.renderMode: 'Sideways' is not an item of RenderMode"));
}

}  // namespace
