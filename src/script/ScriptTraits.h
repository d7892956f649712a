#pragma once
// How the host's own types travel through the reflection registry (patch slots, bindings).
#include <optional>
#include <string>

#include "engine/lua/lua_env.h"
#include "engine/reflect/registry.h"

// Bytes or none: none crosses as nil.
template <>
struct engine::reflect::Traits<std::optional<std::string>> {
    static const TypeInfo& type() { return Traits<Value>::type(); }
    static std::optional<std::string> get(Frame& f, int i) { return from_value(f.arg_value(i, type())); }
    static void put(Frame& f, const std::optional<std::string>& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
    static std::optional<std::string> from_value(const Value& v) {
        if (v.is_none()) return std::nullopt;
        return Traits<std::string>::from_value(v);
    }
};

// A script value held by the host. Crossing to the native side converts it by the binding's
// rules; coming back it is pushed into the host's state.
template <>
struct engine::reflect::Traits<engine::lua::LuaRef> {
    static const TypeInfo& type() { return Traits<Value>::type(); }
    static Value to_value(const engine::lua::LuaRef& r) { return r.value(); }
    static engine::lua::LuaRef from_value(const Value& v);
};
