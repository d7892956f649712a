/*
 * Runs Lua scripts and checks what they reach through CS: registered classes and members, values
 * converted in both directions, native errors turned into script errors, and patch slots that swap
 * a native body for a Lua function. The fixture registers the types and then makes the
 * environment; eval runs a chunk and hands its first result to the test. Native callers go through
 * the same slots as scripts, so the tests that fill a slot set it back to nil before they end.
 */
#include <gmock/gmock.h>

#include "boot/StartupTypes.h"
#include "core/CUtil.h"
#include "core/CoreTypes.h"
#include "core/RtCoMgr.h"
#include "core/StringTools.h"
#include "core/UtilForMacro.h"
#include "core/Wait_Sec.h"
#include "engine/lua/binding.h"
#include "engine/reflect/registry.h"
#include "engine/lua/lua_env.h"
#include "support/app_fixture.h"

namespace {

class ScriptReachTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Scripts find classes by name, so the types must be registered before the first chunk
        // runs.
        register_startup_types();
        env.emplace();
    }
    void TearDown() override {
        // Script globals can refer to objects of the world, so the environment is released while
        // that world still exists.
        env.reset();
        AppTest::TearDown();
    }
    // Keeps only the first result; a chunk that returns nothing gives an empty Value. The Value is
    // returned by value, so a pointer from get_if is good only while that Value lives: dereference
    // it in the same expression, or keep the Value in a local first. Asking for the wrong type
    // gives null, so an integer must be asked for as int64_t.
    engine::reflect::Value eval(const std::string& code) {
        auto r = env->run(code);
        return r.empty() ? engine::reflect::Value() : r[0].value();
    }
    std::optional<engine::lua::LuaEnv> env;
};

TEST_F(ScriptReachTest, BuildAnswersAndHelpersFromAScript) {
    EXPECT_EQ(*eval("return CS.UtilForMacro.GetRuntimeOS()").get_if<int64_t>(), 2);
    EXPECT_EQ(*eval("return CS.UtilForMacro.LanguageName").get_if<std::string>(), "CN");
    // The assignment raises no error but has no effect either: the read after it still gives none.
    EXPECT_TRUE(eval("CS.UtilForMacro.DebugChannel = 'x'; return CS.UtilForMacro.DebugChannel").is_none());
    // The three Latin letters count one each and the two Chinese characters two each, 3 + 2 * 2 =
    // 7. A count of UTF-8 bytes would give 9.
    EXPECT_EQ(*eval("return CS.CUtil.GetLenghToString('abc中文')").get_if<int64_t>(), 7);
    // A number with a fraction is rounded, not cut: 3.5 gives 4.
    EXPECT_EQ(*eval("return CS.CUtil.ParseInt(3.5)").get_if<int64_t>(), 4);
    // The arguments travel as one Lua table. Placeholder 0 takes its first element although Lua
    // counts from 1, and a boolean prints with a capital letter.
    EXPECT_EQ(*eval("return CS.CUtil.FormatString('{0}+{1}', {1, true})").get_if<std::string>(), "1+True");
    // Errors reach the calling script as script errors.
    try {
        env->run("CS.CUtil.ParseInt('abc')");
        ADD_FAILURE();
    } catch (const engine::lua::ScriptError& e) {
        EXPECT_NE(e.message().find("is not an integer"), std::string::npos) << e.message();
    }
    // Five characters from index 2 run past the end of a three-letter text, which is an error and
    // not a shorter result.
    EXPECT_ANY_THROW(env->run("CS.CUtil.Substring('abc', 2, 5)"));
    EXPECT_ANY_THROW(env->run("CS.CUtil.FormatString('{', {})"));
}

TEST_F(ScriptReachTest, PatchSlotsReplaceBodies) {
    env->run("CS.Patch('UtilForMacro', 'AccountChannel', function() return 'other' end)");
    // Called from C++ on purpose: the slot is looked up inside the function itself, so native code
    // sees the replacement as well.
    EXPECT_EQ(UtilForMacro::AccountChannel(), "other");
    // The fixed texts of Test do not follow replaced answers.
    env->run("CS.Patch('UtilForMacro', 'IsQaMode', function() return true end)");
    UtilForMacro::Test();
    EXPECT_TRUE(log.contains(engine::LogLevel::info, "QA false"));
    EXPECT_TRUE(log.contains(engine::LogLevel::info, "LOG false"));
    EXPECT_TRUE(log.contains(engine::LogLevel::info, "------------UtilForMacro.Test------------"));
    // Setting nil empties the slot, and the native body answers again.
    env->run("CS.Patch('UtilForMacro', 'AccountChannel', nil); CS.Patch('UtilForMacro', 'IsQaMode', nil)");
    EXPECT_EQ(UtilForMacro::AccountChannel(), "tavimo");
    EXPECT_FALSE(UtilForMacro::IsQaMode());
}

// The framework's classes as the overviews and the Parts of subsystems 1 to 3 name them (those
// built so far), with members the scripts use. The list is kept here, apart from the registry,
// so that a class or member nobody registered fails. The generic helpers (SingleModel,
// SingletonMono, ObjectPool, ListPool, SerializableDictionary) have no class of their own.
struct Reach {
    const char* cls;
    // May be empty, in which case only the class itself has to be found.
    std::vector<const char*> members;
};
// Names are compared as exact strings, odd spellings included, so renaming a registered class or
// member means changing its row here too.
const Reach kFramework[] = {
    {"Launcher", {"openAbMode", "isNormalLaunch", "reserveObj", "StartGame"}},
    {"GameStart", {"Instance", "UIRootRt", "UiCamera"}},
    {"GameLuaEnv", {"Instance", "DoString", "LoadLua", "GetUTF8String", "Array2Str", "IsDisposed", "FullGC",
                    "SendLuaEvent", "NewMemSizeTypeID"}},
    {"GameConfig", {"IsHotUpdate", "ServerName", "AppVersion", "ResVersion", "RootABName", "GetUpdateURL"}},
    {"IniFile", {"GetSection"}},
    {"IniSection", {"GetValue", "IsEmpty", "tag"}},
    {"LangMgr", {"Get"}},
    {"BaseCoMgr", {}},
    {"RtCoMgr", {"_"}},
    {"CoWrap", {"fladOzare"}},
    {"IWait", {}},
    {"Wait_Sec", {"seconds", "Tick"}},
    {"Wait_Frame", {"frames", "Tick"}},
    {"Wait_AO", {"ao", "Tick"}},
    {"Wait_WebReq", {"webAO", "Tick"}},
    {"Wait_Co", {"co", "Tick"}},
    {"OrluneLog", {"LogFormat", "LogWarningFormat", "LogErrorFormat"}},
    {"UtilForMacro", {"GetRuntimeOS", "GetRuntimeOSStr", "IsEditor", "LanguageName", "DebugChannel", "AccountChannel",
                      "GetUpLoadChannel", "IsQaMode", "IsOpenLog", "IsSandbox", "IsStoryEditor", "IsEnableAIHelp",
                      "IsUseSdk", "UnityID", "Test"}},
    {"OrluneUtil", {"SendHttp", "SendHttpPost"}},
    {"StringTools", {"Get", "FormatTime", "FormatFPS", "ClearNumbers", "ClearStringBuilder"}},
    {"StringToolsPool", {"Get", "Recycle"}},
    {"BezierUtils", {"Bezier2", "Bezier3", "Bezier2Path"}},
    {"Bezier", {"controlPoints", "DrawCurve"}},
    {"CUtil", {"CheckObj", "FormatString", "GetGameObjectPath"}},
    {"LuaBehaviour", {"luaScript"}},
    {"DownloadABConfig", {"persistentDataPath_FileStream", "persistentDataPath_WWW", "streamingAssetsPath_WWW",
                          "UrlWithRandomSeed"}},
    {"ABManifestMeta", {"Name", "MD5", "Size", "Hash"}},
    {"ABManifestData", {"EmptyCtor", "GetAllAssetBundles", "GetAssetBundleMD5", "GetAssetBundleSize",
                        "GetAssetBundleHash", "find", "DiffWith", "Dispose"}},
    {"ResUpdateHelper", {"_", "ServerAbVer", "LocalAbVer", "Start", "CheckUpdate", "SetPhase", "Update", "SortDiffFiles",
                         "ReadyUpdateAB", "StartDownload", "StartContinue", "ReadyContinue", "UpdateFinish",
                         "ValidateFull", "FullyFix", "RetryCheckUpdate", "Quit", "NewPkg", "GetDeviceUID",
                         "_curPhase", "_copyright", "_diffFiles", "_backMap", "ShowUi"}},
    {"PhaseState", {}},
    {"ErrorState", {}},
    {"Copyright", {"needUpdatePkg", "cdnURL", "strCDN", "strCDN2", "tipSizeLimit", "maxRetryDownTimes", "skipUpdate"}},
    {"UpdateRecords", {"SaveVersion", "SaveValidate", "DeleteRecord", "DeleteValidate", "MoveServerMf"}},
    {"ResUpdatePanel", {"_", "GetWord", "SetWord", "PlayStartDownloadAnimation", "onStartGame", "mainUiNode"}},
    {"UINode", {"source", "Ctrl"}},
    {"MainNode", {"txtDic", "barFront", "SetTxt", "SetProgress", "SetDownloadInfo", "StartGame", "OnBtnRepair"}},
    {"ExceptionNode", {"Show1", "Show2", "OnClickOK", "OnClickCancel", "SetOKTime", "baseOKStr"}},
    {"ObbNode", {"Ctrl"}},
    {"BackDown", {"_", "Clear", "Start", "CalcDownloadSpeed", "allFinish", "downloadObj", "totalCount", "remainSize"}},
    {"DownloadObj", {"RecordPath", "isComplete", "SetComplete"}},
    {"AndroidDownload", {"Clear", "Start", "GetDownIdx", "GetDownSize"}},
    {"WinDownload", {"Clear", "Start", "GetDownIdx", "GetDownSize"}},
    {"Wait_BackDown", {"bd", "Tick"}},
    {"AssetBundleManager", {"LoadAssetBundle", "LoadTextAsset", "Instantiate", "ReadLuaAsset", "GetBinPath", "HasInit"}},
    {"AssetBundleRecord", {"name", "assetBundle"}},
    {"RefMode", {}},
    {"NetMgr", {"_", "IsConnect"}},
    {"SendPacketPool", {"Get", "Release", "TIME_OUT_SECONDS"}},
};

// Fields and methods are looked up separately; a name passes if either lookup knows it, so the
// table need not say which kind it is.
bool has_member(const engine::reflect::ClassInfo& c, std::string_view m) {
    return c.find_member(m) || c.find_method(m);
}

TEST_F(ScriptReachTest, EveryFrameworkClassIsReachableFromScripts) {
    for (const auto& r : kFramework) {
        SCOPED_TRACE(r.cls);
        // Comparing with nil inside the script turns the answer into a plain boolean, whether or
        // not the class exists.
        const std::string script = std::string("return CS.GetClass('") + r.cls + "') ~= nil";
        auto reached = eval(script);
        // The assert ends the whole test at the first class out of reach, while missing members
        // are only expected, so that one run lists all those of a class.
        ASSERT_TRUE(reached.get_if<bool>() && *reached.get_if<bool>()) << r.cls << " is not reachable";
        auto* c = engine::reflect::Registry::instance().find(r.cls);
        ASSERT_TRUE(c);
        for (auto* m : r.members) EXPECT_TRUE(has_member(*c, m)) << r.cls << "." << m;
    }
}

// What the scripts do with the waits and the string tools once they reach them.
TEST_F(ScriptReachTest, WaitsAndStringToolsWorkFromAScript) {
    // 0.5 less 0.25 leaves 0.25, so the first tick is false; the second reaches zero and is true.
    // The rest stays a Lua float, hence the text 0.0.
    EXPECT_EQ(*eval(R"(
        local w = CS.GetClass('Wait_Sec')(0.5)
        local a = w:Tick(0.25)
        local b = w:Tick(0.25)
        return tostring(a) .. ' ' .. tostring(b) .. ' ' .. w.seconds)").get_if<std::string>(),
              "false true 0.0");
    // This wait counts calls and not time: both ticks pass 0, and the second ends a wait of two
    // frames.
    EXPECT_EQ(*eval(R"(
        local w = CS.GetClass('Wait_Frame')(2)
        return tostring(w:Tick(0)) .. tostring(w:Tick(0)))").get_if<std::string>(),
              "falsetrue");
    // A wait on a routine that finished at its start (none) is over at once.
    EXPECT_EQ(*eval("return CS.GetClass('Wait_Co')(nil):Tick(0)").get_if<bool>(), true);
    // 65 seconds are 1 minute and 5 seconds, each padded to two digits. The tool goes back to the
    // pool only after its texts have been joined into s.
    EXPECT_EQ(*eval(R"(
        local pool = CS.GetClass('StringToolsPool')
        local t = pool.Get()
        local s = t:Get(-5, true, false) .. ' ' .. t:FormatTime(65) .. ' ' .. t:FormatFPS(0)
        pool.Recycle(t)
        return s)").get_if<std::string>(),
              "-5 01:05 FPS:0");
    EXPECT_EQ(*eval("return #CS.GetClass('BezierUtils').Bezier2Path(CS.Vector3(0,0,0), CS.Vector3(1,2,0), CS.Vector3(2,0,0))")
                   .get_if<int64_t>(),
              50);
    // Too long a text is a script error, not a crash.
    EXPECT_ANY_THROW(env->run("CS.GetClass('StringTools')():FormatFPS(1234567)"));
    env->run("CS.GetClass('OrluneLog').LogErrorFormat('Game.Load, NOT found {0} ({1})', {'hero', 3})");
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "Game.Load, NOT found hero (3)"));
    // sectionValue and missing are globals, unlike ini, because the separate chunks below have to
    // read them after this one has ended.
    env->run(R"(
        local ini = CS.GetClass('IniFile').New('[base]\nkey=v\n', 'test.ini')
        sectionValue = ini:GetSection('base'):GetValue('key')
        missing = ini:GetSection('none'))");
    EXPECT_EQ(*eval("return sectionValue").get_if<std::string>(), "v");
    // An unknown section comes back as none and raises no error.
    EXPECT_TRUE(eval("return missing").is_none());
}

// A script that fills a wait's slot replaces its body for native callers too.
TEST_F(ScriptReachTest, RegisteredMembersHavePatchSlots) {
    env->run("CS.Patch('Wait_Sec', 'Tick', function(self, dt) return true end)");
    // With 100 seconds to wait, a tick of 0.01 can only be true through the patch, and it must be
    // false again once the slot is empty.
    Wait_Sec w(100);
    EXPECT_TRUE(w.Tick(0.01f));
    env->run("CS.Patch('Wait_Sec', 'Tick', nil)");
    EXPECT_FALSE(w.Tick(0.01f));
    // The replacement of a member function gets the object as its first parameter, ahead of the
    // declared ones.
    env->run("CS.Patch('StringTools', 'FormatFPS', function(self, n) return 'patched' end)");
    EXPECT_EQ(StringTools().FormatFPS(3), "patched");
    env->run("CS.Patch('StringTools', 'FormatFPS', nil)");
    EXPECT_EQ(StringTools().FormatFPS(3), "FPS:3");
}

TEST_F(ScriptReachTest, WrittenBackParametersComeAfterTheResult) {
    testing_support::TempDir dir;
    auto good = dir.write("good.json", R"({"a": 1})").string();
    auto bad = dir.write("bad.json", "{\"a\": ").string();
    // The message parameter is passed by reference in C++, which Lua cannot do, so its final value
    // arrives as a second result after the return value. The helper joins both with a bar so that
    // one string shows them.
    env->run("function check(p, m) local ok, msg = CS.CUtil.IsJsonValid(p, m) return tostring(ok) .. '|' .. msg end");
    auto check = [&](const std::string& path, const char* msg) {
        auto fn = env->function("check");
        // A null msg becomes an empty Value, so the script sees nil, as if the message had been
        // left out.
        auto r = fn->call(std::vector<engine::reflect::Value>{path, msg ? engine::reflect::Value(msg) : engine::reflect::Value()});
        return *r.at(0).get_if<std::string>();
    };
    // A success leaves the message as given; a failure puts its reason there; the message may be left out.
    EXPECT_EQ(check(good, "kept"), "true|kept");
    EXPECT_THAT(check(bad, "kept"), testing::StartsWith("false|"));
    // Together with the line above this shows that the message was really replaced, and not merely
    // that the check failed.
    EXPECT_NE(check(bad, "kept"), "false|kept");
    EXPECT_THAT(check(dir.path().string() + "/none.json", nullptr), testing::StartsWith("false|"));

    // A patch gives the written-back values as further results, to native callers too.
    env->run("CS.Patch('CUtil', 'IsJsonValid', function(p, m) return false, 'patched ' .. m end)");
    std::string msg = "in";
    // The file is valid, so false can only come from the patch. The text in msg goes in as m, and
    // the second result of the Lua function is written back to it.
    EXPECT_FALSE(CUtil::IsJsonValid(good, msg));
    EXPECT_EQ(msg, "patched in");
    EXPECT_EQ(check(good, "x"), "false|patched x");
    env->run("CS.Patch('CUtil', 'IsJsonValid', nil)");
}

TEST_F(ScriptReachTest, ClearChildTakesAnObjectAComponentOrATransform) {
    auto parent_of = [](const char* name, int n) {
        auto p = engine::GameObject::create(name);
        for (int i = 0; i < n; ++i) engine::GameObject::create("c")->transform()->set_parent(p->transform(), false);
        return p;
    };
    auto a = parent_of("a", 2), b = parent_of("b", 1), c = parent_of("c", 3);
    // The objects become Lua globals so that the script can pass a as an object and b through its
    // transform. The third parent is never cleared: it must keep its children when ClearChild is
    // given nil.
    engine::lua::push_object(env->state(), a.get());
    lua_setglobal(env->state(), "a");
    engine::lua::push_object(env->state(), b.get());
    lua_setglobal(env->state(), "b");
    engine::lua::push_object(env->state(), c.get());
    lua_setglobal(env->state(), "c");
    env->run("CS.CUtil.ClearChild(a) CS.CUtil.ClearChild(b.transform) CS.CUtil.ClearChild(nil)");
    // Read without a step in between, so the children have to be gone from the parent as soon as
    // the call returns, not at the end of a frame.
    EXPECT_EQ(a->transform()->child_count(), 0);
    EXPECT_EQ(b->transform()->child_count(), 0);
    EXPECT_EQ(c->transform()->child_count(), 3);
}

TEST_F(ScriptReachTest, ScriptsStopAndStepTheSchedulersRoutines) {
    auto& mgr = RtCoMgr::_();
    // The class-wide scheduler is shared, so routines that may still be listed are dropped first.
    mgr.StopAll();
    // Never finishes on its own, so Start returns a handle and the routine stays listed until the
    // script stops it.
    auto forever = []() -> engine::Routine {
        for (;;) co_yield nullptr;
    };
    auto co = mgr.Start(forever());
    ASSERT_TRUE(co.get());
    engine::lua::push_object(env->state(), co.get());
    lua_setglobal(env->state(), "co");
    // Deal steps the routine by hand, with no frame passing. The Lua operator gives its right side
    // only if Deal answered true, so the number also proves that result; the field then holds the
    // current frame.
    EXPECT_EQ(*eval("return CS.GetClass('RtCoMgr')._:Deal(co) and co.fladOzare").get_if<int64_t>(),
              engine::app().time().frame_count);
    env->run("CS.GetClass('RtCoMgr')._:Stop(co)");
    EXPECT_FALSE(mgr.Contains(co.get()));
    // The scheduler's own members have slots like any other.
    env->run("CS.Patch('RtCoMgr', 'GetDeltaTime', function() return 0.5 end)");
    // One half is exact in both float and double, so plain equality holds after the trip through
    // Lua.
    EXPECT_EQ(mgr.GetDeltaTime(), 0.5f);
    env->run("CS.Patch('RtCoMgr', 'GetDeltaTime', nil)");
}

}  // namespace
