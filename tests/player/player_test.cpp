#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app_fixture.h"
#include "pack.h"
#include "boot/GameConfig.h"
#include "player/player.h"
#include "script/GameLuaEnv.h"

namespace fs = std::filesystem;

namespace {

// Runs the player in-process on a copy of the demo content, packed into a temporary folder.
class Player : public ::testing::Test {
protected:
    void SetUp() override {
        GameConfig::HasInited = false;  // each run reads its own configuration, as a new process would
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo", content.path(), fs::copy_options::recursive);
    }
    int run(std::vector<std::string> extra = {}) {
        auto result = bundle_pack::pack({content.path(), packed.path() / "cdn", 1, "demo_android"});
        fs::create_directories(packed.path() / "streaming/_mossAB");
        fs::copy(result.folder, packed.path() / "streaming/_mossAB", fs::copy_options::recursive);
        std::vector<std::string> args{"--content", content.path().string(), "--data", data.path().string(),
                                      "--streaming", (packed.path() / "streaming").string(), "--skip-res-update",
                                      "--frames", "600"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        auto o = player::parse_options(args, error);
        EXPECT_TRUE(o) << error;
        return player::run(*o);
    }
    void TearDown() override {
        if (GameLuaEnv::hasInstance) GameLuaEnv::Instance().Dispose();
        GameConfig::HasInited = false;
    }
    testing_support::TempDir content, packed, data;
    engine::LogCapture log;
};

TEST_F(Player, PlaysTheDemoFromSplashToQuit) {
    EXPECT_EQ(run(), 0);
    const char* expected[] = {"Launcher.Awake, account channel tavimo", "main, init: Hello from the text tables",
                              "HelloPanel, title: 演示", "main, first tick", "main, 3 s played", "Application.Quit",
                              "Events, OnApplicationQuit nil"};
    size_t at = 0;
    for (auto* line : expected) {
        while (at < log.lines().size() && log.lines()[at].text != line) ++at;
        EXPECT_LT(at, log.lines().size()) << "missing or out of order: " << line;
    }
    // No error while playing (closing the network manager at the end logs its reset).
    for (auto& l : log.lines()) {
        if (l.text.rfind("Player, stopped after", 0) == 0) break;
        EXPECT_NE(l.level, engine::LogLevel::error) << l.text;
    }
}

TEST_F(Player, StatsReportTheFootprintAtExit) {
    EXPECT_EQ(run({"--stats"}), 0);
    std::string line;
    for (auto& l : log.lines())
        if (l.text.rfind("Player, resident memory ", 0) == 0) line = l.text;
    double mb = 0;
    size_t objects = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Player, resident memory %lf MB, %zu engine objects in memory", &mb, &objects), 2)
        << line;
    EXPECT_GT(mb, 1.0);
    EXPECT_GT(objects, 10u);  // the running demo's scenes and assets
}

TEST_F(Player, StartUpFailuresEndWithAnErrorAndNonZeroExit) {
    fs::remove(content.path() / "resources/GameConfig.txt");
    EXPECT_EQ(run(), 1);
    EXPECT_GE(log.count(engine::LogLevel::error), 1u);
    EXPECT_FALSE(log.contains("main, first tick"));
}

TEST_F(Player, ScriptErrorInInitEndsNonZeroWithoutTicking) {
    std::string main = testing_support::read_file(content.path() / "lua/main.lua");
    main.replace(main.find("function M.init()"), 17, "function M.init() error('init broke')");
    content.write("lua/main.lua", main);
    EXPECT_EQ(run(), 1);
    bool reported = false;
    for (auto& l : log.lines()) reported |= l.text.find("init broke") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_FALSE(log.contains("main, first tick"));
}

TEST(PlayerOptions, BadOptionsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {{{"--frames", "x"}, "--frames needs a whole number, got x"},
                 {{"--screen", "10by10"}, "--screen needs WIDTHxHEIGHT, got 10by10"},
                 {{"--data"}, "--data needs a value"},
                 {{"--fixed-delta", "0"}, "--fixed-delta needs a positive number, got 0"},
                 {{"--what"}, "unknown option --what"}};
    for (auto& c : cases) {
        std::string error;
        EXPECT_FALSE(player::parse_options(c.args, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
