/*
 * Runs a script for a scene object, keeps the table it returns and passes engine callbacks on to
 * functions found in that table. awake() loads the script, then Initialize injects the configured
 * values and caches the function references; later callbacks go through CallTable, which does
 * nothing for an empty reference. Release calls OnDestroy, then takes back the injected entries,
 * the references and the table. Initialize and Release both depend on luaTable and stop early
 * unless it is a table in an open state.
 */
#include "script/LuaBehaviour.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "core/OrluneLog.h"
#include "engine/log/log.h"
#include "engine/lua/binding.h"
#include "engine/reflect/patch.h"
#include "script/GameLuaEnv.h"

using engine::lua::LuaFunction;
using engine::lua::LuaRef;

namespace {

// t, path, value: t.a.b.c = value for the path "a.b.c"; the tables on the way must exist.
int set_in_path(lua_State* L) {
    // For the path "ui.title" the first pass fetches t.ui, and the second finds no dot and stores
    // the value under title. A path without a dot is stored in t itself.
    size_t len = 0;
    const char* path = lua_tolstring(L, 2, &len);
    const char* p = path;
    const char* end = path + len;
    lua_pushvalue(L, 1);
    for (;;) {
        const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
        if (!dot) {
            lua_pushlstring(L, p, size_t(end - p));
            lua_pushvalue(L, 3);
            lua_settable(L, -3);
            return 0;
        }
        lua_pushlstring(L, p, size_t(dot - p));
        lua_gettable(L, -2);
        // The text before the dot is pushed as its own string so the message can name the failing
        // step: for "a.b.c" with no table at b it says "a.b". luaL_error does not return, so this
        // function has to run inside a protected call.
        if (!lua_istable(L, -1)) {
            lua_pushlstring(L, path, size_t(dot - path));
            return luaL_error(L, "LuaBehaviour, no table at '%s' of the path '%s'", lua_tostring(L, -1), path);
        }
        lua_remove(L, -2);
        p = dot + 1;
    }
}

// Keeps only a reference to the LuaRef, so it must not outlive it. begin() pushes the function and
// two arguments; each setter adds exactly one value and then calls with three arguments.
struct PathSetter {
    lua_State* L;
    const LuaRef& table;

    void begin(const std::string& path) const {
        lua_pushcfunction(L, set_in_path);
        table.push(L);
        lua_pushlstring(L, path.data(), path.size());
    }
    void object(const std::string& path, engine::Object* o) const {
        begin(path);
        engine::lua::push_object(L, o);
        engine::lua::protected_call(L, 3, 0);
    }
    void text(const std::string& path, const std::string& v) const {
        begin(path);
        lua_pushlstring(L, v.data(), v.size());
        engine::lua::protected_call(L, 3, 0);
    }
    void nil(const std::string& path) const {
        begin(path);
        lua_pushnil(L);
        engine::lua::protected_call(L, 3, 0);
    }
};

// A value that is not a function gives null, which CallTable later skips, so a script defines only
// the callbacks it wants.
LuaBehaviour::FuncRef table_function(lua_State* L, const LuaRef& table, const char* key) {
    LuaRef f = table.get(key);
    if (f.type() != LUA_TFUNCTION) return nullptr;
    f.push(L);
    // Owned by the component and released with it: not a delegate that holds disposal back.
    return LuaFunction::pop(L, false);
}

// The state of a live table; null when none, or when its state is gone.
lua_State* live_state_of(const LuaRef& table) {
    auto* env = LuaBehaviour::luaEnv();
    if (!env || env->disposed() || table.type() != LUA_TTABLE) return nullptr;
    return env->state();
}

}  // namespace

engine::lua::LuaEnv* LuaBehaviour::luaEnv() {
    return GameLuaEnv::hasInstance ? GameLuaEnv::Instance().luaEnv.get() : nullptr;
}

void LuaBehaviour::LoadLuaScript() {
    ENGINE_PATCH(&LuaBehaviour::LoadLuaScript);
    if (luaScript.empty()) {
        engine::log_error("LuaBehaviour.LoadLuaScript, lua script is empty");
        return;
    }
    auto bytes = GameLuaEnv::LoadLua(luaScript, GameLuaEnv::LuaFileSuffix);
    if (!bytes) {
        OrluneLog::LogErrorFormat("LuaBehaviour.LoadLuaScript, can not load lua script {0}", luaScript);
        return;
    }
    auto* env = luaEnv();
    if (!env || env->disposed()) throw std::runtime_error("LuaBehaviour.LoadLuaScript, no Lua state");
    auto results = env->run(*bytes, "chunk");
    // Only the first result counts. A script that returns no table leaves an empty reference,
    // which Initialize then reports.
    luaTable = !results.empty() && results[0].type() == LUA_TTABLE ? results[0] : LuaRef();
}

void LuaBehaviour::Initialize() {
    ENGINE_PATCH(&LuaBehaviour::Initialize);
    lua_State* L = live_state_of(luaTable);
    if (!L) {
        luaTable = LuaRef();
        engine::log_error("LuaBehaviour.Initialize, luaTable is null");
        return;
    }
    try {
        // Configured entries go in before the three fixed ones, so an entry named "transform", for
        // instance, is overwritten by the component's own transform.
        PathSetter set{L, luaTable};
        for (auto& a : attachmentes) set.object(a.name, a.value.get());
        for (auto& a : arguments) set.text(a.name, a.value);
        set.object("gameObject", game_object());
        set.object("transform", transform());
        set.object("luaBehaviour", this);
    } catch (...) {
        // A failed injection leaves the component inert, as a failed load does.
        SafeRelease(luaTable);
        throw;
    }
    // The functions are looked up once and held: if the script later assigns another Update to its
    // table, the old one is still called until Initialize runs again.
    _awakeFunc = table_function(L, luaTable, "Awake");
    _startFunc = table_function(L, luaTable, "Start");
    _updateFunc = table_function(L, luaTable, "Update");
    _fixedUpdateFunc = table_function(L, luaTable, "FixedUpdate");
    _lateUpdateFunc = table_function(L, luaTable, "LateUpdate");
    _onEnableFunc = table_function(L, luaTable, "OnEnable");
    _onDisableFunc = table_function(L, luaTable, "OnDisable");
    _onDestroyFunc = table_function(L, luaTable, "OnDestroy");
    _onApplicationFocusFunc = table_function(L, luaTable, "OnApplicationFocus");
    _onApplicationPauseFunc = table_function(L, luaTable, "OnApplicationPause");
}

// OnDestroy runs first, while the table still holds its injected objects and texts. A second call
// finds luaTable emptied and returns at once.
void LuaBehaviour::Release() {
    ENGINE_PATCH(&LuaBehaviour::Release);
    lua_State* L = live_state_of(luaTable);
    if (!L) return;
    // The clean-up is finished even when a script step fails, then the first error goes on.
    std::exception_ptr failure;
    try {
        CallTable(_onDestroyFunc);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        PathSetter set{L, luaTable};
        for (auto& a : attachmentes) set.nil(a.name);
        for (auto& a : arguments) set.nil(a.name);
        attachmentes.clear();
        arguments.clear();
        set.nil("gameObject");
        set.nil("transform");
        set.nil("luaBehaviour");
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // Cleared here as well, because an error while setting an entry to nil jumps over the clearing
    // inside the try block.
    attachmentes.clear();
    arguments.clear();
    for (auto* f : {&_awakeFunc, &_startFunc, &_updateFunc, &_fixedUpdateFunc, &_lateUpdateFunc, &_onEnableFunc,
                    &_onDisableFunc, &_onDestroyFunc, &_onApplicationFocusFunc, &_onApplicationPauseFunc})
        SafeRelease(*f);
    SafeRelease(luaTable);
    if (failure) std::rethrow_exception(failure);
}

void LuaBehaviour::SafeRelease(FuncRef& func) {
    if (func) func.reset();
}

void LuaBehaviour::SafeRelease(LuaRef& table) {
    if (table) table = LuaRef();
}

// The state comes from the function itself, and a function with no state left is skipped without
// an error. The extra argument is the flag for LUA_TBOOLEAN and nil for every other argType.
void LuaBehaviour::CallTable(const FuncRef& func, int argType, bool flag) {
    if (!func) return;
    lua_State* L = func->core()->L;
    if (!L) return;
    func->push(L);
    luaTable.push(L);
    if (argType == LUA_TBOOLEAN)
        lua_pushboolean(L, flag);
    else
        lua_pushnil(L);
    engine::lua::protected_call(L, 2, 0);
}

// ---- engine callbacks ----

void LuaBehaviour::awake() {
    // Initialize needs the table from LoadLuaScript and fills _awakeFunc for the call after it.
    // After a failed load Initialize logs an error of its own, _awakeFunc stays null and no script
    // code is called.
    LoadLuaScript();
    Initialize();
    CallTable(_awakeFunc);
}

void LuaBehaviour::start() { CallTable(_startFunc); }

// A table without the per-frame functions lets the engine stop calling them.
void LuaBehaviour::update() {
    if (_updateFunc)
        CallTable(_updateFunc);
    else
        Behaviour::update();
}

void LuaBehaviour::fixed_update() {
    if (_fixedUpdateFunc)
        CallTable(_fixedUpdateFunc);
    else
        Behaviour::fixed_update();
}

void LuaBehaviour::late_update() {
    if (_lateUpdateFunc)
        CallTable(_lateUpdateFunc);
    else
        Behaviour::late_update();
}

void LuaBehaviour::on_enable() { CallTable(_onEnableFunc); }
void LuaBehaviour::on_disable() { CallTable(_onDisableFunc); }
void LuaBehaviour::on_destroy() { Release(); }
void LuaBehaviour::on_application_focus(bool focus) { CallTable(_onApplicationFocusFunc, LUA_TBOOLEAN, focus); }
void LuaBehaviour::on_application_pause(bool pause) { CallTable(_onApplicationPauseFunc, LUA_TBOOLEAN, pause); }
