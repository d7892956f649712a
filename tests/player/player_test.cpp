#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app_fixture.h"
#include "demo_sounds.h"
#include "pack.h"
#include "boot/GameConfig.h"
#include "engine/audio/audio.h"
#include "engine/render/texture.h"
#include "player/player.h"
#include "rect_raycaster.h"
#include "script/GameLuaEnv.h"

namespace fs = std::filesystem;

namespace {

// Runs the player in-process on a copy of the demo content, packed into a temporary folder.
class Player : public ::testing::Test {
protected:
    void SetUp() override {
        GameConfig::HasInited = false;  // each run reads its own configuration, as a new process would
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo", content.path(), fs::copy_options::recursive);
        // The sounds the build makes beside the demo's cue lists and in the package.
        demo_sounds::write_banks(content.path() / "raw");
        demo_sounds::write_update_music(packed.path() / "streaming");
    }
    // Packs the content as the package's built-in files; the content's own scripts and bundles.
    void pack() {
        auto result = bundle_pack::pack({content.path(), packed.path() / "cdn", 1, "demo_android"});
        fs::create_directories(packed.path() / "streaming/_mossAB");
        fs::copy(result.folder, packed.path() / "streaming/_mossAB",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    int run(std::vector<std::string> extra = {}, bool packNow = true, bool skipUpdate = true) {
        if (packNow) pack();
        std::vector<std::string> args{"--content", content.path().string(), "--data", data.path().string(),
                                      "--streaming", (packed.path() / "streaming").string(), "--frames", "600"};
        if (skipUpdate) args.push_back("--skip-res-update");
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
    // The frames the last run played, from its closing line.
    static long frames_played(const engine::LogCapture& log) {
        for (auto& l : log.lines())
            if (l.text.rfind("Player, stopped after ", 0) == 0) return std::stol(l.text.substr(22));
        return -1;
    }
    static std::string failure_line(const engine::LogCapture& log) {
        for (auto& l : log.lines())
            if (l.level == engine::LogLevel::error && l.text.rfind("Player, the game could not go on: ", 0) == 0)
                return l.text;
        return {};
    }
    testing_support::TempDir content, packed, data;
    engine::LogCapture log;
};

TEST_F(Player, PlaysTheDemoFromSplashToQuit) {
    EXPECT_EQ(run(), 0);
    const char* expected[] = {"Launcher.Awake, account channel tavimo", "main, init: Hello from the text tables",
                              "ScreenEffect, chromatic aberration fades in",
                              "HelloPanel, title: 演示", "main, first tick", "main, canvas 750 x 1334",
                              "Hero, event wave_top in wave",
                              "ScreenEffect, snapshot 187 x 333 pixels at scale 4.00",
                              "ScreenEffect, sun light 1.00 0.95 0.85 for the shaders",
                              "Hero, wave complete", "Hero, event breath in idle",
                              "main, 3 s played",
                              // The panel closed through the listener clean-up holds no script function.
                              "HelloPanel, gone: 0 script functions still held by it", "Application.Quit",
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

// The player's restart option: the demo restarts in place, start-up runs a second time in the
// same process and the second game plays on to the demo's own end.
TEST_F(Player, RestartAfterRunsStartUpAgainInPlace) {
    EXPECT_EQ(run({"--restart-after", "4"}), 0);
    std::vector<std::string> seen;
    for (auto& l : log.lines()) {
        for (auto* line : {"Launcher.Awake, account channel tavimo", "main, init: Hello from the text tables",
                           "main, first tick", "main, dispose", "main, 3 s played", "Application.Quit"})
            if (l.text == line) seen.push_back(l.text);
        if (l.text.rfind("Player, restarting the game in place", 0) == 0) seen.push_back("restart");
        if (l.text.rfind("Player, stopped after", 0) == 0) break;
        // The restart closes the network manager, which logs its connection's reset.
        if (l.text.rfind("TcpNet.Reset, current state ForceQuit", 0) == 0) continue;
        EXPECT_NE(l.level, engine::LogLevel::error) << l.text;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Launcher.Awake, account channel tavimo", "main, init: Hello from the text tables",
                        "main, first tick", "restart", "main, dispose", "Launcher.Awake, account channel tavimo",
                        "main, init: Hello from the text tables", "main, first tick", "main, 3 s played",
                        "Application.Quit"}));
}

// The UI root's adapter fits the canvas to the screen: a taller phone gets a taller canvas, a
// tablet keeps the design size and its side bars cover the rest.
TEST_F(Player, TheCanvasFitsTheScreen) {
    pack();
    for (auto [screen, line] : {std::pair{"1080x2340", "main, canvas 750 x 1625"},
                                std::pair{"1536x2048", "main, canvas 750 x 1334"}}) {
        SCOPED_TRACE(screen);
        GameConfig::HasInited = false;
        engine::LogCapture runLog;  // a run's end lets go of the capture before it
        EXPECT_EQ(run({"--screen", screen}, false), 0);
        EXPECT_TRUE(runLog.contains(line));
        if (GameLuaEnv::hasInstance) GameLuaEnv::Instance().Dispose();
    }
}

// Takes presses and clicks, as a button does.
class TapTarget : public engine::Behaviour,
                  public engine::PointerDownHandler,
                  public engine::PointerUpHandler,
                  public engine::PointerClickHandler {
    ENGINE_CLASS(TapTarget)
public:
    void on_pointer_down(engine::PointerEventData&) override {}
    void on_pointer_up(engine::PointerEventData&) override {}
    void on_pointer_click(engine::PointerEventData&) override {}
};

// The demo's own input file: its taps reach the panel's controls through the canvas raycaster
// and the panel's script hears them; the list items' icons come from the runtime atlas; the drag
// pages the list on, whose first item then shows a later entry; the tab bar switches to the
// picture, which the wheel zooms, and back; a tap beside the panel reaches nothing.
TEST_F(Player, TheDemosScriptedTapsReachThePanel) {
    EXPECT_EQ(run({"--input", (content.path() / "input/demo.txt").string()}), 0);
    std::vector<std::string> lines;
    for (auto& l : log.lines()) {
        if (l.text.find("click") != std::string::npos || l.text.rfind("HelloPanel, ", 0) == 0 ||
            l.text.find("(720, 1300)") != std::string::npos)
            lines.push_back(l.text);
        EXPECT_NE(l.level, engine::LogLevel::error) << l.text;
        if (l.text.rfind("Player, stopped after", 0) == 0) break;
    }
    const std::string panel = "UIRoot/HelloPanel(Clone)/";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "HelloPanel, awake on HelloPanel(Clone) with HelloPanel(Clone)",
                         "HelloPanel, title: 演示",
                         "HelloPanel, item icons on DynamicAtlas-1024*1024-0",
                         "HelloPanel, tab 1: List",
                         "HelloPanel, start pressed (1)",
                         "HelloPanel, start button greyed",
                         "HelloPanel, score rolls to 100",
                         "input: frame 91 click (375, 267) -> " + panel + "BtnStart",
                         "HelloPanel, in place",
                         "HelloPanel, start pressed (2)",
                         "HelloPanel, score rolls to 200",
                         "input: frame 97 click (375, 267) -> " + panel + "BtnStart",
                         "HelloPanel, sound off",
                         "input: frame 105 click (375, 417) -> " + panel + "TglSound",
                         "HelloPanel, list at line 4",
                         "HelloPanel, item tapped: Item7 (on item 1 of 6)",
                         "input: frame 139 click (375, 600) -> " + panel + "Items/Content/Item7",
                         // The tab bar: the picture, zoomed by the wheel, then the list again.
                         "HelloPanel, tab 2: Picture",
                         "input: frame 141 click (485, 487) -> " + panel + "Tabs/TabPicture",
                         "HelloPanel, picture zoom 1.1",
                         "HelloPanel, tab 1: List",
                         "input: frame 146 click (265, 487) -> " + panel + "Tabs/TabList",
                         "input: frame 148 down (720, 1300) -> nothing",
                         "input: frame 149 up (720, 1300) -> nothing",
                         // Held: one repeat, and the click at the release is swallowed.
                         "HelloPanel, start held (1)",
                         "input: frame 166 click (375, 267) -> " + panel + "BtnStart",
                         // At the end the panel is closed: every script function it held is let go.
                         "HelloPanel, closed with the listener clean-up: 12 script functions let go",
                         "HelloPanel, destroyed",
                         "HelloPanel, gone: 0 script functions still held by it",
                     }));
}

// The demo story in place of the panel: its scripted taps press the continue button while each
// line waits, every line is logged typed out whole, the bubble's holder and the signal to the
// scripts show up in between, and the story's last marker ends the run before the frame limit.
TEST_F(Player, TheDemoStoryPlaysToItsEndOnTheScriptedTaps) {
    setenv("ORL_DEMO_STORY", "1", 1);
    int rc = run({"--input", (content.path() / "input/story.txt").string()});
    unsetenv("ORL_DEMO_STORY");
    EXPECT_EQ(rc, 0);
    std::vector<std::string> lines;
    for (auto& l : log.lines()) {
        if (l.text.rfind("Story, ", 0) == 0 || l.text == "TextBubbleBind") lines.push_back(l.text);
        if (l.text.rfind("Player, stopped after", 0) == 0) break;
        EXPECT_NE(l.level, engine::LogLevel::error) << l.text;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"TextBubbleBind", "Story, started", "Story, Ann: The tide is turning.",
                                               "Story, signal thunder", "Story, Bob: Then we sail at dawn!",
                                               "Story, aside: And so they left the harbour.", "Story, the end"}));
    EXPECT_GT(frames_played(log), 0);
    EXPECT_LT(frames_played(log), 600) << "the story's end quits, not the frame limit";
    EXPECT_FALSE(log.contains(engine::LogLevel::info, "HelloPanel, title: 演示")) << "the story plays in its place";
}

// The street map: the launcher hands over to the street scene, whose script lays the map out and
// walks the character along it; the scripted drags pan the map, pull it past its edge and glide
// it to its far corner, and each end position is logged.
TEST_F(Player, TheStreetDemoLaysOutTheMapAndTheDragsMoveIt) {
    EXPECT_EQ(run({"--main-scene", "StreetScene", "--input", (content.path() / "input/street.txt").string()}), 0);
    std::vector<std::string> lines;
    for (auto& l : log.lines()) {
        if (l.text.rfind("street, ", 0) == 0 || l.text.rfind("main, ", 0) == 0 ||
            l.text.find(" down (") != std::string::npos)
            lines.push_back(l.text);
        EXPECT_NE(l.level, engine::LogLevel::error) << l.text;
        if (l.text.rfind("Player, stopped after", 0) == 0) break;
    }
    // No network, no canvas adaptation, no game screens: the main module stays out of the way.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "main, init: street mode",
                         "street, wall structure 4 x 3 at (256.0, 896.0)",
                         "street, wall structure 3 x 4 at (800.0, 960.0)",
                         "street, land structure 2 x 2 at (576.0, 448.0)",
                         "street, ground structure 3 x 2 at (1120.0, 64.0)",
                         "street, ground structure 1 x 1 at (1312.0, 320.0)",
                         "street, map laid out with 5 structures",
                         "street, the character walks from (200.0, 224.0), the map at (0.0, 0.0)",
                         "street, the character stopped at (1000.0, 224.0), the map at (-607.2, 0.0)",
                         "street, the map is free to drag at (-625.0, 0.0)",
                         "input: frame 140 down (300, 667) -> UIRoot/DragSurface",
                         "street, the map came to rest at (-188.4, 0.0)",
                         "input: frame 190 down (200, 667) -> UIRoot/DragSurface",
                         "street, the map came to rest at (0.0, 0.0)",
                         "input: frame 240 down (500, 667) -> UIRoot/DragSurface",
                         "street, the map glided to its corner at (-750.0, 0.0)",
                         "street, the map came to rest at (-750.0, 0.0)",
                         "street, done",
                     }));
}

TEST_F(Player, ScriptedTapsAreLoggedWithTheObjectTheyReached) {
    testing_support::register_rect_raycaster();
    static bool registered = false;
    if (!registered) {
        registered = true;
        engine::reflect::Class<TapTarget>::make<engine::Behaviour>("PlayerTapTarget");
    }
    std::ofstream(content.path() / "scenes/InputProbe.json") << R"({"objects": [
        {"name": "EventSystem", "components": [{"type": "EventSystem"}, {"type": "StandaloneInputModule"}]},
        {"name": "Canvas", "components": [{"type": "TestRectRaycaster"}], "children": [
            {"name": "Panel", "children": [{"name": "BtnStart", "components": [
                {"type": "TestScreenRect", "fields": {"rect": [0, 0, 100, 100]}}, {"type": "PlayerTapTarget"}]}]}]}
    ]})";
    std::ofstream(data.path() / "taps.txt") << "# a tap on the button, one beside it\n2 tap 50 50\n5 tap 500 500\n";
    EXPECT_EQ(run({"--scene", "InputProbe", "--frames", "8", "--input", (data.path() / "taps.txt").string()}, false),
              0);
    std::vector<std::string> lines;
    for (auto& l : log.lines())
        if (l.text.rfind("input: ", 0) == 0) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"input: frame 2 down (50, 50) -> Canvas/Panel/BtnStart",
                                               "input: frame 3 up (50, 50) -> Canvas/Panel/BtnStart",
                                               "input: frame 3 click (50, 50) -> Canvas/Panel/BtnStart",
                                               "input: frame 5 down (500, 500) -> nothing",
                                               "input: frame 6 up (500, 500) -> nothing"}));
}

TEST_F(Player, CapturesWriteTheChosenFramesAsPictures) {
    // A red square in the middle of a 40 x 30 screen; the second picture is of a frame never run.
    std::ofstream(content.path() / "scenes/CaptureProbe.json") << R"({"objects": [
        {"name": "Canvas", "transform": {"rect": true}, "components": [{"type": "Canvas"}], "children": [
            {"name": "Square", "transform": {"rect": true, "sizeDelta": [10, 10]},
             "components": [{"type": "Image", "fields": {"color": [1, 0, 0, 1]}}]}]}
    ]})";
    auto shot = data.path() / "pictures/frame2.png", late = data.path() / "late.png";
    EXPECT_EQ(run({"--scene", "CaptureProbe", "--screen", "40x30", "--frames", "4", "--capture",
                   "2:" + shot.string(), "--capture", "9:" + late.string()},
                  false),
              0);
    engine::DecodedImage img;
    std::string why;
    ASSERT_TRUE(engine::decode_png(testing_support::read_file(shot), img, &why)) << why;
    ASSERT_EQ(img.width, 40);
    ASSERT_EQ(img.height, 30);
    EXPECT_EQ(img.pixels[size_t(15 * 40 + 20)], (engine::Color32{255, 0, 0, 255}));
    EXPECT_EQ(img.pixels[size_t(2 * 40 + 2)], (engine::Color32{0, 0, 0, 255}));
    EXPECT_TRUE(log.contains("Player, frame 2 written to " + shot.string() + " (40x30)"));
    EXPECT_FALSE(fs::exists(late));
    EXPECT_TRUE(log.contains(engine::LogLevel::warning, "Player, frame 9 was never run: no picture written to " +
                                                             late.string()));
}

TEST_F(Player, ABadInputLineStopsThePlayerBeforeTheRun) {
    std::ofstream(data.path() / "taps.txt") << "2 tap 50 50\n3 swipe 1 2\n";
    EXPECT_EQ(run({"--input", (data.path() / "taps.txt").string()}, false), 1);
    auto file = (data.path() / "taps.txt").string();
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "Player, the input file " + file +
                                                          ", line 2: unknown event 'swipe' (down, move, up, tap, drag or wheel)"));
    EXPECT_FALSE(log.contains("Player, stopped after"));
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

TEST_F(Player, AudioOutWritesTheRunsMixAsAWav) {
    auto wav = data.path() / "mix.wav";
    EXPECT_EQ(run({"--frames", "60", "--audio-out", wav.string()}), 0);
    auto bytes = testing_support::read_file(wav);
    std::string error;
    auto wave = engine::audio::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
    ASSERT_TRUE(wave) << error;
    EXPECT_EQ(wave->channels, 2);
    EXPECT_EQ(wave->sample_rate, 48000);
    // 60 frames of 1/30 s: two seconds, in whole mixing blocks.
    EXPECT_NEAR(double(wave->frames()), 2.0 * 48000, 256);
    EXPECT_EQ(wave->frames() % engine::audio::block_frames, 0u);
    EXPECT_EQ(bytes.size(), 44 + wave->frames() * 4);
    // The update screen's music sets in 2 s after it shows; the demo's theme follows.
    {
        engine::LogCapture music;
        auto longer = data.path() / "longer.wav";
        EXPECT_EQ(run({"--frames", "150", "--audio-out", longer.string()}, true, false), 0);
        auto mix = testing_support::read_file(longer);
        auto heard = engine::audio::decode(std::span(reinterpret_cast<const uint8_t*>(mix.data()), mix.size()), error);
        ASSERT_TRUE(heard) << error;
        float loudest = 0;
        for (float v : heard->samples) loudest = std::max(loudest, std::abs(v));
        EXPECT_GT(loudest, 0.05f);
        EXPECT_FALSE(music.contains(engine::LogLevel::error, "Audio, "));
    }

    engine::LogCapture second;  // a capture of its own for the second run
    EXPECT_EQ(run({"--audio-out", (data.path() / "no/such/dir/mix.wav").string()}), 2);
    EXPECT_TRUE(second.contains(engine::LogLevel::error, "Audio, cannot write " + (data.path() / "no/such/dir/mix.wav").string()));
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

// A start-up with no way forward ends the run before the frame limit, with exit 1 and the reason
// as the last error line.
TEST_F(Player, StartUpsThatCannotGoOnEndAtOnceWithTheReason) {
    const std::string main = testing_support::read_file(fs::path(ORL_SOURCE_DIR) / "content/demo/lua/main.lua");
    auto with_main = [&](std::string from, std::string to) {
        return [=, this] {
            std::string m = main;
            m.replace(m.find(from), from.size(), to);
            content.write("lua/main.lua", m);
            pack();
        };
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;  // part of the failure line
        bool skipUpdate = true;
    } cases[] = {
        {"main returns nothing", with_main("\nreturn M", "\nreturn"), "the module \"main\" returned nothing"},
        {"main returns a number", with_main("\nreturn M", "\nreturn 42"), "the module \"main\" returned number"},
        {"init is no function", with_main("function M.init()", "M.init = 1\nfunction M.start()"),
         "main.init is number, not a function"},
        {"init raises", with_main("function M.init()", "function M.init() error('init broke')"), "init broke"},
        {"an empty main scene bundle",
         [&] {
             pack();
             std::ofstream(packed.path() / "streaming/_mossAB/mainscene.u3d", std::ios::trunc);
         },
         "Scene 'MainScene' couldn't be loaded"},
        {"a truncated main scene bundle",
         [&] {
             pack();
             auto file = packed.path() / "streaming/_mossAB/mainscene.u3d";
             fs::resize_file(file, fs::file_size(file) / 2);
         },
         "Scene 'MainScene' couldn't be loaded"},
        {"no update screen", [&] { fs::remove(content.path() / "resources/ResUpdate/ResUpdatePanel.prefab"); pack(); },
         "the update screen ResUpdate/ResUpdatePanel is missing", false},
        {"no local manifest for the bundle manager",
         [&] {
             std::string config = testing_support::read_file(content.path() / "resources/GameConfig.txt");
             config.replace(config.find("isHotUpdate=0"), 13, "isHotUpdate=1");
             content.write("resources/GameConfig.txt", config);
             pack();
         },
         "AssetBundleManager, start-up stopped: the local manifest "},
        {"content packed for another server",
         [&] {
             std::string config = testing_support::read_file(content.path() / "resources/GameConfig.txt");
             for (auto [from, to] : {std::pair{"curServ=Demo", "curServ=Other"}, {"[serv|Demo]", "[serv|Other]"}})
                 config.replace(config.find(from), std::string(from).size(), to);
             content.write("resources/GameConfig.txt", config);
             pack();
         },
         "the root bundle 'other_android' named by the configuration is no bundle manifest"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(content.path());
        fs::remove_all(packed.path() / "streaming");
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo", content.path(), fs::copy_options::recursive);
        GameConfig::HasInited = false;
        engine::LogCapture log;  // the run puts the default sink back at its end
        c.arrange();
        EXPECT_EQ(run({"--frames", "1000000"}, false, c.skipUpdate), 1);
        EXPECT_NE(failure_line(log).find(c.reason), std::string::npos) << failure_line(log);
        EXPECT_LT(frames_played(log), 1000000);
        EXPECT_FALSE(log.contains("main, first tick"));
        if (GameLuaEnv::hasInstance) GameLuaEnv::Instance().Dispose();
    }
}

TEST_F(Player, AMainModuleWithoutTickIsReportedOnce) {
    std::string main = testing_support::read_file(content.path() / "lua/main.lua");
    main.replace(main.find("function M.tick()"), 17, "function M.step()");
    content.write("lua/main.lua", main);
    run();
    const std::string warning = "GameLuaEnv.Init, the module \"main\" has no function tick: nothing of the game runs per step";
    int seen = 0;
    for (auto& l : log.lines()) seen += l.level == engine::LogLevel::warning && l.text == warning;
    EXPECT_EQ(seen, 1);
}

// Script errors at shutdown, and in the panel's destruction at the end of the run, are logged and
// counted; the teardown goes all the way.
TEST_F(Player, ShutdownGoesOnThroughScriptErrorsAndCountsThem) {
    struct Case {
        const char* file;
        const char* from;
        const char* to;
        const char* error;
        const char* counted;  // how the player's last lines end
    } cases[] = {
        {"lua/main.lua", "CS.Debug.Log(\"main, dispose\")", "error('dispose broke')", "dispose broke",
         "Player, 1 errors escaped the game's callbacks at shutdown"},
        {"lua/demo/HelloPanel.lua", "CS.Debug.Log(\"HelloPanel, destroyed\")", "error('destroy broke')",
         "destroy broke", ", 1 errors escaped the game's callbacks"},
    };
    std::string original[] = {testing_support::read_file(content.path() / "lua/main.lua"),
                              testing_support::read_file(content.path() / "lua/demo/HelloPanel.lua")};
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        content.write("lua/main.lua", original[0]);
        content.write("lua/demo/HelloPanel.lua", original[1]);
        std::string text = testing_support::read_file(content.path() / c.file);
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        content.write(c.file, text);
        engine::LogCapture log;  // the player restores the default sink when it ends
        GameConfig::HasInited = false;
        EXPECT_EQ(run(), 1);
        EXPECT_TRUE(log.contains("main, 3 s played"));
        bool reported = false;
        for (auto& l : log.lines()) reported |= l.level == engine::LogLevel::error && l.text.find(c.error) != std::string::npos;
        EXPECT_TRUE(reported);
        bool counted = false;
        for (auto& l : log.lines()) counted |= l.text.rfind("Player, ", 0) == 0 && l.text.ends_with(c.counted);
        EXPECT_TRUE(counted);
        EXPECT_FALSE(GameLuaEnv::Instance().HasState());
    }
}

// Objects the scripts make while they are disposed are destroyed with the rest, while the world
// that registers them still exists.
TEST_F(Player, ObjectsMadeInDisposeAreTornDownWithTheWorld) {
    std::string main = testing_support::read_file(content.path() / "lua/main.lua");
    const std::string from = "CS.Debug.Log(\"main, dispose\")";
    main.replace(main.find(from), from.size(), from + " made_in_dispose = CS.GameObject.New('made in dispose')");
    content.write("lua/main.lua", main);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(log.contains("main, dispose"));
    EXPECT_TRUE(engine::World::get().all_game_objects().empty());
}

TEST(PlayerOptions, BadOptionsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {{{"--frames", "x"}, "--frames needs a whole number, got x"},
                 {{"--screen", "10by10"}, "--screen needs WIDTHxHEIGHT, got 10by10"},
                 {{"--data"}, "--data needs a value"},
                 {{"--fixed-delta", "0"}, "--fixed-delta needs a positive number, got 0"},
                 {{"--what"}, "unknown option --what"},
                 {{"--capture", "12"}, "--capture needs FRAME:FILE with a whole frame number, got 12"},
                 {{"--capture", "x:a.png"}, "--capture needs FRAME:FILE with a whole frame number, got x:a.png"},
                 {{"--capture", "3:"}, "--capture needs FRAME:FILE with a whole frame number, got 3:"},
                 {{"--scene", "../../x"}, "--scene needs the name of a scene in the content's scenes folder, got ../../x"},
                 {{"--scene", "/etc/x"}, "--scene needs the name of a scene in the content's scenes folder, got /etc/x"},
                 {{"--scene", "a/../../x"}, "--scene needs the name of a scene in the content's scenes folder, got a/../../x"},
                 {{"--main-scene", "../x"}, "--main-scene needs the name of a scene in the content's bundles, got ../x"},
                 {{"--main-scene"}, "--main-scene needs a value"}};
    for (auto& c : cases) {
        std::string error;
        EXPECT_FALSE(player::parse_options(c.args, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

namespace {

// The reference a content author reads: components with their document fields, classes with
// their members, each marked as the documents and scripts see it.
TEST(PlayerListTypes, PrintsEveryRegisteredClassWithItsMembers) {
    std::string error;
    auto o = player::parse_options({"--list-types"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->list_types);
    const std::string text = player::list_types();
    for (const char* line : {"component LuaBehaviour : Behaviour\n", "    field luaScript: string (serialised)\n",
                             "value type Vector3\n", "    new(number, number, number)\n",
                             "static class UtilForMacro\n", "    property DebugChannel: any (static)\n",
                             "    static GetRuntimeOSStr() -> string\n", "enum RefMode\n", "    Battle = 2\n",
                             "class Loom  (reflection only: CS.GetClass(\"Loom\"))\n",
                             "    property text: string (serialised)\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line;
    }
    // Every registered class is there.
    for (auto* c : engine::reflect::Registry::instance().classes()) {
        const size_t at = text.find(" " + c->name + "\n");
        const size_t at_base = text.find(" " + c->name + " :");
        const size_t at_hidden = text.find(" " + c->name + "  (");
        EXPECT_TRUE(at != std::string::npos || at_base != std::string::npos || at_hidden != std::string::npos)
            << c->name;
    }
}

}  // namespace
