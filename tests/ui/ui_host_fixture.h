#pragma once
// The real script host running a small "main", with the UI toolkit's classes registered, and
// helpers to hand objects to the scripts and count the script functions native code holds.
#include <lua.hpp>

#include <string>

#include "engine/lua/binding.h"
#include "engine/object/game_object.h"
#include "script/host_fixture.h"
#include "ui/UiTypes.h"

namespace ui_host_testing {

class UiHostTest : public script_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        register_ui_toolkit_types();
        start_host(R"(
            UIManager = {onAnimEvent = function(panel, ev) native_note("anim " .. panel .. " " .. ev) end}
            return {init = function() end, tick = function() end})");
        expose_notes();
        base = delegates();
    }
    // Script functions held by native code as callbacks.
    int delegates() const { return GameLuaEnv::Instance().luaEnv->live_delegates(); }
    // The object as the script global name.
    void global(const char* name, engine::Object* o) {
        engine::lua::push_object(host().L, o);
        lua_setglobal(host().L, name);
    }
    void run(const std::string& code) { GameLuaEnv::DoString(code); }
    // A scene object (placed by a rect) under parent, or at the root.
    engine::GameObject* object(const std::string& name, engine::GameObject* parent = nullptr) {
        auto go = engine::GameObject::create(name, true);
        if (parent) go->transform()->set_parent(parent->transform(), false);
        return go.get();
    }

    int base = 0;
};

}  // namespace ui_host_testing
