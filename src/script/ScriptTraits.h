#pragma once
// How the host's own types travel through the reflection registry (patch slots, bindings).
#include <optional>
#include <string>

#include "engine/lua/lua_env.h"
#include "engine/reflect/registry.h"

// A script value held by the host, kept by reference both ways (a table stays the same table).
// A native value given in its place is pushed into the host's state.
template <>
struct engine::reflect::Traits<engine::lua::LuaRef> {
    static const TypeInfo& type() {
        static const TypeInfo t{Kind::Script};
        return t;
    }
    static engine::lua::LuaRef get(Frame& f, int i) { return from_value(f.arg_value(i, type())); }
    static void put(Frame& f, const engine::lua::LuaRef& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const engine::lua::LuaRef& r) { return r ? Value(r.handle()) : Value(); }
    static engine::lua::LuaRef from_value(const Value& v);
};
