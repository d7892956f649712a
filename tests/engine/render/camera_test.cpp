// Cameras: projections, viewport, conversions between world, viewport and screen, the main camera.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "placement.h"
#include "engine/object/game_object.h"
#include "engine/render/camera.h"

using namespace engine;
using testing_support::expect_near;
using testing_support::make_camera;

namespace {

// Gives the tests a fixed 800x600 screen, so a full-screen camera has an aspect of 4/3 and the
// expected pixels can be worked out by hand. The base SetUp runs first because app() is used right
// after it.
class CameraTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        app().screen().set_size(800, 600);
    }
};


TEST_F(CameraTest, OrthographicViewSpansTwiceItsSizeAndTheAspect) {
    auto* cam = make_camera("ortho", {0, 0, -10}, true);
    // The size is half the view's height: 3 units up and 3 * 4/3 = 4 units sideways, so world (4,
    // 3) lands on the top-right corner (800, 600). The z of a screen point is the distance ahead
    // of the camera: 5 - (-10) = 15.
    cam->orthographic_size = 3;
    EXPECT_FLOAT_EQ(cam->aspect(), 800.0f / 600.0f);
    expect_near(cam->world_to_screen_point({0, 0, 0}), {400, 300, 10}, 1e-3f, "centre");
    expect_near(cam->world_to_screen_point({4, 3, 5}), {800, 600, 15}, 1e-3f, "top-right, farther away");
    expect_near(cam->world_to_viewport_point({-4, -3, 0}), {0, 0, 10}, 1e-5f, "bottom-left in the viewport");
    // The ray of an orthographic camera runs straight ahead from the near plane.
    Ray ray = cam->screen_point_to_ray({800, 0, 0});
    expect_near(ray.origin, {4, -3, -10 + cam->near_clip_plane}, 1e-3f, "ray origin");
    expect_near(ray.direction, {0, 0, 1}, 1e-5f, "ray direction");
}

TEST_F(CameraTest, PerspectiveViewWidensWithDistance) {
    auto* cam = make_camera("persp", {0, 0, -10}, false);
    cam->field_of_view = 90;  // half height = distance
    expect_near(cam->world_to_screen_point({0, 10, 0}), {400, 600, 10}, 1e-2f, "top edge at 10");
    expect_near(cam->world_to_screen_point({0, 20, 10}), {400, 600, 20}, 1e-2f, "top edge at 20");
    // At distance 10 the half height is 10 and the half width 10 * 4/3, so this point sits at
    // viewport x = 0.
    expect_near(cam->world_to_viewport_point({-10 * 800.0f / 600.0f, 0, 0}), {0, 0.5f, 10}, 1e-4f, "left edge");
    Ray ray = cam->screen_point_to_ray({800, 600, 0});
    // The 50 is measured along a slanted ray and is not the depth, so only x and y are compared on
    // the way back.
    Vector3 far = ray.get_point(50);
    Vector3 back = cam->world_to_screen_point(far);
    EXPECT_NEAR(back.x, 800, 1e-2f);
    EXPECT_NEAR(back.y, 600, 1e-2f);
}

TEST_F(CameraTest, ScreenAndWorldPointsRoundTripThroughATurnedCamera) {
    for (bool ortho : {true, false}) {
        auto* cam = make_camera(ortho ? "o" : "p", {3, -2, -7}, ortho);
        cam->transform()->set_rotation(Quaternion::euler(10, 35, 5));
        // Pixels follow from the 800x600 screen: x = 0.25 * 800 = 200 and width = 0.5 * 800 = 400.
        cam->rect = {0.25f, 0, 0.5f, 1};  // the middle half of the screen
        EXPECT_EQ(cam->pixel_rect(), (Rect{200, 0, 400, 600}));
        EXPECT_FLOAT_EQ(cam->aspect(), 400.0f / 600.0f);
        for (Vector3 s : {Vector3{200, 0, 1}, Vector3{400, 300, 12.5f}, Vector3{555, 42, 80}}) {
            Vector3 w = cam->screen_to_world_point(s);
            expect_near(cam->world_to_screen_point(w), s, 1e-2f, ortho ? "orthographic" : "perspective");
            Vector3 v = cam->world_to_viewport_point(w);
            expect_near(cam->viewport_to_world_point(v), w, 1e-3f, "through the viewport");
        }
        // A screen ray passes through the world point of its screen point at any depth.
        Ray ray = cam->screen_point_to_ray({555, 42, 0});
        Vector3 w = cam->screen_to_world_point({555, 42, 30});
        // The dot product is a distance along the ray only because its direction has unit length.
        float along = dot(w - ray.origin, ray.direction);
        expect_near(ray.get_point(along), w, 1e-2f, "on the ray");
        // An aspect set by hand wins over the one taken from the pixel rectangle until it is
        // reset.
        cam->set_aspect(2);
        EXPECT_FLOAT_EQ(cam->aspect(), 2);
        cam->reset_aspect();
        EXPECT_FLOAT_EQ(cam->aspect(), 400.0f / 600.0f);
        destroy_immediate(cam->game_object());
    }
}

TEST_F(CameraTest, MainCameraIsTheFirstTaggedOneInDepthOrder) {
    EXPECT_EQ(Camera::main(), nullptr);
    auto* a = make_camera("a", {}, false);
    auto* b = make_camera("b", {}, false);
    auto* c = make_camera("c", {}, false);
    auto* off = make_camera("off", {}, false);
    a->depth = 2;
    b->depth = -1;
    c->depth = 0;
    off->depth = -5;
    // This camera has the lowest depth and is tagged later, yet being disabled keeps it out of
    // both all() and main().
    off->set_enabled(false);
    EXPECT_EQ(Camera::all(), (std::vector<Camera*>{b, c, a}));
    EXPECT_EQ(Camera::main(), nullptr) << "no camera is tagged";
    a->game_object()->set_tag("MainCamera");
    c->game_object()->set_tag("MainCamera");
    off->game_object()->set_tag("MainCamera");
    // b comes first by depth (-1) but has no tag, so the search goes on to c (0) before a (2).
    EXPECT_EQ(Camera::main(), c);
    c->game_object()->set_active(false);
    EXPECT_EQ(Camera::main(), a);
    EXPECT_EQ(Camera::all(), (std::vector<Camera*>{b, a}));
}

}  // namespace
