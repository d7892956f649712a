/*
 * Drives the static GameApiInterface calls and the TavimoSDKManager singleton against
 * PlatformRecorder, which stands in for the Java side: it notes each call, returns scripted
 * results or failures and delivers answers back. Calls going out are compared as short texts built
 * by recorded(). Answers coming in travel as JSON through answer() to the manager and on to a Lua
 * host, whose event list events() reads back. The recorder, TavimoSDKManager::isInit and
 * ThinkingAnalyticsManager::Instance are static and outlive a test, so the fixtures and tests
 * reset them by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/platform_class.h"
#include "engine/reflect/registry.h"
#include "platform/GameApiInterface.h"
#include "platform/PlatformTypes.h"
#include "platform/TavimoSDKManager.h"
#include "platform/ThinkingAnalyticsManager.h"
#include "script/host_fixture.h"

using engine::platform::PlatformRecorder;
using engine::reflect::Value;

namespace {

// The platform calls recorded so far, as "method(arg,arg)" texts.
std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (auto& c : PlatformRecorder::calls()) {
        // The class name is checked here and left out of the text, so every test that uses
        // recorded() also proves that its calls went to this one class.
        EXPECT_EQ(c.class_name, "com.orlunecn.moss.SDKCenter");
        std::string s = c.method + "(";
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (i) s += ",";
            // Text arguments go in raw and other types through describe(), so the integer 3600
            // gives "getToken(3600)" and two texts give "createRole(IdI,NameN)".
            if (auto t = c.args[i].get_if<std::string>()) s += *t;
            else s += c.args[i].describe();
        }
        out.push_back(s + ")");
    }
    return out;
}

// Lets a C++ lambda take the place of a script function where the manager expects a Callable. It
// hands no values back, and an exception from the lambda passes straight through call(), which the
// getToken test relies on.
class FnCallable : public engine::reflect::Callable {
public:
    explicit FnCallable(std::function<void(std::span<const Value>)> fn) : fn_(std::move(fn)) {}
    std::vector<Value> call(std::span<const Value> args) override {
        fn_(args);
        return {};
    }

private:
    std::function<void(std::span<const Value>)> fn_;
};

// The recorder is reset on both sides of a test, so scripted results and failures neither arrive
// from an earlier test nor leak into a later one.
class PlatformCallsTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformRecorder::reset(); }
    void TearDown() override { PlatformRecorder::reset(); }
};

TEST_F(PlatformCallsTest, EachOperationIsOneCallWithItsArgumentsInOrderAndReleasesItsHandle) {
    using G = GameApiInterface;
    struct Case {
        std::function<void()> call;
        std::string expected;
    };
    // Two rows are not plain pass-through. createRole takes the name first but sends the id first,
    // and getUserInfo takes a key that must not appear among the arguments sent to the platform.
    const Case cases[] = {
        {G::init, "init()"},
        {G::login, "login()"},
        {G::logout, "logout()"},
        {G::androidFingerprint, "getFingerprint()"},
        {G::androidCheckLogin, "checkLogin()"},
        {G::androidExit, "exit()"},
        {[] { G::notifyZone("s1", "Zone One", "r9", "Hero"); }, "notifyZone(s1,Zone One,r9,Hero)"},
        {[] { G::createRole("NameN", "IdI"); }, "createRole(IdI,NameN)"},
        {G::stopHeartbeat, "stop()"},
        {G::startHeartbeat, "start()"},
        {G::getSdkType, "getSdkType()"},
        {G::getChannelId, "getChannelId()"},
        {G::isRealNameAuth, "isRealNameAuth()"},
        {[] { G::getUserInfo("secret-access-key"); }, "getUserInfo()"},
        {G::accountProtect, "accountProtect()"},
        {G::showAgreementWithLicence, "showAgreementWithLicence()"},
        {G::showAgreementWithPrivacy, "showAgreementWithPrivacy()"},
        {G::showGeetestView, "showGeetestView()"},
        {[] { G::showToast("hello"); }, "showToast(hello)"},
        {[] { G::getToken(3600); }, "getToken(3600)"},
    };
    // Handles may already be open before the loop, so each row is compared with this starting
    // count and not with zero.
    const int open_before = PlatformRecorder::open_handles();
    for (auto& c : cases) {
        // Without a reset per row, the recorded list and handles_made() would add up over the rows
        // and the checks for exactly one call and one handle would fail from the second row on.
        PlatformRecorder::reset();
        c.call();
        EXPECT_EQ(recorded(), std::vector<std::string>{c.expected});
        EXPECT_EQ(PlatformRecorder::handles_made(), 1) << c.expected;
        EXPECT_EQ(PlatformRecorder::open_handles(), open_before) << c.expected;
    }
    // iOSSdkVersion must not touch the Java side at all: neither a call nor a handle is recorded.
    PlatformRecorder::reset();
    G::iOSSdkVersion();
    EXPECT_TRUE(PlatformRecorder::calls().empty());
    EXPECT_EQ(PlatformRecorder::handles_made(), 0);
}

TEST_F(PlatformCallsTest, TokenIsThePlatformsTextAndAFailedCallRaisesAfterTheHandleIsReleased) {
    PlatformRecorder::set_result("getToken", "tok-42");
    EXPECT_EQ(GameApiInterface::getToken(60), "tok-42");

    // Taken after the successful getToken, so the comparison at the end covers just the two
    // failing calls. A handle left open by either exception would make the count differ.
    const int open_before = PlatformRecorder::open_handles();
    PlatformRecorder::set_failure("login", "sdk not ready");
    EXPECT_THROW(GameApiInterface::login(), engine::platform::PlatformError);
    PlatformRecorder::set_failure("getToken", "no session");
    EXPECT_THROW(GameApiInterface::getToken(1), engine::platform::PlatformError);
    EXPECT_EQ(PlatformRecorder::open_handles(), open_before);
}

// The manager with a Lua host whose Events.SendEvent records into `calls`.
class SdkManagerTest : public script_test::HostTest {
protected:
    // isInit is static and would still be true after an earlier test that initialised the manager.
    // The platform types are registered before the host starts, so its scripts can look them up.
    void SetUp() override {
        HostTest::SetUp();
        register_platform_types();
        PlatformRecorder::reset();
        TavimoSDKManager::isInit = false;
        start_host(script_test::kRecordingMain);
    }
    void TearDown() override {
        PlatformRecorder::reset();
        HostTest::TearDown();
    }
    // The script events seen since the host started, "name param" each.
    std::vector<std::string> events() {
        // Lua's sub(7) drops the six characters of "event ", and the rest is joined with '|'. The
        // entries "event a 1" and "event b 2" come back as "a 1|b 2" and are split into two texts,
        // so an event must not contain '|' itself.
        std::vector<std::string> out;
        auto all = lua("local t = {} for _, c in ipairs(calls) do if c:sub(1, 6) == 'event ' then "
                       "t[#t + 1] = c:sub(7) end end return table.concat(t, '|')");
        // Splitting an empty text would give one empty entry, which would not equal the empty list
        // that the tests expect when no event was sent.
        if (all.empty()) return out;
        size_t at = 0;
        while (true) {
            auto bar = all.find('|', at);
            // At the last entry bar is npos, so the length is far too large, and substr cuts it at
            // the end of the text.
            out.push_back(all.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        return out;
    }
    // Object and method are given by name, so an answer takes the lookup a real platform message
    // would and can find no receiver.
    void answer(const std::string& json) { PlatformRecorder::deliver("TavimoSDKManager", "OnSdkCallback", json); }
    // Whether any line (of the level, when given) holds the text.
    bool logged_anywhere(const std::string& text, std::optional<engine::LogLevel> level = std::nullopt) {
        for (auto& l : log.lines())
            if ((!level || l.level == *level) && l.text.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SdkManagerTest, OnlyASuccessfulLoginAnswerReachesTheScripts) {
    TavimoSDKManager::Instance();
    struct Case {
        std::string json;
        std::vector<std::string> events;
        std::string log_line;  // expected in the log; empty for none in particular
    };
    // The type must match exactly, as the "Login" row shows, and the code must be the integer
    // 10010, not the text "10010". The row with 100000 brackets is well-formed JSON, so its
    // nesting depth alone gets it refused. An "init" or "logout" answer with the success code
    // sends no event either.
    const Case cases[] = {
        {R"({"callbackType":"login","code":10010,"data":"x"})", {"3rd_party_sdk_login x"},
         "callbackType: login, code: 10010"},
        {R"({"callbackType":"login","code":10011,"data":"x"})", {}, "callbackType: login, code: 10011"},
        {R"({"callbackType":"logout","code":10010,"data":"x"})", {}, "callbackType: logout, code: 10010"},
        {R"({"callbackType":"Login","code":10010,"data":"x"})", {}, ""},
        {R"({"callbackType":"init","code":10010,"data":"x"})", {}, ""},
        {R"({"callbackType":"login","code":10010)", {}, "not a JSON object"},
        {R"(["login",10010,"x"])", {}, "not a JSON object"},
        {R"({"callbackType":"login","code":10010,"data":"x","more":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         {}, "not a JSON object (nested deeper than 512 levels at offset"},
        {R"({"callbackType":"login","data":"x"})", {}, "no integer code"},
        {R"({"callbackType":"login","code":"10010","data":"x"})", {}, "no integer code"},
        {R"({"callbackType":"login","code":10010})", {}, "a successful login without data"},
        {R"({"callbackType":"login","code":10010,"data":null})", {}, "a successful login without data"},
    };
    for (auto& c : cases) {
        // Both the script's list and the log are emptied, so a row can't pass on an event or a log
        // line left by the row before it.
        lua("calls = {}");
        log.clear();
        answer(c.json);
        EXPECT_EQ(events(), c.events) << c.json;
        if (!c.log_line.empty()) {
            EXPECT_TRUE(logged_anywhere(c.log_line, engine::LogLevel::error)) << c.json;
        }
    }
    // One row was an "init" answer with the success code. Through this path it neither sets isInit
    // nor starts a login, unlike CallbackOnInit further down.
    EXPECT_FALSE(TavimoSDKManager::isInit);
    EXPECT_TRUE(PlatformRecorder::calls().empty());
}

TEST_F(SdkManagerTest, TheAnswersDataNeverReachesTheLog) {
    TavimoSDKManager::Instance();
    answer(R"({"callbackType":"login","code":10010,"data":"SESSION-abc123"})");
    answer(R"({"callbackType":"login","code":10011,"data":"SESSION-abc123"})");
    // The closing brace is missing, so this answer takes the parse error path, where a message
    // quoting its input would put the data in the log.
    answer(R"({"callbackType":"login","code":10010,"data":"SESSION-abc123")");
    EXPECT_EQ(events(), std::vector<std::string>{"3rd_party_sdk_login SESSION-abc123"});
    EXPECT_FALSE(logged_anywhere("SESSION-abc123"));
}

TEST_F(SdkManagerTest, AnAnswerBeforeTheManagerExistsFindsNoObject) {
    // An answer without a receiver is dropped, not kept for later: once the manager exists, just
    // "y" arrives.
    answer(R"({"callbackType":"login","code":10010,"data":"x"})");
    EXPECT_TRUE(events().empty());
    TavimoSDKManager::Instance();
    answer(R"({"callbackType":"login","code":10010,"data":"y"})");
    EXPECT_EQ(events(), std::vector<std::string>{"3rd_party_sdk_login y"});
}

TEST_F(SdkManagerTest, ScriptCalledCallbacksActOnSuccessAndLogFailures) {
    auto* m = TavimoSDKManager::Instance();
    // A failure code is logged with the first value as its message, or alone when the list is
    // empty, and must not set isInit or call the platform.
    m->CallbackOnInit(5, {Value("init failed")});
    m->CallbackOnInit(6, {});
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "TavimoSDKManager.CallbackOnInit, code: 5, msg: init failed"));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "TavimoSDKManager.CallbackOnInit, code: 6"));
    EXPECT_FALSE(TavimoSDKManager::isInit);
    EXPECT_TRUE(PlatformRecorder::calls().empty());

    // A successful init goes straight on to the login call, with no script in between.
    m->CallbackOnInit(10010, {});
    EXPECT_TRUE(TavimoSDKManager::isInit);
    EXPECT_EQ(recorded(), std::vector<std::string>{"login()"});

    m->CallbackOnLogout(7, {Value("expired")});
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "TavimoSDKManager.OnLogoutCallback, error code 7, msg expired "));
    // Four successful callbacks give two events: the ones with an empty list send nothing, and the
    // integer 12 reaches the scripts as the text "12".
    m->CallbackOnLogout(10010, {Value("bye")});
    m->CallbackOnLogout(10010, {});
    m->CallbackOnLogin(10010, {});
    m->CallbackOnLogin(10010, {Value(int64_t(12))});
    EXPECT_EQ(events(), (std::vector<std::string>{"3rd_party_sdk_logout bye", "3rd_party_sdk_login 12"}));
}

TEST_F(SdkManagerTest, InitLoginAndLogoutThroughReflection) {
    auto* m = TavimoSDKManager::Instance();
    auto* cls = engine::reflect::Registry::instance().find("TavimoSDKManager");
    ASSERT_NE(cls, nullptr);
    auto* init = cls->find_method("Init");
    ASSERT_NE(init, nullptr);
    // The overload is picked by its index below, so the count is pinned first. Index 1 is the one
    // called with the game object.
    ASSERT_EQ(init->overloads.size(), 2u);
    auto r = engine::reflect::call(init->overloads[1], static_cast<engine::Object*>(m),
                                   {Value(engine::Ref<engine::Object>(m->game_object()))});
    EXPECT_EQ(r.at(0).describe(), Value(true).describe());
    EXPECT_TRUE(TavimoSDKManager::isInit);
    m->Login();
    m->Logout();
    m->Register();
    // Register() leaves no trace on the platform, and neither does this Init, which sets isInit
    // without the login call that CallbackOnInit makes.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"login()", "logout()"}));
}

TEST_F(SdkManagerTest, GetTokenHandsTheTokenOverAndKeepsErrorsInTheTask) {
    auto* m = TavimoSDKManager::Instance();
    std::vector<std::string> got;
    // Anything but exactly one text argument is stored as "?", so a wrong call shows up in the
    // comparison instead of being missed.
    auto cb = std::make_shared<FnCallable>([&](std::span<const Value> a) {
        got.push_back(a.size() == 1 && a[0].is<std::string>() ? *a[0].get_if<std::string>() : "?");
    });

    PlatformRecorder::set_result("getToken", "TOKEN-zz9");
    auto ok = m->getToken(7200, cb);
    // The task is already complete when getToken returns, so the callback has run by now and no
    // frame step is needed.
    EXPECT_TRUE(ok->IsCompleted);
    EXPECT_FALSE(ok->IsFaulted);
    EXPECT_EQ(got, std::vector<std::string>{"TOKEN-zz9"});
    EXPECT_EQ(recorded(), std::vector<std::string>{"getToken(7200)"});
    // The two progress lines are expected at error level although nothing failed, and the token
    // must not appear at any level.
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "start getToken"));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "getToken end"));
    EXPECT_FALSE(logged_anywhere("TOKEN-zz9"));

    got.clear();
    PlatformRecorder::set_failure("getToken", "no session");
    // The platform's exception must not leave getToken. It ends up in the task as its message, and
    // the callback is not run.
    auto failed = m->getToken(1, cb);
    EXPECT_TRUE(failed->IsFaulted);
    EXPECT_EQ(failed->Exception, "no session");
    EXPECT_TRUE(got.empty());

    // Clears the scripted failure, so the platform call succeeds and the fault can come from the
    // callback alone.
    PlatformRecorder::reset();
    auto throwing = std::make_shared<FnCallable>([](std::span<const Value>) { throw std::runtime_error("cb broke"); });
    auto cb_failed = m->getToken(1, throwing);
    EXPECT_TRUE(cb_failed->IsFaulted);
    EXPECT_EQ(cb_failed->Exception, "cb broke");
}

}  // namespace

namespace {

TEST_F(SdkManagerTest, ScriptsReachTheBridgeAndTheAnalyticsByReflection) {
    engine::analytics::AnalyticsRecorder::reset();
    auto go = engine::GameObject::create("ThinkingAnalytics");
    go->add_component<ThinkingAnalyticsManager>();
    step();
    // The manager's own start-up calls from the step above are dropped here, so the three
    // TrackCustom calls sit at indexes 0 to 2.
    engine::analytics::AnalyticsRecorder::reset();
    PlatformRecorder::set_result("getToken", "T-1");
    // error_of gives an empty text when the script ran through, so a failed assert inside it shows
    // here. The callback writes "event token T-1" into calls so that events() picks it up as
    // "token T-1".
    EXPECT_EQ(error_of(R"(
        local M = CS.GetClass("TavimoSDKManager").Instance
        CS.GetClass("GameApiInterface").createRole("N", "I")
        local task = M:getToken(30, function(t) calls[#calls + 1] = 'event token ' .. t end)
        assert(task.IsCompleted and not task.IsFaulted)
        local A = CS.ThinkingAnalyticsManager.Instance
        A:TrackCustom("plain", nil)
        A:TrackCustom("empty", {})
        A:TrackCustom("map", {level = 4, map = "m1"})
    )"), "");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"createRole(I,N)", "getToken(30)"}));
    answer(R"({"callbackType":"login","code":10010,"data":"d"})");
    EXPECT_EQ(events(), (std::vector<std::string>{"token T-1", "3rd_party_sdk_login d"}));

    auto& calls = engine::analytics::AnalyticsRecorder::calls();
    ASSERT_EQ(calls.size(), 3u);
    // A Lua nil arrives as no properties at all, while an empty table arrives as a map that is
    // present but has no entries.
    EXPECT_FALSE(calls[0].properties);
    ASSERT_TRUE(calls[1].properties);
    EXPECT_TRUE(calls[1].properties->empty());
    ASSERT_TRUE(calls[2].properties);
    EXPECT_EQ(calls[2].properties->at("map").describe(), Value("m1").describe());
    EXPECT_EQ(calls[2].properties->at("level").describe(), Value(4).describe());
    ThinkingAnalyticsManager::Instance.reset();
}

}  // namespace
