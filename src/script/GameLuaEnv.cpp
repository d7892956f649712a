/*
 * Hosts the Lua state of the game. Init builds a new environment, runs the module main and keeps
 * its functions as references; Tick then calls them step by step, and Dispose,
 * AllDelegateBridgeReleased and CloseHeldState are the ways to end the state. L is a borrowed copy
 * of the environment's state pointer and is nulled when that state closes, while script references
 * have to be dropped before it. NewMemSizeTypeID is shared by the class and is -1 while the
 * current state has no block type. The last part holds the native functions that scripts call,
 * which work on the lua_State they are handed.
 */
#include "script/GameLuaEnv.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/lua/binding.h"
#include "engine/lua/json_module.h"
#include "engine/lua/pb_module.h"
#include "engine/reflect/patch.h"
#include "resources/AssetBundleManager.h"

using engine::lua::LuaEnv;
using engine::lua::LuaFunction;
using engine::lua::LuaRef;
using engine::lua::ScriptError;
using engine::reflect::Value;

namespace {

// Development debugger: the file to attach and the module it holds. Unset on a device.
constexpr const char* kDebuggerFileSetting = "ORL_LUA_DEBUGGER";
// When this is unset or empty, the debugger file's name without its extension serves as the module
// name.
constexpr const char* kDebuggerModuleSetting = "ORL_LUA_DEBUGGER_MODULE";
constexpr int kDebuggerPort = 9876;

// Each code point of UTF-8 text, an invalid sequence (its longest valid prefix) as U+FFFD,
// as the runtime's decoder reads it.
template <class Emit>
void decode_utf8(std::string_view s, Emit&& emit) {
    // Emit receives the code point and the byte range it came from, end excluded, so a caller can
    // copy the original bytes. For E2 82 41, the lead E2 wants two more bytes, 82 fits and 41 does
    // not: one U+FFFD is emitted for bytes 0 to 2, and 41 is then read afresh as "A".
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            emit(char32_t(b), i, i + 1);
            ++i;
            continue;
        }
        int need;
        uint32_t cp;
        // The range allowed for the next byte. Some leads narrow it for the second byte, which is
        // how overlong forms and values past U+10FFFF are rejected without checking the finished
        // code point.
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0Fu;
            // E0 A0 80 is U+0800, the first value that needs three bytes; a second byte below A0
            // would spell a shorter character the long way.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07u;
            if (b == 0xF0) lo = 0x90;
            // F4 8F BF BF is U+10FFFF, the last code point there is.
            if (b == 0xF4) hi = 0x8F;
        } else {
            // A continuation byte without a lead, or one of C0, C1 and F5 to FF, which cannot
            // begin a sequence. It is consumed alone, so the loop still advances.
            emit(char32_t(0xFFFD), i, i + 1);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int k = 0;
        for (; k < need && j < n; ++k, ++j) {
            const auto c = static_cast<uint8_t>(s[j]);
            if (c < lo || c > hi) break;
            cp = (cp << 6) | (c & 0x3Fu);
            // The narrowed range holds for the second byte only; later ones may be anything from
            // 80 to BF.
            lo = 0x80, hi = 0xBF;
        }
        // k falls short of need when a byte did not fit or the text ended. The byte that did not
        // fit lies at j, outside the range, and is decoded next as a possible lead.
        emit(k < need ? char32_t(0xFFFD) : char32_t(cp), i, j);
        i = j;
    }
}

// Gives the C constant's name for the messages of memGet and memSet. Unlike a test for nil, it
// tells a missing argument (LUA_TNONE) from an explicit nil.
const char* lua_type_constant(int t) {
    switch (t) {
        case LUA_TNONE: return "LUA_TNONE";
        case LUA_TNIL: return "LUA_TNIL";
        case LUA_TBOOLEAN: return "LUA_TBOOLEAN";
        case LUA_TLIGHTUSERDATA: return "LUA_TLIGHTUSERDATA";
        case LUA_TNUMBER: return "LUA_TNUMBER";
        case LUA_TSTRING: return "LUA_TSTRING";
        case LUA_TTABLE: return "LUA_TTABLE";
        case LUA_TFUNCTION: return "LUA_TFUNCTION";
        case LUA_TUSERDATA: return "LUA_TUSERDATA";
        case LUA_TTHREAD: return "LUA_TTHREAD";
    }
    return "LUA_TNONE";
}

// The type id of a full userdata (integer at key 1 of its metatable), -1 for anything else.
// Works on the calling thread's stack, so it is right inside coroutines too.
int block_type_id(lua_State* L, int idx) {
    // lua_getmetatable pushes nothing when there is no metatable, so this early return leaves the
    // stack as it was. Past it, the metatable and the value at key 1 are both popped below.
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return -1;
    int ok = 0;
    lua_rawgeti(L, -1, 1);
    lua_Integer id = lua_tointegerx(L, -1, &ok);
    lua_pop(L, 2);
    return ok ? int(id) : -1;
}

// Slot i of the block at idx: its address, or null when it lies outside.
int32_t* block_slot(lua_State* L, int idx, lua_Integer i) {
    if (i < 0) return nullptr;
    const size_t len = lua_rawlen(L, idx);
    // The first test bounds i so that the multiplication in the second cannot overflow; the second
    // wants all four bytes inside. With a length of 10, slot 1 ends at 8 and is accepted, while
    // slot 2 would end at 12 and gives null.
    if (size_t(i) > len / 4 || (size_t(i) + 1) * 4 > len) return nullptr;
    return reinterpret_cast<int32_t*>(static_cast<char*>(lua_touserdata(L, idx)) + size_t(i) * 4);
}

// Builds a Lua string literal to be pasted into source text. Backslashes and quotes are escaped
// and a line break is written as \n, since a raw one would end the literal: a"b becomes "a\"b".
std::string lua_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// A script function held by the host: not a delegate, so it never holds disposal back.
GameLuaEnv::LuaFunc as_function(lua_State* L, const LuaRef& r) {
    // Anything but a function gives an empty LuaFunc. Callers test for that, which is what makes
    // most of main's functions optional.
    if (r.type() != LUA_TFUNCTION) return {};
    r.push(L);
    return LuaFunction::pop(L, false);
}

// f must not be empty, as it is dereferenced without a test. The empty result span means that
// whatever the function returns is ignored.
void call_no_results(const GameLuaEnv::LuaFunc& f, std::span<const Value> args = {}) {
    f->call_into(args, {});
}

}  // namespace

// An empty value gives an empty reference, and a value that already is a script reference shares
// its handle. Anything else has to pass over the stack of the live state, hence the error when
// there is none.
engine::lua::LuaRef engine::reflect::Traits<engine::lua::LuaRef>::from_value(const Value& v) {
    if (v.is_none()) return {};
    if (auto h = v.get_if<std::shared_ptr<engine::reflect::ScriptRef>>()) return LuaRef::from_handle(*h);
    lua_State* L = GameLuaEnv::hasInstance ? GameLuaEnv::Instance().L : nullptr;
    if (!L) throw ReflectError("no script state for a script value");
    engine::lua::push_value(L, v);
    return LuaRef::pop(L);
}

// ---- start-up ----

void GameLuaEnv::Init() {
    ENGINE_PATCH(&GameLuaEnv::Init);
    // Comes before the first change, so a refused Init leaves the running state and its references
    // as they were.
    RefuseInsideState("GameLuaEnv.Init");
    // 1. A new state; references into an earlier one are meaningless here.
    ReleaseRefs();
    // Both numbers index the registry of the old state. Kept, _errFunc would make SetHandler free
    // a slot of the new registry that belongs to something else, and alloc would take its block
    // type as already made.
    NewMemSizeTypeID = -1;
    _errFunc = LUA_NOREF;
    // The old environment goes before the new one is built. L is nulled in between, so it does not
    // dangle if the construction throws.
    luaEnv.reset();
    L = nullptr;
    luaEnv = std::make_unique<LuaEnv>();
    // Loader and modules have to be in place before main is run, because its top level may already
    // require them.
    luaEnv->add_loader(loader, &GameLuaEnv::LuaFilePlace);
    for (auto& m : engine::lua::pb_modules) luaEnv->add_module(m.name, m.open);
    luaEnv->add_module("rapidjson", engine::lua::open_rapidjson);
    L = luaEnv->state();
    // 2.
    AttachDebugger();
    // Declared outside the try block so that the handler below can drop it along with the other
    // references.
    LuaFunc init;
    try {
        // 3. The main module's top level runs here, before the native functions exist.
        auto results = luaEnv->run("return require(\"main\")", "chunk");
        LuaRef main = results.empty() ? LuaRef() : results[0];
        // 4. A main module the host cannot start must say so, or the game silently does nothing.
        if (main.type() != LUA_TTABLE) {
            // require gives true for a module that returned nothing.
            bool nothing = results.empty() || main.type() == LUA_TNIL ||
                           (main.type() == LUA_TBOOLEAN && main.value().is<bool>() && *main.value().get_if<bool>());
            throw ScriptError(fmt::format("the module \"main\" returned {}, not a table of its functions",
                                          nothing ? "nothing" : lua_typename(L, main.type())));
        }
        // init is the one function main must have. Its absence is an error, whereas a missing tick
        // is only warned about and the others are silently left empty.
        if (LuaRef f = main.get("init"); f.type() != LUA_TFUNCTION)
            throw ScriptError(fmt::format("main.init is {}, not a function", lua_typename(L, f.type())));
        {
            init = as_function(L, main.get("init"));
            _tick = as_function(L, main.get("tick"));
            _keyEsc = as_function(L, main.get("keyEsc"));
            _keyReturn = as_function(L, main.get("keyReturn"));
            _keyD = as_function(L, main.get("keyD"));
            _keyAny = as_function(L, main.get("keyAny"));
            _dispose = as_function(L, main.get("dispose"));
            getNotchHeight = as_function(L, main.get("getNotchHeight"));
        }
        if (!_tick) engine::log_warning("GameLuaEnv.Init, the module \"main\" has no function tick: nothing of the game runs per step");
        // 5.
        RegisterNatives();
        // 6.
        if (init) call_no_results(init);
        // init is needed once only, so its reference is not kept for the life of the state.
        init.reset();
    } catch (...) {
        // A half-made start: nothing may call into it afterwards.
        init.reset();
        ReleaseRefs();
        throw;
    }
    // 7.
    SetErrorFunc();
    // 8.
    _luaSendEvent = as_function(L, luaEnv->global("Events.SendEvent"));
    // These are looked up after init has run, since the tables they sit in may be created by main
    // or by its init.
    checkInstantiateObj = as_function(L, luaEnv->global("compUtil.checkInstantiateObj"));
    onAnimEvent = as_function(L, luaEnv->global("UIManager.onAnimEvent"));
    _isDisposed = false;
    _cleanPoolCache = as_function(L, luaEnv->global("compUtil.cleanPoolCache"));
}

void GameLuaEnv::AttachDebugger() {
    // Without the setting, or when it names no regular file, the start goes on without a debugger.
    // The error_code overload keeps a failing file check from throwing.
    const char* file = std::getenv(kDebuggerFileSetting);
    if (!file || !*file) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    std::filesystem::path p(file);
    const char* module_setting = std::getenv(kDebuggerModuleSetting);
    std::string module = module_setting && *module_setting ? module_setting : p.stem().string();
    // For /tools/dbg.so the pattern is /tools/?.so and the default module dbg; require puts the
    // module name in place of the question mark. A module name set separately must therefore still
    // lead to a file in that directory.
    std::string pattern = (p.parent_path() / ("?" + p.extension().string())).string();
    std::string code = fmt::format(
        "package.cpath = package.cpath .. ';' .. {}\n"
        "local dbg = require({})\n"
        "dbg.tcpConnect('localhost', {})\n",
        lua_quoted(pattern), lua_quoted(module), kDebuggerPort);
    try {
        luaEnv->run(code, "chunk");
        engine::log_error("成功连接调试server\n" + pattern);
    } catch (const std::exception& e) {
        // Failure to load or connect is logged and goes no further, so a debugger that is not
        // listening does not stop Init.
        const auto* se = dynamic_cast<const ScriptError*>(&e);
        engine::log_error(std::string("不需要调试请忽略>>>>>\t调试server未能连接:\n") + (se ? se->message() : e.what()));
    }
}

void GameLuaEnv::RegisterNatives() {
    const int top = lua_gettop(L);
    lua_getglobal(L, "debug");
    // A state without the debug library simply goes without getRef. The settop afterwards restores
    // the stack in either case.
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, &GameLuaEnv::getRef, 1);
        lua_setfield(L, -2, "getRef");
    }
    lua_settop(L, top);
    const std::pair<const char*, lua_CFunction> globals[] = {
        {"requireModule", &GameLuaEnv::requireModule},
        {"calculateHash", &GameLuaEnv::calculateHash},
        {"newtable", &GameLuaEnv::newtable},
        {"alloc", &GameLuaEnv::alloc},
    };
    for (auto& [name, fn] : globals) {
        // The host object travels as upvalue 1, which is where requireModule finds the loader. The
        // pointer is not owned by Lua, so this object must outlive the state.
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, fn, 1);
        lua_setglobal(L, name);
    }
    lua_settop(L, top);
}

// ---- the fixed step ----

void GameLuaEnv::Tick() {
    ENGINE_PATCH(&GameLuaEnv::Tick);
    if (_isDisposed || !luaEnv) return;
    const auto& input = engine::App::get().input();
    // Escape wins when it and a return key go down in the same step, and the key functions run
    // ahead of the step's tick.
    if (input.key_down(engine::KeyCode::escape)) {
        if (_keyEsc) call_no_results(_keyEsc);
    } else if (input.key_down(engine::KeyCode::return_key) || input.key_down(engine::KeyCode::keypad_enter)) {
        if (_keyReturn) call_no_results(_keyReturn);
    }
    // The environment is ticked even during an error pause; the pause holds back main's tick
    // alone.
    luaEnv->tick();
    if (!_errorPause && _tick) call_no_results(_tick);
}

engine::lua::LuaEnvHandle* GameLuaEnv::get_luaEnv() const {
    ENGINE_PATCH(&GameLuaEnv::get_luaEnv);
    return luaEnv ? luaEnv->handle() : nullptr;
}

// Accepts just the handle that is already in place, so an assignment that succeeds changes
// nothing.
void GameLuaEnv::set_luaEnv(engine::lua::LuaEnvHandle* env) {
    ENGINE_PATCH(&GameLuaEnv::set_luaEnv, env);
    // Any other environment in its place would close the state the assigning script runs in.
    if (!env || !HasState() || env != luaEnv->handle())
        throw std::invalid_argument(
            "GameLuaEnv.luaEnv, only the host's live environment can be assigned: replacing or clearing it would "
            "close the state the scripts run in");
}

bool GameLuaEnv::IsDisposed() const {
    ENGINE_PATCH(&GameLuaEnv::IsDisposed);
    return _isDisposed;
}

void GameLuaEnv::SendLuaEvent(const std::string& eventName, const std::string& param) {
    ENGINE_PATCH(&GameLuaEnv::SendLuaEvent, eventName, param);
    // The function is empty until Init has finished and again after ReleaseRefs; events sent in
    // those times are dropped without an error.
    if (!_luaSendEvent) return;
    const Value args[] = {Value(eventName), Value(param)};
    call_no_results(_luaSendEvent, args);
}

void GameLuaEnv::CleanPoolCache(engine::GameObject* obj) {
    ENGINE_PATCH(&GameLuaEnv::CleanPoolCache, obj);
    if (!_cleanPoolCache) return;
    const Value args[] = {Value(engine::Ref<engine::Object>(obj))};
    call_no_results(_cleanPoolCache, args);
}

void GameLuaEnv::CallRefFunc(int ref) {
    ENGINE_PATCH(&GameLuaEnv::CallRefFunc, ref);
    if (!HasState()) throw ScriptError("GameLuaEnv.CallRefFunc, no Lua state");
    // The stack height is noted so that both exits can return to it: lua_pcall removes the
    // function, but the message handler beneath it stays and is taken off by settop.
    _oldTop = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, luaEnv->handler_ref());
    // A handler that is not a function would turn every error into an error in the handler.
    int msgh = _oldTop + 1;
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        msgh = 0;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    _error = lua_pcall(L, 0, 0, msgh);
    if (_error != LUA_OK) {
        // For other kinds of error object lua_tostring returns null, from which no std::string may
        // be built, so the type is named instead. The text is copied before settop, because Lua
        // may free the string once it has left the stack.
        std::string msg = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                              ? std::string(lua_tostring(L, -1))
                              : fmt::format("(error object is a {} value)", luaL_typename(L, -1));
        lua_settop(L, _oldTop);
        throw ScriptError(std::move(msg));
    }
    lua_settop(L, _oldTop);
}

// ---- the soft restart ----

void GameLuaEnv::GameLogicLuaClear() {
    ENGINE_PATCH(&GameLuaEnv::GameLogicLuaClear);
    // The state stays open here, and the next alloc registers the block type again.
    // luaL_newmetatable then finds the same table and the new id overwrites its key 1, so blocks
    // made earlier match the new id too.
    NewMemSizeTypeID = -1;
    if (_dispose) {
        // Cleared before the call, so an error in it cannot make Dispose call it again.
        LuaFunc dispose = std::move(_dispose);
        _dispose.reset();
        call_no_results(dispose);
    }
}

// Must run while the state still exists, since each reference is an entry in it. main's dispose is
// dropped here without being called; callers who want it run do so first.
void GameLuaEnv::ReleaseRefs() {
    checkInstantiateObj.reset();
    _tick.reset();
    _keyEsc.reset();
    _keyReturn.reset();
    _keyD.reset();
    _keyAny.reset();
    _luaSendEvent.reset();
    onAnimEvent.reset();
    getNotchHeight.reset();
    _cleanPoolCache.reset();
    _dispose.reset();
    // A loader the scripts gave belongs to the state that goes: back to the shared one.
    if (!loader.target<std::optional<std::string> (*)(std::string_view)>()) loader = &GameLuaEnv::LoadLuaFile;
}

void GameLuaEnv::Dispose() {
    ENGINE_PATCH(&GameLuaEnv::Dispose);
    RefuseInsideState("GameLuaEnv.Dispose");
    // Set before any script runs, so a Tick that comes during or after the disposal does nothing.
    _isDisposed = true;
    // The references go and the state is disposed even when the main module's dispose fails.
    struct AtEnd {
        GameLuaEnv* self;
        ~AtEnd() {
            self->ReleaseRefs();
            // The environment can decline to be disposed. L then keeps pointing at the open state,
            // and AllDelegateBridgeReleased or CloseHeldState can end it later.
            if (self->luaEnv && self->luaEnv->dispose()) {
                self->L = nullptr;
                GameLuaEnv::NewMemSizeTypeID = -1;
            }
        }
    } at_end{this};
    if (_dispose) {
        // Moved out so that it runs once at most. The local dies at the end of this block, before
        // at_end does its work, so it does not hold on to a state being disposed.
        LuaFunc dispose = std::move(_dispose);
        _dispose.reset();
        call_no_results(dispose);
    }
}

void GameLuaEnv::RefuseInsideState(const char* what) const {
    // Level 0 exists only while some function is active. A script inside a coroutine that another
    // script resumed counts as well, because that resume is itself a call on the main thread.
    lua_Debug ar;
    // A call level on the main thread means a script is running: closing the state now would pull it away.
    if (L && lua_getstack(L, 0, &ar)) throw std::runtime_error(fmt::format("{}, not allowed while a script runs", what));
}

void GameLuaEnv::ResetErrorPause() {
    ENGINE_PATCH(&GameLuaEnv::ResetErrorPause);
    _errorPause = false;
}

// Takes over the registry reference it is given: the next SetHandler call gives it back.
void GameLuaEnv::SetHandler(int ref) {
    // The previous handler reference is ours to give back; the environment's own is not.
    if (_errFunc != LUA_NOREF && _errFunc != LUA_REFNIL && _errFunc != ref) luaL_unref(L, LUA_REGISTRYINDEX, _errFunc);
    _errFunc = ref;
    luaEnv->set_handler_ref(ref);
}

void GameLuaEnv::SetErrorFunc() {
    ENGINE_PATCH(&GameLuaEnv::SetErrorFunc);
    if (!HasState()) return;
    const int top = lua_gettop(L);
    lua_getglobal(L, "luaErrorFunc");
    // luaL_ref pops the value. If the global does not exist it yields LUA_REFNIL, which reads back
    // as nil, and CallRefFunc and requireModule then run without a handler.
    SetHandler(luaL_ref(L, LUA_REGISTRYINDEX));
    lua_settop(L, top);
}

void GameLuaEnv::SetBattleErrorFunc(LuaFunc func) {
    ENGINE_PATCH(&GameLuaEnv::SetBattleErrorFunc, func);
    if (!HasState()) return;
    const int top = lua_gettop(L);
    // An empty function means no handler at all, not a return to luaErrorFunc; SetErrorFunc is the
    // call that brings that one back.
    if (func)
        engine::lua::push_value(L, Value(func));
    else
        lua_pushnil(L);
    SetHandler(luaL_ref(L, LUA_REGISTRYINDEX));
    lua_settop(L, top);
}

void GameLuaEnv::FullGC() {
    ENGINE_PATCH(&GameLuaEnv::FullGC);
    if (!HasState()) return;
    // Runs first, so anything the environment lets go of here is within reach of the full
    // collection that follows.
    luaEnv->tick();
    lua_gc(L, LUA_GCCOLLECT);
#ifdef __GLIBC__
    // The host's own heap: give freed memory back.
    malloc_trim(0);
#endif
}

bool GameLuaEnv::AllDelegateBridgeReleased() {
    ENGINE_PATCH(&GameLuaEnv::AllDelegateBridgeReleased);
    if (!HasState()) return true;
    RefuseInsideState("GameLuaEnv.AllDelegateBridgeReleased");
    // More than a question: when no delegate is alive, the state is disposed on the spot. On
    // either false it stays open with L intact, so the caller can ask again later.
    if (luaEnv->delegates_alive()) return false;
    if (!luaEnv->dispose()) return false;
    L = nullptr;
    NewMemSizeTypeID = -1;
    return true;
}

void GameLuaEnv::CloseHeldState() {
    if (!luaEnv) return;
    RefuseInsideState("GameLuaEnv.CloseHeldState");
    _isDisposed = true;
    // main's dispose is discarded without being run. close() gives no answer to check, unlike
    // dispose() elsewhere, so L is nulled unconditionally.
    ReleaseRefs();
    luaEnv->close();
    L = nullptr;
    NewMemSizeTypeID = -1;
}

// ---- class-wide helpers ----

std::vector<LuaRef> GameLuaEnv::DoString(const std::string& chunk) {
    ENGINE_PATCH_STATIC(&GameLuaEnv::DoString, chunk);
    auto& self = Instance();
    if (!self.HasState()) throw ScriptError("GameLuaEnv.DoString, no Lua state");
    return self.luaEnv->run(chunk, "chunk");
}

std::optional<std::string> GameLuaEnv::LoadLua(const std::string& fileName, const std::string& extension) {
    ENGINE_PATCH_STATIC(&GameLuaEnv::LoadLua, fileName, extension);
    auto* manager = AssetBundleManager::Instance.live();
    // Without a manager the answer is the same as for a file that was not found; reporting it is
    // left to the caller.
    if (!manager) return std::nullopt;
    return GetUTF8String(manager->ReadLuaAsset(fileName, extension));
}

// A plain function with exactly this signature, which is how ReleaseRefs tells the shared loader
// from one that scripts have set.
std::optional<std::string> GameLuaEnv::LoadLuaFile(std::string_view name) {
    return LoadLua(std::string(name), LuaFileSuffix);
}

std::string GameLuaEnv::LuaFilePlace(std::string_view name) {
    auto* manager = AssetBundleManager::Instance.live();
    if (!manager) return "(no bundle manager to read script files from)";
    return manager->LuaFilePlace(std::string(name), LuaFileSuffix);
}

std::optional<std::string> GameLuaEnv::GetUTF8String(const std::optional<std::string>& bytes) {
    ENGINE_PATCH_STATIC(&GameLuaEnv::GetUTF8String, bytes);
    // Removes the UTF-8 byte order mark, which Lua's buffer loader would take for a syntax error.
    // Content of exactly three bytes is returned unchanged, mark or not.
    if (bytes && bytes->size() > 3 && bytes->compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes->substr(3);
    return bytes;
}

void GameLuaEnv::LoadByEnv(const std::string& path, const LuaRef& env) {
    ENGINE_PATCH_STATIC(&GameLuaEnv::LoadByEnv, path, env);
    // The file is read before the state is checked, so a missing file is logged even without a
    // state, whereas a missing state throws.
    auto bytes = LoadLua(path, LuaFileSuffix);
    if (!bytes) {
        OrluneLog::LogErrorFormat("GameLuaEnv.LoadByEnv, 加载失败, {0} 文件不存在", path);
        return;
    }
    auto& self = Instance();
    if (!self.HasState()) throw ScriptError("GameLuaEnv.LoadByEnv, no Lua state");
    self.luaEnv->run(*bytes, path, env);
}

std::string GameLuaEnv::Array2Str(const std::string& bytes) {
    ENGINE_PATCH_STATIC(&GameLuaEnv::Array2Str, bytes);
    std::string out;
    // While clean, nothing is copied and the input itself is returned. The first bad sequence
    // copies everything before it into out, and from there on each piece is appended: 41 FF 42
    // becomes 41 EF BF BD 42.
    bool clean = true;
    decode_utf8(bytes, [&](char32_t cp, size_t from, size_t to) {
        // A U+FFFD really present in the text decodes to the same code point as an error, so the
        // source bytes decide which of the two it is.
        const bool bad = cp == 0xFFFD && !(to - from == 3 && bytes.compare(from, 3, "\xEF\xBF\xBD") == 0);
        if (bad && clean) {
            clean = false;
            out.assign(bytes, 0, from);
        }
        if (clean) return;
        if (bad)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes, from, to - from);
    });
    return clean ? bytes : out;
}

// ---- native functions of the scripts ----

int GameLuaEnv::requireModule(lua_State* L) {
    auto* self = static_cast<GameLuaEnv*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int top = lua_gettop(L);
    int msgh = 0;
    int st = LUA_OK;
    // The C++ strings live inside this lambda and are destroyed when it returns. The chunk is run
    // and lua_error is raised outside it, where a jump out of this function would skip no
    // destructor.
    engine::lua::guarded_call(L, [&]() -> int {
        size_t len = 0;
        const char* s = lua_tolstring(L, 1, &len);
        std::string name = s ? std::string(s, len) : std::string();
        std::optional<std::string> bytes = self->loader ? self->loader(name) : std::nullopt;
        if (!bytes) {
            OrluneLog::LogErrorFormat("GameLuaEnv.RequireModule, fail to load lua file {0} {1}", name, name);
            throw std::runtime_error(fmt::format("no lua file: {}", name));
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, engine::lua::core_of(L)->handler_ref);
        if (lua_isfunction(L, -1))
            msgh = lua_gettop(L);
        else
            lua_pop(L, 1);
        st = luaL_loadbufferx(L, bytes->data(), bytes->size(), name.c_str(), "bt");
        return 0;
    });
    if (st == LUA_OK) {
        // A table as second argument becomes the chunk's first upvalue, its _ENV. lua_setupvalue
        // pops the table only on success, hence the pop when the chunk has no upvalue.
        if (lua_istable(L, 2)) {
            lua_pushvalue(L, 2);
            if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
        }
        st = lua_pcall(L, 0, LUA_MULTRET, msgh);
    }
    if (st != LUA_OK) {
        // The slot above the arguments holds the handler or the error itself. Copying the error
        // there and cutting the stack behind it leaves it on top for lua_error in both cases.
        lua_copy(L, -1, top + 1);
        lua_settop(L, top + 1);
        return lua_error(L);
    }
    // With the handler gone, the results start right above the arguments. For one argument and two
    // results the height is then 3, and 3 - 1 = 2 values are returned.
    if (msgh) lua_remove(L, msgh);
    return lua_gettop(L) - top;
}

int GameLuaEnv::calculateHash(lua_State* L) {
    const int t = lua_type(L, 1);
    // Other types give no result at all, not zero. A number is hashed as its text, since
    // lua_tolstring converts it.
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    // 16-bit code units, taken in pairs into two accumulators; a zero unit ends the walk.
    uint32_t h[2] = {5381u, 5381u};
    size_t k = 0;
    bool ended = false;
    decode_utf8(std::string_view(s, len), [&](char32_t cp, size_t, size_t) {
        if (ended) return;
        char16_t units[2];
        int n = 1;
        if (cp >= 0x10000) {
            // Hashing works on UTF-16, so a code point past U+FFFF counts as two units: U+1F600
            // becomes D83D and DE00.
            units[0] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n = 2;
        } else {
            units[0] = char16_t(cp);
        }
        for (int i = 0; i < n; ++i) {
            if (units[i] == 0) {
                // The decoder cannot be stopped from here, so the flag makes it pass over the
                // remaining characters without effect.
                ended = true;
                return;
            }
            // Even-numbered units go into h[0], odd ones into h[1]. For "a", h[0] is 5381 * 33 xor
            // 97 = 177604 and h[1] stays 5381; the sum below is 372029373, so the result is 29373.
            h[k & 1] = (h[k & 1] * 33u) ^ units[i];
            ++k;
        }
    });
    // The unsigned sum wraps and is then read as signed, so the remainder may be negative, from
    // -99999 to 99999. It is pushed as a float, not as a Lua integer.
    const auto hash = int32_t(h[0] + h[1] * 1566083941u);
    lua_pushnumber(L, lua_Number(hash % 100000));
    return 1;
}

int GameLuaEnv::newtable(lua_State* L) {
    if (!lua_isnumber(L, 1)) return 0;
    // Integer parts, kept to what a table can be asked for.
    auto size_of = [L](int idx) {
        lua_Number v = lua_tonumber(L, idx);
        // Written as a negation so that NaN ends up here with zero and the negatives. Large values
        // are cut before the conversion, because a double outside the range of int has no defined
        // result.
        if (!(v > 0)) return 0;
        return v >= lua_Number(INT_MAX) ? INT_MAX : int(v);
    };
    const int narr = size_of(1);
    // The second size counts only when exactly two arguments were given.
    const int nrec = lua_gettop(L) == 2 ? size_of(2) : 0;
    lua_createtable(L, narr, nrec);
    return 1;
}

int GameLuaEnv::alloc(lua_State* L) {
    // Bytes, not slots: alloc(16) has slots 0 to 3. A missing argument gives 1000, and so does a
    // float such as 16.0, which lua_isinteger does not accept.
    lua_Integer size = lua_isinteger(L, 1) ? lua_tointeger(L, 1) : 1000;
    // The block's length is an unsigned 32-bit count; a negative size makes an empty block.
    if (size < 0) size = 0;
    if (size > lua_Integer(UINT32_MAX)) size = lua_Integer(UINT32_MAX);
    // First block in this state: the metatable is put in the registry and its own reference number
    // is stored at key 1, where block_type_id reads it back.
    if (NewMemSizeTypeID == -1) {
        luaL_newmetatable(L, "NewMemSize");
        lua_pushvalue(L, -1);
        // luaL_ref takes the copy pushed above, which leaves the table itself on the stack to be
        // filled.
        NewMemSizeTypeID = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pushinteger(L, NewMemSizeTypeID);
        lua_rawseti(L, -2, 1);
        lua_pushcfunction(L, &GameLuaEnv::memGet);
        lua_setfield(L, -2, "get");
        lua_pushcfunction(L, &GameLuaEnv::memSet);
        lua_setfield(L, -2, "set");
        lua_pop(L, 1);
    }
    void* p = lua_newuserdatauv(L, size_t(size), 0);
    // Lua leaves new userdata uninitialised; clearing it makes an unwritten slot read as 0.
    std::memset(p, 0, size_t(size));
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, NewMemSizeTypeID) == LUA_TTABLE)
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
    return 1;
}

int GameLuaEnv::getRef(lua_State* L) {
    const int n = lua_gettop(L);
    // The last argument is the index, so the function works with a dot or a colon call. The
    // registry entry is pushed as it is, nil when there is none.
    if (n < 1 || !lua_isinteger(L, n)) return 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, lua_tointeger(L, n));
    return 1;
}

int GameLuaEnv::memGet(lua_State* L) {
    const int id = block_type_id(L, 1);
    // The test for -1 is needed as well: before the first alloc NewMemSizeTypeID is -1 too, and
    // any value that is not a block would match it.
    if (id == -1 || id != NewMemSizeTypeID) {
        OrluneLog::LogErrorFormat("GetMem err: param 1 type is {0}, typeid is {1}", lua_type_constant(lua_type(L, 1)), id);
        return 0;
    }
    if (!lua_isinteger(L, 2)) {
        OrluneLog::LogErrorFormat("GetMem err: param 2 not integer");
        return 0;
    }
    const int32_t* slot = block_slot(L, 1, lua_tointeger(L, 2));
    // A slot outside the block reads as 0 without an error message.
    lua_pushinteger(L, slot ? *slot : 0);
    return 1;
}

int GameLuaEnv::memSet(lua_State* L) {
    const int id = block_type_id(L, 1);
    if (id == -1 || id != NewMemSizeTypeID) {
        OrluneLog::LogErrorFormat("SetMem err: param 1 type is {0}, typeid is {1}", lua_type_constant(lua_type(L, 1)), id);
        return 0;
    }
    if (!lua_isinteger(L, 2) || !lua_isinteger(L, 3)) {
        OrluneLog::LogErrorFormat("SetMem err: param 2，3 not integer");
        return 0;
    }
    // A write outside the block is ignored. The value keeps its low 32 bits, so 4294967295 is
    // stored as -1 and memGet returns -1.
    if (int32_t* slot = block_slot(L, 1, lua_tointeger(L, 2)))
        *slot = int32_t(uint32_t(lua_Unsigned(lua_tointeger(L, 3))));
    return 0;
}
