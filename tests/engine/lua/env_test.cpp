#include <gmock/gmock.h>

#include <thread>

#include "engine/lua/binding.h"
#include "lua_fixture.h"
#include "support/app_fixture.h"

using namespace lua_test;
using engine::lua::LuaFunction;
using engine::lua::ScriptError;
using engine::reflect::Value;
using testing::HasSubstr;

namespace {

using EnvTest = LuaTest;

int open_answer(lua_State* L) {
    lua_newtable(L);
    lua_pushinteger(L, 42);
    lua_setfield(L, -2, "value");
    return 1;
}

TEST_F(EnvTest, RequireAsksLoadersAfterBuiltInModules) {
    std::vector<std::string> asked;
    env->add_loader([&](std::string_view name) -> std::optional<std::string> {
        asked.emplace_back(name);
        if (name == "mod.a") return std::string("\xEF\xBB\xBF" "return {n = ...}").substr(3);
        if (name == "answer") return std::string("return {value = 1}");
        if (name == "broken") return std::string("return (");
        return std::nullopt;
    });
    env->add_module("answer", open_answer);
    EXPECT_EQ(as_str(eval("return require('mod.a').n")), "mod.a");
    EXPECT_EQ(as_int(eval("return require('answer').value")), 42);
    EXPECT_EQ(asked, std::vector<std::string>{"mod.a"});
    EXPECT_THAT(error_of("require('missing')"), HasSubstr("no module 'missing' from the loaders"));
    EXPECT_THAT(error_of("require('broken')"), HasSubstr("error loading module 'broken'"));
}

// require reads no files of its own: a module lying on package.path and package.cpath is not
// found, and the error names the module and where each loader looked.
TEST_F(EnvTest, RequireHasNoFileSearchers) {
    testing_support::TempDir dir;
    dir.write("stray.lua", "return 'read from the machine'");
    dir.write("stray.so", "not a library");
    lua_State* L = env->state();
    lua_pushstring(L, dir.path().c_str());
    lua_setglobal(L, "DIR");
    env->run("package.path = DIR .. '/?.lua'; package.cpath = DIR .. '/?.so'");
    env->add_loader([](std::string_view) { return std::optional<std::string>(); },
                    [](std::string_view name) { return "(no file '" + std::string(name) + ".lua' in the test bundle)"; });
    const std::string err = error_of("require('stray')");
    EXPECT_THAT(err, HasSubstr("module 'stray' not found"));
    EXPECT_THAT(err, HasSubstr("no module 'stray' (no file 'stray.lua' in the test bundle)"));
    EXPECT_THAT(err, testing::Not(HasSubstr(dir.path().string())));
    EXPECT_EQ(as_int(eval("return #package.searchers")), 2);
    // The built-in modules stay.
    env->add_module("answer", open_answer);
    EXPECT_EQ(as_int(eval("return require('answer').value")), 42);
}

TEST_F(EnvTest, RunsChunksWithResultsEnvironmentsAndPaths) {
    auto r = env->run("return 1, 'two', nil, {3}");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(as_int(r[0].value()), 1);
    EXPECT_EQ(as_str(r[1].value()), "two");
    EXPECT_TRUE(r[2].is_nil());
    EXPECT_EQ(r[3].type(), LUA_TTABLE);

    auto sandbox = env->run("return {x = 5}")[0];
    EXPECT_EQ(as_int(env->run("y = x * 2; return y", "sandboxed", sandbox)[0].value()), 10);
    EXPECT_EQ(as_int(sandbox.get("y").value()), 10);
    EXPECT_TRUE(env->global("y").is_nil());
    // A compiled chunk runs like text.
    auto dumped = env->run("return string.dump(function() return 7 end)")[0].value();
    EXPECT_EQ(as_int(env->run(as_str(dumped), "bin")[0].value()), 7);

    env->run("Events = {SendEvent = function(a, b) return a .. b end, n = 3}");
    auto f = env->function("Events.SendEvent");
    ASSERT_TRUE(f);
    auto res = env->call(*f, {Value("a"), Value("b")});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(as_str(res[0]), "ab");
    EXPECT_FALSE(env->function("Events.n"));
    EXPECT_FALSE(env->function("Events.Missing.deeper"));
    EXPECT_FALSE(env->function("Nothing.At.All"));
    EXPECT_EQ(as_int(env->global("Events.n").value()), 3);
    // A syntax error in a chunk.
    EXPECT_THROW(env->run("return +", "bad"), ScriptError);
}

TEST_F(EnvTest, ScriptErrorsCarryTheHandlersMessageAndTraceback) {
    env->run("function fail() error('boom') end");
    auto fail = env->function("fail");
    try {
        fail->call({});
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_THAT(e.message(), HasSubstr("boom"));
        EXPECT_THAT(e.traceback(), HasSubstr("in function 'fail'"));
    }
    // Replace the handler: every later protected call goes through it.
    env->run("function luaErrorFunc(m) return 'handled: ' .. tostring(m) end");
    lua_State* L = env->state();
    lua_getglobal(L, "luaErrorFunc");
    int old = env->handler_ref();
    env->set_handler_ref(env->make_ref());
    EXPECT_NE(env->handler_ref(), old);
    try {
        fail->call({});
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_THAT(e.message(), testing::StartsWith("handled: "));
        EXPECT_THAT(e.message(), HasSubstr("boom"));
    }
    EXPECT_THAT(error_of("local t = nil; return t.x"), HasSubstr("handled: "));
    // Non-text error values still give a message.
    env->set_handler_ref(old);
    EXPECT_THAT(error_of("error({})"), HasSubstr("error object is a table value"));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(EnvTest, DelegatesReleasedFromOtherThreadsAtTheTick) {
    env->run("c = CS.Counter(); c:Keep(function() return 1 end)");
    EXPECT_EQ(env->live_delegates(), 1);
    // The scripts read the same count from their environment.
    engine::lua::register_lua_types();
    engine::lua::push_object(env->state(), env->handle());
    lua_setglobal(env->state(), "h");
    EXPECT_EQ(as_int(eval("return h.LiveDelegates")), 1);
    env->run("h = nil");
    EXPECT_FALSE(env->dispose());  // refused while native code holds a script function
    EXPECT_FALSE(env->disposed());

    // A held function let go of on another thread is released at the next tick.
    auto f = env->function("print");
    EXPECT_EQ(env->live_delegates(), 2);
    lua_State* L = env->state();
    int fref = f->ref();
    std::thread([f = std::move(f)]() mutable { f.reset(); }).join();
    EXPECT_EQ(env->live_delegates(), 1);
    // Not yet released: the registry slot still holds the function.
    EXPECT_EQ(lua_rawgeti(L, LUA_REGISTRYINDEX, fref), LUA_TFUNCTION);
    lua_pop(L, 1);
    env->tick();
    EXPECT_NE(lua_rawgeti(L, LUA_REGISTRYINDEX, fref), LUA_TFUNCTION);
    lua_pop(L, 1);

    env->run("c:Keep(nil); c = nil");
    EXPECT_FALSE(env->delegates_alive());
    EXPECT_TRUE(env->dispose());
    EXPECT_TRUE(env->disposed());
}

// What still holds a state open is told by where its functions were defined; closing it anyway
// leaves the held functions failing with an error instead of reaching into the closed state.
TEST_F(EnvTest, HeldDelegatesByPlaceAndClosingPastThem) {
    env->run("a = CS.Counter(); a:Keep(function() end)\nb = CS.Counter(); b:Keep(function() end)", "holders");
    auto native = env->function("print");
    auto held = env->held_delegates();
    EXPECT_EQ(held, (std::vector<std::pair<std::string, int>>{{"[string \"holders\"]:1", 1},
                                                               {"[string \"holders\"]:2", 1},
                                                               {"native code", 1}}));
    env->close();
    EXPECT_TRUE(env->disposed());
    EXPECT_THROW(native->call({}), ScriptError);
    native.reset();  // released with the closed state gone: nothing to touch
}

TEST_F(EnvTest, MemoryBlocks) {
    lua_State* L = env->state();
    lua_newtable(L);
    lua_pushinteger(L, 77);
    lua_rawseti(L, -2, 1);
    int mt = env->make_ref();
    auto* p = static_cast<int32_t*>(env->new_block(10, mt));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(env->type_id(-1), 77);
    EXPECT_TRUE(env->write_i32(-1, 4, -5));
    int32_t v = 0;
    EXPECT_TRUE(env->read_i32(-1, 4, v));
    EXPECT_EQ(v, -5);
    EXPECT_EQ(p[1], -5);
    EXPECT_TRUE(env->read_i32(-1, 6, v));   // the last whole slot of 10 bytes
    EXPECT_FALSE(env->read_i32(-1, 7, v));
    EXPECT_FALSE(env->write_i32(-1, 8, 1));
    EXPECT_FALSE(env->read_i32(-1, size_t(-2), v));
    lua_newtable(L);
    EXPECT_EQ(env->type_id(-1), -1);
    EXPECT_FALSE(env->read_i32(-1, 0, v));
    lua_settop(L, 0);
    lua_newuserdatauv(L, 4, 0);
    EXPECT_EQ(env->type_id(-1), -1);  // no metatable
    lua_settop(L, 0);
}

}  // namespace

namespace {

TEST_F(EnvTest, HandleTakesTablesOfItsOwnStateAndDiesWithIt) {
    engine::lua::register_lua_types();
    engine::lua::LuaEnv other;
    engine::Ref<engine::lua::LuaEnvHandle> h(other.handle());
    auto own = other.run("return {v = 2}")[0];
    auto foreign = env->run("return {v = 3}")[0];
    auto r = h->do_string("return v * 10", "c", own.handle());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(as_int(engine::lua::LuaRef::from_handle(r[0]).value()), 20);
    // A table of another state would be read through the wrong registry.
    EXPECT_THROW(h->do_string("return v", "c", foreign.handle()), ScriptError);

    engine::lua::push_object(env->state(), h.get());
    lua_setglobal(env->state(), "h");
    EXPECT_EQ(as_int(eval("return CS.IsNull(h) and 1 or 0")), 0);
    own = {};
    ASSERT_TRUE(other.dispose());
    EXPECT_TRUE(h->disposed());
    EXPECT_EQ(as_int(eval("return CS.IsNull(h) and 1 or 0")), 1);
    EXPECT_THAT(error_of("h:FullGc()"), HasSubstr("destroyed"));
}

}  // namespace
