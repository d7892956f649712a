// The demo restarted in place again and again in one process, with the update and the network
// on against the test servers: every restart must leave the game as the one before did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "boot/GameConfig.h"
#include "boot/GameStart.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "boot/Splash2PrivacyPop.h"
#include "cdn_server.h"
#include "core/RtCoMgr.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/tween/tween.h"
#include "game_server.h"
#include "net/NetMgr.h"
#include "resources/AssetBundleManager.h"
#include "resources/DownloadABConfig.h"
#include "script/GameLuaEnv.h"
#include "ui/CanvasAdjust.h"
#include "ui/LogicWaitPanel.h"
#include "ui/NetWaitPanel.h"
#include "ui/PopTipsPanel.h"

namespace fs = std::filesystem;
using namespace engine;
using testing_support::read_file;

namespace {

// The first launch comes on top of these, so the test plays 21 runs and gathers 20 footprints.
constexpr int kRestarts = 20;

// Live counts taken at one moment of a run and compared as a whole by the defaulted equality.
// measure() fills the struct by position, so a new field has to take the same place in both, and
// operator<< must print it for a failure to show it.
struct Footprint {
    size_t objects = 0;
    size_t bundles = 0;
    int managed_bundles = 0;
    size_t textures = 0;
    // Becomes -1 when no bundle manager is alive, which keeps a missing manager apart from one
    // that holds nothing.
    size_t materials = 0;
    int routines = 0;
    size_t tweens = 0;
    // Becomes -1 when the script host has no state, for the same reason.
    int script_functions = 0;
    bool operator==(const Footprint&) const = default;
};

// gtest finds this by argument lookup and prints both footprints when they differ, so it has to
// stay in the namespace of Footprint.
std::ostream& operator<<(std::ostream& os, const Footprint& f) {
    return os << "{objects " << f.objects << ", bundles " << f.bundles << " (" << f.managed_bundles
              << " managed), textures " << f.textures << ", materials " << f.materials << ", routines " << f.routines
              << ", tweens " << f.tweens << ", script functions " << f.script_functions << "}";
}

class RestartSoak : public testing_support::AppTest {
protected:
    // The order matters: the server must run before its address goes into the config, the config
    // must be written after the copy it replaces, and the statics must be reset before the app
    // starts.
    void SetUp() override {
        const fs::path demo = fs::path(ORL_SOURCE_DIR) / "content/demo";
        const fs::path built = fs::path(ORL_BINARY_DIR) / "content/demo";
        ASSERT_TRUE(fs::exists(built / "streaming/_mossAB")) << "the build packs the demo content (demo_content)";
        cdn::Options served;
        served.primary_root = built / "cdn";
        // The server offers the content the game has: every start checks, none downloads.
        std::string offered = read_file(fs::path(ORL_SOURCE_DIR) / "content/demo-update/update-config.ini");
        replace(offered, "ABVer=2", "ABVer=1");
        served.update_config = offered;
        served.channel_answer = R"({"retcode": 0, "data": ""})";
        cdn.emplace(served);
        ASSERT_TRUE(cdn->start());
        // The port is known only at run time, so it travels through the environment. TearDown
        // unsets it to keep it from later tests in this process.
        setenv("ORL_DEMO_GAME_SERVER_PORT", std::to_string(game.port()).c_str(), 1);

        fs::copy(demo / "scenes", content.path() / "scenes", fs::copy_options::recursive);
        fs::copy(demo / "resources", content.path() / "resources", fs::copy_options::recursive);
        std::string config = read_file(demo / "resources/GameConfig.txt");
        replace(config, "isHotUpdate=0", "isHotUpdate=1");
        replace(config, "http://127.0.0.1:8765/update/{0}", cdn->base_url() + "/update/{0}");
        content.write("resources/GameConfig.txt", config);

        GameConfig::HasInited = false;
        // With skipResUpdate false the update check stays part of every start, unlike in
        // StartUpTest, which turns it on.
        Launcher::skipResUpdate = Launcher::openAbMode = Launcher::isNormalLaunch = false;
        DownloadABConfig::ResetCache();
        register_startup_types();
        app().init({content.path(), data.path(), built / "streaming"});
    }
    // Takes the services down by dependency: the network manager lets go of its script functions
    // before the Lua state closes, and the static references are dropped before the base fixture
    // ends. The content server goes last, after whatever might still be talking to it.
    void TearDown() override {
        if (auto* net = NetMgr::_.get()) net->Clear();
        if (GameLuaEnv::hasInstance) GameLuaEnv::Instance().Dispose();
        if (auto* m = AssetBundleManager::Instance.live()) m->Clear();
        AssetBundleManager::Instance.reset();
        RtCoMgr::_().StopAll();
        LangMgr::_txtMap.reset();
        GameConfig::HasInited = false;
        Launcher::openAbMode = Launcher::isNormalLaunch = false;
        DownloadABConfig::ResetCache();
        NetWaitPanel::_.reset();
        LogicWaitPanel::_.reset();
        PopTipsPanel::_.reset();
        CanvasAdjust::UiCanvasAdjust.reset();
        unsetenv("ORL_DEMO_GAME_SERVER_PORT");
        AppTest::TearDown();
        cdn.reset();
    }
    // Swaps the first occurrence. The assertion stops a changed demo file from silently leaving
    // the old setting in place, and keeps npos from reaching std::string::replace, which would
    // throw.
    static void replace(std::string& s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    }
    // Counts the log lines that begin with the text, since rfind from position 0 can match nowhere
    // else. The log is not cleared between restarts, so the counts grow over the whole test.
    size_t lines(const std::string& text) const {
        size_t n = 0;
        for (auto& l : log.lines()) n += l.text.rfind(text, 0) == 0;
        return n;
    }
    size_t seconds_played() const {
        size_t n = 0;
        for (auto& l : log.lines()) n += l.text.rfind("main, ", 0) == 0 && l.text.ends_with(" s played");
        return n;
    }
    // Frames until the game of this run has started, updated and had the server's reply, then on
    // to the next whole second it plays, where every run is measured.
    bool play(size_t run) {
        // The counts are cumulative, so run 3 is ready once each of these lines has appeared three
        // times.
        if (!step_until([&] { return lines("main, first tick") >= run && lines("demonet, reply 2: ") >= run &&
                                     lines("main, 1 s played") >= run; },
                        60000))
            return false;
        // Waiting for one more line puts the measurement just after a second boundary, so that
        // runs are compared at the same point of their play and not at a random frame.
        size_t seconds = seconds_played();
        return step_until([&] { return seconds_played() > seconds; });
    }
    Footprint measure() {
        auto& host = GameLuaEnv::Instance();
        // Collects first, so that objects held merely by script garbage do not count as leaks.
        host.FullGC();
        auto* manager = AssetBundleManager::Instance.live();
        return {live_object_count(),
                AssetBundle::loaded_bundles().size(),
                manager ? manager->GetLoadedCount() : -1,
                Texture::live_count(),
                Material::live_count(),
                RtCoMgr::_().Count(),
                tween::active_count(),
                host.HasState() ? host.luaEnv->live_delegates() : -1};
    }
    // Optional because its options are put together in SetUp, and so that TearDown can choose when
    // it stops.
    std::optional<cdn::Server> cdn;
    game_server::Server game;
};

TEST_F(RestartSoak, TwentyRestartsLeaveTheGameAsTheFirstOneDid) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    ASSERT_TRUE(play(1)) << "the first start did not reach the server's reply";
    std::vector<Footprint> after;
    for (int i = 1; i <= kRestarts; ++i) {
        // Once called, the restart needs further frames to finish; play() steps through them.
        Launcher::CleanAndRestart();
        ASSERT_TRUE(play(size_t(i) + 1)) << "restart " << i << " did not start the game again";
        after.push_back(measure());
    }
    // The baseline is the state after the first restart, not after the first launch. Index 1
    // therefore holds restart 2, hence the + 1 in the message.
    for (size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], after[0]) << "after restart " << i + 1;
    EXPECT_EQ(lines("Launcher.Awake, account channel"), size_t(kRestarts) + 1);
    // One connection per start: a higher number would mean a run connected twice, a lower one that
    // a run never did.
    EXPECT_EQ(game.accepted(), size_t(kRestarts) + 1);
    // Each restart closes the network manager, which logs its connection's reset; nothing else.
    for (auto& l : log.lines()) {
        if (l.text.rfind("TcpNet.Reset, current state ForceQuit", 0) == 0) continue;
        EXPECT_NE(l.level, LogLevel::error) << l.text;
    }
}

}  // namespace
