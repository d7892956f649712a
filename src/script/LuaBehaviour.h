#pragma once
// A scene object's behaviour written as a script table: the script file runs when the object is
// created, configured objects and texts are injected into the table it returns, and the engine's
// life-cycle calls are forwarded to the table's functions.
#include <memory>
#include <string>
#include <vector>

#include "engine/lua/lua_env.h"
#include "engine/object/component.h"
#include "engine/object/game_object.h"

struct AttachedGameObject {
    std::string name;  // a dotted path in the table
    engine::Ref<engine::GameObject> value;
};

struct Arguments {
    std::string name;  // a dotted path in the table
    std::string value;
};

ENGINE_VALUE_TYPE(AttachedGameObject);
ENGINE_VALUE_TYPE(Arguments);

class LuaBehaviour : public engine::Behaviour {
    ENGINE_CLASS(LuaBehaviour)
public:
    using FuncRef = std::shared_ptr<engine::lua::LuaFunction>;

    // ---- fields in declaration order ----
    std::string luaScript;
    std::vector<AttachedGameObject> attachmentes;
    std::vector<Arguments> arguments;
    engine::lua::LuaRef luaTable;
    FuncRef _awakeFunc, _startFunc, _updateFunc, _fixedUpdateFunc, _lateUpdateFunc, _onEnableFunc, _onDisableFunc,
        _onDestroyFunc, _onApplicationFocusFunc, _onApplicationPauseFunc;

    // The Lua host's current environment; null before its first start.
    static engine::lua::LuaEnv* luaEnv();

    void LoadLuaScript();
    void Initialize();
    virtual void Release();

    static void SafeRelease(FuncRef& func);
    static void SafeRelease(engine::lua::LuaRef& table);

    // ---- engine callbacks ----
    void awake() override;
    void start() override;
    void update() override;
    void fixed_update() override;
    void late_update() override;
    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;
    void on_application_focus(bool focus) override;
    void on_application_pause(bool pause) override;

private:
    // Calls func(luaTable, arg) under the host's message handler.
    void CallTable(const FuncRef& func, int argType = LUA_TNIL, bool flag = false);
};
