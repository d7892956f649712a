#pragma once
// Script access to the registered classes, made from the reflection registry alone.
//
// Scripts see one global table, CS:
//   CS.Vector3(1, 2, 3), CS.Vector3.New(1, 2, 3)  constructors (overloads by count and types)
//   CS.GameObject.Find("x")                       class-wide methods, fields and properties
//   CS.Axis.Y                                     enum items, as integers
//   go.name = "a"; go:SetActive(false)            instance fields, properties, methods
//   CS.IsNull(obj)        true for nil and for a destroyed object (the object truth test);
//                         any other use of a destroyed object raises an error
//   CS.GetClass("Name")   the class table of any registered class, also one that is not exported
//                         (reached by reflection only); CS.Name sees exported classes only
//   CS.Patch("Class", "Member", fn)   fills a patch slot (fn nil clears it); members are named
//                         "Add", "Add(int,int)", ".ctor", ".ctor(float,float)", "get_x", "set_x"
// Objects are userdata holding a Ref, one userdata per live object, so == and table keys work.
// Value types are userdata copies whose fields read and write by name. Function parameters take
// script functions (LuaFunction delegates); byte arrays travel as strings.
#include <lua.hpp>

#include "engine/reflect/registry.h"

namespace engine::lua {

void open_bindings(lua_State* L);

// Conversions, for native functions that use the raw state. push_* may raise memory errors only.
void push_object(lua_State* L, Object* o);
void push_struct(lua_State* L, const reflect::ClassInfo& cls, const void* data);
void push_value(lua_State* L, const reflect::Value& v);
// Throws ReflectError when the value does not fit the type.
reflect::Value to_value(lua_State* L, int idx, const reflect::TypeInfo& t);
reflect::Value to_dynamic(lua_State* L, int idx);
// The object in a binding userdata (also a destroyed one); null for anything else.
Object* to_object(lua_State* L, int idx);

namespace detail {
// Copies an exception's message where no C++ object outlives it; used by every trampoline.
int stash_error(const char* what) noexcept;
[[noreturn]] int raise_stashed(lua_State* L);
}  // namespace detail

// Wraps a native function body that may throw: the exception becomes a Lua error raised only
// after every C++ local of body has died. body returns its result count.
template <class F>
int guarded_call(lua_State* L, F&& body) {
    int n;
    try {
        n = body();
    } catch (const std::exception& e) {
        n = detail::stash_error(e.what());
    } catch (...) {
        n = detail::stash_error("unknown native exception");
    }
    if (n < 0) detail::raise_stashed(L);
    return n;
}

}  // namespace engine::lua
