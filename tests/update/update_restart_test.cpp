// The update as the player runs it, in its own process: killed at random points of a download
// and started again on the same data folder, it resumes and ends with exactly the server's
// content; a primary CDN that keeps failing hands over to the standby one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "cdn_server.h"
#include "manifest_archive.h"
#include "pack.h"
#include "resources/ABManifest.h"

// POSIX leaves the declaration of environ to the program. spawn_player passes it on, so the player
// inherits the test's environment.
extern char** environ;

namespace fs = std::filesystem;
using testing_support::read_file;

using testing_support::read_manifest_archive;

namespace {

// The request paths and log texts in the tests spell this version out as a literal 2, as in
// "/cdn/2/_mossAB/", so a change here has to be made there too.
constexpr int kNewVersion = 2;
constexpr int kExtraFiles = 24;

// Each generator call supplies one byte, its low eight bits. With a fixed seed the content is the
// same on every run.
std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// The unnamed stream closes at the end of its statement, so the bytes are out of its buffer when
// this returns.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}


// A player process with its output in a file.
struct PlayerProcess {
    // -1 means there is no process to wait for or kill.
    pid_t pid = -1;
    // Gives the exit code, or the negated signal number for a process ended by a signal, so a
    // SIGKILL reads as -9. Clearing pid keeps the destructor from signalling a number the system
    // may have reused.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // Reaps the process as well, so the player is gone before the test reads the files it left.
    void kill_now() {
        ::kill(pid, SIGKILL);
        wait();
    }
    ~PlayerProcess() {
        if (pid > 0) kill_now();
    }
};

// Everything lives below one temporary folder: streaming/ holds packed version 1, cdn/ holds
// version 2, app/ the built-in content and data/ what the player downloads. Tests that start
// several players share data/, which is how one run finds what the last one left.
class UpdateRestart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path demo = fs::path(ORL_SOURCE_DIR) / "content/demo";
        // Version 1 is packed into the app; version 2 adds raw files and new scripts on the CDN.
        fs::copy(demo, work.path() / "v1", fs::copy_options::recursive);
        // The pack lands in packed/1/_mossAB, and v1.folder names that folder. Its contents are
        // then copied to where --streaming expects them.
        auto v1 = bundle_pack::pack({work.path() / "v1", work.path() / "packed", 1, "demo_android"});
        fs::create_directories(work.path() / "streaming/_mossAB");
        fs::copy(v1.folder, work.path() / "streaming/_mossAB", fs::copy_options::recursive);

        fs::copy(demo, work.path() / "v2", fs::copy_options::recursive);
        // The update is laid over a second copy of the demo, replacing files of the same name, so
        // bundles it does not touch keep their version 1 content.
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo-update", work.path() / "v2",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::mt19937 rng(20261227);
        // The sizes run from 40000 bytes to 109000 for the last file (40000 + 3000 * 23), about
        // 1.8 MB together, which gives a kill something to interrupt.
        for (int i = 0; i < kExtraFiles; ++i)
            write_file(work.path() / "v2/raw/sound" / ("voice_" + std::to_string(i) + ".bin"),
                                               random_bytes(rng, 40000 + 3000 * i));
        auto v2 = bundle_pack::pack({work.path() / "v2", work.path() / "cdn", kNewVersion, "demo_android"});
        server_folder = v2.folder;

        cdn::Options options;
        options.primary_root = work.path() / "cdn";
        ASSERT_TRUE(fs::exists(server_folder / "abmanifest.u3d"));
        server = std::make_unique<cdn::Server>(options);
        ASSERT_TRUE(server->start());
        // The default configuration. A test that needs another one calls configure again before it
        // starts a player.
        configure(3);

        // The app's built-in content with hot update on, asking this server.
        fs::create_directories(work.path() / "app");
        fs::copy(demo / "scenes", work.path() / "app/scenes", fs::copy_options::recursive);
        fs::copy(demo / "resources", work.path() / "app/resources", fs::copy_options::recursive);
        std::string config = read_file(demo / "resources/GameConfig.txt");
        replace(config, "isHotUpdate=0", "isHotUpdate=1");
        replace(config, "http://127.0.0.1:8765/update/{0}", server->base_url() + "/update/{0}");
        write_file(work.path() / "app/resources/GameConfig.txt", config);
    }

    // A text that is not found fails the test, so a changed GameConfig.txt cannot leave hot update
    // off or the address pointing elsewhere unnoticed.
    static void replace(std::string& s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    }

    // By default the standby address equals the primary one, so a test that tells the two apart
    // has to pass its own.
    void configure(int retries, const std::string& standby = "{server}/cdn") {
        server->set_update_config("[copyright]\nPackVer=1.0.0\nABVer=" + std::to_string(kNewVersion) +
                                  "\nCDNUrl={server}/cdn\nStandbyCDNUrl=" + standby +
                                  "\nNoPopUpdateSize=500\nReTryDownLoadMaxCount=" + std::to_string(retries) + "\n");
    }

    // Starts the player on the shared folders. stderr is appended to player.log, so the log
    // gathers the output of every run in a test, and stdout is discarded.
    PlayerProcess spawn_player() {
        std::string player = std::string(ORL_BINARY_DIR) + "/src/player/orlune_player";
        std::vector<std::string> args{player, "--content", (work.path() / "app").string(),
                                      "--streaming", (work.path() / "streaming").string(),
                                      "--data", (work.path() / "data").string(), "--frames", "2000000"};
        // argv holds pointers into the strings of args, so args must stay alive and unchanged
        // until posix_spawn returns. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = (work.path() / "player.log").string();
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        PlayerProcess p;
        // posix_spawn returns the error number itself, 0 for success. EXPECT is used because
        // ASSERT needs a function that returns void.
        EXPECT_EQ(posix_spawn(&p.pid, player.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return p;
    }

    fs::path local_root() const { return work.path() / "data/_mossAB"; }

    // Whatever a killed run left: every name the download record lists holds the server's bytes.
    void expect_recorded_files_are_whole(const ABSystem::ABManifestData& server_manifest) {
        auto record = local_root() / "downloaded.txt";
        // Having no record is a valid state: a run may be killed before it lists anything, and a
        // finished update leaves none.
        if (!fs::exists(record)) return;
        std::stringstream names(read_file(record));
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name.empty()) continue;
            auto path = local_root() / name;
            ASSERT_TRUE(fs::exists(path)) << name;
            EXPECT_EQ(bundle_pack::md5_hex(read_file(path)), server_manifest.GetAssetBundleMD5(name)) << name;
        }
    }

    // The local root holds exactly the changed files with the server's bytes, and the records say
    // the new version is complete.
    void expect_exactly_the_server_content(const ABSystem::ABManifestData& server_manifest) {
        // The manifest inside the app tells which files version 2 really changes.
        auto packed = read_manifest_archive(work.path() / "streaming/_mossAB/abmanifest.u3d");
        // These three are expected whatever changed. The manifest does not list itself, so the
        // loop below would not add it.
        std::set<std::string> expected{"version.txt", "abmanifest.u3d", "serverManifest/abmanifest.u3d"};
        for (auto& name : server_manifest.abList()) {
            auto md5 = server_manifest.GetAssetBundleMD5(name);
            // An unchanged file may be absent here, since the packed copy has the same bytes. If
            // it is present it is still checked, and a changed one must be present.
            if (packed.GetAssetBundleMD5(name) == md5 && !fs::exists(local_root() / name)) continue;
            expected.emplace(name);
            ASSERT_TRUE(fs::exists(local_root() / name)) << name;
            EXPECT_EQ(bundle_pack::md5_hex(read_file(local_root() / name)), md5) << name;
        }
        // Comparing whole sets also catches leftovers, such as partial files or an old record that
        // should have been removed.
        std::set<std::string> found;
        for (auto& e : fs::recursive_directory_iterator(local_root()))
            if (e.is_regular_file()) found.insert(fs::relative(e.path(), local_root()).generic_string());
        found.erase("validate.txt");  // the last repair list stays until the next check
        EXPECT_EQ(found, expected);
        // "2|0" is the finished state; while the download runs the file reads "1|2".
        EXPECT_EQ(read_file(local_root() / "version.txt"), std::to_string(kNewVersion) + "|0");
        EXPECT_EQ(read_file(local_root() / "abmanifest.u3d"), read_file(server_folder / "abmanifest.u3d"));
    }

    std::string player_log() const { return read_file(work.path() / "player.log"); }

    testing_support::TempDir work;
    fs::path server_folder;
    std::unique_ptr<cdn::Server> server;
};

TEST_F(UpdateRestart, KilledDownloadsResumeAndEndWithExactlyTheServerContent) {
    auto server_manifest = read_manifest_archive(server_folder / "abmanifest.u3d");
    // Slow answers, so that kills land before, during and after the downloads.
    server->set_fault("/cdn/2/_mossAB/sound/*", cdn::Fault::delayed(std::chrono::milliseconds(40)));
    // The fixed seed makes the delays the same each time, though not the point the player has
    // reached when they end.
    std::mt19937 rng(7);
    bool resumed = false;
    const std::string under_way = "1|" + std::to_string(kNewVersion);
    // Rounds 0, 2 and 4 wait for version.txt to show a download, then up to 59 ms more. Rounds 1,
    // 3 and 5 kill after 100 to 599 ms, whatever the player is doing.
    for (int round = 0; round < 6; ++round) {
        auto player = spawn_player();
        if (round % 2 == 0) {
            // Every other kill waits for a download to be under way, however slow the machine is.
            auto version = local_root() / "version.txt";
            // The limit keeps the loop from hanging the test if the download never starts.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            auto waiting = [&] {
                if (!fs::exists(version)) return true;
                auto v = read_file(version);
                return v != under_way && v.rfind(std::to_string(kNewVersion) + "|", 0) != 0;  // nor done
            };
            while (waiting() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 500));
        }
        player.kill_now();
        expect_recorded_files_are_whole(server_manifest);
        auto version = local_root() / "version.txt";
        // A kill that leaves "1|2" behind makes the next start a resume. Without one such kill the
        // test would pass without having tested resuming, hence the check after the loop.
        if (fs::exists(version) && read_file(version) == under_way) resumed = true;
    }
    EXPECT_TRUE(resumed) << "no kill landed during a download";
    server->clear_faults();
    // The last player runs undisturbed on the data folder the killed ones left behind.
    auto player = spawn_player();
    EXPECT_EQ(player.wait(), 0) << player_log();
    auto log = player_log();
    EXPECT_NE(log.find("main, content version 2"), std::string::npos) << log;
    EXPECT_NE(log.find("main, init: Hello from the updated text tables"), std::string::npos);
    expect_exactly_the_server_content(server_manifest);
    EXPECT_FALSE(fs::exists(local_root() / "downloaded.txt"));
}

TEST_F(UpdateRestart, StandbyCdnTakesOverAfterTheConfiguredRetries) {
    configure(2, "{server}/cdn-standby");
    // Only the manifest fails on the primary CDN. Its other files are still on offer, so the zero
    // count for lua.u3d below shows that the player stayed with the standby one.
    server->set_fault("/cdn/2/_mossAB/abmanifest.u3d", cdn::Fault::http_status(500));
    auto player = spawn_player();
    EXPECT_EQ(player.wait(), 0) << player_log();
    // The first check and one retry ask the primary CDN; the second retry switches.
    EXPECT_EQ(server->request_count("/cdn/2/_mossAB/abmanifest.u3d"), 2);
    EXPECT_EQ(server->request_count("/cdn-standby/2/_mossAB/abmanifest.u3d"), 1);
    EXPECT_GE(server->request_count("/cdn-standby/2/_mossAB/lua.u3d"), 1);
    EXPECT_EQ(server->request_count("/cdn/2/_mossAB/lua.u3d"), 0);
    EXPECT_NE(player_log().find("main, content version 2"), std::string::npos);
    expect_exactly_the_server_content(read_manifest_archive(server_folder / "abmanifest.u3d"));
}

}  // namespace
