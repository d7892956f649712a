/*
 * Checks what ThinkingAnalyticsManager sends to the analytics SDK, using AnalyticsRecorder in its
 * place. The manager comes to life as a component of a loaded scene, and one step runs its
 * start-up calls. Tests then compare the calls as short texts from recorded(), or look at sent(),
 * where the properties added at sending time appear. The recorder and the manager's Instance are
 * static, so the fixture clears both around each test.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "engine/platform/analytics_sdk.h"
#include "engine/reflect/registry.h"
#include "platform/PlatformTypes.h"
#include "platform/ThinkingAnalyticsManager.h"

using engine::analytics::AnalyticsRecorder;
using engine::analytics::Properties;
using engine::reflect::List;
using engine::reflect::Value;

namespace {

const char* kAppId = "3b1e9f0a7c4d2e6b8a5f1c3d9e0b7a42";

std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (auto& c : AnalyticsRecorder::calls()) {
        std::string s = c.method + "(";
        // The long app id is shortened to APP, so a call that carries a different id stands out in
        // the comparison.
        for (size_t i = 0; i < c.args.size(); ++i) s += (i ? "," : "") + (c.args[i] == kAppId ? "APP" : c.args[i]);
        s += ")";
        // A call without properties gets no suffix, while an empty map gives "+props0", which
        // keeps the two cases apart.
        if (c.properties) s += "+props" + std::to_string(c.properties->size());
        out.push_back(s);
    }
    return out;
}

bool is_local_time(const Value& v) {
    auto s = v.get_if<std::string>();
    // Just the shape is tested, down to three digits of milliseconds, not whether the time is near
    // the present. A value that is not text gives false.
    return s && std::regex_match(*s, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"));
}

class AnalyticsTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_platform_types();
        AnalyticsRecorder::reset();
        ThinkingAnalyticsManager::Instance.reset();
        // Set before any scene is loaded, because the manager's start-up passes this id to
        // identify.
        app().set_device_unique_identifier("device-77");
        content.write("scenes/First.json",
                      R"({"objects": [{"name": "ThinkingAnalytics", "components": [{"type": "ThinkingAnalyticsManager"}]}]})");
        content.write("scenes/Other.json", R"({"objects": [{"name": "Plain"}]})");
    }
    void TearDown() override {
        // The static Instance is let go before the world is torn down, and the recorder is cleared
        // last, so calls made during the teardown are dropped too.
        ThinkingAnalyticsManager::Instance.reset();
        AppTest::TearDown();
        AnalyticsRecorder::reset();
    }
    ThinkingAnalyticsManager* start_manager() {
        // ASSERT macros can't be used in a function that returns a value, so a failed load is
        // noted and the caller may get a null pointer.
        EXPECT_TRUE(world().load_scene("First"));
        step();
        return ThinkingAnalyticsManager::Instance.live();
    }
};

TEST_F(AnalyticsTest, CreationAndFirstFrameSetUpTheSdkAndTrackTheStartOnce) {
    auto* m = start_manager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ThinkingAnalyticsManager::GetInstance(), m);
    EXPECT_EQ(m->AppID(), kAppId);
    EXPECT_EQ(m->ServerUrl().rfind("https://", 0), 0u);
    // The order counts: the SDK is initialised first, and the dynamic properties are set before
    // the start event is tracked, so that event already carries UploadTime.
    EXPECT_EQ(recorded(), (std::vector<std::string>{
                              "init(APP," + m->ServerUrl() + ")",
                              "identify(device-77,APP)",
                              "clear_super_properties(APP)",
                              "set_dynamic_super_properties(APP)",
                              "enable_auto_track(51,APP)",
                              "track(orlune_startApp,APP)",
                          }));
    ASSERT_EQ(AnalyticsRecorder::sent().size(), 1u);
    EXPECT_TRUE(is_local_time(AnalyticsRecorder::sent()[0].dynamic.at("UploadTime")));

    // Scene loads keep the manager; it does not start over.
    ASSERT_TRUE(world().load_scene("Other"));
    step(3);
    EXPECT_EQ(ThinkingAnalyticsManager::Instance.live(), m);
    // Still the six start-up calls: a second start would have added to them during the three
    // steps.
    EXPECT_EQ(recorded().size(), 6u);
}

TEST_F(AnalyticsTest, AutomaticEventsOfTheEnabledKindsCarryBothTimes) {
    start_manager();
    // These kinds are bits that add up to the 51 given to enable_auto_track: 1 + 2 + 16 + 32. The
    // bits 4 and 8 are not in it, so those events are refused below.
    for (int kind : {1, 2, 16, 32}) {
        ASSERT_TRUE(AnalyticsRecorder::fire_auto_event(kind, {{"sdk", Value(1)}})) << kind;
        auto& e = AnalyticsRecorder::sent().back();
        EXPECT_TRUE(is_local_time(e.dynamic.at("UploadTime")));
        ASSERT_EQ(e.auto_properties.size(), 1u);
        EXPECT_TRUE(is_local_time(e.auto_properties.at("AutoTrackEventProperty")));
    }
    EXPECT_FALSE(AnalyticsRecorder::fire_auto_event(4));
    EXPECT_FALSE(AnalyticsRecorder::fire_auto_event(8));
}

TEST_F(AnalyticsTest, CustomEventsLoginAndLogout) {
    auto* m = start_manager();
    // Drops the six start-up calls, so the list below holds just what this test causes.
    AnalyticsRecorder::reset();
    m->TrackCustom("alone", std::nullopt);
    m->TrackCustom("empty", Properties{});
    m->TrackCustom("full", Properties{{"level", Value(3)}, {"name", Value("x")}});
    m->LoginSdk("acc-1");
    // LogoutSdk takes an account but does not pass it on: the recorded call holds the app id
    // alone.
    m->LogoutSdk("acc-ignored");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"track(alone,APP)", "track(empty,APP)+props0",
                                                    "track(full,APP)+props2", "login(acc-1,APP)", "logout(APP)"}));
}

TEST_F(AnalyticsTest, PropertiesCrossAsAMapWithTextKeys) {
    auto* m = start_manager();
    AnalyticsRecorder::reset();
    auto* track = engine::reflect::Registry::instance().find("ThinkingAnalyticsManager")->find_method("TrackCustom");
    ASSERT_NE(track, nullptr);
    auto self = static_cast<engine::Object*>(m);
    // An empty Value stands for a script's nil and must arrive as no properties, so the record has
    // no "+props" suffix.
    engine::reflect::call(track->overloads[0], self, {Value("none"), Value()});
    engine::reflect::call(track->overloads[0], self, {Value("map"), Value(engine::reflect::Map{{"k", Value(5)}})});
    // The old [key, value] pair lists are refused, not read as something else.
    EXPECT_THROW(engine::reflect::call(track->overloads[0], self, {Value("bad"), Value(List{Value("k")})}),
                 engine::reflect::ReflectError);
    // The refused call must leave no record. This also has to hold before index 1 is read below.
    ASSERT_EQ(recorded(), (std::vector<std::string>{"track(none,APP)", "track(map,APP)+props1"}));
    EXPECT_EQ(AnalyticsRecorder::calls()[1].properties->at("k").describe(), Value(5).describe());
}

}  // namespace
