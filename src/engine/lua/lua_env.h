#pragma once
// The script environment: one Lua 5.4 state with the engine's bindings.
//
// Every call into the scripts goes through a protected call whose message handler is the
// registry value at handler_ref(); a script error comes out as ScriptError. Script functions
// and other values held by native code are registry references (LuaRef, LuaFunction); their
// release from another thread or a finaliser is queued and done by tick(). LuaFunctions handed
// to native code as callbacks count as delegates, and dispose() refuses while any is alive.
//
// Scripts reach the registered classes through the global table "CS" (see binding.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "engine/object/object.h"
#include "engine/reflect/registry.h"

namespace engine::lua {

// A script error seen by native code: the message handler's result and the traceback.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::string message, std::string traceback = {});
    const std::string& message() const noexcept { return message_; }
    const std::string& traceback() const noexcept { return traceback_; }

private:
    std::string message_;
    std::string traceback_;
};

// What the environment shares with the references it hands out; outlives the state.
struct EnvCore {
    lua_State* L = nullptr;
    std::thread::id owner;
    std::atomic<int> delegates{0};
    int handler_ref = LUA_NOREF;
    int finalising = 0;  // > 0 while a binding finaliser runs
    std::mutex mu;
    std::vector<int> pending;  // registry references to release at the next tick
    std::unordered_set<int> delegate_refs;  // registry references of the live delegates
    std::vector<reflect::PatchSlot*> patched;

    // Releases now on the owner thread, otherwise at the next tick.
    void release(int ref);
};

EnvCore* core_of(lua_State* L) noexcept;

// A script value held by native code.
class LuaRef {
public:
    LuaRef() = default;
    // Takes the value at the top of L's stack (popped).
    static LuaRef pop(lua_State* L);

    bool is_nil() const noexcept { return !cell_; }
    explicit operator bool() const noexcept { return !is_nil(); }
    int type() const;  // LUA_T*; LUA_TNIL for none
    int ref() const noexcept;
    void push(lua_State* L) const;
    // A field of a table (none when this is not a table or the field is absent); metamethods apply.
    LuaRef get(std::string_view field) const;
    reflect::Value value() const;
    // As a reflection value kept by reference, and back (none for a handle of another kind).
    std::shared_ptr<reflect::ScriptRef> handle() const;
    static LuaRef from_handle(const std::shared_ptr<reflect::ScriptRef>& h);
    // Whether it is a value of the state L (alive).
    bool belongs_to(lua_State* L) const noexcept;

private:
    struct Cell;
    std::shared_ptr<Cell> cell_;
};

// A script function held by native code; a reflect::Function for callbacks.
class LuaFunction final : public reflect::Callable {
public:
    // Takes the function at the top of L's stack (popped). counted: a delegate (see LuaEnv).
    static std::shared_ptr<LuaFunction> pop(lua_State* L, bool counted = true);
    ~LuaFunction() override;

    std::vector<reflect::Value> call(std::span<const reflect::Value> args) override;
    void call_into(std::span<const reflect::Value> args, std::span<reflect::Value> out) override;
    bool same_function(const reflect::Callable& other) const override;
    int ref() const noexcept { return ref_; }
    void push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, ref_); }
    EnvCore* core() const noexcept { return core_.get(); }

    LuaFunction(std::shared_ptr<EnvCore> core, int ref, bool counted);

private:
    std::shared_ptr<EnvCore> core_;
    int ref_;
    bool counted_;
};

// Runs function at the top of L's stack (with nargs arguments above it) under the message
// handler; throws ScriptError with the stack restored to below the function.
void protected_call(lua_State* L, int nargs, int nresults);

class LuaEnv;

// What the scripts hold of an environment (class "LuaEnv"). Its life ends with the environment's
// state: a handle kept past disposal reports destroyed and its calls fail without touching the
// closed state. The environment owns nothing through it.
class LuaEnvHandle final : public Object {
    ENGINE_CLASS(LuaEnvHandle)
public:
    using Script = std::shared_ptr<reflect::ScriptRef>;

    bool disposed() const noexcept { return env_ == nullptr; }

    // LuaEnv::run for the scripts: all results; env a table of this state, or none.
    std::vector<Script> do_string(const std::string& chunk, const std::string& chunk_name, const Script& env);
    // The global table.
    Script global_table() const;
    void tick();
    void full_gc();
    // Script functions native code holds as callbacks (see LuaEnv::live_delegates).
    int live_delegates() const;

private:
    friend class LuaEnv;
    explicit LuaEnvHandle(LuaEnv* env) : env_(env) {}
    LuaEnv& live(const char* what) const;
    void detach() noexcept;
    LuaEnv* env_;  // null from disposal on
};

// Registers LuaEnvHandle for the scripts; safe to call more than once.
void register_lua_types();

class LuaEnv {
public:
    // Module name -> chunk bytes, or none when it has no such module.
    using Loader = std::function<std::optional<std::string>(std::string_view name)>;

    LuaEnv();
    ~LuaEnv();
    LuaEnv(const LuaEnv&) = delete;
    LuaEnv& operator=(const LuaEnv&) = delete;

    lua_State* state() const noexcept { return core_->L; }
    // The scripts' handle of this environment; destroyed from disposal on.
    LuaEnvHandle* handle() const noexcept { return handle_.get(); }
    bool disposed() const noexcept { return core_->L == nullptr; }

    // Module name -> where a loader looked, for the error of a module no loader has.
    using Where = std::function<std::string(std::string_view name)>;

    // Consulted by require after the built-in modules, in the order added. require has no other
    // searchers: it never reads the machine's Lua paths.
    void add_loader(Loader loader, Where where = {});
    // A built-in module, opened on its first require.
    void add_module(const std::string& name, lua_CFunction open);

    // Runs a text or compiled chunk; all results. env: the chunk's environment table, or none.
    std::vector<LuaRef> run(std::string_view chunk, std::string_view chunk_name = "chunk", const LuaRef& env = {});
    // The value at a dotted global path ("Events.SendEvent"); none when a step is absent.
    LuaRef global(std::string_view path);
    // The function at a dotted global path; null when absent or not a function.
    std::shared_ptr<LuaFunction> function(std::string_view path);
    std::vector<reflect::Value> call(LuaFunction& f, std::vector<reflect::Value> args) { return f.call(args); }

    // Registry references: takes the value at the top (popped) / releases one.
    int make_ref();
    void release_ref(int ref) { core_->release(ref); }

    // The message handler of every protected call, as a registry reference.
    int handler_ref() const noexcept { return core_->handler_ref; }
    void set_handler_ref(int ref) noexcept { core_->handler_ref = ref; }

    // Per step: the releases deferred from other threads and finalisers.
    void tick();
    void full_gc();
    int live_delegates() const noexcept { return core_->delegates.load(); }
    bool delegates_alive() const noexcept { return live_delegates() > 0; }
    // Closes the state; false (and nothing happens) while delegates are alive.
    bool dispose();
    // Closes the state even while delegates are alive; they fail when called from then on.
    void close();
    // Where the live delegates' script functions were defined ("main.lua:12", "native code"),
    // with how many delegates each place holds, sorted by place.
    std::vector<std::pair<std::string, int>> held_delegates() const;

    // A full userdata block of size bytes with the metatable at registry reference mt_ref,
    // pushed; its address.
    void* new_block(size_t size, int mt_ref);
    // The integer at key 1 of the metatable of the userdata at idx; -1 when there is none.
    int type_id(int idx) const;
    // 32-bit access at a byte offset of the full userdata at idx; false when out of bounds.
    bool read_i32(int idx, size_t offset, int32_t& out) const;
    bool write_i32(int idx, size_t offset, int32_t v) const;

private:
    void close_state();
    std::shared_ptr<EnvCore> core_;
    Ref<LuaEnvHandle> handle_;
    struct LoaderEntry {
        Loader load;
        Where where;
    };
    std::vector<LoaderEntry> loaders_;
    static int searcher(lua_State* L);
};

}  // namespace engine::lua
