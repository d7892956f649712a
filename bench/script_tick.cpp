// The framework's overhead on a fixed step whose scripts' tick is empty: GameStart's step through
// the Lua host against a bare protected call of the same script function.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "boot/GameStart.h"
#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "resources/AssetBundleManager.h"
#include "script/GameLuaEnv.h"

namespace {

namespace fs = std::filesystem;

struct Host {
    fs::path dir = fs::temp_directory_path() / "orl-bench-script-tick";
    engine::LogCapture quiet;
    GameStart* start = nullptr;

    Host() {
        fs::create_directories(dir / "content/lua");
        fs::create_directories(dir / "content/resources");
        std::ofstream(dir / "content/lua/main.lua") << R"(
            function luaErrorFunc(e) return tostring(e) end
            Events = { SendEvent = function() end }
            compUtil = { cleanPoolCache = function() end }
            local M = {}
            function M.init() end
            function M.tick() end
            function M.keyEsc() end
            function M.keyReturn() end
            function M.dispose() end
            return M)";
            fs::copy_file(fs::path(ORL_SOURCE_DIR) / "content/demo/resources/GameConfig.txt",
                      dir / "content/resources/GameConfig.txt", fs::copy_options::overwrite_existing);
        register_startup_types();
        Launcher::openAbMode = false;
        Launcher::isNormalLaunch = true;  // the text tables are not part of this measurement
        engine::app().init({dir / "content", dir / "data", {}});
        auto abm = engine::GameObject::create("AssetBundleManager");
        AssetBundleManager::Instance = engine::Ref<AssetBundleManager>(abm->add_component<AssetBundleManager>());
        AssetBundleManager::Instance->Init([] {});
        auto go = engine::GameObject::create("UIRoot");
        start = go->add_component<GameStart>();
        engine::app().step(0.02f);  // GameStart's start: the host runs "main"
    }
    ~Host() {
        // The network manager holds the scripts' event function: it goes first, or the state stays.
        shutdown_framework();
        engine::app().shutdown();
        fs::remove_all(dir);
    }
};

void BM_FixedStepThroughTheHost(benchmark::State& state) {
    Host h;
    if (!h.start->_inited) return state.SkipWithError("the host did not start");
    for (auto _ : state) h.start->fixed_update();
}
BENCHMARK(BM_FixedStepThroughTheHost);

void BM_BareCallOfTheTick(benchmark::State& state) {
    Host h;
    if (!h.start->_inited) return state.SkipWithError("the host did not start");
    lua_State* L = GameLuaEnv::Instance().L;
    lua_getglobal(L, "require");
    lua_pushstring(L, "main");
    lua_call(L, 1, 1);
    lua_getfield(L, -1, "tick");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
BENCHMARK(BM_BareCallOfTheTick);

}  // namespace

BENCHMARK_MAIN();
