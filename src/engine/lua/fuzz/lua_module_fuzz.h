#pragma once
// A Lua state with one built-in module, for the modules' fuzz targets: each input is handed as a
// string to the script function `fuzz`, inside a protected call, so only a crash counts.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace engine::lua::fuzz {

inline lua_State* module_state(const char* name, lua_CFunction open, const char* driver) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
    if (luaL_dostring(L, driver) != LUA_OK) {
        std::fprintf(stderr, "fuzz driver: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    return L;
}

inline void feed(lua_State* L, const uint8_t* data, size_t size) {
    lua_getglobal(L, "fuzz");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    lua_gc(L, LUA_GCSTEP, 0);
}

}  // namespace engine::lua::fuzz
