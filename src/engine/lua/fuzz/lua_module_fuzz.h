#pragma once
// A Lua state with one built-in module, for the modules' fuzz targets: each input is handed as a
// string to the script function `fuzz`, inside a protected call, so only a crash counts.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace engine::lua::fuzz {

struct Module {
    const char* name;
    lua_CFunction open;
};

// The modules are loaded as globals under their names ("pb.slice" as pb_slice).
template <size_t N>
lua_State* module_state(const Module (&modules)[N], const char* driver) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    for (auto& m : modules) {
        luaL_requiref(L, m.name, m.open, 0);
        std::string global(m.name);
        for (auto& c : global)
            if (c == '.') c = '_';
        lua_setglobal(L, global.c_str());
    }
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
