/*
 * Drives the Lua host through its whole life: start, per-frame tick, soft restart, disposal and a
 * new start in the same process. Most tests write small Lua files, start the host on a "main"
 * module and then run Lua snippets whose returned text is compared. Script errors surface as
 * ScriptError in native code and as ordinary Lua errors inside pcall. Two things are watched
 * throughout: the Lua stack must be empty after a call, and nothing from a closed state may leak
 * into the next one.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <thread>

#include "engine/lua/binding.h"
#include "host_fixture.h"

using namespace script_test;
using engine::KeyCode;
using engine::LogLevel;
using engine::lua::ScriptError;
using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

using GameLuaEnvTest = HostTest;

// The recorded text gives the order of the start. While the top level of "main" runs, the native
// functions are still nil; when its init runs, they are there. A module must therefore not use
// them at its top level.
TEST_F(GameLuaEnvTest, InitRunsMainThenNativesThenInitThenTheHandlerAndPaths) {
    start_host(kRecordingMain);
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "top natives=nil disposed=false,init natives=function disposed=false");
    EXPECT_FALSE(host().IsDisposed());
    // luaErrorFunc handles every later protected call.
    EXPECT_THAT(error_of("error('boom')"), StartsWith("H:"));
    host().SendLuaEvent("OnApplicationPause", "1");
    auto go = engine::GameObject::create("pooled");
    host().CleanPoolCache(go.get());
    // Entries 1 and 2 come from the start itself, so the two calls made here are 3 and 4.
    EXPECT_EQ(lua("return calls[3] .. '|' .. calls[4]"), "event OnApplicationPause 1|clean pooled");
    // The optional functions are none when the scripts do not define them.
    EXPECT_FALSE(GameLuaEnv::checkInstantiateObj);
    EXPECT_FALSE(host().onAnimEvent);
    // A value left on the stack by any call above would show here as a count above zero.
    EXPECT_EQ(lua_gettop(host().L), 0);
}

TEST_F(GameLuaEnvTest, TickCallsOneKeyHandlerThenTheScriptsTick) {
    start_host(kRecordingMain);
    auto& input = app().input();
    // Runs one tick from an empty record. The end_frame call forgets the keys pressed, so each
    // press counts for one tick only.
    auto ticks = [&] {
        lua("calls = {}");
        host().Tick();
        input.end_frame();
        return lua("return table.concat(calls, ',')");
    };
    EXPECT_EQ(ticks(), "tick");
    input.press(KeyCode::escape);
    input.press(KeyCode::return_key);
    // Both keys are down, but escape wins and the return handler is not called in that tick.
    EXPECT_EQ(ticks(), "esc,tick");
    input.press(KeyCode::keypad_enter);
    EXPECT_EQ(ticks(), "return,tick");
    // The pause after an error stops the scripts' tick but not the key handlers, so "return" is
    // recorded without "tick". ResetErrorPause brings the tick back.
    host()._errorPause = true;
    input.press(KeyCode::return_key);
    EXPECT_EQ(ticks(), "return");
    host().ResetErrorPause();
    EXPECT_EQ(ticks(), "tick");
}

// A soft restart is GameLogicLuaClear, then Dispose, then Init. The first already calls the
// scripts' dispose, so Dispose must not call it again; used alone, Dispose makes that call itself.
// The notes are kept on the native side, because a Lua table would be gone together with the
// state.
TEST_F(GameLuaEnvTest, SoftRestartCallsDisposeOnceAndASecondInitStaysDisposedUntilItsEnd) {
    using Strings = std::vector<std::string>;
    start_host(kRecordingMain);
    expose_notes();
    // Allocating a block registers the block type and sets NewMemSizeTypeID. The clear must put it
    // back to -1, since the number means something only in the state that issued it.
    lua("block = alloc(8)");
    EXPECT_NE(GameLuaEnv::NewMemSizeTypeID, -1);
    host().GameLogicLuaClear();
    EXPECT_EQ(GameLuaEnv::NewMemSizeTypeID, -1);
    EXPECT_EQ(notes(), Strings{"dispose"});
    host().Dispose();
    EXPECT_EQ(notes(), Strings{"dispose"});
    EXPECT_TRUE(host().IsDisposed());
    EXPECT_FALSE(host().HasState());
    // A tick with no state does nothing, so a frame loop may go on between disposal and the next
    // start.
    EXPECT_NO_THROW(host().Tick());

    host().Init();
    // Unlike the first start, the flag reads true here while "main" and its init run. It turns
    // false only when Init has finished.
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "top natives=nil disposed=true,init natives=function disposed=true");
    EXPECT_FALSE(host().IsDisposed());
    // Without GameLogicLuaClear, Dispose calls the main module's dispose itself, once.
    expose_notes();
    // The notes outlive the state, so the entry from the first disposal is removed before counting
    // again.
    notes().clear();
    lua("local b = alloc(8); getmetatable(b).set(b, 1, 5)");
    host().Dispose();
    EXPECT_EQ(notes(), Strings{"dispose"});
    // The block type of the earlier state is not carried into the new one.
    host().Init();
    // The write and read back work only if this state registered a block type of its own; an id
    // left from the last state would point at something else.
    EXPECT_EQ(lua("local b = alloc(8); local mt = getmetatable(b); mt.set(b, 1, 7); return mt.get(b, 1)"), "7");
}

// Init can fail at two points: while "main" loads, or later in its init function. In the second
// case a usable tick function already exists, and it must still not run. The global "ticked" would
// show it.
TEST_F(GameLuaEnvTest, AHalfMadeStartIsNeverCalledAfterwards) {
    struct Case {
        const char* name;
        const char* main;
        const char* error;
    };
    for (auto c : std::initializer_list<Case>{
             {"top level", "error('top broke')", "top broke"},
             {"init", "return {init = function() error('init broke') end, tick = function() ticked = true end}",
              "init broke"},
         }) {
        SCOPED_TRACE(c.name);
        script("main", c.main);
        start_manager();
        try {
            host().Init();
            ADD_FAILURE() << "Init went through";
        } catch (const ScriptError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error));
        }
        EXPECT_NO_THROW(host().Tick());
        EXPECT_NO_THROW(host().SendLuaEvent("x", "y"));
        EXPECT_NO_THROW(host().GameLogicLuaClear());
        // The state itself is still open after the failed start, which is why a snippet can be run
        // to look inside it.
        EXPECT_EQ(lua("return tostring(ticked)"), "nil");
        // Drops the manager, so that the next round starts a new one that reads the rewritten
        // "main".
        AssetBundleManager::Instance.reset();
    }
    // No "main" at all.
    std::filesystem::remove(content.path() / "lua/main.lua");
    start_manager();
    EXPECT_THROW(host().Init(), ScriptError);
    EXPECT_TRUE(log.contains(LogLevel::error, "AssetBundleManager.ReadLuaAsset, fail to load lua file main"));
}

// requireModule differs from the standard require in that it runs the file again each time. The
// counter in module "a" shows it: 1 after the first call and 2 after the second, though the first
// used the name "a.b".
TEST_F(GameLuaEnvTest, RequireModuleReadsAnewNamesTheChunkAndReportsFailures) {
    script("a", R"(
        runs = (runs or 0) + 1
        shared = 'set'
        return debug.getinfo(1, 'S').source, runs)");
    script("broken", "local x = nil; return x.y");
    // The file starts with a byte order mark, which the Lua parser would reject if it were left in
    // the text.
    script("bom", "\xEF\xBB\xBFreturn 'no mark'");
    start_host("return {init = function() luaErrorFunc = function(m) return 'H:' .. tostring(m) end end}");
    // The reader cuts at the first ".", the chunk keeps the name as given; nothing is cached.
    EXPECT_EQ(lua("local s, n = requireModule('a.b'); return s .. ' ' .. n"), "a.b 1");
    EXPECT_EQ(lua("local s, n = requireModule('a'); return s .. ' ' .. n"), "a 2");
    // An environment table receives the chunk's globals.
    EXPECT_EQ(lua("local env = {debug = debug}; requireModule('a', env); return tostring(env.shared) .. tostring(env.runs)"),
              "set1");
    EXPECT_EQ(lua("return requireModule('bom')"), "no mark");

    // A missing module is a script error that pcall catches, and it is logged as well.
    EXPECT_EQ(lua("local ok, e = pcall(requireModule, 'nope'); return e"), "no lua file: nope");
    EXPECT_TRUE(log.contains(LogLevel::error, "GameLuaEnv.RequireModule, fail to load lua file nope nope"));
    // require names where the host looked, and nowhere else.
    const std::string err = lua("local ok, e = pcall(require, 'Dir/Nope.x'); return e");
    // The file name is worked out from the last part of the path, lower-cased and cut at the dot:
    // "Dir/Nope.x" is looked up as "nope.lua". The message names that file, so a wrong capital or
    // folder can be seen at once.
    EXPECT_THAT(err, HasSubstr("no module 'Dir/Nope.x' (no file 'nope.lua' under " + (content.path() / "lua").string() + ")"));
    // Lua's standard search would list system folders here. Their absence shows that only the
    // host's own searcher is asked.
    EXPECT_THAT(err, testing::Not(HasSubstr("/usr/")));
    // A run error reaches the calling script through the current message handler.
    EXPECT_THAT(lua("local ok, e = pcall(requireModule, 'broken'); return e"), StartsWith("H:"));
    // The chunk is named after the module, so an error points at the script and its line.
    EXPECT_THAT(lua("local ok, e = pcall(requireModule, 'broken'); return e"), HasSubstr("[string \"broken\"]:1:"));
    EXPECT_EQ(lua_gettop(host().L), 0);
}

// Numbers are hashed as their text, so 12 and '12' agree. Text is read in 16-bit units and ends at
// the first zero unit, so 'ab\0cd' equals 'ab'. The result is a float with a whole value and may
// be negative.
TEST_F(GameLuaEnvTest, CalculateHashOfTextsAndNumbers) {
    start_host("return {init = function() end, tick = function() end}");
    struct Case {
        const char* arg;
        const char* result;
    };
    for (auto c : std::initializer_list<Case>{
             {"'abc'", "13834"},
             {"''", "57150"},
             {"'12'", "-54649"},  // the remainder keeps the hash's sign
             {"12", "-54649"},
             {"'ab\\0cd'", "30535"},  // only the part before the zero unit
             {"'ab'", "30535"},
             {"'中文'", "50162"},
             {"'a😀'", "25468"},  // a surrogate pair is two units
             {"12.5", "32036"},
             {"{}", "none"},
             {"nil", "none"},
         }) {
        SCOPED_TRACE(c.arg);
        // Two calls are needed because an unsupported argument gives no result at all rather than
        // nil. The first call counts the results and the second reads the type and the value.
        EXPECT_EQ(lua(std::string("local n = select('#', calculateHash(") + c.arg + ")); if n == 0 then return 'none' end " +
                      "local h = calculateHash(" + c.arg + "); return math.type(h) .. ' ' .. string.format('%d', h)"),
                  std::string(c.result) == "none" ? "none" : std::string("float ") + c.result);
    }
}

// The sizes are only hints for allocation, so they don't change what a script can see in the
// table, and the test has to measure memory. Text that is not a number gives no table, while
// numeric text, negative sizes and fractions are accepted.
TEST_F(GameLuaEnvTest, NewtableSizesItsParts) {
    start_host("return {init = function() end, tick = function() end}");
    EXPECT_EQ(lua("return select('#', newtable('x'))"), "0");
    EXPECT_EQ(lua("return type(newtable('4')) .. type(newtable(-3)) .. type(newtable(2.9, 1.5))"), "tabletabletable");
    // What each call allocates, with the collector stopped.
    lua(R"(
        function cost(...)
            collectgarbage('collect'); collectgarbage('stop')
            local before = collectgarbage('count')
            keep = newtable(...)
            local used = (collectgarbage('count') - before) * 1024
            collectgarbage('restart')
            return used
        end)");
    // The Lua helper collects first and then stops the collector, so the difference is just what
    // newtable allocated. Lua counts in KiB, hence the factor 1024. Equal requests give exactly
    // equal figures, so doubles may be compared directly.
    auto cost = [&](const std::string& args) { return std::stod(lua("return cost(" + args + ")")); };
    const double array4 = cost("4");
    EXPECT_EQ(cost("4, 8, 1"), array4);  // the record size counts only with exactly two arguments
    // Eight record slots must cost more than 8 * 16 = 128 bytes on top of the array part.
    EXPECT_GT(cost("4, 8"), array4 + 8 * 16);
    EXPECT_GT(array4, cost("0"));
}

// A block is raw memory seen as 32-bit slots, used through the get and set functions in its
// metatable. There is no __index, so b[0] or b:get() would not work. Without a size it has slots 0
// to 249; a read outside gives 0 and a write outside is dropped.
TEST_F(GameLuaEnvTest, MemoryBlocksReadAndWriteTheirSlotsOnly) {
    start_host("return {init = function() end, tick = function() end}");
    lua("b = alloc(); mt = getmetatable(b)");
    EXPECT_EQ(lua("return mt[1] == CS.GameLuaEnv.NewMemSizeTypeID and debug.getRef(mt[1]) == mt and "
                  "debug.getregistry().NewMemSize == mt and mt.__index == nil"),
              "true");
    EXPECT_EQ(lua("return mt.get(b, 0) .. ' ' .. mt.get(b, 249) .. ' ' .. mt.get(b, 250) .. ' ' .. mt.get(b, -1)"),
              "0 0 0 0");
    // Values are cut to 32 signed bits: (1 << 32) + 5 loses its high part and reads back as 5, and
    // 0x80000000 comes back as -2147483648. The write to slot 250 leaves slot 249 at 7.
    lua("mt.set(b, 249, 7); mt.set(b, 250, 9); mt.set(b, 0, (1 << 32) + 5); mt.set(b, 1, 0x80000000); mt.set(b, 2, -1)");
    EXPECT_EQ(lua("return string.format('%d %d %d %d %d', mt.get(b, 249), mt.get(b, 250), mt.get(b, 0), mt.get(b, 1), "
                  "mt.get(b, 2))"),
              "7 0 5 -2147483648 -1");
    // A size that is not a multiple of 4 has only whole slots; a negative size makes an empty block.
    EXPECT_EQ(lua("local s = alloc(10); mt.set(s, 1, 3); mt.set(s, 2, 4); return mt.get(s, 1) .. mt.get(s, 2)"), "30");
    // Ten bytes hold two whole slots, 0 and 1, which is why slot 2 above reads 0. Here there is no
    // slot at all, so even slot 0 drops the write.
    EXPECT_EQ(lua("local e = alloc(-5); mt.set(e, 0, 1); return mt.get(e, 0)"), "0");
    // A coroutine has its own Lua stack, so this checks that the functions work on the calling
    // thread's stack and not on the main one.
    EXPECT_EQ(lua("return coroutine.wrap(function() local c = alloc(8); mt.set(c, 1, 11); return mt.get(c, 1) end)()"),
              "11");

    struct Case {
        const char* code;
        const char* line;
    };
    // Wrong arguments don't raise an error: the call logs a line and returns nothing. The block's
    // type is checked before the other arguments, so a table or a foreign object is refused
    // without its memory being touched.
    for (auto c : std::initializer_list<Case>{
             {"return select('#', mt.get({}, 0))", "GetMem err: param 1 type is LUA_TTABLE, typeid is -1"},
             {"return select('#', mt.get(CS.GameLuaEnv.Instance, 0))", "GetMem err: param 1 type is LUA_TUSERDATA, typeid is -1"},
             {"return select('#', mt.get(b, 1.5))", "GetMem err: param 2 not integer"},
             {"return select('#', mt.set(1, 0, 0))", "SetMem err: param 1 type is LUA_TNUMBER, typeid is -1"},
             {"return select('#', mt.set(b, 0, 'x'))", "SetMem err: param 2，3 not integer"},
             {"return select('#', mt.set(b, nil, 1))", "SetMem err: param 2，3 not integer"},
         }) {
        SCOPED_TRACE(c.code);
        // Emptied for each case, so that a line from an earlier one cannot satisfy the check.
        log.clear();
        EXPECT_EQ(lua(c.code), "0");
        EXPECT_TRUE(log.contains(LogLevel::error, c.line));
    }
    // Slot 0 still holds the 5 written earlier, so the refused writes changed nothing.
    EXPECT_EQ(lua("return mt.get(b, 0)"), "5");
    EXPECT_EQ(lua("return select('#', debug.getRef('x'))"), "0");
}

// A function is reached here by its number in the Lua registry. CallRefFunc does not use the
// reference up: the failing one is called once from native code and again from a script.
TEST_F(GameLuaEnvTest, CallRefFuncAndTheBattleHandler) {
    start_host("return {init = function() luaErrorFunc = function(m) return 'H:' .. tostring(m) end end}");
    lua_State* L = host().L;
    lua("hits = 0; function hit() hits = hits + 1 end; function fail() error('bad ref') end");
    lua_getglobal(L, "hit");
    // luaL_ref pops the function and returns its registry number, so the stack is empty again
    // before the calls.
    int hit = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "fail");
    int fail = luaL_ref(L, LUA_REGISTRYINDEX);
    host().CallRefFunc(hit);
    EXPECT_EQ(lua("return hits"), "1");
    try {
        host().CallRefFunc(fail);
        ADD_FAILURE();
    } catch (const ScriptError& e) {
        EXPECT_THAT(e.message(), StartsWith("H:"));
        EXPECT_THAT(e.message(), HasSubstr("bad ref"));
    }
    // The failed call must clean up after itself too, or each error would leave values on the
    // stack.
    EXPECT_EQ(lua_gettop(L), 0);
    // From a script the failure is a script error there.
    EXPECT_THAT(lua("local ok, e = pcall(function() CS.GameLuaEnv.Instance:CallRefFunc(" + std::to_string(fail) +
                    ") end); return e"),
                HasSubstr("bad ref"));
    lua("CS.GameLuaEnv.Instance:SetBattleErrorFunc(function(m) return 'B:' .. tostring(m) end)");
    EXPECT_THAT(error_of("error('in battle')"), StartsWith("B:"));
    // The battle handler replaces the current one instead of joining it. The host's own number and
    // the one used by the environment must stay the same, or errors would go to the old handler.
    EXPECT_EQ(host().luaEnv->handler_ref(), host()._errFunc);
    host().SetErrorFunc();
    EXPECT_THAT(error_of("error('again')"), StartsWith("H:"));
}

// A native holder of a Lua function keeps the state open past Dispose, because the function lives
// inside it. The host then counts as disposed while HasState is still true, and
// AllDelegateBridgeReleased closes the state once the last holder is gone.
TEST_F(GameLuaEnvTest, StateStaysWhileDelegatesLiveAndIsNeverPulledFromARunningScript) {
    start_host(kRecordingMain);
    auto held = host().luaEnv->function("print");  // a delegate held by native code
    host().Dispose();
    EXPECT_TRUE(host().IsDisposed());
    EXPECT_TRUE(host().HasState());
    EXPECT_FALSE(host().AllDelegateBridgeReleased());
    EXPECT_TRUE(host().HasState());
    // The last holder lets go on another thread, which must not touch the Lua state. The join
    // makes sure that this is done before the next call looks for remaining delegates.
    std::thread([h = std::move(held)]() mutable { h.reset(); }).join();
    EXPECT_TRUE(host().AllDelegateBridgeReleased());
    EXPECT_FALSE(host().HasState());
    EXPECT_TRUE(host().AllDelegateBridgeReleased());

    host().Init();
    // Each of these calls could close the state under the script that is making it. They fail with
    // a script error instead, and the host stays up.
    for (const char* call : {"Dispose()", "Init()", "AllDelegateBridgeReleased()"}) {
        SCOPED_TRACE(call);
        EXPECT_THAT(lua(std::string("local ok, e = pcall(function() CS.GameLuaEnv.Instance:") + call +
                        " end); return tostring(ok) .. ' ' .. e"),
                    HasSubstr("false GameLuaEnv."));
        EXPECT_TRUE(host().HasState());
    }
    EXPECT_FALSE(host().IsDisposed());
}

// A patch takes the place of the whole method, so the scripts' own tick is not recorded. An
// instance method gets the host as its first argument; the static LoadLua gets only the name and
// the extension.
TEST_F(GameLuaEnvTest, PatchSlotsReplaceTheHostsMethods) {
    start_host(kRecordingMain);
    lua(R"(calls = {}
        CS.Patch('GameLuaEnv', 'Tick', function(self) calls[#calls + 1] = 'patched ' .. tostring(self.IsDisposed) end)
        CS.Patch('GameLuaEnv', 'LoadLua', function(name, ext) return 'return "' .. name .. '.' .. ext .. '"' end))");
    host().Tick();
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "patched false");
    // requireModule asks the patched LoadLua for the source, so a module without any file can be
    // loaded. The patch returns a chunk that itself returns "anything.lua".
    EXPECT_EQ(lua("return requireModule('anything')"), "anything.lua");
    EXPECT_EQ(GameLuaEnv::LoadLua("x", "txt").value_or("none"), "return \"x.txt\"");
}

TEST_F(GameLuaEnvTest, BytesTextsAndFilesByEnvironment) {
    using Opt = std::optional<std::string>;
    // A leading byte order mark is removed only when something follows it. A text of exactly those
    // three bytes comes back whole, and an absent text stays absent.
    for (auto [in, out] : std::initializer_list<std::pair<Opt, Opt>>{
             {std::nullopt, std::nullopt},
             {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},  // exactly 3 bytes: unchanged
             {"\xEF\xBB\xBFx", "x"},
             {"abcd", "abcd"},
         })
        EXPECT_EQ(GameLuaEnv::GetUTF8String(in), out);
    // Bytes that are not valid UTF-8 become the replacement character. A sequence cut short gives
    // one, an encoded surrogate gives one for each of its three bytes. The literal "a\xFF" is
    // split from "b" because a hex escape would otherwise take the b as one more digit.
    for (auto [in, out] : std::initializer_list<std::pair<std::string, std::string>>{
             {"中文 ok", "中文 ok"},
             {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
             {"\xE4\xB8", "\xEF\xBF\xBD"},  // a cut sequence is one replacement
             {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate is not text
             {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
         })
        EXPECT_EQ(GameLuaEnv::Array2Str(in), out);

    script("sandbox", "x = 5; y = (y or 0) + 1");
    start_host("return {init = function() end, tick = function() end}");
    // The table starts with y = 41, so the chunk's y + 1 gives 42 only if it reads from the table
    // as well as writing to it.
    auto env = GameLuaEnv::DoString("return {y = 41}")[0];
    GameLuaEnv::LoadByEnv("sandbox", env);
    EXPECT_EQ(lua("return tostring(x)"), "nil");
    EXPECT_EQ(env.get("x").value().describe(), "5");
    EXPECT_EQ(env.get("y").value().describe(), "42");
    // A missing file is logged and does not throw, unlike requireModule.
    GameLuaEnv::LoadByEnv("nope", env);
    EXPECT_TRUE(log.contains(LogLevel::error, "GameLuaEnv.LoadByEnv, 加载失败, nope 文件不存在"));
}

// The development debugger attaches only when its setting names an existing file.
class DebuggerHook : public HostTest {
protected:
    // These settings belong to the process, not to the host, so they would reach the tests that
    // run afterwards.
    void TearDown() override {
        unsetenv("ORL_LUA_DEBUGGER");
        unsetenv("ORL_LUA_DEBUGGER_MODULE");
        HostTest::TearDown();
    }
};

// Init reads the settings anew each time, so one host goes through all three cases: no setting, a
// working debugger module and one that cannot be loaded. The debugger file exists in the last case
// too; only the module name is wrong.
TEST_F(DebuggerHook, ConnectsWhenConfiguredAndOtherwiseGoesOn) {
    script("fakedbg", "return {tcpConnect = function(host, port) connected = host .. ':' .. port end}");
    script("main", "return {init = function() end, tick = function() end}");
    start_manager();
    host().Init();
    EXPECT_EQ(log.count(LogLevel::error), 0u);  // off by default

    auto file = (content.path() / "lua/fakedbg.lua").string();
    setenv("ORL_LUA_DEBUGGER", file.c_str(), 1);
    setenv("ORL_LUA_DEBUGGER_MODULE", "fakedbg", 1);
    host().Init();
    EXPECT_EQ(lua("return connected"), "localhost:9876");
    // The success message is written at error level, so a count of error lines is no test for
    // failure once a debugger is set.
    EXPECT_TRUE(log.contains(LogLevel::error, "成功连接调试server\n" + (content.path() / "lua/?.lua").string()));

    setenv("ORL_LUA_DEBUGGER_MODULE", "missingdbg", 1);
    log.clear();
    host().Init();
    // An ASSERT, because the checks below index the second line and must not run when it is
    // absent.
    ASSERT_EQ(log.lines().size(), 2u);  // the reader's line, then the hook's
    EXPECT_THAT(log.lines()[1].text, StartsWith("不需要调试请忽略>>>>>\t调试server未能连接:\n"));
    EXPECT_THAT(log.lines()[1].text, HasSubstr("missingdbg"));
    // A debugger that cannot be reached does not stop the start.
    EXPECT_FALSE(host().IsDisposed());
}

}  // namespace

namespace {

// The helper exists only in the given table, so the chunk can call it only if that table serves as
// its globals: 5 + 7 = 12. The real global table keeps no x.
TEST_F(GameLuaEnvTest, LoadByEnvRunsTheFileInTheGivenTableItself) {
    script("envmod", "x = 5; y = helper(); return 'ignored'");
    start_host(kRecordingMain);
    // The table the chunk writes into is the caller's own, not a copy.
    EXPECT_EQ(lua(R"(
        local env = { helper = function() return 7 end }
        CS.GameLuaEnv.LoadByEnv('envmod', env)
        return tostring(env.x + env.y) .. ' ' .. tostring(rawget(_G, 'x')))"),
              "12 nil");
    // The statement after the call still runs, so a missing file does not interrupt the script.
    EXPECT_EQ(lua("CS.GameLuaEnv.LoadByEnv('nofile', {}) return 'on'"), "on");
    EXPECT_TRUE(log.contains(LogLevel::error, "GameLuaEnv.LoadByEnv, 加载失败, nofile 文件不存在"));
    // A patch of it gets the same table.
    EXPECT_EQ(lua(R"(
        CS.Patch('GameLuaEnv', 'LoadByEnv', function(path, env) env.seen = path end)
        local t = {}
        CS.GameLuaEnv.LoadByEnv('envmod', t)
        CS.Patch('GameLuaEnv', 'LoadByEnv', nil)
        return t.seen)"),
              "envmod");
}

// The loader turns a module name into source text, or nil when there is none; running the text is
// left to requireModule. A script may put its own function there, and later requires use it.
TEST_F(GameLuaEnvTest, ScriptsReadAndReplaceTheLoader) {
    script("other", "return 'from file'");
    start_host(kRecordingMain);
    EXPECT_EQ(lua("return CS.GameLuaEnv.Instance.loader('other')"), "return 'from file'");
    EXPECT_EQ(lua("return tostring(CS.GameLuaEnv.Instance.loader('missing'))"), "nil");
    EXPECT_EQ(lua(R"(
        CS.GameLuaEnv.Instance.loader = function(name) return 'return "made ' .. name .. '"' end
        return requireModule('zzz'))"),
              "made zzz");
    // The script loader goes with its state: disposal is not held up and the shared one is back.
    host().Dispose();
    // A script function held by native code would normally keep the state open. The host must let
    // go of this one itself, or no disposal would ever finish after a script had set a loader.
    EXPECT_FALSE(host().HasState());
    EXPECT_EQ(host().loader("other").value_or("none"), "return 'from file'");
}

}  // namespace

namespace {

// The handle gives scripts the environment they are running in, not a second one. DoString through
// it sees the same globals, returns its results as one table and accepts a chunk name and a table
// for the chunk's globals.
TEST_F(GameLuaEnvTest, ScriptsRunChunksInTheLiveEnvironmentThroughLuaEnv) {
    EXPECT_EQ(host().get_luaEnv(), nullptr);  // none before Init
    start_host(kRecordingMain);
    lua("env = CS.GameLuaEnv.Instance.luaEnv; answer = 7");
    EXPECT_EQ(lua("return tostring(env.IsDisposed) .. ' ' .. tostring(CS.IsNull(env))"), "false false");
    // All results, nil holes kept; the global table is the state's own.
    EXPECT_EQ(lua(R"(local r = env:DoString("return 1, nil, 'three', answer")
        return string.format('%s %s %s %s', r[1], r[2], r[3], r[4]))"),
              "1 nil three 7");
    EXPECT_EQ(lua("return tostring(rawequal(env.Global, _G)) .. ' ' .. env.Global.answer"), "true 7");
    // A chunk name shows in its errors; an environment table takes the chunk's globals.
    EXPECT_THAT(lua("local ok, e = pcall(env.DoString, env, 'error(\"x\")', 'mychunk'); return e"),
                HasSubstr("[string \"mychunk\"]:1: x"));
    // With t as the environment the chunk reads 41 from t, not the global answer of 7, and writes
    // 42 back into t.
    EXPECT_EQ(lua(R"(local t = {answer = 41}
        env:DoString('seen = answer + 1', 'c', t)
        return tostring(t.seen) .. ' ' .. tostring(rawget(_G, 'seen')))"),
              "42 nil");
    // A wrong environment is refused with an error rather than replaced by the global table, where
    // the chunk would have written its names unnoticed.
    for (const char* bad : {"5", "'text'"}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT(lua(std::string("local ok, e = pcall(env.DoString, env, 'return 1', 'c', ") + bad + "); return e"),
                    HasSubstr("the environment must be a table"));
    }
    // FullGc collects; Tick performs the releases deferred from other threads.
    EXPECT_EQ(lua(R"(local w = setmetatable({}, {__mode = 'v'}); w[1] = {}
        env:FullGc(); return tostring(w[1]))"),
              "nil");
    auto& pending = engine::lua::core_of(host().L)->pending;
    // Other releases may be waiting already, so the check is for one more and not for a fixed
    // number.
    const size_t before = pending.size();
    auto held = GameLuaEnv::DoString("return {}")[0];
    // Dropping a Lua value on another thread may not call into the state, so the release is put in
    // a queue. The join comes before the queue is read here.
    std::thread([h = std::move(held)]() mutable { h = {}; }).join();
    EXPECT_EQ(pending.size(), before + 1);
    lua("env:Tick()");
    EXPECT_TRUE(pending.empty());
}

// Assignment is allowed but can change nothing: giving the property its own value passes, any
// other value is an error and leaves the handle as it was.
TEST_F(GameLuaEnvTest, OnlyTheLiveEnvironmentCanBeAssignedToLuaEnv) {
    start_host(kRecordingMain);
    engine::Ref<engine::lua::LuaEnvHandle> first(host().get_luaEnv());
    EXPECT_EQ(lua(R"(local h = CS.GameLuaEnv.Instance
        h.luaEnv = h.luaEnv
        return tostring(h.luaEnv:DoString('return 3')[1]))"),
              "3");
    for (const char* value : {"nil", "5", "CS.GameLuaEnv.Instance"}) {
        SCOPED_TRACE(value);
        EXPECT_THAT(lua(std::string("local ok, e = pcall(function() CS.GameLuaEnv.Instance.luaEnv = ") + value +
                        " end); return tostring(ok) .. ' ' .. e"),
                    AllOf(StartsWith("false "), HasSubstr("luaEnv")));
    }
    EXPECT_EQ(host().get_luaEnv(), first.get());

    // Held by native code across a dispose: destroyed, and nothing reaches the closed state.
    host().Dispose();
    // The Ref still points at the handle, so it can be asked about its state, but it reports the
    // object as destroyed. Calls that need the closed state throw instead of reaching it.
    EXPECT_FALSE(first.alive());
    EXPECT_TRUE(first->disposed());
    EXPECT_THROW(first->do_string("return 1", "chunk", {}), ScriptError);
    EXPECT_THROW(first->global_table(), ScriptError);

    host().Init();
    EXPECT_NE(host().get_luaEnv(), first.get());
    // Brings the handle of the closed state into the new one under the name "old", as a script
    // would meet it after a restart. CS.IsNull tells it apart from the live handle.
    engine::lua::push_object(host().L, first.get());
    lua_setglobal(host().L, "old");
    EXPECT_EQ(lua("return tostring(CS.IsNull(old)) .. ' ' .. tostring(CS.IsNull(CS.GameLuaEnv.Instance.luaEnv))"),
              "true false");
    for (const char* use : {"old:DoString('return 1')", "old:Tick()", "local g = old.Global",
                            "CS.GameLuaEnv.Instance.luaEnv = old"}) {
        SCOPED_TRACE(use);
        EXPECT_THAT(lua(std::string("local ok, e = pcall(function() ") + use + " end); return tostring(ok) .. ' ' .. e"),
                    StartsWith("false "));
    }
    EXPECT_THAT(error_of("old:DoString('return 1')"), HasSubstr("destroyed"));
    // The dead handle has the right type, so this shows that the setter compares it with the live
    // environment and does not stop at the type.
    EXPECT_THAT(error_of("CS.GameLuaEnv.Instance.luaEnv = old"), HasSubstr("only the host's live environment"));
}

}  // namespace
