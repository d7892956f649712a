/*
 * Checks the download of a file list through the one live BackDown, in some tests with a fake
 * downloader whose index and byte count the test sets, in others with real downloaders against a
 * local HTTP server. A test creates the download, may swap in the fake, starts it and runs frames;
 * about once a second CalcDownloadSpeed reads the downloader, and allFinish and Wait_BackDown
 * answer from what was read. BackDown::_ is static, so the fixture clears it before and after each
 * test.
 */
#include "update/BackDown.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "cdn_server.h"
#include "core/UtilForMacro.h"
#include "engine/lua/lua_env.h"
#include "engine/scene/instantiate.h"
#include "resources/DownloadABConfig.h"
#include "update/ResUpdateHelper.h"
#include "update/ResUpdatePanel.h"

namespace {

using namespace std::chrono_literals;
using testing_support::read_file;

constexpr uint64_t MiB = 1024 * 1024;

// Entries of a parsed manifest, which keep their texts alive.
BackDown::FileList Entries(const std::vector<std::pair<std::string, uint64_t>>& list) {
    // The text being built also decides the separator: it is still empty while the first entry is
    // formatted, so only later entries get a leading comma.
    std::string json;
    for (auto& [name, size] : list)
        json += fmt::format(R"({}{{"Name": "{}", "MD5": "m", "Size": {}}})", json.empty() ? "" : ",", name, size);
    ABSystem::ABManifestData manifest(R"({"Infoes": [)" + json + "]}", "test");
    BackDown::FileList out;
    for (auto& [name, size] : list) out.push_back(manifest.find(name));
    return out;
}

// Answers what the test sets; records what it was given.
struct FakeDownload : DownloadObj {
    // The counter lives in the fixture, so a test can still read it after BackDown::Clear has let
    // the download go.
    explicit FakeDownload(int* clears) : clears(clears) {}
    void Clear() override { ++*clears; }
    void Start(const std::string& remoteRoot, const std::vector<std::string>& abNameArr,
               const std::vector<int64_t>& abSizeArr) override {
        remote = remoteRoot;
        names = abNameArr;
        sizes = abSizeArr;
    }
    int GetDownIdx() override { return idx; }
    int64_t GetDownSize() override {
        ++polls;
        return size;
    }

    int* clears;
    int idx = 0;
    int64_t size = 0;
    int polls = 0;
    std::string remote;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
};

class BackDownTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The cache and BackDown::_ outlive a single test. A download left alive would make the
        // next GetBackDown return null.
        DownloadABConfig::ResetCache();
        BackDown::Clear();
    }
    void TearDown() override {
        // The download goes first, while the server and the app it works with still exist.
        BackDown::Clear();
        server.reset();
        DownloadABConfig::ResetCache();
        AppTest::TearDown();
    }
    // Has to run before Start, or the fake does not receive the list. The returned pointer is
    // borrowed: bd owns the fake, so the pointer must not be used after BackDown::Clear.
    FakeDownload* UseFake(BackDown* bd) {
        auto fake = engine::make_object<FakeDownload>(&clears);
        auto* raw = fake.get();
        bd->downloadObj = std::move(fake);
        return raw;
    }
    // One frame of the given length, then the update's per-frame poll.
    void Frame(BackDown* bd, float dt) {
        step(1, dt);
        bd->CalcDownloadSpeed();
    }
    void StartServer() {
        cdn::Options options;
        options.primary_root = remote.path();
        server.emplace(options);
        ASSERT_TRUE(server->start());
    }
    int64_t Serve(const std::string& name, const std::string& bytes) {
        remote.write("7/_mossAB/" + name, bytes);
        return int64_t(bytes.size());
    }
    std::string RemoteRoot() const { return server->base_url() + "/cdn/7/_mossAB"; }
    std::filesystem::path LocalRoot() const { return data.path() / "_mossAB"; }

    int clears = 0;
    // BackDown refers to this list instead of copying it. As a fixture member it outlives the
    // download, which TearDown clears first.
    BackDown::FileList files;
    testing_support::TempDir remote;
    std::optional<cdn::Server> server;
};

TEST_F(BackDownTest, CreationSumsTheListIn64BitsAndKeepsTheCallersList) {
    // The sum is 3 GiB + 3 GiB + 1 MiB, more than the 4 GiB an unsigned 32-bit count can hold.
    // remainSize is the same total in MiB: 3072 + 3072 + 1 = 6145.
    files = Entries({{"a.u3d", 3 * 1024 * MiB}, {"b.u3d", 3 * 1024 * MiB}, {"c.u3d", MiB}});
    BackDown* bd = BackDown::GetBackDown(files);
    ASSERT_NE(bd, nullptr);
    EXPECT_EQ(bd, BackDown::_.get());
    EXPECT_EQ(&bd->diffFiles, &files);
    EXPECT_EQ(bd->totalCount, 3);
    EXPECT_EQ(bd->totalSize, 6 * 1024 * MiB + MiB);
    EXPECT_FLOAT_EQ(bd->remainSize, 6145.0f);
    EXPECT_NE(dynamic_cast<AndroidDownload*>(bd->downloadObj.get()), nullptr);
    EXPECT_FALSE(bd->downloadObj->isComplete);
}

TEST_F(BackDownTest, OneLiveDownloadAtATime) {
    BackDown::Clear();  // none alive: nothing happens
    files = Entries({{"a.u3d", 10}});
    BackDown* first = BackDown::GetBackDown(files);
    UseFake(first);
    EXPECT_EQ(BackDown::GetBackDown(files), nullptr);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "current BackDown instance still alive!"));
    EXPECT_EQ(BackDown::_.get(), first);

    BackDown::Clear();
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(BackDown::_, nullptr);
    // With no live download there is no downloader to clear, so the count stays at 1 and a new
    // creation is accepted.
    BackDown::Clear();
    EXPECT_EQ(clears, 1);
    EXPECT_NE(BackDown::GetBackDown(files), nullptr);
}

TEST_F(BackDownTest, ProgressTexts) {
    struct Case {
        int64_t bytes;
        int index, count;
        float remain;
        const char *done, *total, *percent;
        float bar;
    };
    // The done text rounds to two decimals while the percentage truncates: one byte less than 3
    // MiB out of 10 MiB shows 3.00 but 29%. With a total of zero the percentage is 0 and the index
    // decides the bar: empty at 1 of 3, full at 3 of 3.
    const Case cases[] = {
        {int64_t(5 * MiB), 5, 10, 10.0f, "5.00", "10.00", "50%", 0.5f},
        {int64_t(3 * MiB) - 1, 3, 10, 10.0f, "3.00", "10.00", "29%", 0.3f},  // truncated, not rounded
        {int64_t(1536 * MiB), 1, 2, 3072.0f, "1,536.00", "3,072.00", "50%", 0.5f},
        {0, 0, 10, 10.0f, "0.00", "10.00", "0%", 0.0f},
        // Nothing to divide by: a list of empty files.
        {0, 1, 3, 0.0f, "0.00", "0.00", "0%", 0.0f},
        {0, 3, 3, 0.0f, "0.00", "0.00", "0%", 1.0f},
    };
    for (auto& c : cases) {
        auto p = BackDown::ProgressOf(c.bytes, c.index, c.count, c.remain);
        EXPECT_EQ(p.done, c.done) << c.bytes;
        EXPECT_EQ(p.total, c.total) << c.bytes;
        EXPECT_EQ(p.percent, c.percent) << c.bytes;
        EXPECT_NEAR(p.bar, c.bar, 1e-4) << c.bytes;
    }
}

TEST_F(BackDownTest, StartHandsTheListOverInOrderAndPollsOncePerSecond) {
    std::vector<std::pair<std::string, uint64_t>> list;
    for (int i = 0; i < 10; ++i) list.push_back({"f" + std::to_string(i) + ".u3d", MiB});
    files = Entries(list);
    BackDown* bd = BackDown::GetBackDown(files);
    ASSERT_NE(bd, nullptr);
    EXPECT_FLOAT_EQ(bd->remainSize, 10.0f);
    auto* fake = UseFake(bd);
    // Leftovers that Start has to wipe. A timer still at 0.9 would reach 1.2 on the first 0.3 s
    // frame and poll too early.
    BackDown::lastCountSize = 77;
    bd->speedTimeCount = 0.9f;
    bd->Start("http://cdn/7/_mossAB");
    EXPECT_EQ(BackDown::lastCountSize, 0);
    EXPECT_EQ(bd->speedTimeCount, 0.0f);
    EXPECT_EQ(fake->remote, "http://cdn/7/_mossAB");
    ASSERT_EQ(fake->names.size(), 10u);
    EXPECT_EQ(fake->names[3], "f3.u3d");
    EXPECT_EQ(fake->sizes, std::vector<int64_t>(10, int64_t(MiB)));

    fake->size = int64_t(5 * MiB);
    fake->idx = 5;
    // Three frames add up to 0.9 s and do not poll; the fourth reaches 1.2 s and does. The timer
    // then restarts at zero. If the extra 0.2 s were carried over, the second round would reach
    // 1.1 s and poll on its third frame.
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 3; ++i) Frame(bd, 0.3f);
        EXPECT_EQ(fake->polls, round - 1);
        Frame(bd, 0.3f);  // 1.2 s
        EXPECT_EQ(fake->polls, round);
        EXPECT_EQ(bd->speedTimeCount, 0.0f);
    }
    EXPECT_EQ(BackDown::lastCountSize, int64_t(5 * MiB));
    EXPECT_FALSE(bd->allFinish());
}

TEST_F(BackDownTest, TheIndexReachingTheCountFinishesThePass) {
    files = Entries({{"a.u3d", MiB}, {"b.u3d", MiB}, {"c.u3d", MiB}});
    BackDown* bd = BackDown::GetBackDown(files);
    auto* fake = UseFake(bd);
    bd->Start("http://cdn");
    Wait_BackDown wait(bd);
    // The full 3 MiB are reported but the index is 2 of 3, so the pass is not finished. The eight
    // frames make two full rounds, which leaves the timer at zero for the three-frame check below.
    fake->idx = 2;
    fake->size = int64_t(3 * MiB);
    for (int i = 0; i < 8; ++i) Frame(bd, 0.3f);
    EXPECT_FALSE(wait.Tick(0.3f));
    fake->idx = 3;
    fake->size = 100;  // fewer bytes than the total: the count decides
    for (int i = 0; i < 3; ++i) Frame(bd, 0.3f);
    EXPECT_FALSE(wait.Tick(0.3f));  // noticed only at the next poll
    Frame(bd, 0.3f);
    EXPECT_TRUE(bd->allFinish());
    EXPECT_TRUE(wait.Tick(0.3f));

    // Cleared under the waiter: never finished, and not followed.
    BackDown::Clear();
    EXPECT_FALSE(wait.Tick(0.3f));
    // Emptied so that the single error counted below belongs to the waiter made with a null
    // download.
    log.clear();
    EXPECT_FALSE(Wait_BackDown(nullptr).Tick(0.3f));
    EXPECT_EQ(log.count(engine::LogLevel::error), 1u);
}

// The real screen from the demo's template, with a word table whose words show their arguments plainly.
TEST_F(BackDownTest, StartAndPollShowTheProgressOnTheScreen) {
    using namespace Orlune::ResUpdate;
    register_update_types();
    ResUpdateHelper::_.reset();
    testing_support::copy_update_screen(content.path());
    content.write("resources/ResUpdate/word/" + UtilForMacro::LanguageName() + ".json",
                  R"({"downABing": "tip {0}/{1}", "progress": "size {0} of {1} at {2}"})");
    auto tpl = app().load_template_resource("ResUpdate/ResUpdatePanel");
    ASSERT_TRUE(tpl.alive());
    auto panelObject = engine::Ref<engine::GameObject>(engine::instantiate(tpl.get()));
    engine::destroy_immediate(tpl.get());
    auto* panel = ResUpdatePanel::_.live();
    ASSERT_NE(panel, nullptr);
    // node and text reach into the live panel, so neither may be used once panelObject is
    // destroyed.
    auto& node = *panel->mainUiNode;
    auto text = [&](const char* name) { return node.txtDic.at(name)->text(); };

    std::vector<std::pair<std::string, uint64_t>> list;
    for (int i = 0; i < 10; ++i) list.push_back({"f" + std::to_string(i) + ".u3d", MiB});
    files = Entries(list);
    BackDown* bd = BackDown::GetBackDown(files);
    auto* fake = UseFake(bd);
    // A bar that is not empty shows that Start itself draws the zero state, before a poll. That
    // first text has a plain 0, where a polled one has two decimals.
    node.SetProgress(0.7f);
    bd->Start("http://cdn");
    EXPECT_EQ(text("txtTip"), "tip 0/10");
    EXPECT_EQ(text("txtABSize"), "size 0 of 10.00 at 0%");
    EXPECT_EQ(node.barFront->fill_amount, 0.0f);

    fake->size = int64_t(5 * MiB);
    fake->idx = 5;
    for (int i = 0; i < 4; ++i) Frame(bd, 0.3f);
    EXPECT_EQ(text("txtTip"), "tip 5/10");
    EXPECT_EQ(text("txtABSize"), "size 5.00 of 10.00 at 50%");
    EXPECT_FLOAT_EQ(node.barFront->fill_amount, 0.5f);

    // Without the screen the poll goes on and still completes the pass.
    engine::destroy_immediate(panelObject.get());
    step();
    fake->idx = 10;
    for (int i = 0; i < 4; ++i) Frame(bd, 0.3f);
    EXPECT_TRUE(bd->allFinish());
}

// A script that fills the slot of allFinish answers the waiting pass in place of the body, and
// receives the live download as its instance.
TEST_F(BackDownTest, AScriptFillingTheFinishSlotAnswersTheWaiter) {
    Orlune::ResUpdate::register_update_types();
    files = Entries({{"a.u3d", MiB}, {"b.u3d", MiB}});
    BackDown* bd = BackDown::GetBackDown(files);
    UseFake(bd);
    Wait_BackDown wait(bd);
    EXPECT_FALSE(wait.Tick(0));
    engine::lua::LuaEnv env;
    // The script returns true only if self is the very object held in BackDown::_, so a true Tick
    // proves which instance it was given. It keeps totalCount in the global seen, which a later
    // run in the same env reads back as 2.
    env.run("CS.Patch('BackDown', 'get_allFinish', function(self) seen = self.totalCount return self == CS.GetClass('BackDown')._ end)");
    EXPECT_TRUE(wait.Tick(0));
    EXPECT_EQ(*env.run("return seen")[0].value().get_if<int64_t>(), 2);
    env.run("CS.Patch('BackDown', 'get_allFinish', nil)");
    EXPECT_FALSE(wait.Tick(0));
}

TEST_F(BackDownTest, AnEmptyListNeverFinishes) {
    // files is still empty here. By the index rule alone, 0 of 0 would count as finished; even a
    // downloader marked complete does not change the answer.
    BackDown* bd = BackDown::GetBackDown(files);
    ASSERT_NE(bd, nullptr);
    UseFake(bd);
    bd->downloadObj->SetComplete();
    EXPECT_FALSE(bd->allFinish());
}

TEST_F(BackDownTest, RecordPathFollowsTheLocalRoot) {
    EXPECT_EQ(DownloadObj::RecordPath(), (LocalRoot() / "downloaded.txt").string());
    testing_support::TempDir other;
    // The second init keeps the content directory and changes the data directory. The cache is
    // reset afterwards so that the path follows the new root.
    app().shutdown();
    app().init({content.path(), other.path(), {}});
    DownloadABConfig::ResetCache();
    EXPECT_EQ(DownloadObj::RecordPath(), (other.path() / "_mossAB" / "downloaded.txt").string());
}

TEST_F(BackDownTest, APassDownloadsIntoTheLocalRootAndRecords) {
    StartServer();
    std::vector<std::pair<std::string, uint64_t>> list;
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < 12; ++i) {
        std::string name = "ui/p" + std::to_string(i) + ".u3d";
        bodies[name] = std::string(size_t(1000 + i * 100), char('a' + i));
        list.push_back({name, uint64_t(Serve(name, bodies[name]))});
    }
    files = Entries(list);
    BackDown* bd = BackDown::GetBackDown(files);
    bd->Start(RemoteRoot());
    auto end = std::chrono::steady_clock::now() + 60s;
    // Frame advances only the simulated clock, with one poll every four turns, while the short
    // sleep gives the transfers real time. The 60 s limit turns a hang into a failed assertion.
    while (!bd->allFinish() && std::chrono::steady_clock::now() < end) {
        Frame(bd, 0.3f);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(bd->allFinish());
    EXPECT_EQ(uint64_t(BackDown::lastCountSize), bd->totalSize);
    std::string record = read_file(DownloadObj::RecordPath());
    for (auto& [name, body] : bodies) {
        EXPECT_EQ(read_file(LocalRoot() / name), body) << name;
        EXPECT_NE(record.find(name + ","), std::string::npos) << name;
    }
    // A one-digit name with its comma takes 10 characters, so twelve take 120, and the second
    // digits of two names make 122. The exact length rules out duplicates and stray text.
    EXPECT_EQ(record.size(), 12 * std::string("ui/p0.u3d,").size() + 2);  // p10, p11
}

TEST_F(BackDownTest, WinDownloadFetchesOneAfterAnotherAndLogs) {
    StartServer();
    // Three files succeed and three fail, each in its own way: absent from the server, one byte
    // shorter than announced, and a name that climbs out of the local root.
    std::vector<std::string> names = {"ui/a.u3d", "sound/b c.acb", "missing.u3d", "mismatch.u3d", "../up.u3d", "d.u3d"};
    std::vector<int64_t> sizes = {Serve("ui/a.u3d", "aaaa"), Serve("sound/b c.acb", "bbbbbb"), 5,
                                  Serve("mismatch.u3d", std::string(300, 'm')) + 1, 3, Serve("d.u3d", "dd")};
    WinDownload win;
    win.Start(RemoteRoot(), names, sizes);
    auto end = std::chrono::steady_clock::now() + 60s;
    while (win.GetDownIdx() < int(names.size()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    // Ends the downloader's work before its files and log are examined; the index stays readable.
    win.Clear();
    ASSERT_EQ(win.GetDownIdx(), int(names.size()));
    EXPECT_FALSE(win.isComplete);  // set by the poll, not by the downloader

    EXPECT_EQ(read_file(DownloadObj::RecordPath()), "ui/a.u3d,sound/b c.acb,d.u3d,");
    EXPECT_EQ(read_file(LocalRoot() / "sound/b c.acb"), "bbbbbb");
    EXPECT_FALSE(std::filesystem::exists(LocalRoot() / "mismatch.u3d"));
    EXPECT_FALSE(std::filesystem::exists(LocalRoot() / "missing.u3d"));
    EXPECT_FALSE(std::filesystem::exists(data.path() / "up.u3d"));
    // The 300 bytes of the mismatched file still count although the file is not kept, which gives
    // 312.
    EXPECT_EQ(win.GetDownSize(), 4 + 6 + 300 + 2);

    // The remote name is escaped whole, slash included, while the local path keeps its slash and
    // space.
    const std::string local = (LocalRoot() / "sound/b c.acb").string();
    EXPECT_TRUE(log.contains(engine::LogLevel::info,
                             "BackDown.Run, download " + RemoteRoot() + "/sound%2Fb%20c.acb --> " + local));
    EXPECT_TRUE(log.contains(engine::LogLevel::error,
                             "BackDown.Run, download error: file <mismatch.u3d> size not match! downloaded 300, but "
                             "total size 301"));
    bool missing_logged = false;
    for (auto& l : log.lines())
        missing_logged |= l.level == engine::LogLevel::error &&
                          l.text.rfind("BackDown.Run, download error, file missing.u3d, error msg: ", 0) == 0 &&
                          l.text.find("404") != std::string::npos;
    EXPECT_TRUE(missing_logged);
    EXPECT_EQ(log.lines().back().text, "BackDown.Run, 下载完成，总下载数：6，错误文件数：3");
    EXPECT_EQ(log.lines().back().level, engine::LogLevel::error);
    // Five requests for five names also show that a failed file is not asked for again.
    EXPECT_EQ(server->total_requests(), 5);  // not the name leaving the root
}

TEST_F(BackDownTest, WinDownloadClearStopsADelayedFile) {
    StartServer();
    std::vector<int64_t> sizes = {Serve("slow.u3d", "slow"), Serve("next.u3d", "next")};
    // The delay is longer than the 60 s the test waits, so the first file cannot complete by
    // itself.
    server->set_fault("/cdn/7/_mossAB/slow.u3d", cdn::Fault::delayed(120s));
    WinDownload win;
    win.Start(RemoteRoot(), {"slow.u3d", "next.u3d"}, sizes);
    // Waits for the first request to arrive, so that Clear interrupts a transfer already under
    // way.
    auto end = std::chrono::steady_clock::now() + 60s;
    while (server->total_requests() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    win.Clear();
    EXPECT_EQ(server->total_requests(), 1);
    EXPECT_FALSE(std::filesystem::exists(LocalRoot() / "slow.u3d"));
    EXPECT_FALSE(std::filesystem::exists(DownloadObj::RecordPath()));
    for (auto& l : log.lines()) EXPECT_EQ(l.text.find("下载完成"), std::string::npos);
}

}  // namespace
