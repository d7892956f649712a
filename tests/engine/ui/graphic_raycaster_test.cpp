// The canvas raycaster: which graphics a point hits, in which order, across canvases and
// through cameras, and how its per-canvas lists follow graphics as they come and go.
#include <gtest/gtest.h>

#include "engine/render/camera.h"
#include "engine/scene/world.h"
#include "ui_fixture.h"

namespace {

using namespace ui_testing;
using Names = std::vector<std::string>;

// Adds an event system and a raycaster to the canvas that UiTest provides. With that canvas,
// points are measured from its centre, so a centred 100-wide rect reaches from -50 to 50.
class GraphicRaycasterTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_graphic_raycaster_type();
        system_go = GameObject::create("EventSystem");
        system = system_go->add_component<EventSystem>();
        canvas_go->add_component<GraphicRaycaster>();
    }

    // The names of what the point hits, front first.
    Names hits(Vector2 p) {
        // Goes through the event system, so hits of different canvases are sorted together. The
        // full results stay in the member for tests that check depth, order or distance, until the
        // next call replaces them.
        PointerEventData e;
        e.position = p;
        system->raycast_all(e, results);
        Names out;
        for (auto& r : results) out.push_back(r.game_object->name());
        return out;
    }

    // A root canvas in world space at the origin, drawn in the given order.
    GameObject* world_canvas(const char* name, int order) {
        auto go = GameObject::create(name, true);
        auto* c = go->add_component<Canvas>();
        c->set_render_mode(RenderMode::world_space);
        c->sorting_order = order;
        rt(go.get())->set_size_delta({400, 400});
        rt(go.get())->set_local_position({});
        // A canvas needs a raycaster of its own for its graphics to be hit.
        go->add_component<GraphicRaycaster>();
        return go.get();
    }

    // Sorts the names, so tests compare which graphics a canvas holds and not the order it keeps
    // them in.
    static Names names_of(const std::vector<Graphic*>& gs) {
        Names out;
        for (auto* g : gs) out.push_back(g->game_object()->name());
        std::sort(out.begin(), out.end());
        return out;
    }

    Ref<GameObject> system_go;
    EventSystem* system = nullptr;
    std::vector<RaycastResult> results;
};

TEST_F(GraphicRaycasterTest, WithinACanvasLaterDrawnGraphicsComeFirstAndOnlyTargetsAreHit) {
    ui("Back", {200, 200})->add_component<Image>();
    auto* panel = ui("Panel", {100, 100});
    panel->add_component<Image>();
    ui("Icon", {20, 20}, {0.5f, 0.5f}, {}, panel)->add_component<Image>();
    auto* glass = ui("Glass", {300, 300})->add_component<Image>();
    glass->raycast_target = false;
    ui("Empty", {300, 300});  // no graphic at all

    EXPECT_EQ(hits({0, 0}), (Names{"Icon", "Panel", "Back"}));
    // Outside Icon, which reaches 10 from the centre, but within Panel's 50 and Back's 100.
    EXPECT_EQ(hits({30, 30}), (Names{"Panel", "Back"}));
    EXPECT_EQ(hits({99, -99}), (Names{"Back"}));
    EXPECT_EQ(hits({101, 0}), Names{}) << "the edge is at 100; the glass is no raycast target";
    ASSERT_EQ(results.size(), 0u);
    hits({0, 0});
    // Depth grows with drawing order, so the front hit has the larger value.
    EXPECT_GT(results[0].depth, results[1].depth);
    EXPECT_EQ(results[0].module.get(), canvas_go->get_component<GraphicRaycaster>());
    EXPECT_EQ(results[0].screen_position, (Vector2{0, 0}));

    glass->raycast_target = true;
    // The glass spans x from -150 to 150. The third value moves its right edge in by 250 to -100,
    // so -120 still hits and 0 does not.
    glass->raycast_padding = {0, 0, 250, 0};  // only the left 50 pixels remain
    EXPECT_EQ(hits({-120, 0}), (Names{"Glass"}));
    EXPECT_EQ(hits({0, 0}).front(), "Icon") << "padding shrinks the glass away from the middle";
    // The right edge moves in to -150 and meets the left one. Even a point exactly on that line
    // misses.
    glass->raycast_padding = {0, 0, 300, 0};
    EXPECT_EQ(hits({-150, 0}), Names{}) << "a rect padded to nothing is not hit";
}

TEST_F(GraphicRaycasterTest, CanvasesOrderByDrawingOrderWithNestedCanvasesTakingTheirParentsOrder) {
    // The fixture's canvas draws in order 0, "Top" in order 5; a nested canvas of the fixture's
    // that does not override draws with order 0 (after its parent's graphics), one that
    // overrides with order 10 draws above all.
    ui("Base", {200, 200})->add_component<Image>();
    auto* nested = ui("Nested", {200, 200});
    nested->add_component<Canvas>();
    // InNested belongs to the nested canvas, so it is that canvas's raycaster which has to report
    // it.
    nested->add_component<GraphicRaycaster>();
    ui("InNested", {200, 200}, {0.5f, 0.5f}, {}, nested)->add_component<Image>();
    auto* top = world_canvas("Top", 5);
    ui("InTop", {200, 200}, {0.5f, 0.5f}, {}, top)->add_component<Image>();
    auto* over = ui("Over", {200, 200});
    auto* over_canvas = over->add_component<Canvas>();
    over->add_component<GraphicRaycaster>();
    ui("InOver", {200, 200}, {0.5f, 0.5f}, {}, over)->add_component<Image>();

    EXPECT_EQ(hits({0, 0}), (Names{"InTop", "InOver", "InNested", "Base"}))
        << "without overriding, the second nested canvas draws with order 0 too, after the first";
    // The order of 10 counts only with overriding on; together they lift InOver above "Top" with
    // its 5.
    over_canvas->override_sorting = true;
    over_canvas->sorting_order = 10;
    step();  // ranks are worked out once per frame
    EXPECT_EQ(hits({0, 0}), (Names{"InOver", "InTop", "InNested", "Base"}));
    top->get_component<Canvas>()->sorting_order = 20;
    step();
    EXPECT_EQ(hits({0, 0}), (Names{"InTop", "InOver", "InNested", "Base"}));
    EXPECT_EQ(results[0].sorting_order, 20);
    // Index 2 is InNested, behind the canvases with orders 20 and 10.
    EXPECT_EQ(results[2].sorting_order, 0) << "the nested canvas reports its parent's order";
}

TEST_F(GraphicRaycasterTest, CanvasGroupsThatDoNotBlockLetThePointerThrough) {
    ui("Back", {200, 200})->add_component<Image>();
    auto* panel = ui("Panel", {100, 100});
    panel->add_component<Image>();
    ui("Child", {50, 50}, {0.5f, 0.5f}, {}, panel)->add_component<Image>();
    auto* group = panel->add_component<CanvasGroup>();
    // The group covers the panel it sits on as well as the child below it, so both let the pointer
    // through. The change counts at once, without a frame in between.
    group->blocks_raycasts = false;
    EXPECT_EQ(hits({0, 0}), (Names{"Back"}));
    group->blocks_raycasts = true;
    EXPECT_EQ(hits({0, 0}), (Names{"Child", "Panel", "Back"}));
}

TEST_F(GraphicRaycasterTest, AnImageAlphaThresholdRejectsTransparentPixels) {
    auto tex = texture(4, 4, Color::white());
    tex->set_readable(true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x) tex->set_pixel(x, y, Color{1, 1, 1, 0});  // left half clear
    tex->apply();
    // The sprite takes in the whole texture, stretched over 100 units, so a pixel is 25 wide and
    // the clear half lies left of the centre.
    auto s = Sprite::create(tex, {0, 0, 4, 4}, {0.5f, 0.5f});
    auto* img = ui("Img", {100, 100})->add_component<Image>();
    img->set_sprite(s.get());
    img->alpha_hit_test_minimum_threshold = 0.5f;
    EXPECT_EQ(hits({-25, 0}), Names{});
    EXPECT_EQ(hits({25, 0}), (Names{"Img"}));
    // With a threshold of 0 even a fully clear pixel counts as hit.
    img->alpha_hit_test_minimum_threshold = 0;
    EXPECT_EQ(hits({-25, 0}), (Names{"Img"}));
}

TEST_F(GraphicRaycasterTest, ARectMaskClipsItsChildren) {
    // The mask reaches from -50 to 50 on each axis; its children are hit just where they overlap
    // it.
    auto* mask = ui("Mask", {100, 100});
    mask->add_component<RectMask2D>();
    ui("Across", {100, 40}, {0.5f, 0.5f}, {80, 0}, mask)->add_component<Image>();  // x 30..130
    ui("Outside", {40, 40}, {0.5f, 0.5f}, {150, 0}, mask)->add_component<Image>();
    step();
    EXPECT_EQ(hits({40, 0}), (Names{"Across"}));
    // 60 lies inside Across, which runs from 30 to 130, but past the mask's right edge at 50.
    EXPECT_EQ(hits({60, 0}), Names{}) << "the part of Across beyond the mask";
    EXPECT_EQ(hits({150, 0}), Names{}) << "culled: wholly outside the mask";
}

TEST_F(GraphicRaycasterTest, CanvasListsFollowGraphicsThatComeAndGo) {
    auto* a = ui("A", {100, 100})->add_component<Image>();
    auto* b = ui("B", {100, 100})->add_component<Image>();
    auto other = world_canvas("Other", 0);
    auto* nested = ui("Nested", {100, 100});
    auto* nested_canvas = nested->add_component<Canvas>();
    ui("N", {100, 100}, {0.5f, 0.5f}, {}, nested)->add_component<Image>();
    auto* main_canvas = canvas_go->get_component<Canvas>();
    EXPECT_EQ(names_of(graphics_of_canvas(*main_canvas)), (Names{"A", "B"}));
    // A graphic is listed under the nearest enabled canvas above it, so N is missing from the main
    // canvas's list.
    EXPECT_EQ(names_of(graphics_of_canvas(*nested_canvas)), (Names{"N"}));

    a->set_enabled(false);
    // Enabling and disabling change the list straight away; no frame is run before the check.
    EXPECT_EQ(names_of(graphics_of_canvas(*main_canvas)), (Names{"B"}));
    EXPECT_EQ(hits({0, 0}), (Names{"B"}));
    a->set_enabled(true);
    // Unlike disabling, destroy takes effect with the frame, so the step has to come before the
    // list is read.
    destroy(b->game_object());
    step();
    EXPECT_EQ(names_of(graphics_of_canvas(*main_canvas)), (Names{"A"}));

    // Moving a graphic under another canvas takes it out of one list and puts it in the other at
    // once.
    a->transform()->set_parent(other->transform(), false);
    EXPECT_EQ(names_of(graphics_of_canvas(*main_canvas)), Names{});
    EXPECT_EQ(names_of(graphics_of_canvas(*other->get_component<Canvas>())), (Names{"A"}));

    nested_canvas->set_enabled(false);  // its graphic now belongs to the canvas above
    EXPECT_EQ(names_of(graphics_of_canvas(*main_canvas)), (Names{"N"}));
    // N is switched off through its parent; its own enabled flag never changes.
    nested->set_active(false);
    EXPECT_EQ(names_of(graphics_of_canvas(*main_canvas)), Names{});
}

TEST_F(GraphicRaycasterTest, MovedAndResizedRectsAreHitWhereTheyNowAre) {
    auto* g = ui("G", {20, 20})->add_component<Image>();
    EXPECT_EQ(hits({50, 0}), Names{});
    // Now 120 wide around the centre, reaching from -60 to 60, so 50 is inside.
    rt(g)->set_size_delta({120, 20});
    EXPECT_EQ(hits({50, 0}), (Names{"G"}));
    // The rect moves to -160 to -40: 50 falls outside and -150 inside.
    rt(g)->set_anchored_position({-100, 0});
    EXPECT_EQ(hits({50, 0}), Names{});
    EXPECT_EQ(hits({-150, 0}), (Names{"G"}));
    rt(canvas_go.get())->set_local_position({0, 300, 0});
    EXPECT_EQ(hits({-150, 300}), (Names{"G"})) << "a parent moved";
    // Half a turn about the vertical axis through its centre at -100 leaves the rect in place but
    // shows its back. Testing at the centre means the facing alone decides.
    g->transform()->set_local_rotation(Quaternion::euler(0, 180, 0));
    EXPECT_EQ(hits({-100, 300}), Names{}) << "a graphic turned away is ignored";
    canvas_go->get_component<GraphicRaycaster>()->ignore_reversed_graphics = false;
    EXPECT_EQ(hits({-100, 300}), (Names{"G"}));
}

TEST_F(GraphicRaycasterTest, AScreenCameraCanvasIsHitThroughItsCamera) {
    // Takes away the fixture's canvas, so the hits can come from the new one alone.
    destroy(canvas_go.get());
    step();
    auto cam_go = GameObject::create("Cam", true);
    auto* cam = cam_go->add_component<Camera>();
    // The camera stands away from the origin, so screen points and world positions differ and the
    // hit has to go through the camera.
    cam_go->transform()->set_position({500, 0, -50});
    auto go = GameObject::create("ScreenCanvas", true);
    auto* c = go->add_component<Canvas>();
    c->set_render_mode(RenderMode::screen_space_camera);
    c->set_world_camera(cam);
    c->set_plane_distance(10);
    go->add_component<GraphicRaycaster>();
    step();
    // The canvas covers the screen; a 100-pixel square at its bottom-left corner.
    auto corner_ref = GameObject::create("Corner", true);
    auto* corner = corner_ref.get();
    corner->transform()->set_parent(go->transform(), false);
    auto* r = rt(corner);
    // Anchors, pivot and position are all zero, which puts the square's own corner on that of the
    // canvas: it covers 0 to 100 in both directions.
    r->set_anchor_min({0, 0});
    r->set_anchor_max({0, 0});
    r->set_pivot({0, 0});
    r->set_size_delta({100, 100});
    r->set_anchored_position({0, 0});
    corner->add_component<Image>();
    step();
    EXPECT_EQ(go->get_component<GraphicRaycaster>()->event_camera(), cam);
    EXPECT_EQ(hits({50, 50}), (Names{"Corner"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GT(results[0].distance, 10) << "along the slanting ray to the plane 10 in front";
    // The camera is at z -50 and the canvas 10 in front of it, at -40.
    EXPECT_NEAR(results[0].world_position.z, -40, 1e-3);
    EXPECT_EQ(hits({150, 50}), Names{});
}

}  // namespace
