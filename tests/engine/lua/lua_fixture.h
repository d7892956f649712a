#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/lua/lua_env.h"
#include "support/world_fixture.h"
#include "test_types.h"

namespace lua_test {

class LuaTest : public testing_support::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        register_test_types();
        env.emplace();
    }
    void TearDown() override {
        env.reset();
        WorldTest::TearDown();
    }
    // The first result of a chunk as a native value.
    engine::reflect::Value eval(const std::string& code) {
        auto r = env->run(code);
        return r.empty() ? engine::reflect::Value() : r[0].value();
    }
    // The error message a chunk raises; empty when it runs.
    std::string error_of(const std::string& code) {
        try {
            env->run(code);
        } catch (const engine::lua::ScriptError& e) {
            return e.message();
        }
        return {};
    }
    // Calls a global function with one string argument; true when it raised.
    bool raises(const char* fn, const std::string& arg) {
        lua_State* L = env->state();
        lua_getglobal(L, fn);
        lua_pushlstring(L, arg.data(), arg.size());
        try {
            engine::lua::protected_call(L, 1, 0);
        } catch (const engine::lua::ScriptError&) {
            return true;
        }
        return false;
    }
    std::optional<engine::lua::LuaEnv> env;
};

inline int64_t as_int(const engine::reflect::Value& v) {
    auto p = v.get_if<int64_t>();
    return p ? *p : -999999;
}
inline std::string as_str(const engine::reflect::Value& v) {
    auto p = v.get_if<std::string>();
    return p ? *p : "<" + v.describe() + ">";
}

}  // namespace lua_test
