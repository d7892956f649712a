/*
 * Packs a copy of the demo content around a chosen Lua main module and starts the app on it, so
 * that tests can step through a real start and ask the scripts what they saw. Setup builds the
 * bundles first, then resets the static launch state, then initialises the app, which is given the
 * finished folders. That state is shared by the whole process, so teardown resets it again, after
 * the network manager and the Lua state have gone in that order.
 */
#pragma once
// The demo content, packed for the test with a main module of the test's own, played frame by frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_fixture.h"
#include "boot/GameConfig.h"
#include "boot/GameStart.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "demo_sounds.h"
#include "net/NetMgr.h"
#include "pack.h"
#include "resources/AssetBundleManager.h"
#include "resources/DownloadABConfig.h"
#include "script/GameLuaEnv.h"
#include "ui/CanvasAdjust.h"
#include "ui/LogicWaitPanel.h"
#include "ui/NetWaitPanel.h"
#include "ui/PopTipsPanel.h"

namespace testing_support {

// The scripts record what reaches them instead of quitting.
inline constexpr const char* kRecordingMain = R"(
    received = {}
    function luaErrorFunc(e) return tostring(e) end
    compUtil = { cleanPoolCache = function() end }
    Events = { SendEvent = function(name, p) received[#received + 1] = name .. ":" .. tostring(p) end }
    local M = {}
    function M.init() ticks = 0 end
    function M.tick() ticks = ticks + 1 end
    function M.keyEsc() end
    function M.keyReturn() end
    function M.dispose() end
    return M)";

class StartUpTest : public AppTest {
protected:
    // Keeps the pointer and not a copy: the module text must outlive the fixture, as a constant
    // does.
    explicit StartUpTest(const char* main_module = kRecordingMain) : main_module_(main_module) {}
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo", source.path(), fs::copy_options::recursive);
        // Replaces the demo's main module before packing; a later write would not reach the
        // bundles.
        source.write("lua/main.lua", main_module_);
        auto r = bundle_pack::pack({source.path(), source.path() / "out", 1, "demo_android"});
        // The parent folder has to exist, because a recursive copy creates just the last folder of
        // its target.
        fs::create_directories(source.path() / "streaming");
        fs::copy(r.folder, source.path() / "streaming/_mossAB", fs::copy_options::recursive);
        demo_sounds::write_update_music(source.path() / "streaming");  // the update screen plays it
        GameConfig::HasInited = false;
        // Starts go straight on without the update step. A test that wants it sets this to false
        // after SetUp.
        Launcher::skipResUpdate = true;
        Launcher::openAbMode = Launcher::isNormalLaunch = false;
        DownloadABConfig::ResetCache();
        register_startup_types();
        app().init({source.path(), data.path(), source.path() / "streaming"});
    }
    void TearDown() override {
        // The network manager holds script functions: the state can close only after it.
        if (auto* net = NetMgr::_.get()) net->Clear();
        if (GameLuaEnv::hasInstance) GameLuaEnv::Instance().Dispose();
        AssetBundleManager::Instance.reset();
        LangMgr::_txtMap.reset();
        GameConfig::HasInited = false;
        Launcher::skipResUpdate = Launcher::openAbMode = Launcher::isNormalLaunch = false;
        DownloadABConfig::ResetCache();
        NetWaitPanel::_.reset();
        LogicWaitPanel::_.reset();
        PopTipsPanel::_.reset();
        CanvasAdjust::UiCanvasAdjust.reset();
        AppTest::TearDown();
    }
    Launcher* launcher() { return world().find("Launcher")->get_component<Launcher>(); }
    // Evaluates the expression in the running Lua state. A result that is missing or not a number
    // gives -1, so a global that was never set reads as -1 and not as 0.
    double script_number(const char* global) {
        auto r = GameLuaEnv::DoString(std::string("return ") + global);
        if (r.empty()) return -1;
        auto v = r[0].value();
        return v.is_number() ? v.as_number() : -1;
    }
    // Holds the editable content, the packer's output and the streaming folder, so tests can
    // change files here before they load a scene.
    TempDir source;

private:
    const char* main_module_;
};

}  // namespace testing_support
