// Pictures of small scenes: every expected pixel follows from the scene's geometry and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app_fixture.h"
#include "engine/app/routine.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/render/raster.h"
#include "engine/render/renderer.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/image.h"
#include "engine/ui/mask.h"

using namespace engine;

namespace {

constexpr Color black{0, 0, 0, 1}, red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};

class RasterFrameTest : public testing_support::AppTest {
protected:
    // The base fixture goes first because app() is used right after it. Both sides of the 40 x 30
    // screen are even, so its centre (20, 15) lies on a pixel corner and an image of even size
    // covers whole pixels: 10 wide at the centre spans 15 to 25, which is pixels 15..24.
    void SetUp() override {
        AppTest::SetUp();
        app().screen().set_size(40, 30);
        step();
    }
    // Sorting layers are reached through free functions and not through the app, so they are put
    // back here by hand; otherwise a layer added by one test could still be there in the next.
    void TearDown() override {
        sorting_layer::reset();
        AppTest::TearDown();
    }
    // The handle from create is dropped when the statement ends, so the raw pointer is good only
    // while the engine keeps the object alive. The two helpers below hand out raw pointers on the
    // same terms.
    Canvas* canvas(int order = 0) {
        auto* c = GameObject::create("canvas", true)->add_component<Canvas>();
        c->sorting_order = order;
        return c;
    }
    // An image centred at pos (from the parent's centre), in pixels of the 40 x 30 screen.
    GameObject* rect_child(Component* parent, Vector2 pos, Vector2 size) {
        auto go = GameObject::create("ui", true);
        go->transform()->set_parent(parent->transform(), false);
        // The cast holds because the object was created with true, which gives it a RectTransform.
        // The parent is set first since the anchored position counts from it: {5, 0} with size
        // {10, 10} on a canvas gives centre (25, 15) and pixels 20..29 x 10..19.
        auto* rt = static_cast<RectTransform*>(go->transform());
        rt->set_size_delta(size);
        rt->set_anchored_position(pos);
        return go.get();
    }
    Image* image(Component* parent, Vector2 pos, Vector2 size, Color c) {
        auto* img = rect_child(parent, pos, size)->add_component<Image>();
        img->color = c;
        return img;
    }
    // The tolerance is one and a half steps of an 8-bit channel, about 0.0059. A half stored in a
    // byte reads back as 128/255, about 0.502, and passes; an error of two steps fails.
    static bool near(Color a, Color b, float eps = 1.5f / 255) {
        return std::fabs(a.r - b.r) <= eps && std::fabs(a.g - b.g) <= eps && std::fabs(a.b - b.b) <= eps &&
               std::fabs(a.a - b.a) <= eps;
    }
    // A miss is reported without stopping the test, so one run shows all the wrong pixels of a
    // picture. Here y counts upwards from the bottom row.
    void expect_pixel(const Texture2D& t, int x, int y, Color want, const std::string& what) {
        Color got = t.get_pixel(x, y);
        EXPECT_TRUE(near(got, want)) << what << " at " << x << "," << y << ": (" << got.r << ", " << got.g << ", "
                                     << got.b << ", " << got.a << ")";
    }
};

TEST_F(RasterFrameTest, ImagesFillTheirRectsInTheirColourAndBlendByAlphaAndGroupAlpha) {
    auto* c = canvas();
    image(c, {0, 0}, {10, 10}, red);                        // pixels 15..24 x 10..19
    // Pixels 20..24 lie over the red image, so half of each colour gives (0.5, 0.5, 0). From 25 on
    // there is black below and (0, 0.5, 0) is left.
    image(c, {5, 0}, {10, 10}, {0, 1, 0, 0.5f});            // 20..29: half over the red
    auto* faded = image(c, {-14, -10}, {6, 6}, blue);       // 3..8 x 2..7, in a half-alpha group
    faded->game_object()->add_component<CanvasGroup>()->alpha = 0.5f;
    auto pic = render_frame();
    ASSERT_EQ(pic->width(), 40);
    ASSERT_EQ(pic->height(), 30);
    expect_pixel(*pic, 15, 10, red, "red's bottom-left pixel");
    expect_pixel(*pic, 19, 19, red, "red's top row");
    expect_pixel(*pic, 14, 15, black, "left of red");
    expect_pixel(*pic, 17, 20, black, "above red");
    expect_pixel(*pic, 22, 15, {0.5f, 0.5f, 0, 1}, "half green over red");
    expect_pixel(*pic, 27, 15, {0, 0.5f, 0, 1}, "half green over black");
    expect_pixel(*pic, 30, 15, black, "right of green");
    expect_pixel(*pic, 5, 5, {0, 0, 0.5f, 1}, "the group halves the alpha");
}

TEST_F(RasterFrameTest, ASlicedSpriteKeepsItsCornerPixelsAndStretchesItsCentre) {
    // 6 x 6 texture, border 2: each corner block in its own colour, the rest white.
    auto tex = make_object<Texture2D>(6, 6);
    // Point sampling keeps each texel's colour pure; bilinear would mix a corner block with the
    // white beside it and the exact colours below would not hold.
    tex->filter_mode = FilterMode::point;
    std::vector<Color> px(36, white);
    auto block = [&](int x0, int y0, Color col) {
        for (int y = y0; y < y0 + 2; ++y)
            for (int x = x0; x < x0 + 2; ++x) px[size_t(y * 6 + x)] = col;
    };
    block(0, 0, red);
    block(4, 0, green);
    block(0, 4, blue);
    block(4, 4, {1, 1, 0, 1});
    tex->set_pixels(px);
    auto* img = image(canvas(), {0, 0}, {20, 20}, white);  // 10..29 x 5..24
    img->set_sprite(Sprite::create(tex, {0, 0, 6, 6}, {0.5f, 0.5f}, 100, {2, 2, 2, 2}).get());
    img->set_type(Image::Type::sliced);
    auto pic = render_frame();
    expect_pixel(*pic, 10, 5, red, "bottom-left corner");
    expect_pixel(*pic, 11, 6, red, "bottom-left corner, inner pixel");
    // This pixel tells slicing from plain stretching. Stretched, 6 texels over 20 pixels make a
    // texel 3.3 pixels wide, so pixel 12 would still be texel 0 and red. Sliced, the corner keeps
    // its 2 pixels, 10..11, and 12 is already centre.
    expect_pixel(*pic, 12, 7, white, "just past the corner");
    expect_pixel(*pic, 29, 5, green, "bottom-right corner");
    expect_pixel(*pic, 10, 24, blue, "top-left corner");
    expect_pixel(*pic, 28, 23, {1, 1, 0, 1}, "top-right corner");
    expect_pixel(*pic, 20, 15, white, "centre");
    expect_pixel(*pic, 9, 5, black, "outside");
}

TEST_F(RasterFrameTest, ARectMaskCutsItsChildrenAtItsEdge) {
    auto* c = canvas();
    auto* holder = rect_child(c, {0, 0}, {10, 10})->add_component<RectMask2D>();  // 15..24 x 10..19
    // The child's centre is (23, 15), so unmasked it would cover 8..37 x 0..29. The black pixels
    // probed below all lie inside that area, which means only the mask can have removed them.
    image(holder, {3, 0}, {30, 30}, red);
    auto pic = render_frame();
    expect_pixel(*pic, 15, 10, red, "inside the mask's corner");
    expect_pixel(*pic, 24, 19, red, "inside the opposite corner");
    expect_pixel(*pic, 14, 15, black, "left of the mask");
    expect_pixel(*pic, 25, 15, black, "right of the mask");
    expect_pixel(*pic, 20, 20, black, "above the mask");
}

TEST_F(RasterFrameTest, AStencilMaskShowsChildrenOnlyWhereItsGraphicIsOpaque) {
    // The mask shape: left half opaque, right half transparent.
    auto tex = make_object<Texture2D>(2, 1);
    tex->filter_mode = FilterMode::point;
    tex->set_pixels({white, {1, 1, 1, 0}});
    auto shape = Sprite::create(tex, {0, 0, 2, 1}, {0.5f, 0.5f});
    auto* c = canvas();
    auto* first = image(c, {-10, 0}, {10, 10}, white);  // 5..14 x 10..19, shape opaque on 5..9
    first->set_sprite(shape.get());
    // Hiding the graphic takes away its colour but not its effect: the shape still decides where
    // the red child shows, on 5..9 and not on 10..14.
    first->game_object()->add_component<Mask>()->set_show_mask_graphic(false);
    image(first, {0, 0}, {40, 30}, red);
    auto* second = image(c, {10, 0}, {10, 10}, white);  // 25..34 x 10..19, opaque on 25..29, shown
    second->set_sprite(shape.get());
    second->game_object()->add_component<Mask>();
    image(second, {-1, 0}, {4, 4}, green);  // 28..31 x 13..16
    // The strip also crosses the first mask's opaque half. If that mask's stencil were still set
    // when the second one draws, the strip would turn pixel (7, 18) yellow; red there shows that
    // each mask's shape is removed after its own children.
    image(second, {-10, 4}, {40, 2}, {1, 1, 0, 1});  // across the screen at 18..19
    image(c, {0, 0}, {40, 2}, blue);        // a later sibling of both masks: 14..15 everywhere
    auto pic = render_frame();
    expect_pixel(*pic, 7, 12, red, "inside the first mask's opaque half");
    expect_pixel(*pic, 12, 12, black, "its transparent half masks the child out");
    expect_pixel(*pic, 2, 12, black, "outside the first mask");
    expect_pixel(*pic, 26, 12, white, "the second mask's graphic is shown");
    expect_pixel(*pic, 28, 13, green, "its child inside the shape");
    expect_pixel(*pic, 30, 13, black, "its child over the transparent half");
    expect_pixel(*pic, 7, 25, black, "the first mask's child stays inside it");
    expect_pixel(*pic, 26, 18, {1, 1, 0, 1}, "the second mask's strip inside its shape");
    expect_pixel(*pic, 7, 18, red, "the first mask's shape was taken back: the strip does not show there");
    // The blue strip is probed both outside the masks and, below, in the transparent half of the
    // first one. It belongs to neither mask, so a stencil test left on after them would cut it.
    expect_pixel(*pic, 20, 14, blue, "after the masks everything draws again");
    expect_pixel(*pic, 12, 15, blue, "the masks' areas too");
}

TEST_F(RasterFrameTest, CanvasOrderDecidesWhichOfTwoOverlappingImagesIsOnTop) {
    // The higher order is made first on purpose: if creation order decided, the later green image
    // would cover it and the first check would fail.
    auto* front = canvas(5);
    image(front, {0, 0}, {10, 10}, red);
    auto* back = canvas(1);
    image(back, {0, 0}, {10, 10}, green);
    // The picture is a temporary, which lives until the whole statement ends, so passing a
    // reference to it is fine. Each check renders a new frame and so sees the order as it is set
    // at that moment.
    expect_pixel(*render_frame(), 20, 15, red, "order 5 over order 1, though made first");
    back->sorting_order = 10;
    expect_pixel(*render_frame(), 20, 15, green, "order 10 over order 5");
    // A nested canvas draws with its parent unless it overrides sorting.
    auto* nc = rect_child(front, {0, 0}, {40, 30})->add_component<Canvas>();
    image(nc, {0, 0}, {4, 4}, blue);
    // The nested canvas goes with its parent at order 5, below the green canvas at 10. Once it
    // overrides sorting, its own 20 beats the 10.
    expect_pixel(*render_frame(), 20, 15, green, "nested, drawn at its parent's order");
    nc->override_sorting = true;
    nc->sorting_order = 20;
    expect_pixel(*render_frame(), 20, 15, blue, "overriding, drawn at its own order");
}

TEST_F(RasterFrameTest, ACameraDrawsOnlyInsideItsViewportWithItsClearColourAndCullingMask) {
    auto cam_go = GameObject::create("cam");
    cam_go->transform()->set_position({0, 0, -10});
    auto* cam = cam_go->add_component<Camera>();
    cam->orthographic = true;
    // The size is half the height, so 30 units fill 30 pixels. The viewport is 20 pixels wide and
    // shows x from -10 to 10 around pixel column 30, hence a world x of 12 falls outside it.
    cam->orthographic_size = 15;  // 30 pixels high: one unit a pixel
    cam->rect = {0.5f, 0, 0.5f, 1};  // the right half: x 20..39
    cam->clear_flags = CameraClearFlags::solid_color;
    cam->background_color = blue;
    auto tex = make_object<Texture2D>(1, 1);
    tex->set_pixels({white});
    auto sprite = Sprite::create(tex, {0, 0, 1, 1}, {0.5f, 0.5f}, 0.25f);  // 4 x 4 units
    auto make = [&](Vector3 pos, Color col, int layer) {
        auto go = GameObject::create("sprite");
        go->transform()->set_position(pos);
        go->set_layer(layer);
        auto* sr = go->add_component<SpriteRenderer>();
        sr->sprite = sprite;
        sr->color = col;
        return sr;
    };
    make({0, 0, 0}, red, 0);      // the viewport's centre (30, 15): pixels 28..31 x 13..16
    make({12, 0, 0}, green, 0);   // 40..43: past the viewport's right edge
    // Its pixels would be 22..25, within the viewport, so blue at (22, 15) comes from the culling
    // mask and not from clipping. The mask below clears bit 5 and leaves the other layers on.
    make({-6, 0, 0}, white, 5);   // a layer the camera does not see
    cam->culling_mask = ~(1 << 5);
    auto pic = render_frame();
    expect_pixel(*pic, 28, 13, red, "the sprite's bottom-left");
    expect_pixel(*pic, 31, 16, red, "the sprite's top-right");
    expect_pixel(*pic, 27, 15, blue, "the background beside it");
    expect_pixel(*pic, 22, 15, blue, "a culled layer draws nothing");
    expect_pixel(*pic, 10, 15, black, "left of the viewport nothing is cleared");
    expect_pixel(*pic, 39, 15, blue, "the viewport's last column");

    // Overlay canvases draw over every camera.
    image(canvas(), {10, 0}, {2, 2}, green);  // 29..30 x 14..15
    expect_pixel(*render_frame(), 29, 14, green, "overlay on top");
}

TEST_F(RasterFrameTest, ACaptureGetsTheFinishedFrameBeforeEndOfFrameRoutinesRun) {
    auto* img = image(canvas(), {0, 0}, {10, 10}, red);
    // This frame draws the image in red before anything is asked for, so the green seen later must
    // come from a mesh rebuilt after the colour change.
    step();
    int got = 0;
    Color seen{};
    capture_frame([&](Ref<Texture2D> pic) {
        ++got;
        seen = pic->get_pixel(20, 15);
    });
    EXPECT_EQ(pending_captures(), 1);
    img->color = green;  // changed before the frame: the capture shows the rebuilt mesh
    // The start value of -1 keeps "the routine never ran" apart from 0, "it ran before the capture
    // was delivered".
    int got_at_end_of_frame = -1;
    // The coroutine reads its captures through the lambda object, so that object must outlive it.
    // A named local does; a lambda called as a temporary would be gone before the routine resumes.
    auto wait = [&]() -> Routine {
        co_yield end_of_frame;
        got_at_end_of_frame = got;
    };
    app().start_routine(*img, wait());
    step();
    EXPECT_EQ(got_at_end_of_frame, 1);
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(near(seen, green));
    EXPECT_EQ(pending_captures(), 0);
    step();
    EXPECT_EQ(got, 1) << "one picture per request";
}

}  // namespace
