/*
 * Runs the wait, tips and sound panels and the tap effect inside a test app, advancing frames of
 * fixed length and reading the results off the object tree. The panels are reached through static
 * handles: a built-in panel is placed first, a bundle panel may take its place once the bundle
 * manager has started, and later calls act on whichever the handle holds. The fixture therefore
 * supplies the templates before a test and empties the handles after it. The tap tests instead
 * build a small tree by hand and feed touches to the app's input.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.h"
#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "core/CUtil.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/selectable.h"
#include "log_match.h"
#include "resources/AssetBundleManager.h"
#include "ui/AudioTipsPanel.h"
#include "ui/FPSViewer.h"
#include "ui/LogicWaitPanel.h"
#include "ui/NetWaitPanel.h"
#include "ui/PopTipsPanel.h"
#include "ui/TouchEffect.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// The demo's built-in templates; in a development start the bundle manager reads the bundle
// templates from the built-in resources too, so the demo's bundle panels are copied there.
class OverlayTest : public testing_support::AppTest {
protected:
    // The order matters: the base fixture comes first because `content` is written to below, and
    // the templates must be in place before a test asks for a panel.
    void SetUp() override {
        AppTest::SetUp();
        register_startup_types();
        Launcher::openAbMode = false;
        fs::path demo = fs::path(ORL_SOURCE_DIR) / "content/demo";
        for (auto n : {"LogicWaitPanel", "PopTipsPanel", "AudioTipsPanel"})
            content.write(std::string("resources/") + n + ".prefab",
                          testing_support::read_file(demo / "resources" / (std::string(n) + ".prefab")));
        // PopTipsPanel is deliberately absent from this second list. The first test relies on that
        // to see what InitInAb does when a panel has no bundle template.
        for (auto n : {"NetWaitPanel", "LogicWaitPanel"})
            content.write(std::string("resources/ui/panel/") + n + ".prefab",
                          testing_support::read_file(demo / "bundles/ui/panel" / (std::string(n) + ".prefab")));
        parent = GameObject::create("Launcher");
    }
    // The handles and `_timer` are static, so without this a panel or a running count from one
    // test would reach the next. They are cleared while the app still exists, before the base
    // fixture takes it down.
    void TearDown() override {
        NetWaitPanel::_.reset();
        LogicWaitPanel::_.reset();
        PopTipsPanel::_.reset();
        PopTipsPanel::_timer = 0;
        TouchEffect::Instance.reset();
        AssetBundleManager::Instance.reset();
        AppTest::TearDown();
    }
    // Instance is set before Init because readiness is polled through it while frames run. A
    // failed ASSERT leaves this helper alone; the calling test carries on from the next statement.
    void start_manager() {
        auto* go = CUtil::CreateGameObject<AssetBundleManager>("AssetBundleManager");
        AssetBundleManager::Instance = Ref<AssetBundleManager>(go->get_component<AssetBundleManager>());
        AssetBundleManager::Instance->Init([] {});
        ASSERT_TRUE(step_until([] { return AssetBundleManager::Instance->HasInit(); }));
    }
    Ref<GameObject> parent;
};

TEST_F(OverlayTest, BuiltInOverlaysWaitHiddenUnderTheLauncherUntilTheBundleOnesReplaceThem) {
    LogicWaitPanel::InitInResources(parent->transform());
    PopTipsPanel::InitInResources(parent->transform());
    // A second handle to the same panel. When the static one moves on to the replacement, this one
    // still tells whether the old panel is alive.
    Ref<LogicWaitPanel> builtIn = LogicWaitPanel::_;
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->game_object()->name(), "LogicWaitPanel");
    EXPECT_FALSE(builtIn->game_object()->active_self());
    EXPECT_EQ(builtIn->transform()->parent(), parent->transform());
    EXPECT_EQ(PopTipsPanel::_->game_object()->name(), "PopTipsPanel");

    // Asked before the bundle manager has started: the built-in one serves on.
    LogicWaitPanel::InitInAb();
    EXPECT_TRUE(test_support::has_error(log, "LogicWaitPanel.InitInAb, the bundle manager has not started"));
    EXPECT_EQ(LogicWaitPanel::_.get(), builtIn.get());
    // Unlike the other two, NetWaitPanel was given no built-in panel here, so a refused call
    // leaves its handle empty.
    NetWaitPanel::InitInAb();
    EXPECT_FALSE(NetWaitPanel::_);

    start_manager();
    LogicWaitPanel::InitInAb();
    ASSERT_TRUE(LogicWaitPanel::_);
    EXPECT_NE(LogicWaitPanel::_.get(), builtIn.get());
    EXPECT_EQ(LogicWaitPanel::_->game_object()->name(), "LogicWaitPanel");
    EXPECT_FALSE(LogicWaitPanel::_->game_object()->active_self());
    step();
    EXPECT_FALSE(builtIn);  // destroyed once its replacement existed

    // No bundle template: the one in place stays (made first, destroyed only then).
    Ref<PopTipsPanel> tips = PopTipsPanel::_;
    PopTipsPanel::InitInAb();
    // The frame gives a pending destroy time to happen; without it the old panel would look alive
    // even if it had been given up.
    step();
    EXPECT_EQ(PopTipsPanel::_.get(), tips.get());
    EXPECT_TRUE(tips);

    NetWaitPanel::InitInAb();
    ASSERT_TRUE(NetWaitPanel::_);
    EXPECT_EQ(NetWaitPanel::_->game_object()->name(), "NetWaitPanel");
    EXPECT_FALSE(NetWaitPanel::_->game_object()->active_self());
}

TEST_F(OverlayTest, OverlaysMoveUnderTheUiRootAndShowOnRequest) {
    start_manager();
    NetWaitPanel::View(true);  // no overlay yet: nothing happens
    NetWaitPanel::SetParentInAb(parent->transform());
    NetWaitPanel::InitInAb();
    auto root = GameObject::create("UIRoot", true);
    // The object is created with `true` so that its transform is a RectTransform; the cast result
    // is used without a null check.
    auto* rt = dynamic_cast<RectTransform*>(root->transform());
    rt->set_size_delta({750, 1334});
    // The small scale gives the check below its meaning: moving a panel of scale 1 here while
    // keeping its world size would leave a local scale of 1 / 0.01 = 100, not 1.
    root->transform()->set_local_scale({0.01f, 0.01f, 0.01f});
    NetWaitPanel::SetParentInAb(nullptr);  // no parent: stays where it is
    EXPECT_EQ(NetWaitPanel::_->transform()->parent(), nullptr);
    NetWaitPanel::SetParentInAb(root->transform());
    auto* panel = dynamic_cast<RectTransform*>(NetWaitPanel::_->transform());
    EXPECT_EQ(panel->parent(), root->transform());
    EXPECT_EQ(panel->local_scale(), (Vector3{1, 1, 1}));
    EXPECT_EQ(panel->local_position(), (Vector3{0, 0, 0}));
    EXPECT_EQ(panel->size(), (Vector2{750, 1334}));  // stretched over the root
    NetWaitPanel::View(true);
    EXPECT_TRUE(panel->game_object()->active_in_hierarchy());
    NetWaitPanel::View(false);
    EXPECT_FALSE(panel->game_object()->active_self());
    world().destroy(panel->game_object());
    step();
    EXPECT_EQ(NetWaitPanel::_.get(), nullptr);  // it let go of itself
}

TEST_F(OverlayTest, TipsStackAndThePanelHidesFiveRealSecondsAfterTheLast) {
    PopTipsPanel::InitInResources(parent->transform());
    auto* panel = PopTipsPanel::_.get();
    // An empty text is dropped before anything changes: the panel stays hidden and the count is
    // not started.
    PopTipsPanel::Show("", {});
    EXPECT_FALSE(panel->game_object()->active_self());
    EXPECT_FLOAT_EQ(PopTipsPanel::_timer, 0);

    app().time().time_scale = 0;  // the panel counts real time
    int done = 0;
    PopTipsPanel::Show("first", [&] { ++done; });
    step(100, 0.02f);  // 2 s
    PopTipsPanel::Show("second", {});
    // Without the `true` argument the search skips inactive objects, so the hidden template is not
    // counted among the two tips.
    auto items = panel->game_object()->get_components_in_children<PopTipsPanelMono>();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.back()->txtContentMeshPro->text(), "second");  // the later one on top
    EXPECT_EQ(items.back()->transform()->sibling_index(), panel->transform()->child_count() - 1);
    // The first tip is now 6.9 s old, so a panel still showing proves that the second tip
    // restarted the count. Six more frames make 251 * 0.02 = 5.02 s, just past the limit.
    step(245, 0.02f);  // 4.9 s after the second
    EXPECT_TRUE(panel->game_object()->active_self());
    step(6, 0.02f);
    EXPECT_FALSE(panel->game_object()->active_self());
    EXPECT_FLOAT_EQ(PopTipsPanel::_timer, 0);

    // The item's animation ends: the caller's action runs and the item waits for the next tip.
    items.front()->OnAnimCpl();
    // The test calls the end-of-animation handler itself, so this result does not depend on an
    // animation playing while time is frozen and the panel hidden.
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(items.front()->game_object()->active_self());
    PopTipsPanel::Show("third", {});
    // Two tips and the template make three; a fourth would mean that the finished item had not
    // been reused.
    EXPECT_EQ(panel->game_object()->get_components_in_children<PopTipsPanelMono>(true).size(), 3u);  // + the template
    EXPECT_EQ(items.front()->txtContentMeshPro->text(), "third");
    EXPECT_TRUE(items.front()->game_object()->active_self());
}

TEST_F(OverlayTest, ATextTheRichFontLacksShowsInThePlainText) {
    PopTipsPanel::InitInResources(parent->transform());
    PopTipsPanel::Show("ok \xEE\x80\x80", {});  // U+E000: in no font
    auto* item = PopTipsPanel::_->game_object()->get_components_in_children<PopTipsPanelMono>().front();
    // One missing character moves the whole message, "ok " included, to the plain text. The rich
    // text is both hidden and emptied.
    EXPECT_EQ(item->txtContentText->text(), "ok \xEE\x80\x80");
    EXPECT_TRUE(item->txtContentText->game_object()->active_self());
    EXPECT_FALSE(item->txtContentMeshPro->game_object()->active_self());
    EXPECT_EQ(item->txtContentMeshPro->text(), "");
    float h = item->txtContentText->preferred_height();
    EXPECT_GT(h, 0);
    auto size = [](Component* c) { return dynamic_cast<RectTransform*>(c->transform())->size(); };
    // The text box takes the height the plain text asks for and the background adds 20 in all: a
    // text 30 high would get a background of 50.
    EXPECT_FLOAT_EQ(size(item->txtContentText.get()).y, h);
    EXPECT_FLOAT_EQ(size(item->imgBg.get()).y, h + 20);
    EXPECT_FLOAT_EQ(size(item->imgBg.get()).x, 600);  // width unchanged
}

TEST_F(OverlayTest, TheSoundNoticeRunsItsCloseActionFromTheContinueButton) {
    int closed = 0;
    AudioTipsPanel::Show(parent->transform(), [&] { ++closed; });
    // The panel is found as the parent's last child. The second Show below needs this too, since
    // the first panel is still there.
    auto* go = parent->transform()->children().back().get();
    EXPECT_EQ(go->name(), "AudioTipsPanel");
    EXPECT_TRUE(go->active_self());
    auto* panel = go->get_component<AudioTipsPanel>();
    ASSERT_TRUE(panel->btnContinue->press());
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(go->active_self());  // the caller closes it
    // With no close action given, the button must still accept the press.
    AudioTipsPanel::Show(parent->transform(), {});
    EXPECT_TRUE(parent->transform()->children().back()->get_component<AudioTipsPanel>()->btnContinue->press());
}

class TouchEffectTest : public OverlayTest {
protected:
    TouchEffect* make(bool withTemplate) {
        auto root = GameObject::create("FX", true);
        // Built inactive so that TouchEffect wakes only at set_active(true), with the container
        // and template already set. Awake looks for the template and switches the component off
        // when there is none.
        root->set_active(false);
        container = GameObject::create("Container", true);
        container->transform()->set_parent(root->transform(), false);
        dynamic_cast<RectTransform*>(container->transform())->set_size_delta({750, 1334});
        auto* fx = root->add_component<TouchEffect>();
        fx->fxContainer = Ref<RectTransform>(dynamic_cast<RectTransform*>(container->transform()));
        if (withTemplate) {
            auto tpl = GameObject::create("Spark", true);
            tpl->transform()->set_parent(root->transform(), false);
            fx->fxTemplate = tpl;
        }
        root->set_active(true);
        keep = root;
        return fx;
    }
    // Queues one beginning touch for the next step to pick up. It yields a single effect: the
    // tests step on for many frames after a tap and the list does not grow.
    void tap(Vector2 at) {
        app().input().set_touch_supported(true);
        app().input().set_touches({{0, at, TouchPhase::began}});
    }
    Ref<GameObject> keep, container;
};

TEST_F(TouchEffectTest, TapsSpawnEffectsThatExpireIntoThePool) {
    auto* fx = make(true);
    EXPECT_EQ(TouchEffect::Instance.get(), fx);
    EXPECT_FALSE(fx->fxTemplate->active_self());
    tap({100, 100});  // no camera: the screen point is the world point
    // Frames of 0.125 s add up without rounding error, so the age can be tested right at the
    // limit: exactly 1 s after eight more frames, 1.125 s after the ninth.
    step(1, 0.125f);
    ASSERT_EQ(fx->_activatedFXList.size(), 1u);
    Ref<GameObject> spark = fx->_activatedFXList[0];
    EXPECT_TRUE(spark->active_self());
    EXPECT_EQ(spark->transform()->parent(), container->transform());
    EXPECT_NEAR(spark->transform()->local_position().x, 100, 1e-3);  // from the container's middle
    EXPECT_NEAR(spark->transform()->local_position().y, 100, 1e-3);
    step(8, 0.125f);  // 1 s old: not yet more than the life time
    EXPECT_EQ(fx->_activatedFXList.size(), 1u);
    step(1, 0.125f);
    EXPECT_TRUE(fx->_activatedFXList.empty());
    EXPECT_FALSE(spark->active_self());
    tap({10, 10});
    step(1, 0.125f);
    ASSERT_EQ(fx->_activatedFXList.size(), 1u);
    EXPECT_EQ(fx->_activatedFXList[0].get(), spark.get());  // taken from the pool
}

TEST_F(TouchEffectTest, FrozenTimeOrARenamedEffectNeverExpiresButForceRecycleReturnsAll) {
    auto* fx = make(true);
    app().time().time_scale = 0;
    // This effect is born while time stands still and the next one while it runs, so both kinds of
    // start are covered.
    tap({0, 0});
    step(1, 0.1f);
    app().time().time_scale = 1;
    tap({0, 0});
    step(1, 0.1f);
    ASSERT_EQ(fx->_activatedFXList.size(), 2u);
    // The name alone decides this: an effect that is renamed while active drops out of expiry and
    // stays until ForceRecycleAll.
    fx->_activatedFXList[1]->set_name("renamed");
    app().time().time_scale = 0;
    // Five seconds of frames pass with no scaled time, so neither effect ages. The 30 frames after
    // time resumes give 3 s, well over the life time.
    step(50, 0.1f);
    EXPECT_EQ(fx->_activatedFXList.size(), 2u);
    app().time().time_scale = 1;
    step(30, 0.1f);
    ASSERT_EQ(fx->_activatedFXList.size(), 1u);  // the renamed one stays
    EXPECT_EQ(fx->_activatedFXList[0]->name(), "renamed");
    fx->ForceRecycleAll();
    EXPECT_TRUE(fx->_activatedFXList.empty());
    // The pool holds both effects, the renamed one included, so a new name does not keep an object
    // from being reused.
    EXPECT_EQ(fx->_pool.size(), 2u);
}

TEST_F(TouchEffectTest, WithoutATemplateTheFeedbackSwitchesItselfOff) {
    auto* fx = make(false);
    EXPECT_TRUE(test_support::has_error(log, "TouchEffect.Awake, NOT find effect template, please check 'fxTemplate'"));
    EXPECT_FALSE(fx->enabled());
    // A tap after the switch-off must do nothing, as there is no template to copy.
    tap({0, 0});
    step();
    EXPECT_TRUE(fx->_activatedFXList.empty());
}

TEST_F(OverlayTest, TheFrameRateOverlayHidesItself) {
    auto go = GameObject::create("FPS");
    go->add_component<FPSViewer>();
    // The object starts active, and a single frame is enough for the overlay to turn it off.
    step();
    EXPECT_FALSE(go->active_self());
}

}  // namespace
