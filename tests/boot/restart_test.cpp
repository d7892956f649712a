#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "boot/Splash2PrivacyPop.h"
#include "core/RtCoMgr.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"
#include "resources/PrefabPool.h"
#include "startup_fixture.h"
#include "ui/UGUIRemoveChildrenEvents.h"
#include "ui/atlas/DynamicAtlas.h"

using namespace engine;

namespace {

// The main module notes, when the restart disposes it, what of the game still stands.
constexpr const char* kRestartMain = R"(
    function luaErrorFunc(e) return debug.traceback(tostring(e), 2) end
    compUtil = { cleanPoolCache = function() end }
    Events = { SendEvent = function() end }
    order = {}
    local M = {}
    function M.init() ticks = 0 CS.Debug.Log("restart test, init") end
    function M.tick() ticks = ticks + 1 end
    function M.keyEsc() end
    function M.keyReturn() end
    function M.dispose()
        order[#order + 1] = string.format("dispose: UIRoot active %s, text %s, bundles %s, net %s",
            tostring(CS.GameStart.Instance.gameObject.activeSelf), CS.LangMgr.Get("demo_hello"),
            tostring(CS.AssetBundleManager.Instance ~= nil), tostring(CS.NetMgr._ ~= nil))
    end
    return M)";

Routine Forever() {
    for (;;) co_yield nullptr;
}

class Restart : public testing_support::StartUpTest {
protected:
    Restart() : StartUpTest(kRestartMain) {}
    void SetUp() override {
        StartUpTest::SetUp();
        reserved_before = Launcher::reserveObj;
    }
    void TearDown() override {
        RtCoMgr::_().StopAll();
        Launcher::reserveObj = reserved_before;
        StartUpTest::TearDown();
    }
    // From the first scene to the main scene's first ticks.
    void play_to_main_scene() {
        if (auto* scene = world().active_scene(); !scene || scene->name() != "UpdateScene") {
            ASSERT_TRUE(world().load_scene("UpdateScene"));
        }
        step();
        world().find("Canvas")->get_component<Splash2PrivacyPop>()->btnYes->press();
        for (int i = 0; i < 20 && !(GameStart::Instance && GameStart::Instance->_inited); ++i) step();
        ASSERT_TRUE(GameStart::Instance.alive());
        ASSERT_TRUE(GameStart::Instance->_inited);
        step(2);
    }
    Ref<GameObject> kept_root(const char* name, uint32_t flags = hide_flags::none) {
        auto go = GameObject::create(name);
        go->set_hide_flags(flags);
        world().dont_destroy_on_load(go.get());
        return go;
    }
    std::string script_text(const char* expr) {
        auto r = GameLuaEnv::DoString(std::string("return ") + expr);
        return r.empty() ? "" : reflect::from_value<std::string>(r[0].value());
    }
    size_t lines_with(std::string_view text) const {
        return std::count_if(log.lines().begin(), log.lines().end(),
                             [&](const LogLine& l) { return l.text.find(text) != std::string::npos; });
    }
    static bool has(const std::vector<Ref<GameObject>>& list, const Ref<GameObject>& go) {
        return std::find(list.begin(), list.end(), go) != list.end();
    }
    std::vector<std::string> reserved_before;
};

// Inside the call: the roots go inactive before the scripts' dispose, which still finds the
// text tables, the bundle manager and the network; then the services clear in their order, and
// the routine's first step has switched to the empty scene.
TEST_F(Restart, TheImmediateCleanUpRunsInOrderWithinTheCall) {
    play_to_main_scene();
    GameStart::Instance->game_object()->add_component<UGUIRemoveChildrenEvents>();
    GameLuaEnv::DoString(R"(
        local patched = {{'LangMgr', 'Clear'}, {'AssetBundleManager', 'Clear'}, {'NetMgr', 'Clear'},
                         {'BaseCoMgr', 'StopAll'}, {'UGUIRemoveChildrenEvents', 'Clear'}}
        for _, p in ipairs(patched) do
            CS.Patch(p[1], p[2], function() order[#order + 1] = p[1] .. '.' .. p[2] end)
        end
        CS.Launcher.CleanAndRestart()
        for _, p in ipairs(patched) do CS.Patch(p[1], p[2], nil) end)");
    EXPECT_EQ(script_text("table.concat(order, ' | ')"),
              "dispose: UIRoot active false, text Hello from the text tables, bundles true, net true | LangMgr.Clear | "
              "AssetBundleManager.Clear | NetMgr.Clear | BaseCoMgr.StopAll | UGUIRemoveChildrenEvents.Clear");
    EXPECT_EQ(world().active_scene()->name(), "Empty");
    EXPECT_FALSE(AssetBundleManager::Instance);
}

// The reserved roots and the hidden never-saved objects are left alone; everything else goes
// over four frames, and the first scene starts the game again with fresh overlays.
TEST_F(Restart, FourFramesBackToTheFirstSceneSparingWhatIsReserved) {
    play_to_main_scene();
    Ref<GameObject> ui_root(GameStart::Instance->game_object());
    Ref<GameObject> bundle_manager(AssetBundleManager::Instance->game_object());
    Ref<NetWaitPanel> overlay = NetWaitPanel::_;
    ASSERT_TRUE(overlay);

    ASSERT_TRUE(PrefabPool::Instance().root) << "the pool's object is made with the pool";
    Ref<GameObject> pool(PrefabPool::Instance().root->game_object());  // reserves its name
    auto pooled = GameObject::create("Pooled");
    pooled->transform()->set_parent(pool->transform(), false);
    auto blank = kept_root("PoolPrefab ");
    auto hidden = kept_root("HiddenService", hide_flags::hide_and_dont_save);
    auto locked = kept_root("Locked", hide_flags::not_editable);
    auto in_hierarchy_only = kept_root("HiddenInHierarchy", hide_flags::hide_in_hierarchy);
    world().create_scene("Street_CustomLightsScene");
    auto light = GameObject::create("Light");

    auto roots = Launcher::GetAllObjectsInScene(true);
    EXPECT_TRUE(has(roots, pool));
    EXPECT_FALSE(has(roots, pooled));
    EXPECT_TRUE(has(Launcher::GetAllObjectsInScene(false), pooled));
    EXPECT_TRUE(has(roots, blank));
    EXPECT_TRUE(has(roots, in_hierarchy_only));
    EXPECT_TRUE(has(roots, ui_root));
    for (auto& left_out : {hidden, locked, light}) EXPECT_FALSE(has(roots, left_out)) << left_out->name();

    RtCoMgr::_().Start(Forever());
    auto target = GameObject::create("TweenTarget");
    tween::to([] { return 0.0f; }, [](float) {}, 1.0f, 5.0f)->set_target(target);
    auto atlas = DOzare::DynamicAtlasMgr::Instance().GetDynamicAtlas("restart");

    Launcher::CleanAndRestart();
    // At once.
    EXPECT_EQ(world().active_scene()->name(), "Empty");
    ASSERT_TRUE(ui_root);
    EXPECT_FALSE(ui_root->active_self());
    EXPECT_FALSE(blank->active_self());
    EXPECT_TRUE(pool->active_self());
    EXPECT_TRUE(hidden->active_self());
    EXPECT_TRUE(locked->active_self());
    if (light) {
        EXPECT_TRUE(light->active_self());  // the sweep passes it; the scene switch takes it
    }
    EXPECT_FALSE(AssetBundleManager::Instance);
    EXPECT_FALSE(NetMgr::_);
    EXPECT_EQ(tween::active_count(), 0u);
    EXPECT_EQ(RtCoMgr::_().Count(), 1);  // the restart's own routine
    EXPECT_NE(DOzare::DynamicAtlasMgr::Instance().GetDynamicAtlas("restart"), atlas);
    EXPECT_TRUE(GameLuaEnv::Instance().HasState());
    EXPECT_TRUE(PrefabPool::Instance().isStop);

    step();  // frame 1: the state and the unreserved roots go
    EXPECT_FALSE(GameLuaEnv::Instance().HasState());
    EXPECT_FALSE(GameStart::Instance);
    EXPECT_FALSE(ui_root);
    EXPECT_FALSE(overlay);
    EXPECT_FALSE(bundle_manager);
    EXPECT_FALSE(blank);
    EXPECT_FALSE(in_hierarchy_only);
    EXPECT_TRUE(pool && pooled);
    EXPECT_TRUE(hidden && locked);

    step();  // frame 2: the content goes
    EXPECT_TRUE(AssetBundle::loaded_bundles().empty());
    EXPECT_EQ(RtCoMgr::_().Count(), 1);
    EXPECT_EQ(world().active_scene()->name(), "Empty");

    EXPECT_TRUE(PrefabPool::Instance().isStop);

    step();  // frame 3: the first scene starts loading, the pool runs again and the routine ends
    EXPECT_EQ(RtCoMgr::_().Count(), 0);
    EXPECT_FALSE(PrefabPool::Instance().isStop);
    step();
    EXPECT_EQ(world().active_scene()->name(), "UpdateScene");

    play_to_main_scene();
    EXPECT_EQ(lines_with("restart test, init"), 2u);
    ASSERT_TRUE(NetWaitPanel::_);
    EXPECT_NE(NetWaitPanel::_, overlay);
    EXPECT_EQ(NetWaitPanel::_->transform()->parent(), GameStart::Instance->transform());
    EXPECT_GE(script_number("ticks"), 1);
    EXPECT_TRUE(pool && pooled && hidden);
    // Closing the network manager logs its connection's reset; nothing else may fail.
    for (auto& l : log.lines()) {
        if (l.text.rfind("TcpNet.Reset, current state ForceQuit", 0) == 0) continue;
        EXPECT_NE(l.level, LogLevel::error) << l.text;
    }
}

// A script function that native code still holds keeps the state from closing: the restart says
// where it was defined, closes the state anyway and the game starts again on a fresh one.
TEST_F(Restart, HeldScriptFunctionsAreNamedAndTheRestartGoesOnOnAFreshState) {
    play_to_main_scene();
    auto keeper = kept_root("[Debug Updater]");  // reserved: it outlives the state
    auto* button = keeper->add_component<Button>();
    GameLuaEnv::DoString(
        "CS.GameObject.Find('[Debug Updater]'):GetComponent('Button').onClick:AddListener(function() clicked = true end)");
    Launcher::CleanAndRestart();
    step();
    EXPECT_FALSE(GameLuaEnv::Instance().HasState());
    EXPECT_EQ(lines_with("the Lua state cannot be disposed: 1 script functions are still held, defined at "
                         "[string \"chunk\"]:1 x1; the restart goes on with a fresh state"),
              1u);
    step(3);
    play_to_main_scene();
    EXPECT_GE(script_number("ticks"), 1);
    EXPECT_EQ(script_text("tostring(clicked)"), "nil");
    // The old listener belongs to the closed state: pressing fails with a line, nothing more.
    button->press();
    EXPECT_TRUE(GameStart::Instance->_inited);
}

}  // namespace
