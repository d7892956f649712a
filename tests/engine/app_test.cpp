/*
 * Covers the services of the application object and the routines that run on its frames. Stored
 * data is checked by calling start() again, which begins a new run on the same folders, so a value
 * that is still there must have come from disk. The routine tests count frames: they start a
 * coroutine on a component, step the application and compare when the coroutine was resumed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app_fixture.h"
#include "test_components.h"

using namespace engine;
using engine_test::journal;
using engine_test::Recorder;
using Strings = std::vector<std::string>;

namespace {

using AppServices = testing_support::AppTest;

// Each case in a fresh process, whose zone is settled once.
TEST(TimeZone, SettlingKeepsWhatLocalTimeMeans) {
    // In this style gtest runs the test program again for the child process instead of just
    // forking, so no time zone state from earlier tests is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto local_hour = [] {
        std::time_t t = 1700000000;  // 22:13 UTC
        std::tm tm{};
        localtime_r(&t, &tm);
        return tm.tm_hour;
    };
    // The block runs in the child, so changing its environment leaves this process alone. The
    // comparison happens there too, and the exit code brings the result back.
    EXPECT_EXIT(
        {
            unsetenv("TZ");
            tzset();
            int before = local_hour();
            settle_time_zone();
            std::exit(local_hour() == before ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // A zone that is already set must be kept. Tokyo is nine hours ahead of UTC, so 22:13 becomes
    // 7:13 of the next day.
    EXPECT_EXIT(
        {
            setenv("TZ", "Asia/Tokyo", 1);
            settle_time_zone();
            std::exit(std::string(std::getenv("TZ")) == "Asia/Tokyo" && local_hour() == 7 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(AppServices, PreferencesSurviveARestart) {
    app().preferences().set_string("global_privacy_agree", "1|b");
    app().preferences().set_int("count", 7);
    app().preferences().set_float("global_main_volume", 0.25f);
    start();  // a new run on the same persistent folder
    EXPECT_EQ(app().preferences().get_string("global_privacy_agree"), "1|b");
    EXPECT_EQ(app().preferences().get_int("count"), 7);
    EXPECT_FLOAT_EQ(app().preferences().get_float("global_main_volume"), 0.25f);
    EXPECT_EQ(app().preferences().get_int("missing", -3), -3);
    // a value read as another type gives the fallback
    EXPECT_EQ(app().preferences().get_int("global_privacy_agree", 5), 5);
    app().preferences().delete_key("count");
    start();
    EXPECT_FALSE(app().preferences().has_key("count"));
    // No temporary file may be left beside the preferences once they are stored.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "prefs.json.tmp"));
}

// Each round stores a good value, overwrites the file with damaged text and restarts. The start
// must succeed with empty preferences and a single error, and the preferences must be usable again
// afterwards.
TEST_F(AppServices, DamagedPreferencesAreReportedAndReadAsEmpty) {
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        // cut short, as by a crash of another writer
        {"{\"k\": {\"t\": \"s\", \"v\"", "Missing a colon after a name of object member. at offset 20"},
        // would overflow the stack of a recursive parse at every start
        {std::string(100000, '[') + std::string(100000, ']'), "nested deeper than 512 levels at offset 512"},
        {"[1]", "not a JSON object"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reason);
        app().preferences().set_string("k", "v");
        data.write("prefs.json", c.text);
        // Removes the messages of earlier rounds, so the count below belongs to this start alone.
        log.clear();
        start();
        EXPECT_FALSE(app().preferences().has_key("k"));
        EXPECT_EQ(log.count(LogLevel::error), 1u);
        EXPECT_TRUE(log.contains(LogLevel::error, "Preferences, the stored preferences in " +
                                                      (data.path() / "prefs.json").string() +
                                                      " are damaged and were read as empty (" + c.reason + ")"));
        app().preferences().set_string("k", "again");
        start();
        EXPECT_EQ(app().preferences().get_string("k"), "again");
    }
}

TEST_F(AppServices, StoredPreferencesOfTheWrongTypeAreDroppedWithAWarning) {
    // Four ways to go through the loader: a matching entry, a text under the integer type, an
    // unknown type and a value that isn't an object. The last key holds a NUL character, written
    // as a JSON escape.
    data.write("prefs.json", R"({"ok": {"t": "i", "v": 3}, "bad": {"t": "i", "v": "three"},
                                 "odd": {"t": "x", "v": 1}, "flat": 5, "a\u0000b": {"t": "s", "v": "nul"}})");
    log.clear();
    start();
    EXPECT_EQ(app().preferences().get_int("ok"), 3);
    // The length is passed explicitly because a C string would end at the NUL and ask for "a", the
    // key that must not exist.
    EXPECT_EQ(app().preferences().get_string(std::string("a\0b", 3)), "nul");  // the key kept whole
    EXPECT_FALSE(app().preferences().has_key("a"));
    for (const char* key : {"bad", "odd", "flat"}) {
        EXPECT_FALSE(app().preferences().has_key(key));
        EXPECT_TRUE(log.contains(LogLevel::warning, std::string("Preferences, the stored preference \"") + key +
                                                        "\" in " + (data.path() / "prefs.json").string() +
                                                        " was dropped: its value is not of the type it names"))
            << key;
    }
    EXPECT_EQ(log.count(LogLevel::warning), 3u);
}

// The name is the path below the resources folder without its extension, whether that is .txt or
// .json. A missing resource gives no value, which differs from an empty text.
TEST_F(AppServices, TextResourcesByPathWithoutExtension) {
    content.write("resources/GameConfig.txt", "[base]\n");
    content.write("resources/lang/dist/text/zh.json", "{}");
    EXPECT_EQ(app().load_text_resource("GameConfig"), "[base]\n");
    EXPECT_EQ(app().load_text_resource("lang/dist/text/zh"), "{}");
    EXPECT_EQ(app().load_text_resource("none"), std::nullopt);
}

TEST_F(AppServices, DeviceAnswersAndRecordedRequests) {
    std::string id = app().device_unique_identifier();
    EXPECT_EQ(id.size(), 32u);
    start();
    EXPECT_EQ(app().device_unique_identifier(), id);  // stable across runs
    app().set_clipboard("copied");
    EXPECT_EQ(app().clipboard(), "copied");
    app().open_url("https://example.invalid/privacy");
    // This is a request that is recorded, not an immediate exit, so the application can still be
    // questioned below.
    app().quit();
    EXPECT_EQ(app().opened_urls(), (Strings{"https://example.invalid/privacy"}));
    EXPECT_TRUE(app().quit_requested());
    EXPECT_TRUE(log.contains("Application.OpenURL https://example.invalid/privacy"));
    EXPECT_TRUE(log.contains("Application.Quit"));
}

TEST_F(AppServices, KeysAreForOneFrame) {
    app().input().press(KeyCode::escape);
    EXPECT_TRUE(app().input().key_down(KeyCode::escape));
    // The end of the frame clears the key press, without a release being sent.
    step();
    EXPECT_FALSE(app().input().key_down(KeyCode::escape));
}

// ---- engine routines ----

class Routines : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        engine_test::register_test_types();
        // The Ref from create() is dropped at the end of this statement, so the plain pointer
        // relies on the engine keeping the object alive.
        owner = GameObject::create("owner")->add_component<Recorder>();
        // Lets the component go through its first frame, so the journal can be cleared of it and
        // the tests begin with a running owner.
        step();
        journal().clear();
    }
    Recorder* owner = nullptr;
    std::vector<int64_t> resumed;  // frame numbers
    void mark() { resumed.push_back(app().time().frame_count); }
};

// A coroutine that outlives the call that starts it, so its parameters are taken by value and live
// in its own frame. A reference to the lambda passed by the test would dangle after the first
// wait.
Routine waits(std::function<void()> mark, Ref<AsyncOperation> op) {
    mark();
    co_yield nullptr;
    mark();
    co_yield WaitFrames{2};
    mark();
    co_yield WaitSeconds{0.1f};
    mark();
    co_yield op;
    mark();
}

TEST_F(Routines, EachWaitResumesWhenDue) {
    auto op = make_object<AsyncOperation>();
    // The routine runs up to its first wait inside this call, so its first mark falls on the
    // current frame, before any step.
    start_routine(*owner, waits([this] { mark(); }, op));
    int64_t f0 = app().time().frame_count;
    step(10, 0.02f);
    // By now ten frames have passed and the routine has been waiting for the operation since frame
    // 8. It resumes in the next frame, 11.
    op->complete();
    step(2, 0.02f);
    // first step at start; next frame; 2 frames later; 0.1 s = 5 frames of 0.02; after the operation is done
    ASSERT_EQ(resumed.size(), 5u);
    EXPECT_EQ(resumed[0], f0);
    EXPECT_EQ(resumed[1], f0 + 1);
    EXPECT_EQ(resumed[2], f0 + 3);
    EXPECT_EQ(resumed[3], f0 + 8);
    EXPECT_EQ(resumed[4], f0 + 11);
}

// Keeps a reference to the caller's counter, which must therefore live until the routine has been
// resumed for the last time.
Routine forever(int& n) {
    for (;;) {
        ++n;
        co_yield nullptr;
    }
}

TEST_F(Routines, StopWithTheirBehaviour) {
    int n = 0;
    start_routine(*owner, forever(n));
    step(3);
    // One count from the start itself and one for each of the three frames.
    EXPECT_EQ(n, 4);
    owner->set_enabled(false);
    step(3);
    EXPECT_EQ(n, 4);
    owner->set_enabled(true);
    step(1);
    EXPECT_EQ(n, 4);  // a stopped routine does not come back
}

// The wait puts the exception into a later frame, so it is raised while the application steps and
// not inside start_routine().
Routine throws_later() {
    co_yield nullptr;
    throw std::runtime_error("routine failed");
}

TEST_F(Routines, ExceptionEndsTheRoutineAndIsLogged) {
    start_routine(*owner, throws_later());
    // The exception must not escape from the step. Two more frames follow it, and the single error
    // shows that the ended routine isn't resumed.
    step(3);
    EXPECT_TRUE(log.contains(LogLevel::error, "routine failed"));
    EXPECT_EQ(log.count(LogLevel::error), 1u);
}

}  // namespace
