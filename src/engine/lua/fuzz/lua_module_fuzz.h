#pragma once
// A Lua state with built-in modules, for the modules' fuzz targets. The driver chunk returns a
// list of entry functions; each input's first byte picks one, which gets the rest as a string
// inside a protected call, so only a crash counts.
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
    if (luaL_dostring(L, driver) != LUA_OK ||
        (lua_setglobal(L, "modes"), luaL_dostring(L, R"lua(
            function fuzz(s)
                local mode = (s:byte(1) or 0) % #modes + 1
                modes[mode](s:sub(2))
            end)lua") != LUA_OK)) {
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
