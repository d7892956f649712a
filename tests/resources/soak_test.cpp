// A long run in one process: the demo's bundles, its Lua host and the long-lived services churn
// for many steps, and memory must end where it stood after warm-up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_fixture.h"
#include "boot/GameConfig.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "cdn_server.h"
#include "core/CUtil.h"
#include "core/OrluneUtil.h"
#include "core/RtCoMgr.h"
#include "engine/app/process_stats.h"
#include "engine/tween/tween.h"
#include "pack.h"
#include "resources/AssetBundleManager.h"
#include "resources/DownloadABConfig.h"
#include "script/GameLuaEnv.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What the game does every fixed step: text lookups and formatting; every 10 steps a panel made
// from its template, registered as a user of its bundle and destroyed without unregistering;
// every 100 steps a sweep.
constexpr const char* kChurnMain = R"(
function luaErrorFunc(err) return debug.traceback(tostring(err), 2) end
compUtil = { cleanPoolCache = function(obj) end }
panels = 0
local steps = 0
local M = {}
function M.init() end
function M.tick()
    steps = steps + 1
    local abm = CS.AssetBundleManager.Instance
    last_text = string.format("%s / %d / %.2f", CS.LangMgr.Get("demo_hello"), steps, steps / 7)
    if steps % 10 == 0 then
        local panel = abm:Instantiate("ui/HelloPanel.prefab")
        abm:AddObjInstance(panel, "ui/HelloPanel.prefab")
        CS.CUtil.Destroy(panel)
        panels = panels + 1
    end
    if steps % 100 == 0 then abm:UpdateValid() end
end
function M.keyEsc() end
function M.keyReturn() end
function M.dispose() end
return M
)";

constexpr const char* kSceneA = R"({"objects": [{"name": "A", "children": [{"name": "a1"}, {"name": "a2"}]}]})";
constexpr const char* kSceneB = R"({"objects": [{"name": "B"}, {"name": "B2", "children": [{"name": "b1"}]}]})";

Routine FewFrames(int* finished) {
    co_yield nullptr;
    co_yield nullptr;
    ++*finished;
}

struct Footprint {
    int users = 0;
    int bundles = 0;
    size_t objects = 0;
    size_t resident = 0;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        // Lines are counted, not kept: a capture would grow with the run.
        set_log_sink([this](const LogLine& l) {
            if (l.level != LogLevel::error) return;
            if (++errors <= 5) first_errors += l.text + "\n";
        });
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo", source.path(), fs::copy_options::recursive);
        source.write("lua/main.lua", kChurnMain);
        source.write("scenes/SoakA.json", kSceneA);
        source.write("scenes/SoakB.json", kSceneB);
        auto packed = bundle_pack::pack({source.path(), source.path() / "out", 1, "demo_android"});
        fs::create_directories(source.path() / "streaming");
        fs::copy(packed.folder, source.path() / "streaming/_mossAB", fs::copy_options::recursive);
        cdn_root.write("ping.txt", "pong");

        register_startup_types();
        DownloadABConfig::ResetCache();
        App::get().init({source.path(), data.path(), source.path() / "streaming"});
        GameConfig::HasInited = false;
        GameConfig::Init("", true);
        GameConfig::IsHotUpdate = false;
        Launcher::openAbMode = Launcher::readLuaFromStreaming = true;
        World::get().create_scene("SoakA");

        auto go = GameObject::create("AssetBundleManager");
        World::get().dont_destroy_on_load(go.get());
        AssetBundleManager::Instance = Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
        AssetBundleManager::Instance->Init([] {});
        ASSERT_TRUE(AssetBundleManager::Instance->HasInit());
        cdn::Options served;
        served.primary_root = cdn_root.path();
        server.emplace(served);
        ASSERT_TRUE(server->start());
        // The test server's worker threads each take memory for their stacks once: all of them
        // serve a burst of requests first, so that only the game's own memory is compared.
        for (int i = 0; i < 64; ++i) Request();
        AwaitAnswers();
        ASSERT_EQ(answers, requests);

        LangMgr::Init();
        GameLuaEnv::Instance().Init();
        tween_target = GameObject::create("TweenTarget");
        World::get().dont_destroy_on_load(tween_target.get());
    }
    void TearDown() override {
        RtCoMgr::_().StopAll();
        server.reset();
        shutdown_framework();
        if (auto* m = AssetBundleManager::Instance.live()) m->Clear();
        AssetBundleManager::Instance.reset();
        tween_target.reset();
        LangMgr::_txtMap.reset();
        GameConfig::HasInited = false;
        Launcher::openAbMode = Launcher::readLuaFromStreaming = false;
        DownloadABConfig::ResetCache();
        App::get().shutdown();
        set_log_sink({});
    }

    // One frame with one fixed step of the game's scripts.
    void Frame() {
        App::get().step(0.02f);
        GameLuaEnv::Instance().Tick();
    }
    // A frame with the other services' churn around it.
    void Step(long i) {
        Frame();
        if (i % 10 == 0) {
            RtCoMgr::_().Start(FewFrames(&routines));
            Ref<GameObject> target = tween_target;
            tween::to([target] { return target->transform()->local_position().x; },
                      [target](float x) { target->transform()->set_local_position({x, 0, 0}); },
                      float(i % 100), 0.05f)
                ->set_target(target);
        }
        if (i % 100 == 0) Request();
        if (i % 500 == 0) World::get().load_scene(i % 1000 ? "SoakA" : "SoakB");
    }
    void Request() {
        ++requests;
        OrluneUtil::SendHttp(server->base_url() + "/cdn/ping.txt",
                             OrluneUtil::MakeCallback([this](bool ok, const std::string& body) {
                                 if (ok && body == "pong") ++answers;
                             }));
    }
    // Frames until every request has its answer, bounded by wall time. The scripts wait
    // meanwhile, so that every measurement sees the same point of their cycle.
    void AwaitAnswers() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answers < requests && std::chrono::steady_clock::now() < until) {
            App::get().step(0.02f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Measured with no request under way and after a full collection, when only what the game
    // holds is left.
    Footprint Measure() {
        AwaitAnswers();
        GameLuaEnv::Instance().FullGC();
        auto& m = *AssetBundleManager::Instance;
        return {m.GetSingleRefCount() + m.GetMultiRefCount(), m.GetLoadedCount(), live_object_count(),
                resident_memory_bytes()};
    }

    testing_support::TempDir source, data, cdn_root;
    std::optional<cdn::Server> server;
    Ref<GameObject> tween_target;
    int routines = 0, requests = 0, answers = 0;
    size_t errors = 0;
    std::string first_errors;
};

TEST_F(Soak, MemoryStaysFlatOverALongRun) {
    // The sanitizer build runs slower and its allocator keeps freed memory aside: fewer steps
    // there, and resident memory is not compared.
    const long warmup = 10000, total = kSanitized ? 30000 : 100000;
    Footprint start, end;
    for (long i = 1; i <= total; ++i) {
        Step(i);
        if (i == warmup) start = Measure();
        if (i == total) end = Measure();
    }

    EXPECT_EQ(errors, 0u) << first_errors;
    EXPECT_EQ(GameLuaEnv::DoString("return panels").at(0).value().as_number(), double(total / 10));
    EXPECT_EQ(answers, requests);
    EXPECT_GE(routines, int(total / 10) - 1);
    EXPECT_LE(end.users, start.users);
    EXPECT_LE(end.bundles, start.bundles);
    EXPECT_LE(end.objects, start.objects + 5) << "objects after warm-up " << start.objects;
    if (!kSanitized) {
        EXPECT_LE(end.resident, start.resident + 1024 * 1024)
            << "resident memory after warm-up " << start.resident / 1024 << " KiB, at the end " << end.resident / 1024
            << " KiB";
    }
}

}  // namespace
