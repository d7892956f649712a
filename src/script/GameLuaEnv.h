#pragma once
// The single script host: one Lua state, the script-file loader over the bundle manager, the
// native functions offered to the scripts, and the script functions the framework calls.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/SingleModel.h"
#include "engine/lua/lua_env.h"
#include "engine/object/game_object.h"
#include "engine/object/object.h"
#include "script/ScriptTraits.h"

class GameLuaEnv : public engine::Object, public SingleModel<GameLuaEnv> {
    ENGINE_CLASS(GameLuaEnv)
public:
    using LuaFunc = engine::reflect::Function;

    GameLuaEnv() = default;

    // ---- fields in declaration order ----
    std::unique_ptr<engine::lua::LuaEnv> luaEnv;
    lua_State* L = nullptr;
    LuaFunc _tick, _keyEsc, _keyReturn, _keyD, _keyAny, _dispose;
    LuaFunc _luaSendEvent;
    LuaFunc onAnimEvent;
    LuaFunc getNotchHeight;
    LuaFunc _cleanPoolCache;
    bool _errorPause = false;
    int _oldTop = 0;
    int _error = 0;
    int _errFunc = LUA_NOREF;
    bool _isDisposed = false;
    engine::lua::LuaEnv::Loader loader = &GameLuaEnv::LoadLuaFile;

    // ---- class-wide ----
    static inline LuaFunc checkInstantiateObj;
    static inline int NewMemSizeTypeID = -1;
    static constexpr const char* LuaFileSuffix = "lua";

    // ---- operations ----
    void Init();
    void Tick();
    bool IsDisposed() const;
    void SendLuaEvent(const std::string& eventName, const std::string& param);
    void CleanPoolCache(engine::GameObject* obj);
    void CallRefFunc(int ref);
    void GameLogicLuaClear();
    void Dispose();
    void ResetErrorPause();
    void SetErrorFunc();
    void SetBattleErrorFunc(LuaFunc func);
    void FullGC();
    bool AllDelegateBridgeReleased();
    // Closes the state although native code still holds script functions, which fail when called
    // from then on; the next Init makes a fresh state.
    void CloseHeldState();

    static std::vector<engine::lua::LuaRef> DoString(const std::string& chunk);
    static std::optional<std::string> LoadLua(const std::string& fileName, const std::string& extension);
    static std::optional<std::string> GetUTF8String(const std::optional<std::string>& bytes);
    static void LoadByEnv(const std::string& path, const engine::lua::LuaRef& env);
    static std::string Array2Str(const std::string& bytes);

    // luaEnv as the scripts see it: its handle, none before Init. Only the live environment's
    // own handle may be assigned.
    engine::lua::LuaEnvHandle* get_luaEnv() const;
    void set_luaEnv(engine::lua::LuaEnvHandle* env);

    // Whether a state exists to run scripts in.
    bool HasState() const { return luaEnv && !luaEnv->disposed(); }

private:
    // The shared loader: module name -> script bytes.
    static std::optional<std::string> LoadLuaFile(std::string_view name);
    // Where the shared loader looks for a module.
    static std::string LuaFilePlace(std::string_view name);
    void AttachDebugger();
    void RefuseInsideState(const char* what) const;
    void RegisterNatives();
    void SetHandler(int ref);
    void ReleaseRefs();

    static int requireModule(lua_State* L);
    static int calculateHash(lua_State* L);
    static int newtable(lua_State* L);
    static int alloc(lua_State* L);
    static int getRef(lua_State* L);
    static int memGet(lua_State* L);
    static int memSet(lua_State* L);
};

void register_script_types();
