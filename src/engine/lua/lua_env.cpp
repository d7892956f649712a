/*
 * Runs a Lua state for the engine and carries values, functions and errors between it and C++. One
 * EnvCore, shared by the environment and its references, holds the state pointer, the owning
 * thread and the queue of registry slots to free. Script values live in Lua's registry, and LuaRef
 * and LuaFunction keep only slot numbers, so either may outlive the state. Calls go through
 * lua_pcall with outer_handler, which saves a traceback that the caller turns into a ScriptError.
 * Slots dropped on another thread or during finalisation wait in the queue until tick runs on the
 * owning thread.
 */
#include "engine/lua/lua_env.h"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "engine/log/log.h"
#include "engine/lua/binding.h"
#include "engine/object/object.h"
#include "engine/reflect/engine_types.h"

namespace engine::lua {

using reflect::Value;

// The base class is initialised before the members, so message and traceback are still whole when
// what() is composed and are moved from only afterwards.
ScriptError::ScriptError(std::string message, std::string traceback)
    : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
      message_(std::move(message)),
      traceback_(std::move(traceback)) {}

namespace {

// Only the address matters: it is a key no script value can collide with.
char kTraceback;  // registry key: the traceback of the last error seen by the message handler

// Lua's extra space has room for one raw pointer, not for a shared_ptr, so the shared_ptr sits in
// this heap box. New coroutines get a copy of the main thread's extra space, which is why core_of
// and shared_core also work with a coroutine's lua_State.
struct CoreHolder {
    std::shared_ptr<EnvCore> core;
};

std::shared_ptr<EnvCore>& shared_core(lua_State* L) {
    return (*static_cast<CoreHolder**>(lua_getextraspace(L)))->core;
}

// The environment's own message handler: the message as text.
int default_handler(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushstring(L, lua_tostring(L, 1));
    } else if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
        return 1;
    } else {
        // A __tostring that returned something other than a string also ends here. Its result
        // stays lower on the stack and is dropped, since only the top value is returned.
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    return 1;
}

// Handler of every protected call: records the traceback, then runs the current handler.
int outer_handler(lua_State* L) {
    // The traceback has to be taken here, because the failing frames are gone once lua_pcall
    // returns. Level 1 leaves out this handler itself.
    luaL_traceback(L, L, nullptr, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kTraceback);
    EnvCore* core = core_of(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->handler_ref);
    // Falls back to default_handler when the slot holds no function, for example for an error
    // raised before the constructor has filled handler_ref.
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, default_handler);
    }
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Called after lua_pcall has returned, where a raised error would have nobody to catch it, so
// __tostring is not tried. Copying by length keeps embedded zero bytes.
std::string error_text(lua_State* L, int idx) {
    size_t len = 0;
    const char* s = lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER ? lua_tolstring(L, idx, &len)
                                                                                       : nullptr;
    if (s) return std::string(s, len);
    return fmt::format("(error object is a {} value)", luaL_typename(L, idx));
}

// Walks a dotted path from the globals. Protected: metamethods may raise.
int walk_path(lua_State* L) {
    size_t len;
    const char* p = lua_tolstring(L, 1, &len);
    const char* end = p + len;
    lua_pushglobaltable(L);
    // With <= the last segment is handled too: for "a.b" the first round looks up "a", the second
    // finds no dot and looks up "b", and p then lies past end. A trailing dot, as in "a.", leads
    // to a lookup of the empty key.
    while (p <= end) {
        const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
        if (!dot) dot = end;
        // Stops with nil when a value on the way cannot hold fields, so a missing parent reads as
        // missing instead of raising. The check comes before each lookup, so the final value may
        // have any type.
        if (!lua_istable(L, -1) && !lua_isuserdata(L, -1)) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushlstring(L, p, size_t(dot - p));
        lua_gettable(L, -2);
        lua_remove(L, -2);
        p = dot + 1;
    }
    return 1;
}

// Runs under protected_call because __index may raise. For a non-table it returns no results,
// which lua_pcall pads to the one nil that LuaRef::get asked for.
int get_field(lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    lua_pushvalue(L, 2);
    lua_gettable(L, 1);
    return 1;
}

}  // namespace

EnvCore* core_of(lua_State* L) noexcept { return (*static_cast<CoreHolder**>(lua_getextraspace(L)))->core.get(); }

// Frees a registry slot at once only on the owning thread, with the state open and no finaliser
// running; otherwise the number is queued for tick. After closing L is null, so no Lua function is
// called.
void EnvCore::release(int ref) {
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return;
    if (L && finalising == 0 && std::this_thread::get_id() == owner) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return;
    }
    std::lock_guard lock(mu);
    pending.push_back(ref);
}

// Expects the function and its nargs arguments on top of the stack. On success they are replaced
// by the results; on failure they are removed and a ScriptError is thrown, so the stack below them
// is unchanged either way.
void protected_call(lua_State* L, int nargs, int nresults) {
    // Index of the function: with 5 values on the stack and nargs 2 it is 3. The handler is
    // inserted there and moves the function to 4, and removing the handler at the end makes the
    // results start at 3.
    int fn = lua_gettop(L) - nargs;
    lua_pushcfunction(L, outer_handler);
    lua_insert(L, fn);
    int st = lua_pcall(L, nargs, nresults, fn);
    if (st != LUA_OK) {
        std::string msg = error_text(L, -1);
        std::string tb;
        // Only LUA_ERRRUN is sure to have a traceback of this error: Lua does not run the handler
        // for memory errors, and LUA_ERRERR means the handler itself failed.
        if (st == LUA_ERRRUN && lua_rawgetp(L, LUA_REGISTRYINDEX, &kTraceback) == LUA_TSTRING) tb = lua_tostring(L, -1);
        lua_settop(L, fn - 1);
        // Emptying the slot lets the traceback string be collected.
        lua_pushnil(L);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kTraceback);
        throw ScriptError(std::move(msg), std::move(tb));
    }
    lua_remove(L, fn);
}

// ---- LuaRef ----

struct LuaRef::Cell final : reflect::ScriptRef {
    Cell(std::shared_ptr<EnvCore> c, int r) : core(std::move(c)), ref(r) {}
    // Shared ownership keeps EnvCore alive after the LuaEnv is gone, so the destructor can still
    // call release, on whichever thread the last owner goes away.
    std::shared_ptr<EnvCore> core;
    int ref;
    ~Cell() override { core->release(ref); }
};

std::shared_ptr<reflect::ScriptRef> LuaRef::handle() const { return cell_; }

// A null handle, or a ScriptRef of another kind, gives an empty reference.
LuaRef LuaRef::from_handle(const std::shared_ptr<reflect::ScriptRef>& h) {
    LuaRef r;
    r.cell_ = std::dynamic_pointer_cast<Cell>(h);
    return r;
}

// Compares with the main state, so a coroutine's own lua_State does not match, even within the
// same environment.
bool LuaRef::belongs_to(lua_State* L) const noexcept { return cell_ && L && cell_->core->L == L; }

// Takes the top value off the stack. Nil becomes an empty reference and uses no registry slot.
LuaRef LuaRef::pop(lua_State* L) {
    LuaRef r;
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return r;
    }
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    r.cell_ = std::make_shared<Cell>(shared_core(L), ref);
    return r;
}

int LuaRef::ref() const noexcept { return cell_ ? cell_->ref : LUA_REFNIL; }

// L must belong to the environment the reference came from, as the slot number has a meaning only
// in that registry.
void LuaRef::push(lua_State* L) const {
    if (cell_)
        lua_rawgeti(L, LUA_REGISTRYINDEX, cell_->ref);
    else
        lua_pushnil(L);
}

int LuaRef::type() const {
    if (!cell_ || !cell_->core->L) return LUA_TNIL;
    lua_State* L = cell_->core->L;
    int t = lua_rawgeti(L, LUA_REGISTRYINDEX, cell_->ref);
    lua_pop(L, 1);
    return t;
}

// Indexing may run __index, so it goes through get_field under protection, and a script error
// arrives as ScriptError. An empty reference, a closed state, a non-table and an absent field all
// give an empty result.
LuaRef LuaRef::get(std::string_view field) const {
    if (!cell_ || !cell_->core->L) return {};
    lua_State* L = cell_->core->L;
    lua_pushcfunction(L, get_field);
    push(L);
    lua_pushlstring(L, field.data(), field.size());
    protected_call(L, 2, 1);
    return pop(L);
}

Value LuaRef::value() const {
    if (!cell_ || !cell_->core->L) return {};
    lua_State* L = cell_->core->L;
    push(L);
    // The pushed value has to go even when the conversion throws, or each failure would leave one
    // more slot on the stack.
    try {
        Value v = to_dynamic(L, -1);
        lua_pop(L, 1);
        return v;
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
}

// ---- LuaFunction ----

LuaFunction::LuaFunction(std::shared_ptr<EnvCore> core, int ref, bool counted)
    : core_(std::move(core)), ref_(ref), counted_(counted) {
    // Uncounted functions stay out of both delegates and delegate_refs, so held_delegates does not
    // list them.
    if (!counted_) return;
    core_->delegates.fetch_add(1);
    std::lock_guard lock(core_->mu);
    core_->delegate_refs.insert(ref_);
}

LuaFunction::~LuaFunction() {
    // The entry is erased before the slot is released: once freed, the number can be handed out
    // again, and a late erase could remove the new holder's entry. The lock ends with this block
    // because release may take the same mutex.
    if (counted_) {
        core_->delegates.fetch_sub(1);
        std::lock_guard lock(core_->mu);
        core_->delegate_refs.erase(ref_);
    }
    core_->release(ref_);
}

std::shared_ptr<LuaFunction> LuaFunction::pop(lua_State* L, bool counted) {
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return std::make_shared<LuaFunction>(shared_core(L), ref, counted);
}

// Two references to one Lua function sit in different slots, so the values are compared, not the
// numbers. Once the state is closed, only an object compared with itself is equal.
bool LuaFunction::same_function(const reflect::Callable& other) const {
    if (this == &other) return true;
    auto* o = dynamic_cast<const LuaFunction*>(&other);
    lua_State* L = core_->L;
    if (!o || o->core_ != core_ || !L) return false;
    if (!lua_checkstack(L, 2)) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    lua_rawgeti(L, LUA_REGISTRYINDEX, o->ref_);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// Calls with a fixed number of results: lua_pcall pads missing ones with nil and drops extra ones,
// so out is filled completely. Each way out after top is read restores the stack to that height.
void LuaFunction::call_into(std::span<const Value> args, std::span<Value> out) {
    lua_State* L = core_->L;
    if (!L) throw ScriptError("the script environment is disposed");
    int top = lua_gettop(L);
    // Lua keeps LUA_MINSTACK free slots for the host; ask for more only when needed.
    if (args.size() + out.size() + 4 > LUA_MINSTACK && !lua_checkstack(L, int(args.size() + out.size()) + 4))
        throw ScriptError("script stack overflow");
    // The handler goes in first, at top + 1, with the function at top + 2, so nothing has to be
    // shifted as in protected_call. The handler stays there during the call, and the results start
    // at top + 2: with top 3 and two results they are at 5 and 6.
    lua_pushcfunction(L, outer_handler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    try {
        for (auto& a : args) {
            // Numbers first: the common case of callbacks called every frame.
            if (auto d = a.get_if<double>())
                lua_pushnumber(L, *d);
            else if (auto i = a.get_if<int64_t>())
                lua_pushinteger(L, *i);
            else
                push_value(L, a);
        }
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
    int st = lua_pcall(L, int(args.size()), int(out.size()), top + 1);
    if (st != LUA_OK) {
        std::string msg = error_text(L, -1);
        std::string tb;
        if (st == LUA_ERRRUN && lua_rawgetp(L, LUA_REGISTRYINDEX, &kTraceback) == LUA_TSTRING) tb = lua_tostring(L, -1);
        lua_settop(L, top);
        lua_pushnil(L);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kTraceback);
        throw ScriptError(std::move(msg), std::move(tb));
    }
    try {
        for (size_t i = 0; i < out.size(); ++i) {
            int idx = top + 2 + int(i);
            // Only floats take the short way. An integer turned into a double could lose digits
            // above 2^53: 9007199254740993 would become 9007199254740992.
            if (lua_type(L, idx) == LUA_TNUMBER && !lua_isinteger(L, idx))
                out[i] = Value(double(lua_tonumber(L, idx)));
            else
                out[i] = to_dynamic(L, idx);
        }
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
    lua_settop(L, top);
}

// Returns however many results the function gives. protected_call removes its handler, so they
// start at top + 1, where the function was, unlike in call_into.
std::vector<Value> LuaFunction::call(std::span<const Value> args) {
    lua_State* L = core_->L;
    if (!L) throw ScriptError("the script environment is disposed");
    int top = lua_gettop(L);
    // The 4 extra slots leave room for the function, the handler and some working space beside the
    // arguments.
    if (!lua_checkstack(L, int(args.size()) + 4)) throw ScriptError("script stack overflow");
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    try {
        for (auto& a : args) push_value(L, a);
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
    protected_call(L, int(args.size()), LUA_MULTRET);
    std::vector<Value> out;
    try {
        for (int i = top + 1; i <= lua_gettop(L); ++i) out.push_back(to_dynamic(L, i));
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
    lua_settop(L, top);
    return out;
}

// ---- LuaEnv ----

LuaEnv::LuaEnv() : core_(std::make_shared<EnvCore>()) {
    lua_State* L = luaL_newstate();
    if (!L) throw std::runtime_error("cannot create a Lua state");
    handle_ = Ref<LuaEnvHandle>(new LuaEnvHandle(this));
    core_->L = L;
    // The constructing thread becomes the owner; references dropped on other threads are queued by
    // release.
    core_->owner = std::this_thread::get_id();
    *static_cast<CoreHolder**>(lua_getextraspace(L)) = new CoreHolder{core_};
    // The holder must already be in the extra space when code starts to run in the state, because
    // outer_handler reaches EnvCore through it.
    luaL_openlibs(L);
    open_bindings(L);
    lua_pushcfunction(L, default_handler);
    core_->handler_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    // require finds modules only in package.preload (the built-in modules) and through the
    // loaders: the standard searchers would read files from the machine's Lua paths.
    lua_getglobal(L, "package");
    // Builds a new searchers list: slot 1 keeps Lua's own first searcher, which looks in
    // package.preload, and slot 2 gets the loaders. Replacing the table drops the standard file
    // searchers.
    lua_createtable(L, 2, 0);
    lua_getfield(L, -2, "searchers");
    lua_rawgeti(L, -1, 1);
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);
    // The closure keeps the raw address of this object, so a LuaEnv must stay in place while its
    // state is open.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &LuaEnv::searcher, 1);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -2, "searchers");
    lua_pop(L, 1);
}

void LuaEnv::close_state() {
    // Slots this state filled would call into a closed state: empty them first.
    for (auto* slot : core_->patched) slot->clear();
    core_->patched.clear();
    handle_->detach();
    lua_State* L = core_->L;
    // Read before lua_close, which frees the extra space along with the state. The box itself is
    // deleted last, because finalisers run by lua_close may still need core_of.
    auto* holder = *static_cast<CoreHolder**>(lua_getextraspace(L));
    lua_close(L);
    core_->L = nullptr;
    delete holder;
}

// Unlike dispose, this closes the state even while delegates are alive. They keep EnvCore, find L
// null and throw ScriptError when called.
LuaEnv::~LuaEnv() {
    if (!core_->L) return;
    if (delegates_alive())
        // Native code still holds script functions; they fail when called from now on.
        engine::log_error(fmt::format("LuaEnv, closed with {} live delegates", live_delegates()));
    close_state();
}

// Follows the contract of package.searchers: a hit returns the compiled chunk and an extra value,
// a miss returns a text that require adds to its error message.
int LuaEnv::searcher(lua_State* L) {
    auto* self = static_cast<LuaEnv*>(lua_touserdata(L, lua_upvalueindex(1)));
    size_t len = 0;
    const char* name = luaL_checklstring(L, 1, &len);
    int st = LUA_OK;
    bool found = false;
    int n = guarded_call(L, [&]() -> int {
        std::string_view module(name, len);
        std::string tried;
        // Loaders are asked in the order they were added, and the first one that returns bytes
        // wins, even if those bytes then fail to compile.
        for (auto& entry : self->loaders_) {
            std::optional<std::string> bytes = entry.load(module);
            if (!bytes) {
                // Each miss adds one line, such as "no module 'ui.main' from the loaders" when the
                // loader came without a where function.
                tried += "\n\tno module '" + std::string(module) + "' " +
                         (entry.where ? entry.where(module) : std::string("from the loaders"));
                continue;
            }
            found = true;
            st = luaL_loadbufferx(L, bytes->data(), bytes->size(), name, "bt");
            return 1;
        }
        if (tried.empty()) tried = "\n\tno module '" + std::string(module) + "' from the loaders";
        lua_pushlstring(L, tried.data(), tried.size());
        return 1;
    });
    if (!found) return 1;
    // Raised only after the lambda has returned, because a Lua error can jump over C++ destructors
    // and its strings must be gone by then.
    if (st != LUA_OK)
        return luaL_error(L, "error loading module '%s':\n\t%s", name, lua_tostring(L, -1));
    // Lua passes this second value to the chunk as its second argument; with n at 1 the searcher
    // returns 2 values.
    lua_pushstring(L, name);
    return n + 1;
}

void LuaEnv::add_loader(Loader loader, Where where) { loaders_.push_back({std::move(loader), std::move(where)}); }

// Only stores the open function in the preload table; it runs at the first require of that name.
// The state must be open.
void LuaEnv::add_module(const std::string& name, lua_CFunction open) {
    lua_State* L = state();
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_pushcfunction(L, open);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

std::vector<LuaRef> LuaEnv::run(std::string_view chunk, std::string_view chunk_name, const LuaRef& env) {
    lua_State* L = state();
    if (!L) throw ScriptError("the script environment is disposed");
    int top = lua_gettop(L);
    std::string name(chunk_name);
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), "bt") != LUA_OK) {
        std::string msg = error_text(L, -1);
        lua_settop(L, top);
        throw ScriptError(std::move(msg));
    }
    if (env) {
        env.push(L);
        // The first upvalue of a loaded main chunk is _ENV, so this replaces the globals for this
        // chunk alone. lua_setupvalue pops the table only if it succeeds; a chunk without upvalues
        // leaves it on the stack, hence the pop.
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
    }
    protected_call(L, 0, LUA_MULTRET);
    int n = lua_gettop(L) - top;
    std::vector<LuaRef> out{size_t(n)};
    // pop takes the topmost value, so the results are stored from last to first. A nil result
    // becomes an empty reference and keeps its position.
    for (int i = n - 1; i >= 0; --i) out[size_t(i)] = LuaRef::pop(L);
    return out;
}

LuaRef LuaEnv::global(std::string_view path) {
    lua_State* L = state();
    lua_pushcfunction(L, walk_path);
    lua_pushlstring(L, path.data(), path.size());
    protected_call(L, 1, 1);
    return LuaRef::pop(L);
}

// Gives null for everything but a real function, including a table that is callable through
// __call.
std::shared_ptr<LuaFunction> LuaEnv::function(std::string_view path) {
    lua_State* L = state();
    lua_pushcfunction(L, walk_path);
    lua_pushlstring(L, path.data(), path.size());
    protected_call(L, 1, 1);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    return LuaFunction::pop(L);
}

// Pops the top value into a registry slot and returns the bare number. No object owns the slot, so
// it stays taken until it is unreferenced explicitly.
int LuaEnv::make_ref() { return luaL_ref(state(), LUA_REGISTRYINDEX); }

void LuaEnv::tick() {
    lua_State* L = state();
    if (!L) return;
    std::vector<int> refs;
    {
        std::lock_guard lock(core_->mu);
        // Swapping keeps the lock short, so other threads can go on queuing while the slots are
        // freed. This has to run on the owning thread, since it changes the state.
        refs.swap(core_->pending);
    }
    for (int r : refs) luaL_unref(L, LUA_REGISTRYINDEX, r);
}

void LuaEnv::full_gc() {
    if (!state()) return;
    lua_gc(state(), LUA_GCCOLLECT);
    // Finalisers run by the collection may have queued slots, which are freed here. The values
    // they held can go only in a later collection.
    tick();
}

// Refuses with false while delegates are alive and leaves the environment usable, so it can be
// tried again. An environment already closed gives true.
bool LuaEnv::dispose() {
    if (!core_->L) return true;
    tick();
    if (delegates_alive()) return false;
    close_state();
    std::lock_guard lock(core_->mu);
    // The queued numbers meant slots of the closed state, so there is nothing left to free.
    core_->pending.clear();
    return true;
}

// Closes without asking about live delegates, where dispose would refuse.
void LuaEnv::close() {
    if (!core_->L) return;
    tick();
    close_state();
    std::lock_guard lock(core_->mu);
    core_->pending.clear();
}

std::vector<std::pair<std::string, int>> LuaEnv::held_delegates() const {
    std::vector<int> refs;
    {
        std::lock_guard lock(core_->mu);
        refs.assign(core_->delegate_refs.begin(), core_->delegate_refs.end());
    }
    std::map<std::string, int> places;
    lua_State* L = core_->L;
    for (int ref : refs) {
        std::string where = "an unknown place";
        if (L && lua_rawgeti(L, LUA_REGISTRYINDEX, ref) == LUA_TFUNCTION) {
            lua_Debug ar;
            lua_getinfo(L, ">S", &ar);  // pops the function
            where = std::strcmp(ar.what, "C") == 0 ? "native code" : fmt::format("{}:{}", ar.short_src, ar.linedefined);
        } else if (L) {
            lua_pop(L, 1);
        }
        ++places[where];
    }
    return {places.begin(), places.end()};
}

// Leaves the new userdata on the stack; the returned pointer is valid only while Lua can still
// reach it. The bytes are zeroed before the metatable is set, so no metamethod sees them
// uninitialised. If mt_ref holds no table, the block stays plain.
void* LuaEnv::new_block(size_t size, int mt_ref) {
    lua_State* L = state();
    void* p = lua_newuserdatauv(L, size, 0);
    std::memset(p, 0, size);
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, mt_ref) == LUA_TTABLE)
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
    return p;
}

// Reads the id from index 1 of the userdata's metatable. Values other than full userdata, userdata
// without a metatable and ids that are not integers give -1.
int LuaEnv::type_id(int idx) const {
    lua_State* L = state();
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return -1;
    int ok = 0;
    lua_rawgeti(L, -1, 1);
    lua_Integer id = lua_tointegerx(L, -1, &ok);
    lua_pop(L, 2);
    return ok ? int(id) : -1;
}

bool LuaEnv::read_i32(int idx, size_t offset, int32_t& out) const {
    lua_State* L = state();
    if (lua_type(L, idx) != LUA_TUSERDATA) return false;
    size_t len = lua_rawlen(L, idx);
    // Subtracting after the first test avoids the overflow that offset + 4 could have. In a block
    // of 8 bytes offset 4 passes, as 4 bytes remain, and offset 5 fails with 3.
    if (offset > len || len - offset < 4) return false;
    std::memcpy(&out, static_cast<const char*>(lua_touserdata(L, idx)) + offset, 4);
    return true;
}

bool LuaEnv::write_i32(int idx, size_t offset, int32_t v) const {
    lua_State* L = state();
    if (lua_type(L, idx) != LUA_TUSERDATA) return false;
    size_t len = lua_rawlen(L, idx);
    if (offset > len || len - offset < 4) return false;
    // memcpy allows offsets that are not aligned for an int32_t.
    std::memcpy(static_cast<char*>(lua_touserdata(L, idx)) + offset, &v, 4);
    return true;
}

// ---- LuaEnvHandle ----

LuaEnv& LuaEnvHandle::live(const char* what) const {
    if (!env_) throw ScriptError(fmt::format("LuaEnv.{}: the environment is disposed", what));
    return *env_;
}

// Called as the state closes. The handle object may live on, and live then throws for each call
// that needs the environment.
void LuaEnvHandle::detach() noexcept {
    env_ = nullptr;
    mark_destroyed();
}

std::vector<LuaEnvHandle::Script> LuaEnvHandle::do_string(const std::string& chunk, const std::string& chunk_name,
                                                          const Script& env) {
    LuaEnv& e = live("DoString");
    // A null env leaves the table empty, and the chunk runs with the normal globals. A handle of
    // another kind also gives an empty table, but the check below rejects it because env itself is
    // set.
    LuaRef table = LuaRef::from_handle(env);
    // Anything else as the chunk's _ENV would only fail later, at its first global.
    if (env && !(table.belongs_to(e.state()) && table.type() == LUA_TTABLE))
        throw ScriptError("LuaEnv.DoString: the environment must be a table of this state");
    auto results = e.run(chunk, chunk_name, table);
    std::vector<Script> out;
    out.reserve(results.size());
    for (auto& r : results) out.push_back(r.handle());
    return out;
}

LuaEnvHandle::Script LuaEnvHandle::global_table() const {
    lua_State* L = live("Global").state();
    lua_pushglobaltable(L);
    return LuaRef::pop(L).handle();
}

void LuaEnvHandle::tick() { live("Tick").tick(); }

void LuaEnvHandle::full_gc() { live("FullGc").full_gc(); }

int LuaEnvHandle::live_delegates() const { return live("LiveDelegates").live_delegates(); }

namespace {
using Script = LuaEnvHandle::Script;
// These free functions give DoString its three argument counts and fill in what is left out: the
// chunk name "chunk" and a null environment.
std::vector<Script> do_string1(LuaEnvHandle* h, std::string chunk) { return h->do_string(chunk, "chunk", {}); }
std::vector<Script> do_string2(LuaEnvHandle* h, std::string chunk, std::string name) {
    return h->do_string(chunk, name, {});
}
std::vector<Script> do_string3(LuaEnvHandle* h, std::string chunk, std::string name, Script env) {
    return h->do_string(chunk, name, env);
}
}  // namespace

void register_lua_types() {
    static bool done = false;
    if (done) return;
    // Set before the registration starts, so a nested call made during it returns at once instead
    // of registering the types twice.
    done = true;
    register_engine_types();
    reflect::Class<LuaEnvHandle>::make<Object>("LuaEnv")
        .method<&do_string1>("DoString")
        .method<&do_string2>("DoString")
        .method<&do_string3>("DoString")
        .property<&LuaEnvHandle::global_table>("Global")
        .method<&LuaEnvHandle::tick>("Tick")
        .method<&LuaEnvHandle::full_gc>("FullGc")
        .property<&LuaEnvHandle::disposed>("IsDisposed")
        .property<&LuaEnvHandle::live_delegates>("LiveDelegates");
}

}  // namespace engine::lua
