/*
 * Lets Lua scripts use the classes described in the reflect registry. open_bindings makes the
 * registry tables and the global CS, and has to run before values are pushed. CS.Name leads
 * through ns_index to a class table, whose lookups give constructors, class-wide members, enum
 * items and nested classes; instances are userdata whose metatable finds methods and fields. A
 * call picks an overload, hands its thunk a LuaFrame over the Lua stack and returns the number of
 * results pushed. Errors are thrown as ReflectError inside bodies run by guarded_call.
 */
#include "engine/lua/binding.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/lua/lua_env.h"
#include "engine/object/object.h"

namespace engine::lua {

using reflect::ClassInfo;
using reflect::ClassKind;
using reflect::Kind;
using reflect::ReflectError;
using reflect::TypeInfo;
using reflect::Value;

namespace detail {

namespace {
// Holds the message after the exception that carried it is gone, so lua_error can leave by a long
// jump with no C++ object still waiting to be destroyed. One buffer a thread is enough, as
// raise_stashed copies the text into a Lua string.
thread_local char stashed[4096];
}

int stash_error(const char* what) noexcept {
    std::strncpy(stashed, what ? what : "", sizeof stashed - 1);
    stashed[sizeof stashed - 1] = 0;
    return -1;
}

int raise_stashed(lua_State* L) {
    lua_pushstring(L, stashed);
    lua_error(L);
    __builtin_unreachable();
}

}  // namespace detail

namespace {

// Registry keys (addresses are unique).
char kBindKey;     // metatable field: the ClassInfo* of a binding userdata
char kObjects;     // weak table: Object* -> userdata
char kMetas;       // ClassInfo* -> metatable
char kFnMeta;      // metatable of native function values

// Payload of an object userdata. check_alive reads the name of a destroyed object through this
// reference, so it has to keep the object's memory readable after destruction.
struct ObjBox {
    Ref<Object> ref;
};
struct StructHead {
    const ClassInfo* cls;
};
// The class pointer takes 8 bytes on a 64-bit build; starting the data at 16 keeps whatever
// alignment the userdata block has, up to 16 bytes. A value userdata is thus 16 bytes plus the
// size of its class.
constexpr size_t kStructHead = 16;
inline void* struct_data(void* ud) { return static_cast<char*>(ud) + kStructHead; }

struct FnBox {
    reflect::Function fn;
};

void push_metatable(lua_State* L, const ClassInfo& cls);

// The class of a binding userdata, or null.
const ClassInfo* ud_class(lua_State* L, int idx) {
    // Leaves the stack as it was: without a metatable nothing is pushed, otherwise the metatable
    // and the field are popped together. A foreign metatable lacks the key, so the field reads as
    // nil and lua_touserdata turns that into null.
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return nullptr;
    lua_rawgetp(L, -1, &kBindKey);
    auto* c = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return c;
}

std::string arg_type_name(lua_State* L, int idx) {
    if (auto* c = ud_class(L, idx)) return c->name;
    int t = lua_type(L, idx);
    if (t == LUA_TNUMBER) return lua_isinteger(L, idx) ? "integer" : "number";
    return lua_typename(L, t);
}

// Walks up from the object's own class to the nearest registered one, so an instance of an
// unregistered native subclass is bound with its base's metatable. The plain Object class is the
// last resort.
const ClassInfo* object_class(const Object* o) {
    for (auto* c = o->reflected_class(); c; c = c->base)
        if (c->registered) return c;
    return &reflect::class_info<Object>();
}

bool object_is(const Object* o, const ClassInfo& cls) {
    auto* c = o->reflected_class();
    return (c && c->is_a(cls)) || (cls.is_instance && cls.is_instance(o));
}

// 0: no match, 1: convertible, 2: exact.
int match(lua_State* L, int idx, const TypeInfo& t) {
    // Nil counts as convertible for text, objects, functions, lists and maps, so these can be
    // passed as nil, while a struct parameter refuses it.
    int lt = lua_type(L, idx);
    switch (t.kind) {
        case Kind::Void: return 0;
        case Kind::Bool: return lt == LUA_TBOOLEAN ? 2 : 0;
        case Kind::Int:
        case Kind::Enum: {
            // Integers, floats with an integer value and numeric strings, as Lua converts them.
            if (lt != LUA_TNUMBER && lt != LUA_TSTRING) return 0;
            // The integer 3 scores 2; 3.0 and the string "3" convert exactly and score 1; 3.5 has
            // no integer value and scores 0.
            int ok;
            lua_tointegerx(L, idx, &ok);
            return !ok ? 0 : lua_isinteger(L, idx) ? 2 : 1;
        }
        case Kind::Float: {
            if (lt == LUA_TNUMBER) return lua_isinteger(L, idx) ? 1 : 2;
            if (lt != LUA_TSTRING) return 0;
            int ok;
            lua_tonumberx(L, idx, &ok);
            return ok ? 1 : 0;
        }
        case Kind::String:
        case Kind::Bytes: return lt == LUA_TSTRING ? 2 : lt == LUA_TNIL ? 1 : 0;
        case Kind::Struct: {
            auto* c = ud_class(L, idx);
            return c && c->kind == ClassKind::Value && t.cls && c->is_a(*t.cls) ? 2 : 0;
        }
        case Kind::Object: {
            if (lt == LUA_TNIL) return 1;
            auto* c = ud_class(L, idx);
            if (!c || c->kind != ClassKind::Reference) return 0;
            if (!t.cls) return 2;
            // Tests the object itself, not the class of its metatable, since an unregistered
            // subclass shares its base's metatable. Liveness is not looked at: a destroyed object
            // still matches its type.
            auto* o = static_cast<ObjBox*>(lua_touserdata(L, idx))->ref.get();
            return object_is(o, *t.cls) ? 2 : 0;
        }
        case Kind::Function:
            if (lt == LUA_TFUNCTION) return 2;
            if (lt == LUA_TNIL) return 1;
            if (lt == LUA_TUSERDATA && lua_getmetatable(L, idx)) {
                lua_rawgetp(L, LUA_REGISTRYINDEX, &kFnMeta);
                bool same = lua_rawequal(L, -1, -2);
                lua_pop(L, 2);
                return same ? 2 : 0;
            }
            return 0;
        case Kind::List:
        case Kind::Map: return lt == LUA_TTABLE ? 2 : lt == LUA_TNIL ? 1 : 0;
        case Kind::Script: return lt == LUA_TTABLE ? 2 : 1;
        case Kind::Dynamic: return 1;
    }
    return 0;
}

// What a thunk sees of a Lua call: argument i is the stack slot base + i, and results are pushed
// on top and counted, since Lua takes the count as the C function's return value. Types are
// settled by match or bind_args before a thunk reads its arguments, so the readers here do little
// checking of their own.
class LuaFrame final : public reflect::Frame {
public:
    LuaFrame(lua_State* L, int base, int n) : L_(L), base_(base), n_(n) {}
    int results() const { return nret_; }
    static constexpr int kCached = 8;
    // Numbers read while the arguments were checked, so the thunk reads them without a call.
    void cache_int(int i, lua_Integer v) {
        // Bit i of cached_ marks slot i as filled, so argument 2 sets the bit worth 4. Arguments
        // from the ninth on are not kept and are read from the stack when asked for.
        if (i < kCached) num_[i].i = v, cached_ |= 1u << i;
    }
    void cache_float(int i, lua_Number v) {
        if (i < kCached) num_[i].d = v, cached_ |= 1u << i;
    }

    int arg_count() const override { return n_; }
    bool arg_bool(int i) override { return lua_toboolean(L_, base_ + i); }
    int64_t arg_int(int i) override {
        if (i < kCached && (cached_ >> i & 1u)) return num_[i].i;
        int ok;
        lua_Integer v = lua_tointegerx(L_, base_ + i, &ok);
        return ok ? v : int64_t(lua_tonumber(L_, base_ + i));
    }
    double arg_float(int i) override {
        if (i < kCached && (cached_ >> i & 1u)) return num_[i].d;
        return lua_tonumber(L_, base_ + i);
    }
    std::string_view arg_string(int i) override {
        size_t len = 0;
        // Text is read just from real strings: lua_tolstring would rewrite a number in its stack
        // slot, and nil, which match lets through, becomes an empty view. The view points into
        // Lua's own string and holds while that value stays on the stack.
        const char* s = lua_type(L_, base_ + i) == LUA_TSTRING ? lua_tolstring(L_, base_ + i, &len) : nullptr;
        return s ? std::string_view(s, len) : std::string_view();
    }
    Object* arg_object(int i, const ClassInfo&) override { return to_object(L_, base_ + i); }
    const void* arg_struct(int i, const ClassInfo& cls) override {
        if (!ud_class(L_, base_ + i)) throw ReflectError("expected " + cls.name);
        return struct_data(lua_touserdata(L_, base_ + i));
    }
    reflect::Function arg_function(int i) override {
        Value v = to_value(L_, base_ + i, reflect::type_of<reflect::Function>());
        auto* f = v.get_if<reflect::Function>();
        return f ? *f : reflect::Function();
    }
    Value arg_value(int i, const TypeInfo& t) override { return to_value(L_, base_ + i, t); }

    void ret_none() override {}
    void ret_bool(bool v) override { lua_pushboolean(L_, v), ++nret_; }
    void ret_int(int64_t v) override { lua_pushinteger(L_, v), ++nret_; }
    void ret_float(double v) override { lua_pushnumber(L_, v), ++nret_; }
    void ret_string(std::string_view v) override { lua_pushlstring(L_, v.data(), v.size()), ++nret_; }
    void ret_object(Object* v) override { push_object(L_, v), ++nret_; }
    void ret_struct(const ClassInfo& cls, const void* v) override { push_struct(L_, cls, v), ++nret_; }
    void ret_value(const Value& v, const TypeInfo&) override { push_value(L_, v), ++nret_; }

private:
    lua_State* L_;
    int base_;
    int n_;
    int nret_ = 0;
    unsigned cached_ = 0;
    // The slot does not record which member was written. The parameter kind that chose cache_int
    // or cache_float has to agree with the reader the thunk calls, otherwise the bits of a double
    // would be taken for an integer.
    union {
        lua_Integer i;
        lua_Number d;
    } num_[kCached];
};

std::string expected_list(const std::vector<reflect::Overload>& os) {
    std::string s;
    for (auto& o : os) s += (s.empty() ? "" : " | ") + o.signature;
    return s;
}

// Checks the arguments at base.. against o, reading the numbers into f.
bool bind_args(lua_State* L, const reflect::Overload& o, int base, int n, LuaFrame& f) {
    // Fewer arguments than parameters pass as long as the required ones are there; arg_count tells
    // the thunk how many came. Numbers are converted and kept in one step, so a numeric string is
    // not parsed again by the thunk.
    if (n > int(o.params.size()) || n < o.required_args()) return false;
    for (int i = 0; i < n; ++i) {
        const TypeInfo& t = o.params[size_t(i)];
        int ok;
        if (t.kind == Kind::Float) {
            lua_Number d = lua_tonumberx(L, base + i, &ok);
            if (!ok) return false;
            f.cache_float(i, d);
        } else if (t.kind == Kind::Int || t.kind == Kind::Enum) {
            lua_Integer v = lua_tointegerx(L, base + i, &ok);
            if (!ok) return false;
            f.cache_int(i, v);
        } else if (!match(L, base + i, t)) {
            return false;
        }
    }
    return true;
}

// Picks the overload for the arguments at base..base+n-1 and binds them to f; null when none fits.
const reflect::Overload* choose(lua_State* L, const std::vector<reflect::Overload>& os, int base, int n, LuaFrame& f) {
    if (os.size() == 1) return bind_args(L, os[0], base, n, f) ? &os[0] : nullptr;
    const reflect::Overload* best = nullptr;
    int best_score = -1;
    for (auto& o : os) {
        if (n > int(o.params.size()) || n < o.required_args()) continue;
        // Scores add up over the arguments, and one misfit rules the overload out. For f(Int) and
        // f(Float), the argument 3 gives 2 and 1, so Int wins; 3.5 gives a misfit and 2, so Float
        // wins.
        int score = 0;
        for (int i = 0; i < n && score >= 0; ++i) {
            int m = match(L, base + i, o.params[size_t(i)]);
            score = m ? score + m : -1;
        }
        // Strictly greater: on a tie the overload listed first stays, and a ruled-out one at -1
        // cannot replace the starting -1. A call without arguments scores 0, which is enough to
        // pick an overload that requires none.
        if (score > best_score) best = &o, best_score = score;
    }
    return best && bind_args(L, *best, base, n, f) ? best : nullptr;
}

std::string bad_args(lua_State* L, const std::string& what, const std::vector<reflect::Overload>& os, int base,
                     int n) {
    std::string got;
    for (int i = 0; i < n; ++i) got += (i ? ", " : "") + arg_type_name(L, base + i);
    return fmt::format("{}: bad arguments ({}); expected {}", what, got, expected_list(os));
}

void check_alive(lua_State* L, int idx, const ClassInfo& cls, std::string_view use) {
    auto* box = static_cast<ObjBox*>(lua_touserdata(L, idx));
    if (!box->ref.alive())
        throw ReflectError(fmt::format("{}: the {} '{}' is destroyed", use, cls.name, box->ref->name()));
}

// The instance pointer a thunk takes, checked against the member's class.
void* self_of(lua_State* L, int idx, const ClassInfo& owner, std::string_view use) {
    auto* c = ud_class(L, idx);
    // The metatable's class settles the usual case. Failing that, the object itself is asked, as
    // its metatable may belong to a registered base while the object's real class fits the owner.
    // After this test c is not null.
    if (!c || !c->is_a(owner)) {
        if (!(c && c->kind == ClassKind::Reference &&
              object_is(static_cast<ObjBox*>(lua_touserdata(L, idx))->ref.get(), owner)))
            throw ReflectError(fmt::format("{}: self must be a {}, got {} (call with ':')", use, owner.name,
                                           arg_type_name(L, idx)));
    }
    if (c->kind == ClassKind::Reference) {
        check_alive(L, idx, *c, use);
        return static_cast<ObjBox*>(lua_touserdata(L, idx))->ref.get();
    }
    return struct_data(lua_touserdata(L, idx));
}

// What a method closure knows ahead of its calls (its upvalue): the common case of one overload
// with number parameters binds without looking at the description.
struct MethodPlan {
    // These pointers reach into the class descriptions, so the descriptions must stay where they
    // are for as long as the closure lives.
    const reflect::MethodInfo* m;
    const ClassInfo* owner;
    const reflect::Overload* single;  // the only overload when all its parameters are numbers
    // Has a meaning just when single is set. kinds has room for 8 parameters, the same limit as
    // the frame's number cache.
    int n;
    Kind kinds[LuaFrame::kCached];
    // The metatable of the class whose instances found this closure: an instance with exactly
    // that metatable needs no class check. Null for class-wide methods.
    const void* meta;
};

// The live instance at stack index 1 when its metatable is the one that found the method; null
// otherwise (another class, a destroyed object, not a binding userdata).
void* exact_self(lua_State* L, const MethodPlan& plan) {
    // Compares metatable addresses instead of walking the class chain. Null is no verdict on the
    // instance: plan_self and call_method_numbers then take the long way, which may still accept
    // it or raises the error.
    if (!plan.meta || !lua_getmetatable(L, 1)) return nullptr;
    bool same = lua_topointer(L, -1) == plan.meta;
    lua_settop(L, -2);
    if (!same) return nullptr;
    void* ud = lua_touserdata(L, 1);
    if (plan.owner->kind != ClassKind::Reference) return struct_data(ud);
    auto* box = static_cast<ObjBox*>(ud);
    return box->ref.alive() ? box->ref.get() : nullptr;
}

// The instance for a method of plan: the metatable compare for the common case, the full check
// (with its errors) otherwise; liveness is checked here, once per call.
void* plan_self(lua_State* L, const MethodPlan& plan) {
    if (void* self = exact_self(L, plan)) return self;
    return self_of(L, 1, *plan.owner, plan.m->name);
}

// All-number calls: arguments read straight into unboxed numbers, no frame. -1: they do not fit.
int call_numbers(lua_State* L, const MethodPlan& plan, void* self, int base) {
    // Conversion finishes before the method is invoked, so -1 means nothing has happened yet and
    // the caller is free to try another way or raise an error.
    reflect::Num a[LuaFrame::kCached];
    for (int i = 0; i < plan.n; ++i) {
        int ok;
        if (plan.kinds[i] == Kind::Float)
            a[i].d = lua_tonumberx(L, base + i, &ok);
        else
            a[i].i = lua_tointegerx(L, base + i, &ok);
        if (!ok) return -1;
    }
    reflect::Num r;
    plan.single->num_invoke(self, a, &r);
    switch (plan.single->result.kind) {
        case Kind::Void: return 0;
        case Kind::Float: lua_pushnumber(L, r.d); return 1;
        case Kind::Bool: lua_pushboolean(L, r.i != 0); return 1;
        default: lua_pushinteger(L, r.i); return 1;
    }
}

void push_method(lua_State* L, const reflect::MethodInfo& m, const ClassInfo& owner, const void* meta);
int call_method(lua_State* L);

int call_numbers(lua_State* L, const MethodPlan& plan, void* self, int base);

// The closure of a method whose only overload takes and gives numbers: the common call (numbers
// given, an instance of the class that found it, alive) runs here; anything else, errors
// included, goes the general way.
int call_method_numbers(lua_State* L) {
    // Marks a call that did not fit. It lies outside the 0 or 1 results call_numbers can report,
    // and differs from the -1 that stash_error returns for a failure.
    constexpr int kGeneral = 1 << 20;
    auto* plan = static_cast<const MethodPlan*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int base = plan->m->is_static ? 1 : 2;
    // The count must match exactly: a method with two parameters called on an instance has base 2,
    // so the stack holds 2 + 2 - 1 = 3 values, self and two arguments.
    if (lua_gettop(L) != plan->n + base - 1) return call_method(L);
    void* self = nullptr;
    // A null self here also covers a destroyed object; call_method looks again and raises the
    // error that names it.
    if (base == 2 && !(self = exact_self(L, *plan))) return call_method(L);
    int n = guarded_call(L, [&]() -> int {
        int r = call_numbers(L, *plan, self, base);
        return r >= 0 ? r : kGeneral;
    });
    return n == kGeneral ? call_method(L) : n;
}

int call_method(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* plan = static_cast<const MethodPlan*>(lua_touserdata(L, lua_upvalueindex(1)));
        const reflect::MethodInfo* m = plan->m;
        int n = lua_gettop(L);
        void* self = nullptr;
        int base = 1;
        if (!m->is_static) {
            if (n < 1) throw ReflectError(fmt::format("{}.{}: missing self (call with ':')", plan->owner->name, m->name));
            self = plan_self(L, *plan);
            base = 2;
            --n;
        }
        // Also serves calls that call_method_numbers passed on because of self, such as an
        // instance with another class's metatable. When the numbers do not fit, -1 falls through
        // to the code that ends in the bad_args message.
        if (plan->single && plan->single->num_invoke && n == plan->n) {
            int r = call_numbers(L, *plan, self, base);
            if (r >= 0) return r;
        }
        LuaFrame f(L, base, n);
        const reflect::Overload* o = nullptr;
        if (plan->single && n == plan->n) {
            o = plan->single;
            for (int i = 0; i < n && o; ++i) {
                int ok;
                if (plan->kinds[i] == Kind::Float) {
                    lua_Number d = lua_tonumberx(L, base + i, &ok);
                    f.cache_float(i, d);
                } else {
                    lua_Integer v = lua_tointegerx(L, base + i, &ok);
                    f.cache_int(i, v);
                }
                if (!ok) o = nullptr;
            }
        } else if (!plan->single) {
            o = choose(L, m->overloads, base, n, f);
        }
        if (!o) throw ReflectError(bad_args(L, plan->owner->name + "." + m->name, m->overloads, base, n));
        o->invoke(self, f);
        return f.results();
    });
}

// meta: the metatable through which instances find the method (see MethodPlan), or null.
void push_method(lua_State* L, const reflect::MethodInfo& m, const ClassInfo& owner, const void* meta) {
    // The plan lives in a Lua userdata that becomes the closure's upvalue, so it is freed with the
    // closure. It needs no __gc, as it holds plain pointers and numbers.
    auto* plan = static_cast<MethodPlan*>(lua_newuserdatauv(L, sizeof(MethodPlan), 0));
    *plan = MethodPlan{&m, &owner, nullptr, 0, {}, meta};
    if (m.overloads.size() == 1 && m.overloads[0].params.size() <= size_t(LuaFrame::kCached)) {
        auto& o = m.overloads[0];
        // Starts true, so a method without parameters counts as an all-number call with n = 0. A
        // by_ref parameter rules the short way out, since the kinds kept in the plan say nothing
        // of it.
        bool numbers = true;
        for (size_t i = 0; i < o.params.size(); ++i) {
            Kind k = o.params[i].kind;
            numbers = numbers && !o.params[i].by_ref && (k == Kind::Float || k == Kind::Int || k == Kind::Enum);
            plan->kinds[i] = k;
        }
        if (numbers) plan->single = &o, plan->n = int(o.params.size());
    }
    lua_pushcclosure(L, plan->single && plan->single->num_invoke ? call_method_numbers : call_method, 1);
}

// upvalue: ClassInfo*; args: class table or not, then the constructor's arguments
int call_ctor(lua_State* L, int base) {
    return guarded_call(L, [L, base]() -> int {
        auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
        // Through __call with two arguments the stack holds the class table and both, so 3 - 2 + 1
        // = 2; through New it is 2 - 1 + 1 = 2.
        int n = lua_gettop(L) - base + 1;
        if (n == 0 && cls->kind == ClassKind::Value && cls->construct) {
            void* ud = lua_newuserdatauv(L, kStructHead + cls->size, 0);
            static_cast<StructHead*>(ud)->cls = cls;
            cls->construct(struct_data(ud));
            // The metatable comes after construct: it carries struct_gc, which would destroy data
            // that was not built if construct threw.
            push_metatable(L, *cls);
            lua_setmetatable(L, -2);
            return 1;
        }
        if (cls->constructors.empty()) throw ReflectError(cls->name + " has no constructor");
        LuaFrame f(L, base, n);
        auto* o = choose(L, cls->constructors, base, n, f);
        if (!o) throw ReflectError(bad_args(L, cls->name + ".New", cls->constructors, base, n));
        o->invoke(nullptr, f);
        return f.results();
    });
}
int ctor_call(lua_State* L) { return call_ctor(L, 2); }  // __call: the class table comes first
int ctor_new(lua_State* L) { return call_ctor(L, 1); }

int member_get(lua_State* L, const reflect::MemberInfo& m, void* self) {
    LuaFrame f(L, 0, 0);
    m.get(self, f);
    return f.results();
}

void member_set(lua_State* L, const ClassInfo& cls, const reflect::MemberInfo& m, void* self, int vidx) {
    if (!m.set) throw ReflectError(fmt::format("{}.{} is read-only", cls.name, m.name));
    // The type is checked before the setter runs, so a refused value leaves the field as it was.
    // The frame then shows that one value to the setter as argument 0.
    if (!match(L, vidx, m.type))
        throw ReflectError(
            fmt::format("{}.{} expects {}, got {}", cls.name, m.name, reflect::type_name(m.type), arg_type_name(L, vidx)));
    LuaFrame f(L, vidx, 1);
    m.set(self, f);
}

// Instance __index, slow path: names not seen yet, fields and properties.
int instance_index_slow(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
        if (cls->kind == ClassKind::Reference) check_alive(L, 1, *cls, "index");
        lua_pushvalue(L, 2);
        // The cache is read raw, and its entries have two forms: a method closure, or a light
        // userdata pointing to a MemberInfo. Field values are not kept, as they change.
        if (lua_rawget(L, lua_upvalueindex(2)) == LUA_TNIL) {
            lua_pop(L, 1);
            size_t len = 0;
            const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
            if (!key) throw ReflectError(fmt::format("{} indexed with a {}", cls->name, arg_type_name(L, 2)));
            std::string_view k(key, len);
            const reflect::MethodInfo* m = nullptr;
            const ClassInfo* owner = nullptr;
            // Walks from the class to its bases, so the nearest declaration wins. Methods are
            // searched through the whole chain before fields, so a base method hides a field of
            // the same name in a subclass.
            for (auto* c = cls; c && !m; c = c->base)
                for (auto& mi : c->methods)
                    if (!mi.is_static && mi.name == k) {
                        m = &mi, owner = c;
                        break;
                    }
            const reflect::MemberInfo* mem = nullptr;
            if (!m)
                for (auto* c = cls; c && !mem; c = c->base)
                    for (auto& mi : c->members)
                        if (!mi.is_static && mi.name == k) {
                            mem = &mi;
                            break;
                        }
            if (m) {
                // The instance's metatable becomes the plan's meta, which lets later calls on
                // instances of the same class pass exact_self without a class check.
                lua_getmetatable(L, 1);
                const void* meta = lua_topointer(L, -1);
                lua_pop(L, 1);
                push_method(L, *m, *owner, meta);
            } else if (mem) {
                lua_pushlightuserdata(L, const_cast<reflect::MemberInfo*>(mem));
            } else {
                throw ReflectError(fmt::format("{} has no member '{}'", cls->name, k));
            }
            lua_pushvalue(L, 2);
            lua_pushvalue(L, -2);
            lua_rawset(L, lua_upvalueindex(2));
        }
        if (lua_type(L, -1) == LUA_TFUNCTION) return 1;
        auto* mem = static_cast<const reflect::MemberInfo*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        void* self = cls->kind == ClassKind::Reference ? static_cast<void*>(static_cast<ObjBox*>(lua_touserdata(L, 1))->ref.get())
                                                       : struct_data(lua_touserdata(L, 1));
        return member_get(L, *mem, self);
    });
}

// Instance __index. upvalues: ClassInfo*, cache table (name -> method closure or MemberInfo*).
// A method seen before is a plain table hit; its call checks the instance.
int instance_index(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) == LUA_TFUNCTION) return 1;
    // What the cache gave, nil or a field's pointer, is dropped so the slow path finds exactly the
    // instance at 1 and the key at 2.
    lua_settop(L, 2);
    return instance_index_slow(L);
}

// Instance __newindex. upvalue: ClassInfo*
int instance_newindex(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
        if (cls->kind == ClassKind::Reference) check_alive(L, 1, *cls, "assignment");
        size_t len = 0;
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
        // Lua calls this with the instance at 1, the key at 2 and the value at 3. A key that is
        // not a string finds no member and is reported by its type.
        auto* m = key ? cls->find_member(std::string_view(key, len)) : nullptr;
        if (!m || m->is_static)
            throw ReflectError(fmt::format("{} has no field '{}'", cls->name, key ? key : arg_type_name(L, 2)));
        void* self = cls->kind == ClassKind::Reference ? static_cast<void*>(static_cast<ObjBox*>(lua_touserdata(L, 1))->ref.get())
                                                       : struct_data(lua_touserdata(L, 1));
        member_set(L, *cls, *m, self, 3);
        return 0;
    });
}

int object_gc(lua_State* L) {
    auto* box = static_cast<ObjBox*>(lua_touserdata(L, 1));
    // The finalising count is raised for just as long as the destructor runs; being a count, it
    // stays right when finalizers nest. Lua frees the block itself, so the box is destroyed in
    // place and not deleted.
    ++core_of(L)->finalising;
    box->~ObjBox();
    --core_of(L)->finalising;
    return 0;
}

int object_eq(lua_State* L) { lua_pushboolean(L, to_object(L, 1) == to_object(L, 2)); return 1; }

int object_tostring(lua_State* L) {
    auto* cls = ud_class(L, 1);
    Object* o = to_object(L, 1);
    lua_pushfstring(L, "%s(%s)%s", cls ? cls->name.c_str() : "Object", o ? o->name().c_str() : "",
                    o && o->destroyed() ? " destroyed" : "");
    return 1;
}

int struct_gc(lua_State* L) {
    void* ud = lua_touserdata(L, 1);
    static_cast<StructHead*>(ud)->cls->destroy(struct_data(ud));
    return 0;
}

int struct_eq(lua_State* L) {
    auto* a = ud_class(L, 1);
    auto* b = ud_class(L, 2);
    // The class test comes first: past it both blocks have a->size bytes to compare, and a null
    // class has ended the test before a->size is read.
    lua_pushboolean(L, a && a == b && std::memcmp(struct_data(lua_touserdata(L, 1)), struct_data(lua_touserdata(L, 2)), a->size) == 0);
    return 1;
}

int struct_tostring(lua_State* L) {
    auto* cls = ud_class(L, 1);
    lua_pushfstring(L, "%s: %p", cls ? cls->name.c_str() : "struct", lua_touserdata(L, 1));
    return 1;
}

// The metatable of instances of cls, made on first use.
void push_metatable(lua_State* L, const ClassInfo& cls) {
    // One metatable for each class, keyed by the address of its ClassInfo. The same table has to
    // come back on later calls, because exact_self compares its address.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kMetas);
    if (lua_rawgetp(L, -1, &cls) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, 8);
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_rawsetp(L, -2, &kBindKey);
    lua_pushstring(L, cls.name.c_str());
    lua_setfield(L, -2, "__name");
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    // The fresh table is the method cache. It belongs to this one metatable, so closures kept in
    // it carry that metatable in their plan.
    lua_newtable(L);
    lua_pushcclosure(L, instance_index, 2);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_pushcclosure(L, instance_newindex, 1);
    lua_setfield(L, -2, "__newindex");
    bool ref = cls.kind == ClassKind::Reference;
    lua_pushcfunction(L, ref ? object_gc : struct_gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, ref ? object_eq : struct_eq);
    lua_setfield(L, -2, "__eq");
    lua_pushcfunction(L, ref ? object_tostring : struct_tostring);
    lua_setfield(L, -2, "__tostring");
    // Arithmetic: the class-wide methods named after the operators (overloads chosen by the operands).
    static const std::pair<const char*, const char*> operators[] = {
        {"__add", "op_Addition"}, {"__sub", "op_Subtraction"}, {"__mul", "op_Multiply"}, {"__div", "op_Division"}};
    // Lua passes both operands in order, so a class-wide method finds them at slots 1 and 2. In 2
    // * v the metatable of v supplies __mul, and the overloads are matched against a number and v.
    for (auto [event, method] : operators)
        if (auto* m = cls.find_method(method); m && m->is_static) {
            push_method(L, *m, cls, nullptr);
            lua_setfield(L, -2, event);
        }
    // A copy goes into the kMetas table, then that table is removed from below, so one value, the
    // metatable, is left for the caller.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, &cls);
    lua_remove(L, -2);
}

void push_class_table(lua_State* L, const ClassInfo& cls);

// A type declared inside a class, registered as "Outer.Inner" ("RectTransform.Axis").
const ClassInfo* nested_class(const ClassInfo& outer, std::string_view name) {
    std::string full = outer.name;
    full += '.';
    full += name;
    auto* cls = reflect::Registry::instance().find(full);
    return cls && cls->exported ? cls : nullptr;
}

// Class table __index. upvalue: ClassInfo*
int class_index(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
        size_t len = 0;
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
        if (!key) return 0;
        std::string_view k(key, len);
        const reflect::MethodInfo* m = nullptr;
        for (auto* c = cls; c && !m; c = c->base)
            for (auto& mi : c->methods)
                if (mi.is_static && mi.name == k) {
                    m = &mi;
                    break;
                }
        // Order decides name clashes: a class-wide method comes before the built-in New, then enum
        // items, nested classes and at last class-wide fields.
        if (!m && k == "New") {
            lua_pushlightuserdata(L, const_cast<ClassInfo*>(cls));
            lua_pushcclosure(L, ctor_new, 1);
        } else if (auto* e = m ? nullptr : cls->find_enum(k)) {
            lua_pushinteger(L, e->value);
        } else if (auto* inner = m ? nullptr : nested_class(*cls, k)) {
            push_class_table(L, *inner);
        } else {
            if (!m) {
                auto* mem = cls->find_member(k);
                // A field's value can change, so it returns before the caching below and later
                // reads come here again.
                if (mem && mem->is_static) return member_get(L, *mem, nullptr);
                throw ReflectError(fmt::format("{} has no class-wide member '{}'", cls->name, k));
            }
            push_method(L, *m, *cls, nullptr);
        }
        // Methods, constructors and enum items do not change: keep them in the class table.
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -2);
        lua_rawset(L, 1);
        return 1;
    });
}

// Reached for names absent from the class table. class_index does not store field values there, so
// repeated assignments to a class-wide field keep arriving here and reach the setter.
int class_newindex(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
        size_t len = 0;
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
        auto* m = key ? cls->find_member(std::string_view(key, len)) : nullptr;
        if (!m || !m->is_static)
            throw ReflectError(fmt::format("{} has no class-wide field '{}'", cls->name, key ? key : "?"));
        member_set(L, *cls, *m, nullptr, 3);
        return 0;
    });
}

// Pushes the class table of cls (kept in CS's hidden cache).
void push_class_table(lua_State* L, const ClassInfo& cls) {
    lua_getfield(L, LUA_REGISTRYINDEX, "engine.lua.classes");
    if (lua_rawgetp(L, -1, &cls) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    // Has to start empty, as Lua runs __index and __newindex just for missing keys.
    lua_newtable(L);
    lua_createtable(L, 0, 4);
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_pushcclosure(L, class_index, 1);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_pushcclosure(L, class_newindex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_pushcclosure(L, ctor_call, 1);
    lua_setfield(L, -2, "__call");
    lua_pushfstring(L, "class %s", cls.name.c_str());
    lua_setfield(L, -2, "__name");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, &cls);
    lua_remove(L, -2);
}

int ns_index(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    auto* cls = key ? reflect::Registry::instance().find(key) : nullptr;
    // An unknown or unexported name reads as nil and is not stored, so a class registered later
    // can still be found.
    if (!cls || !cls->exported) return 0;
    push_class_table(L, *cls);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, 1);
    return 1;
}

int ns_get_class(lua_State* L) {
    const char* key = luaL_checkstring(L, 1);
    auto* cls = reflect::Registry::instance().find(key);
    if (!cls) return 0;
    push_class_table(L, *cls);
    return 1;
}

int ns_is_null(lua_State* L) {
    // Nil, a missing argument and a destroyed object count as null. Structs and plain values give
    // false, since liveness applies to objects.
    if (lua_isnoneornil(L, 1)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    auto* c = ud_class(L, 1);
    lua_pushboolean(L, c && c->kind == ClassKind::Reference && !static_cast<ObjBox*>(lua_touserdata(L, 1))->ref.alive());
    return 1;
}

int ns_patch(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        const char* cname = lua_tostring(L, 1);
        const char* member = lua_tostring(L, 2);
        if (!cname || !member) throw ReflectError("CS.Patch(class, member, function or nil)");
        auto* cls = reflect::Registry::instance().find(cname);
        if (!cls) throw ReflectError(fmt::format("CS.Patch: no class '{}'", cname));
        std::string why;
        auto* slot = cls->find_patch_slot(member, &why);
        if (!slot) throw ReflectError("CS.Patch: " + why);
        auto* core = core_of(L);
        auto& list = core->patched;
        if (lua_isnoneornil(L, 3)) {
            slot->clear();
            list.erase(std::remove(list.begin(), list.end(), slot), list.end());
            return 0;
        }
        if (lua_type(L, 3) != LUA_TFUNCTION)
            throw ReflectError(fmt::format("CS.Patch: expected a function or nil, got {}", arg_type_name(L, 3)));
        lua_pushvalue(L, 3);
        slot->fill(LuaFunction::pop(L, false));
        // A member patched again gets the new function, but its slot stays listed once.
        if (std::find(list.begin(), list.end(), slot) == list.end()) list.push_back(slot);
        return 0;
    });
}

// Native function values called from scripts: dynamic arguments and results.
int fn_call(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* box = static_cast<FnBox*>(luaL_testudata(L, 1, "engine.lua.Function"));
        std::vector<Value> args;
        int n = lua_gettop(L);
        for (int i = 2; i <= n; ++i) args.push_back(to_dynamic(L, i));
        auto res = box->fn->call(args);
        // The arguments are native copies by now and box is not used again, so the stack can be
        // emptied to make room for the results. The 4 extra slots serve the pushes, which need
        // some working space.
        lua_settop(L, 0);
        if (!lua_checkstack(L, int(res.size()) + 4)) throw ReflectError("too many results");
        for (auto& v : res) push_value(L, v);
        return int(res.size());
    });
}

int fn_gc(lua_State* L) {
    auto* box = static_cast<FnBox*>(lua_touserdata(L, 1));
    ++core_of(L)->finalising;
    box->~FnBox();
    --core_of(L)->finalising;
    return 0;
}

void push_function(lua_State* L, const reflect::Function& fn) {
    // A function that came from this state goes back as the original Lua function, so a round trip
    // keeps its identity. One from another state is wrapped and reached through fn_call.
    if (auto* lf = dynamic_cast<LuaFunction*>(fn.get()); lf && lf->core() == core_of(L)) {
        lf->push(L);
        return;
    }
    void* ud = lua_newuserdatauv(L, sizeof(FnBox), 0);
    // The box is built before the metatable goes on, so fn_gc cannot meet raw memory.
    new (ud) FnBox{fn};
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kFnMeta);
    lua_setmetatable(L, -2);
}

Value table_value(lua_State* L, int idx, int depth);
Value table_to_map(lua_State* L, int idx, const TypeInfo* elem, int depth);

Value table_to_list(lua_State* L, int idx, const TypeInfo* elem, int depth) {
    // A table that contains itself would recurse without end. The outermost level counts as 0, so
    // the error comes at level 65.
    if (depth > 64) throw ReflectError("table nested too deep (or cyclic)");
    // Pushing elements shifts relative indices: -1 would name the element and no longer the table.
    idx = lua_absindex(L, idx);
    reflect::List out;
    // The raw length ignores __len. A nil within that length becomes an empty Value when the list
    // has no element type.
    lua_Integer n = lua_Integer(lua_rawlen(L, idx));
    out.reserve(size_t(n));
    if (!lua_checkstack(L, 4)) throw ReflectError("stack overflow");
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        try {
            // Nested containers recurse here directly with depth + 1, as to_value would start
            // again at depth 0.
            if (elem && elem->kind == Kind::List && lua_type(L, -1) == LUA_TTABLE)
                out.push_back(table_to_list(L, -1, elem->elem, depth + 1));
            else if (elem && elem->kind == Kind::Map && lua_type(L, -1) == LUA_TTABLE)
                out.push_back(table_to_map(L, -1, elem->elem, depth + 1));
            else if (elem && lua_type(L, -1) == LUA_TTABLE && elem->kind == Kind::Dynamic)
                out.push_back(table_value(L, -1, depth + 1));
            else if (elem)
                out.push_back(to_value(L, -1, *elem));
            else if (lua_type(L, -1) == LUA_TTABLE)
                out.push_back(table_value(L, -1, depth + 1));
            else
                out.push_back(to_dynamic(L, -1));
        } catch (...) {
            lua_pop(L, 1);
            throw;
        }
        lua_pop(L, 1);
    }
    return Value(std::move(out));
}

// A table with text keys; elem: the value type, null for dynamic values.
Value table_to_map(lua_State* L, int idx, const TypeInfo* elem, int depth) {
    if (depth > 64) throw ReflectError("table nested too deep (or cyclic)");
    idx = lua_absindex(L, idx);
    if (!lua_checkstack(L, 6)) throw ReflectError("stack overflow");
    reflect::Map out;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        try {
            // The key's type is tested and the key is not converted: lua_tolstring on a number key
            // would change it in place and confuse the next lua_next.
            if (lua_type(L, -2) != LUA_TSTRING)
                throw ReflectError(fmt::format("a map takes text keys, got a {} key", luaL_typename(L, -2)));
            size_t len;
            const char* k = lua_tolstring(L, -2, &len);
            Value v;
            if (elem && elem->kind == Kind::Map && lua_type(L, -1) == LUA_TTABLE)
                v = table_to_map(L, -1, elem->elem, depth + 1);
            else if (elem)
                v = to_value(L, -1, *elem);
            else if (lua_type(L, -1) == LUA_TTABLE)
                v = table_value(L, -1, depth + 1);
            else
                v = to_dynamic(L, -1);
            out.emplace(std::string(k, len), std::move(v));
        } catch (...) {
            lua_pop(L, 2);
            throw;
        }
        // Drops the value and leaves the key, which lua_next needs to go on.
        lua_pop(L, 1);
    }
    return Value(std::move(out));
}

// A table as a dynamic value: a list when it has an array part or is empty, else a map.
Value table_value(lua_State* L, int idx, int depth) {
    idx = lua_absindex(L, idx);
    // An empty table has no first entry and becomes an empty list, {x = 1} becomes a map, and {10,
    // x = 1} has length 1, so it becomes a list of 10 and x is not read.
    if (lua_rawlen(L, idx) == 0) {
        lua_pushnil(L);
        if (lua_next(L, idx)) {
            lua_pop(L, 2);
            return table_to_map(L, idx, nullptr, depth);
        }
    }
    return table_to_list(L, idx, nullptr, depth);
}

}  // namespace

Object* to_object(lua_State* L, int idx) {
    auto* c = ud_class(L, idx);
    // Null covers nil, plain values and structs. A destroyed object is still returned, so callers
    // that need a live one test for it themselves.
    if (!c || c->kind != ClassKind::Reference) return nullptr;
    return static_cast<ObjBox*>(lua_touserdata(L, idx))->ref.get();
}

void push_object(lua_State* L, Object* o) {
    if (!o) {
        lua_pushnil(L);
        return;
    }
    // An object already known to scripts gets the same userdata again, so it works as a table key.
    // The table holds its values weakly, so it does not keep a userdata alive by itself.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjects);
    if (lua_rawgetp(L, -1, o) == LUA_TUSERDATA) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    void* ud = lua_newuserdatauv(L, sizeof(ObjBox), 0);
    new (ud) ObjBox{Ref<Object>(o)};
    push_metatable(L, *object_class(o));
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, o);
    lua_remove(L, -2);
}

void push_struct(lua_State* L, const ClassInfo& cls, const void* data) {
    // The script gets its own copy: setting a field of a struct read from an object changes this
    // copy, and the object sees it after the struct is assigned back.
    void* ud = lua_newuserdatauv(L, kStructHead + cls.size, 0);
    static_cast<StructHead*>(ud)->cls = &cls;
    cls.copy(data, struct_data(ud));  // trivially copyable value types in practice; no throw
    push_metatable(L, cls);
    lua_setmetatable(L, -2);
}

void push_value(lua_State* L, const Value& v) {
    struct P {
        lua_State* L;
        void operator()(std::monostate) const { lua_pushnil(L); }
        void operator()(bool b) const { lua_pushboolean(L, b); }
        void operator()(int64_t i) const { lua_pushinteger(L, i); }
        void operator()(double d) const { lua_pushnumber(L, d); }
        void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
        void operator()(const Ref<Object>& o) const { push_object(L, o.get()); }
        void operator()(const reflect::StructValue& s) const {
            if (s.cls && s.data)
                push_struct(L, *s.cls, s.data.get());
            else
                lua_pushnil(L);
        }
        void operator()(const reflect::Function& f) const {
            if (f)
                push_function(L, f);
            else
                lua_pushnil(L);
        }
        void operator()(const std::shared_ptr<reflect::List>& l) const {
            if (!l) return lua_pushnil(L);
            if (!lua_checkstack(L, 4)) throw ReflectError("stack overflow");
            lua_createtable(L, int(l->size()), 0);
            for (size_t i = 0; i < l->size(); ++i) {
                // The list counts from 0 and Lua from 1. An empty element pushes nil and leaves a
                // hole in the table.
                push_value(L, (*l)[i]);
                lua_rawseti(L, -2, lua_Integer(i + 1));
            }
        }
        void operator()(const std::shared_ptr<reflect::Map>& m) const {
            if (!m) return lua_pushnil(L);
            if (!lua_checkstack(L, 4)) throw ReflectError("stack overflow");
            lua_createtable(L, 0, int(m->size()));
            for (auto& [k, v] : *m) {
                lua_pushlstring(L, k.data(), k.size());
                // An empty value pushes nil, and storing nil leaves the key out of the table.
                push_value(L, v);
                lua_rawset(L, -3);
            }
        }
        void operator()(const std::shared_ptr<reflect::ScriptRef>& r) const {
            // A value of another (or a closed) state has no meaning here.
            LuaRef ref = LuaRef::from_handle(r);
            if (ref.belongs_to(L))
                ref.push(L);
            else
                lua_pushnil(L);
        }
    };
    std::visit(P{L}, v.v);
}

Value to_dynamic(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return Value(bool(lua_toboolean(L, idx)));
        case LUA_TNUMBER:
            // Keeps Lua's two number types apart: 3 becomes an int64_t, 3.0 a double.
            if (lua_isinteger(L, idx)) return Value(int64_t(lua_tointeger(L, idx)));
            return Value(double(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            size_t len;
            const char* s = lua_tolstring(L, idx, &len);
            return Value(std::string(s, len));
        }
        case LUA_TUSERDATA: {
            if (auto* c = ud_class(L, idx)) {
                if (c->kind == ClassKind::Reference) return Value(static_cast<ObjBox*>(lua_touserdata(L, idx))->ref);
                return Value(c->copy_struct(struct_data(lua_touserdata(L, idx))));
            }
            if (auto* box = static_cast<FnBox*>(luaL_testudata(L, idx, "engine.lua.Function"))) return Value(box->fn);
            throw ReflectError("a foreign userdata has no native value");
        }
        case LUA_TFUNCTION: {
            lua_pushvalue(L, idx);
            return Value(reflect::Function(LuaFunction::pop(L)));
        }
        case LUA_TTABLE: return table_value(L, idx, 0);
        default: throw ReflectError(std::string("a ") + luaL_typename(L, idx) + " has no native value");
    }
}

Value to_value(lua_State* L, int idx, const TypeInfo& t) {
    if (t.kind == Kind::Dynamic) return to_dynamic(L, idx);
    if (!match(L, idx, t))
        throw ReflectError(fmt::format("expected {}, got {}", reflect::type_name(t), arg_type_name(L, idx)));
    switch (t.kind) {
        case Kind::Int:
        case Kind::Enum: {
            // Conversion follows the wanted type: 3.0 and "3" both become the integer 3, where
            // to_dynamic would give a double and a string.
            int ok;
            lua_Integer i = lua_tointegerx(L, idx, &ok);
            return Value(int64_t(ok ? i : lua_Integer(lua_tonumber(L, idx))));
        }
        case Kind::Float: return Value(double(lua_tonumber(L, idx)));
        case Kind::List:
            // Nil stands for an absent list and gives an empty Value, distinct from the empty list
            // that an empty table gives.
            if (lua_isnil(L, idx)) return {};
            return table_to_list(L, idx, t.elem, 0);
        case Kind::Map:
            if (lua_isnil(L, idx)) return {};
            return table_to_map(L, idx, t.elem, 0);
        case Kind::Script:
            if (lua_isnoneornil(L, idx)) return {};
            lua_pushvalue(L, idx);
            return Value(LuaRef::pop(L).handle());
        default: return to_dynamic(L, idx);
    }
}

void open_bindings(lua_State* L) {
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "engine.lua.classes");

    lua_newtable(L);
    lua_createtable(L, 0, 1);
    // Mode v makes the values weak: an object's userdata can be collected once no script holds it,
    // and its entry goes with it.
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kObjects);

    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMetas);

    // The same metatable is filed twice, by name for luaL_testudata and under kFnMeta for the
    // address lookups in match and push_function.
    luaL_newmetatable(L, "engine.lua.Function");
    lua_pushcfunction(L, fn_call);
    lua_setfield(L, -2, "__call");
    lua_pushcfunction(L, fn_gc);
    lua_setfield(L, -2, "__gc");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kFnMeta);

    lua_newtable(L);
    lua_pushcfunction(L, ns_is_null);
    lua_setfield(L, -2, "IsNull");
    lua_pushcfunction(L, ns_get_class);
    lua_setfield(L, -2, "GetClass");
    lua_pushcfunction(L, ns_patch);
    lua_setfield(L, -2, "Patch");
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, ns_index);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "CS");
}

}  // namespace engine::lua
