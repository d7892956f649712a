/*
 * Loads a small UI root on screens of chosen sizes and checks how CanvasAdjust sizes and scales
 * the canvas, places the mask bars and makes ImageAdjustor elements compensate. The screen is set
 * before the scene loads, because the adapter adapts as it comes to life; later changes need a
 * call to Adjust or to one of the orientation switches. The design size, ratio, scale and
 * registered adapter are static, so they are reset around each canvas test. The last fixture runs
 * scripts instead, to check the notch height they report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app_fixture.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "log_match.h"
#include "script/host_fixture.h"
#include "ui/CanvasAdjust.h"
#include "ui/ImageAdjustor.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

// Puts back the portrait design of 750 x 1334 and forgets the registered adapter. These are
// statics that the landscape tests change, so without this the outcome of a test would depend on
// the ones before it.
void reset_design() {
    CanvasAdjust::UiCanvasAdjust.reset();
    CanvasAdjust::Width = 750;
    CanvasAdjust::Height = 1334;
    CanvasAdjust::Ratio = 750.0f / 1334.0f;
    CanvasAdjust::maxScaleHeight = 2.3f;
    CanvasAdjust::curScale = 1;
}

// A UI root like the main scene's: a world-space canvas with its camera, four mask bars and
// three compensated elements (one of them a background).
constexpr const char* CanvasScene = R"({"objects": [
  {"name": "UICamera", "transform": {"position": [0, 0, -10]},
   "components": [{"type": "Camera", "id": 1, "fields": {"orthographic": true}}]},
  {"name": "UIRoot", "transform": {"rect": true, "sizeDelta": [750, 1334]},
   "components": [{"type": "Canvas", "fields": {"worldCamera": {"ref": 1}}},
                  {"type": "CanvasAdjust", "fields": {"changeHeight": CHANGE_HEIGHT,
                     "imgTop": {"ref": 10}, "imgBottom": {"ref": 11}, "imgLeft": {"ref": 12}, "imgRight": {"ref": 13}}}],
   "children": [
     {"name": "Top", "transform": {"rect": true, "id": 10}},
     {"name": "Bottom", "transform": {"rect": true, "id": 11}},
     {"name": "Left", "transform": {"rect": true, "id": 12}},
     {"name": "Right", "transform": {"rect": true, "id": 13}},
     {"name": "Scaled", "transform": {"rect": true, "sizeDelta": [200, 100]}, "components": [{"type": "ImageAdjustor"}]},
     {"name": "Tall", "active": false, "transform": {"rect": true, "sizeDelta": [750, 1334]},
      "components": [{"type": "ImageAdjustor", "fields": {"adjustor": "EqualHeight"}}]},
     {"name": "Sized", "transform": {"rect": true, "sizeDelta": [200, 100]},
      "components": [{"type": "ImageAdjustor", "fields": {"adjustor": "EqualSize"}}]},
     {"name": "Bg", "transform": {"rect": true, "sizeDelta": [750, 1334], "anchoredPosition": [0, 10]},
      "components": [{"type": "ImageAdjustor", "fields": {"adjustor": "NoChange", "isBg": true}}]}
   ]}
]})";

class CanvasAdjustTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The scene names its components by type, so the types must be registered before load
        // reads it.
        register_ui_toolkit_types();
        reset_design();
    }
    void TearDown() override {
        reset_design();
        AppTest::TearDown();
    }
    // Loads the UI root on a screen of that size and safe-area height (the notch at the top).
    CanvasAdjust* load(int sw, int sh, float safeHeight = -1, bool changeHeight = true) {
        app().screen().set_size(sw, sh);
        // A negative height leaves the safe area alone. Otherwise the area starts at y = 0 and
        // ends at safeHeight: 2250 on a 2340 screen leaves 90 pixels uncovered.
        if (safeHeight >= 0) app().screen().set_safe_area({0, 0, float(sw), safeHeight});
        std::string doc = CanvasScene;
        // The scene text is not valid JSON until this token, 13 characters long, is replaced by a
        // boolean.
        doc.replace(doc.find("CHANGE_HEIGHT"), 13, changeHeight ? "true" : "false");
        content.write("scenes/Root.json", doc);
        EXPECT_TRUE(world().load_scene("Root"));
        return world().find("UIRoot")->get_component<CanvasAdjust>();
    }
    // Searches inactive objects too, since Tall starts inactive. Returns null when no child has
    // the name.
    RectTransform* rect(const char* name) {
        for (auto* t : world().find("UIRoot")->get_components_in_children<RectTransform>(true))
            if (t->game_object()->name() == name) return t;
        return nullptr;
    }
    Camera* camera() { return world().find("UICamera")->get_component<Camera>(); }
};

TEST_F(CanvasAdjustTest, PortraitScreensFitTheDesignWidth) {
    EXPECT_FLOAT_EQ(CanvasAdjust::getScale(), 1);  // before any adaptation
    struct Case {
        int w, h;
        bool changeHeight;
        // The scale is the screen ratio over the design ratio, at most 1: 1080/2340 = 0.4615 and
        // 750/1334 = 0.5622 give 0.8209. The height is 750 x 2340/1080 = 1625.
        float scale, canvasH;
    } cases[] = {
        {1080, 2340, true, 0.82094f, 1625.0f},  // a tall phone: the height grows
        {1536, 2048, true, 1, 1334},            // a 3:4 tablet: the side bars cover the rest
        {750, 1334, true, 1, 1334},             // exactly the design ratio
        {600, 2000, true, 0.53360f, 1725},      // ratio 0.3: 2500 capped at 2.3 x 750
        {1080, 2340, false, 0.82094f, 1334},    // the height held
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " changeHeight " << c.changeHeight);
        auto* a = load(c.w, c.h, -1, c.changeHeight);
        ASSERT_TRUE(a);
        EXPECT_EQ(CanvasAdjust::UiCanvasAdjust.get(), a);
        EXPECT_NEAR(CanvasAdjust::getScale(), c.scale, 1e-4);
        EXPECT_NEAR(a->h, c.canvasH, 0.5);
        EXPECT_FLOAT_EQ(a->w, 750);
        auto* root = dynamic_cast<RectTransform*>(a->transform());
        EXPECT_NEAR(root->size().y, a->h, 1e-3);
        // World units are a hundredth of canvas units. The fit scales x and y but leaves z at
        // 0.01.
        EXPECT_NEAR(root->local_scale().x, c.scale * 0.01f, 1e-6);
        EXPECT_NEAR(root->local_scale().y, c.scale * 0.01f, 1e-6);
        EXPECT_FLOAT_EQ(root->local_scale().z, 0.01f);
        EXPECT_EQ(a->canvas->render_mode(), RenderMode::world_space);
        // Half the design height in world units: 1334 / 2 x 0.01. It does not follow the grown
        // canvas.
        EXPECT_FLOAT_EQ(camera()->orthographic_size, 6.67f);
        // The bars sit on the canvas edges, so top and bottom move with the height: 812.5 on the
        // tall phone, 667 at the design size.
        EXPECT_NEAR(rect("Top")->anchored_position().y, a->h / 2, 1e-3);
        EXPECT_NEAR(rect("Bottom")->anchored_position().y, -a->h / 2, 1e-3);
        EXPECT_FLOAT_EQ(rect("Left")->anchored_position().x, -375);
        EXPECT_FLOAT_EQ(rect("Right")->anchored_position().x, 375);
        // Elements make up for the scale: inactive ones too.
        EXPECT_NEAR(rect("Scaled")->local_scale().x, 1 / c.scale, 1e-4);
        // EqualHeight adds what the canvas gained, 1625 - 1334 = 291 on the tall phone, while
        // EqualSize divides by the scale: 200 / 0.8209 is about 243.6.
        EXPECT_NEAR(rect("Tall")->size().y, 1334 + (a->h - 1334), 0.5);
        EXPECT_NEAR(rect("Sized")->size().x, 200 / c.scale, 1e-2);
        // The old root has to be gone before the next load: a live adapter keeps its registration,
        // and lookups by name could find the old root.
        world().destroy(world().find("UIRoot"));
        step();
        CanvasAdjust::curScale = 1;
    }
}

TEST_F(CanvasAdjustTest, ANotchLiftsBackgroundsOnceHoweverOftenTheCanvasAdapts) {
    // The whole height counts as no notch. The other two leave 90 and 140 pixels, yet the lift is
    // the same, so it does not depend on the notch's depth.
    struct Case {
        float safeHeight;
        bool notch;
    } cases[] = {{2340, false}, {2250, true}, {2200, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.safeHeight);
        auto* a = load(1080, 2340, c.safeHeight);
        EXPECT_EQ(a->needLiuHaiAdjust, c.notch);
        // The background starts at 10 and the default lift is 50, giving 60. With the offset of 80
        // set further down it becomes 90; without a notch it stays at 10.
        float lifted = c.notch ? 60 : 10;
        EXPECT_FLOAT_EQ(rect("Bg")->anchored_position().y, lifted);
        // Adapting again with either argument must start from the recorded position; adding to the
        // current one would give 110 and then 160.
        a->Adjust(true);
        a->Adjust(false);
        EXPECT_FLOAT_EQ(rect("Bg")->anchored_position().y, lifted);
        // A new offset replaces the lift rather than adding to it.
        a->SetPanelDownOffset(80);
        a->Adjust(true);
        EXPECT_FLOAT_EQ(rect("Bg")->anchored_position().y, c.notch ? 90 : 10);
        world().destroy(world().find("UIRoot"));
        step();
    }
}

TEST_F(CanvasAdjustTest, HeightOffsetFollowsTheRegisteredAdapter) {
    EXPECT_FLOAT_EQ(CanvasAdjust::getHeightOffset(), 0);  // no adapter yet
    auto* a = load(1080, 2340);
    // The canvas height of 1625 less the design's 1334.
    EXPECT_NEAR(CanvasAdjust::getHeightOffset(), 291, 0.5);
    EXPECT_NEAR(a->getUnadjustedSize().y, 1334 / 0.82094f, 0.5);
    // A second adapter adapts itself but does not take the place of a live one.
    auto second = GameObject::create("Second", true);
    // Kept inactive while it is put together, so the canvas is in place when the adapter starts on
    // activation.
    second->set_active(false);
    second->add_component<Canvas>();
    second->add_component<CanvasAdjust>();
    second->set_active(true);
    EXPECT_EQ(CanvasAdjust::UiCanvasAdjust.get(), a);
    EXPECT_NEAR(second->get_component<CanvasAdjust>()->h, 1625, 0.5);
    // The registered adapter gone, the next one to be made registers.
    world().destroy(world().find("UIRoot"));
    // Lets the destruction take effect, so that the registration is free for the next adapter.
    step();
    auto third = GameObject::create("Third", true);
    // This object is active from the start, so the canvas must be added first: the adapter looks
    // for it as soon as it is added.
    third->add_component<Canvas>();
    auto* t = third->add_component<CanvasAdjust>();
    EXPECT_EQ(CanvasAdjust::UiCanvasAdjust.get(), t);
}

TEST_F(CanvasAdjustTest, LandscapeTurnsTheScreenAndTheDesign) {
    auto* a = load(1080, 2340);
    a->changeLandscape(false, -1, -1);  // already portrait: nothing, not even a line
    EXPECT_FALSE(log.contains("changeLandscape"));
    // With -1 for both sizes the screen takes the design's size turned on its side, 1334 x 750,
    // and the design ratio becomes 1334 / 750.
    a->changeLandscape(true, -1, -1);
    EXPECT_EQ(app().screen().orientation(), ScreenOrientation::landscape_left);
    EXPECT_EQ(app().screen().width(), 1334);
    EXPECT_EQ(app().screen().height(), 750);
    EXPECT_NEAR(CanvasAdjust::Ratio, 1.7786667f, 1e-6);
    EXPECT_TRUE(a->_isLandscape);
    EXPECT_NEAR(a->w, 1334, 0.5);
    EXPECT_NEAR(a->h, 750, 0.5);
    // Checked first because back() on an empty list is undefined.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "changeLandscape 1334 x 750 to w=1334,h=750 ratio=1.7786666, scale=0.8209231");  // the cached scale stays
    struct Case {
        int w, h;
        // Wider than 16:9 or so, the height stays 750 and the width follows: 750 x 2340/1080 =
        // 1625. At 4:3 the width stays 1334, the height becomes 1334 x 1536/2048 = 1000.5, and the
        // scale is 1.3333 / 1.7787 = 0.7496. A 3:1 screen would need 2250 and is capped at 1725.
        float canvasW, canvasH, scale;
    } cases[] = {
        {2340, 1080, 1625, 750, 1},        // wider than the design: the width grows
        {2048, 1536, 1334, 1000.5f, 0.74963f},  // 4:3: the height grows and the canvas shrinks
        {3000, 1000, 1725, 750, 1},        // capped at 2.3 x 750
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.w);
        app().screen().set_size(c.w, c.h);
        a->Adjust(false);
        EXPECT_NEAR(a->w, c.canvasW, 0.5);
        EXPECT_NEAR(a->h, c.canvasH, 0.5);
        EXPECT_NEAR(a->transform()->local_scale().x, c.scale * 0.01f, 1e-6);
        // Half of the landscape design height in world units, 750 / 2 x 0.01.
        EXPECT_FLOAT_EQ(camera()->orthographic_size, 3.75f);
    }
}

TEST_F(CanvasAdjustTest, OrientationSwitchesRefitTheCanvas) {
    auto* a = load(1080, 2340);
    a->changeLandscape1(true);
    EXPECT_EQ(app().screen().width(), 2340);  // the screen turned with the request
    // 0.6669171 is the tangent of 33.7 degrees, half the portrait angle of 67.4 checked below.
    // Divided by the portrait aspect 0.4615 it gives about 1.445, so the landscape angle is about
    // 110.6 degrees.
    EXPECT_NEAR(camera()->field_of_view, 2 * std::atan(0.6669171 / (1080.0 / 2340.0)) * 180 / std::numbers::pi, 1e-3);
    auto* root = dynamic_cast<RectTransform*>(a->transform());
    // Landscape takes the plain design size here, not one fitted to the 2340 x 1080 screen, which
    // would be 1625 wide.
    EXPECT_NEAR(root->size().x, 1334, 1e-3);
    EXPECT_NEAR(root->size().y, 750, 1e-3);
    EXPECT_FLOAT_EQ(rect("Right")->anchored_position().x, 667);
    EXPECT_FALSE(a->_isLandscape);  // neither switch changes the adaptation's branch
    a->changeLandscape1(false);
    EXPECT_EQ(app().screen().width(), 1080);
    EXPECT_FLOAT_EQ(camera()->field_of_view, 67.4f);
    // Going back to portrait runs the full fit again, so the height is 1625 and not the design's
    // 1334.
    EXPECT_NEAR(root->size().y, 1625, 0.5);
    EXPECT_NEAR(rect("Top")->anchored_position().y, 1625 / 2.0f, 0.5);
    a->changeLandscape11(true, 0, 0);
    EXPECT_NEAR(root->size().x, 1334, 1e-3);
    EXPECT_FLOAT_EQ(rect("Top")->anchored_position().y, 375);
    // This switch also turns the static design size, which is why the fixture resets it after the
    // test.
    EXPECT_FLOAT_EQ(CanvasAdjust::Width, 1334);
}

// An element without a rect keeps its own scale as the origin: the unrecorded -1 would mirror it.
TEST_F(CanvasAdjustTest, APlainElementIsScaledFromItsOwnScale) {
    auto* a = load(1080, 2340);
    auto plain = GameObject::create("Plain");
    plain->transform()->set_parent(a->transform(), false);
    // Must come before the component is added, because orgScale is taken at that moment.
    plain->transform()->set_local_scale({2, 2, 2});
    auto* e = plain->add_component<ImageAdjustor>();
    EXPECT_FLOAT_EQ(e->orgScale, 2);
    a->Adjust(true);
    // The recorded 2 is divided by the canvas scale, about 2.436, on z as well as x.
    EXPECT_NEAR(plain->transform()->local_scale().x, 2 / 0.82094f, 1e-3);
    EXPECT_NEAR(plain->transform()->local_scale().z, 2 / 0.82094f, 1e-3);
}

TEST_F(CanvasAdjustTest, AnAdapterWithoutACanvasSaysSoAndChangesNothing) {
    auto go = GameObject::create("Bare", true);
    auto* a = go->add_component<CanvasAdjust>();
    // The message is already there after add_component, so the canvas is looked up while the
    // adapter is being added. A height of 0 shows that no fit was made.
    EXPECT_TRUE(log.contains("CanvasAdjust, NOT find a canvas on Bare"));
    EXPECT_FLOAT_EQ(a->h, 0);
    a->ShowMask(false);  // no bars: nothing to do
}

TEST_F(CanvasAdjustTest, ShowMaskTogglesThePresentBars) {
    auto* a = load(750, 1334);
    // Drops just the adapter's reference; the Left object stays in the scene. It must remain
    // active below, since ShowMask works through the references and skips empty ones.
    a->imgLeft.reset();
    a->ShowMask(false);
    EXPECT_FALSE(rect("Top")->game_object()->active_self());
    EXPECT_FALSE(rect("Right")->game_object()->active_self());
    EXPECT_TRUE(rect("Left")->game_object()->active_self());
    a->ShowMask(true);
    EXPECT_TRUE(rect("Top")->game_object()->active_self());
}

// getNotchHeight asks the main module through the Lua host.
class NotchHeightTest : public script_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        register_ui_toolkit_types();
    }
};

TEST_F(NotchHeightTest, TheScriptsAnswerWithAnInteger) {
    // calls and answer are Lua globals, so the test can set and read them from outside the module
    // between calls.
    start_host(R"(
        calls = 0
        local M = {}
        function M.init() end
        function M.getNotchHeight() calls = calls + 1; return answer end
        return M)");
    lua("answer = 88");
    EXPECT_FLOAT_EQ(CanvasAdjust::getNotchHeight(), 88);
    // A fraction is refused with an exception rather than rounded, and so is nil.
    lua("answer = 1.5");
    EXPECT_THROW(CanvasAdjust::getNotchHeight(), std::runtime_error);
    lua("answer = nil");
    EXPECT_THROW(CanvasAdjust::getNotchHeight(), std::runtime_error);
    // The two calls that threw also reached the script, so the count is 3; the failure lies in
    // converting the answer.
    EXPECT_EQ(lua("return calls"), "3");
    host().Dispose();
    EXPECT_FLOAT_EQ(CanvasAdjust::getNotchHeight(), 0);  // disposed: the scripts are not asked
}

}  // namespace
