#include <gtest/gtest.h>

#include <filesystem>

#include "boot/Splash2PrivacyPop.h"
#include "startup_fixture.h"
#include "presentation/render/PostEffects.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

using StartUp = testing_support::StartUpTest;

TEST_F(StartUp, SplashFadeEnablesTheLauncherWhichReachesTheMainScene) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    EXPECT_TRUE(Launcher::openAbMode);  // the creation step ran although the launcher is disabled
    EXPECT_FALSE(launcher()->enabled());
    step(100, 0.02f);  // the 2 s delay
    EXPECT_FALSE(launcher()->enabled());
    step(30, 0.02f);  // the 0.5 s fade
    for (int i = 0; i < 10 && !GameStart::Instance; ++i) step();
    ASSERT_TRUE(GameStart::Instance.alive());
    EXPECT_TRUE(Launcher::isNormalLaunch);
    EXPECT_EQ(world().active_scene()->name(), "MainScene");
    EXPECT_EQ(LangMgr::Get("demo_title"), "演示");
    step(5);
    EXPECT_TRUE(GameStart::Instance->_inited);
    EXPECT_GE(script_number("ticks"), 5);
    EXPECT_TRUE(AssetBundleManager::Instance->GetBundleRecord("mainscene.u3d")->persist);
}

// The built-in overlays wait under the launcher; the bundle ones replace them, survive the
// scene switch and end up under the UI root, whose adapter has fitted the canvas by then.
TEST_F(StartUp, OverlaysAndTheCanvasAdapterAlongTheStart) {
    app().screen().set_size(1080, 2340);
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    auto* first = CanvasAdjust::UiCanvasAdjust.get();
    ASSERT_TRUE(first);  // the first scene's canvas registered
    Launcher::skipResUpdate = false;  // the update holds the start one frame: the built-in ones can be seen
    step();
    world().find("Canvas")->get_component<Splash2PrivacyPop>()->btnYes->press();
    step();
    ASSERT_TRUE(LogicWaitPanel::_);
    Ref<LogicWaitPanel> builtIn = LogicWaitPanel::_;
    EXPECT_EQ(builtIn->transform()->parent(), world().find("Launcher")->transform());
    EXPECT_FALSE(builtIn->game_object()->active_self());
    EXPECT_EQ(PopTipsPanel::_->transform()->parent(), world().find("Launcher")->transform());
    EXPECT_FALSE(NetWaitPanel::_);
    EXPECT_EQ(app().screen().orientation(), ScreenOrientation::portrait);
    EXPECT_NEAR(first->h, 1625, 0.5);
    for (int i = 0; i < 20 && !(GameStart::Instance && GameStart::Instance->_inited); ++i) step();
    ASSERT_TRUE(GameStart::Instance.alive());
    EXPECT_FALSE(builtIn);
    auto* root = GameStart::Instance->transform();
    for (auto* overlay : {static_cast<Behaviour*>(NetWaitPanel::_.get()), static_cast<Behaviour*>(LogicWaitPanel::_.get()),
                          static_cast<Behaviour*>(PopTipsPanel::_.get())}) {
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->transform()->parent(), root) << overlay->game_object()->name();
        EXPECT_FALSE(overlay->game_object()->active_self());
    }
    auto* adapter = CanvasAdjust::UiCanvasAdjust.get();
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->game_object(), GameStart::Instance->game_object());  // the main scene's took over
    EXPECT_NEAR(adapter->h, 1625, 0.5);
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

TEST_F(StartUp, AcceptingThePromptBeforeTheFadeStartsAtOnce) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    step();
    auto* splash = world().find("Canvas")->get_component<Splash2PrivacyPop>();
    ASSERT_TRUE(splash->btnYes->press());
    EXPECT_TRUE(launcher()->enabled());
    EXPECT_FALSE(splash->privacyPop->active_self());
    EXPECT_EQ(app().preferences().get_string("global_privacy_agree"), "1|b");
    for (int i = 0; i < 10 && !GameStart::Instance; ++i) step();
    EXPECT_TRUE(GameStart::Instance.alive());
    step(140, 0.02f);  // the fade ends and enables the launcher again: no second start
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

TEST_F(StartUp, RefusingThePromptQuits) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    step();
    world().find("Canvas")->get_component<Splash2PrivacyPop>()->btnNo->press();
    EXPECT_TRUE(app().quit_requested());
}

TEST_F(StartUp, MainSceneStartedDirectlyMakesItsOwnBundleManager) {
    // A development start: no launcher, so bundle mode stays off and assets come from the
    // built-in resources and the content folder's scripts.
    // No bundle is loaded while the scene loads: its references to bundle assets (the shader
    // warm-up's collection, the renderer) cannot resolve, so this start goes without them.
    std::string scene = testing_support::read_file(source.path() / "bundles/MainScene.scene");
    const std::string variants = R"("shaderVariants": [ { "asset": "shaders/Preload.shadervariants" } ])";
    ASSERT_NE(scene.find(variants), std::string::npos);
    scene.replace(scene.find(variants), variants.size(), R"("shaderVariants": [])");
    const std::string renderer =
        R"({ "type": "PipelineRenderer", "fields": { "renderer": { "asset": "render/Main.renderer" } } },)";
    ASSERT_NE(scene.find(renderer), std::string::npos);
    scene.erase(scene.find(renderer), renderer.size());
    source.write("scenes/MainScene.json", scene);
    fs::copy(source.path() / "bundles/lang", source.path() / "resources/lang", fs::copy_options::recursive);
    for (auto n : {"common", "csv_text", "net", "story"})
        fs::rename(source.path() / "resources/lang/dist/text" / (std::string(n) + ".json"),
                   source.path() / "resources/lang/dist/text" / n);
    ASSERT_TRUE(world().load_scene("MainScene"));
    step(3);
    EXPECT_FALSE(Launcher::openAbMode);
    EXPECT_FALSE(Launcher::isNormalLaunch);
    ASSERT_TRUE(AssetBundleManager::Instance.alive());
    ASSERT_TRUE(GameStart::Instance.alive());
    EXPECT_TRUE(GameStart::Instance->_inited);
    EXPECT_EQ(LangMgr::Get("demo_hello"), "Hello from the text tables");
    EXPECT_GE(script_number("ticks"), 1);
}

// A street scene started directly: its entry runs in street mode, with or without a street below it.
TEST_F(StartUp, StreetModeLaysTheMapOutInsteadOfStartingTheNetwork) {
    source.write("lua/street/StreetUtil.lua", R"(
        StreetUtil = { genMap = function() genMaps = (genMaps or 0) + 1 end }
        return StreetUtil)");
    for (bool withStreet : {true, false}) {
        std::string map = withStreet ? R"(, "children": [ { "name": "Map", "transform": { "rect": true },
                                                            "components": [ { "type": "Street" } ] } ])"
                                     : "";
        source.write("scenes/Street.json", R"({ "objects": [ { "name": "UIRoot",
            "transform": { "rect": true, "sizeDelta": [750, 1334] },
            "components": [ { "type": "Canvas", "id": 4, "fields": { "renderMode": "WorldSpace" } },
                            { "type": "GameStart", "fields": { "UIRootCanvas": { "ref": 4 }, "streetMode": true } } ])" +
                                                 map + " } ] }");
        ASSERT_TRUE(world().load_scene("Street"));
        step(3);
        ASSERT_TRUE(GameStart::Instance.alive());
        EXPECT_TRUE(GameStart::Instance->_inited);
        EXPECT_GE(script_number("ticks"), 1);
        EXPECT_EQ(script_number("genMaps"), withStreet ? 1 : -1) << (withStreet ? "with" : "without") << " a street";
        EXPECT_FALSE(NetMgr::_);
        // No adaptation was tried: without an adapter that would be an error line, and nothing else failed.
        EXPECT_EQ(log.count(LogLevel::error), 0u);
        EXPECT_FALSE(LangMgr::_txtMap);
        // Both roots were marked to survive scene loads.
        destroy_immediate(GameStart::Instance->game_object());
        destroy_immediate(AssetBundleManager::Instance->game_object());
        GameLuaEnv::Instance().Dispose();
        AssetBundleManager::Instance.reset();
    }
}

TEST_F(StartUp, ApplicationEventsWaitForTheEndOfStartUp) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    step();
    world().find("Canvas")->get_component<Splash2PrivacyPop>()->btnYes->press();
    for (int i = 0; i < 10 && !GameStart::Instance; ++i) step();
    ASSERT_TRUE(GameStart::Instance.alive());
    GameStart::Instance->_inited = false;
    app().set_focus(false);  // before start-up finished: nothing reaches the scripts
    GameStart::Instance->_inited = true;
    app().set_pause(true);
    app().set_focus(true);
    app().send_quit();
    auto r = GameLuaEnv::DoString("return table.concat(received, ',')");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(engine::reflect::from_value<std::string>(r[0].value()),
              "OnApplicationPause:true,OnApplicationFocus:true,OnApplicationQuit:nil");
}

// The main scene's shader warm-up runs once, after the Lua host and the network manager.
TEST_F(StartUp, TheMainSceneWarmsItsShadersUpAfterTheNetworkManager) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    step();
    auto* slot = engine::reflect::Registry::instance().find("PreloadShader")->find_patch_slot("Prewarm");
    ASSERT_TRUE(slot);
    struct Record : engine::reflect::Callable {
        std::vector<std::string> seen;
        std::vector<engine::reflect::Value> call(std::span<const engine::reflect::Value>) override {
            seen.push_back(std::string(NetMgr::_ ? "net" : "no net") + (GameLuaEnv::hasInstance ? ", lua" : ", no lua"));
            return {};
        }
    };
    auto record = std::make_shared<Record>();
    slot->fill(record);
    world().find("Canvas")->get_component<Splash2PrivacyPop>()->btnYes->press();
    for (int i = 0; i < 10 && !(GameStart::Instance && GameStart::Instance->_inited); ++i) step();
    slot->clear();
    ASSERT_TRUE(GameStart::Instance.alive());
    EXPECT_EQ(record->seen, (std::vector<std::string>{"net, lua"}));

    // Unpatched: the scene's collections, shader assets and built-ins, all prepared.
    auto* preload = GameStart::Instance->commonPreload.get();
    ASSERT_TRUE(preload);
    ASSERT_EQ(preload->shaderVariants.size(), 1u);
    auto& svc = *preload->shaderVariants[0];
    EXPECT_FALSE(svc.is_warmed_up());
    preload->Prewarm();
    EXPECT_TRUE(svc.is_warmed_up());
    EXPECT_EQ(svc.warm_up(), svc.variant_count());
    for (auto& l : log.lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;
}

}  // namespace
