#pragma once
// A started application whose development scripts lie in the content folder's lua/ directory,
// read through a real bundle manager, with the Lua host reset around each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "boot/Launcher.h"
#include "resources/AssetBundleManager.h"
#include "script/GameLuaEnv.h"

namespace script_test {

class HostTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_script_types();
        Launcher::openAbMode = false;
        notes().clear();
    }
    void TearDown() override {
        // References, state and flags back to a clean host (the instance lives for the run).
        auto& h = host();
        h._dispose.reset();
        h.Dispose();
        h.luaEnv.reset();
        h.L = nullptr;
        h._isDisposed = false;
        h._errorPause = false;
        if (auto* m = AssetBundleManager::Instance.live()) m->Clear();
        AssetBundleManager::Instance.reset();
        AppTest::TearDown();
    }
    GameLuaEnv& host() { return GameLuaEnv::Instance(); }
    void script(const std::string& name, const std::string& code) { content.write("lua/" + name + ".lua", code); }
    // Scripts must be written before this: the manager lists the folder on its first read.
    void start_manager() {
        auto go = engine::GameObject::create("AssetBundleManager");
        world().dont_destroy_on_load(go.get());
        AssetBundleManager::Instance = engine::Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
        AssetBundleManager::Instance->Init([] {});
    }
    // Writes "main" (and the others before), starts the manager and the host.
    void start_host(const std::string& main) {
        script("main", main);
        start_manager();
        host().Init();
    }
    // The first result of a chunk in the host's state, as text ("nil" for none).
    std::string lua(const std::string& code) {
        auto r = GameLuaEnv::DoString(code);
        if (r.empty() || r[0].is_nil()) return "nil";
        auto v = r[0].value();
        if (auto s = v.get_if<std::string>()) return *s;
        return v.describe();
    }
    // Gives the host's state a global native_note(text) that records into notes (outlives the state).
    void expose_notes() {
        lua_register(host().L, "native_note", [](lua_State* L) {
            notes().push_back(luaL_checkstring(L, 1));
            return 0;
        });
    }
    static std::vector<std::string>& notes() {
        static std::vector<std::string> n;
        return n;
    }
    // The message of the error a chunk raises; empty when it runs.
    std::string error_of(const std::string& code) {
        try {
            GameLuaEnv::DoString(code);
        } catch (const engine::lua::ScriptError& e) {
            return e.message();
        }
        return {};
    }
};

// A main module that records what the host calls into the global list `calls`.
inline const char* kRecordingMain = R"(
calls = calls or {}
local function note(s) calls[#calls + 1] = s end
note('top natives=' .. type(calculateHash) .. ' disposed=' .. tostring(CS.GameLuaEnv.Instance.IsDisposed))
local M = {}
function M.init()
    note('init natives=' .. type(calculateHash) .. ' disposed=' .. tostring(CS.GameLuaEnv.Instance.IsDisposed))
    luaErrorFunc = function(m) return 'H:' .. tostring(m) end
    Events = {SendEvent = function(n, p) note('event ' .. n .. ' ' .. tostring(p)) end}
    compUtil = {cleanPoolCache = function(o) note('clean ' .. o.name) end}
end
function M.tick() note('tick') end
function M.keyEsc() note('esc') end
function M.keyReturn() note('return') end
function M.dispose() note('dispose'); if native_note then native_note('dispose') end end
return M
)";

}  // namespace script_test
