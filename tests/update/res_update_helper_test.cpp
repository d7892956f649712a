// The resource update end to end: a packed root built by the content packer, a CDN test server
// offering a newer version, the update screen from the demo's template, frames stepped until the
// update has decided.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "boot/GameConfig.h"
#include "boot/GameStart.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "boot/Splash2PrivacyPop.h"
#include "boot/StartupTypes.h"
#include "cdn_server.h"
#include "manifest_archive.h"
#include "content_fixture.h"
#include "core/CompositeFormat.h"
#include "core/RtCoMgr.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"
#include "engine/web/web_request.h"
#include "pack.h"
#include "update/BackDown.h"
#include "update/ResUpdateHelper.h"
#include "resources/AssetBundleManager.h"
#include "script/GameLuaEnv.h"
#include "update/ResUpdatePanel.h"
#include "update/UpdateRecords.h"

namespace fs = std::filesystem;
using namespace Orlune::ResUpdate;
using namespace std::chrono_literals;
using testing_support::read_file;

using testing_support::read_manifest_archive;

namespace {

constexpr int kPack = 1;    // the package's content version
constexpr int kServer = 2;  // the version the server offers
// Both roots are asked for the same file, so the request counts of these two paths tell which root
// a check used.
const std::string kServerManifest = "/cdn/2/_mossAB/abmanifest.u3d";
const std::string kStandbyManifest = "/cdn-standby/2/_mossAB/abmanifest.u3d";

// One line of a made-up manifest. A case that ends before file bytes are compared needs only a
// name and a size.
struct Entry {
    std::string name;
    uint64_t size = 0;
    std::string md5 = std::string(32, '0');
};

// With another asset name the archive is still well formed but holds no text called abmanifest,
// which lets a test tell that failure from a broken archive.
std::string ManifestArchive(const std::string& json, const std::string& asset = "abmanifest") {
    engine::bundle::BundleIndex index{"abmanifest.u3d", {}, {{asset, asset + ".json", engine::bundle::AssetKind::text}}};
    return engine::bundle::write_bundle(index, {json});
}

// The names go into the JSON without escaping, so they must not hold quotes or backslashes. The
// order of the entries is kept, which the sorting test relies on.
std::string ManifestJson(const std::vector<Entry>& entries) {
    std::string json = R"({"Infoes":[)";
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        json += (i ? "," : "") + std::string(R"({"Name":")") + e.name + R"(","MD5":")" + e.md5 + R"(","Size":)" +
                std::to_string(e.size) + R"(,"Hash":"h-)" + e.name + R"("})";
    }
    return json + "]}";
}


// The content source of one version: a bundle and raw files, the newer one with changed and added files.
void WriteSource(const testing_support::TempDir& dir, const std::string& folder, int version) {
    // Version 1 fills a.bin with 'b' and version 2 with 'c', so it counts as changed. same.bin has
    // equal bytes in both and stays out of the difference, while c.bin and d.bin exist only from
    // version 2 on.
    dir.write(folder + "/bundles/ui/Hello.txt", "hello " + std::to_string(version));
    dir.write(folder + "/lua/main.lua", "return {}");
    dir.write(folder + "/raw/sound/same.bin", std::string(4000, 's'));
    dir.write(folder + "/raw/sound/a.bin", std::string(3000, char('a' + version)));
    if (version >= kServer) {
        dir.write(folder + "/raw/sound/c.bin", std::string(2000, 'c'));
        dir.write(folder + "/raw/video/d.bin", std::string(2000, 'd'));
    }
}

std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> out;
    // A missing root gives an empty set; the directory iterator would throw on it.
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}

// Works with four folders: content holds the package as shipped, data the writable local root,
// work the sources to pack, and cdnRoot what the server offers. A test arranges these, calls
// Config and Run, then steps frames until a phase, a dialog or the start callback appears.
class ResUpdateTest : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        register_startup_types();
        testing_support::copy_update_screen(content.path());
        savedVersion = GameConfig::AppVersion;
        savedRes = GameConfig::ResVersion;
        savedUrl = GameConfig::_updateURL;
        GameConfig::AppVersion = "1.2";
        GameConfig::ResVersion = kPack;
        GameConfig::IsHotUpdate = true;

        WriteSource(work, "v1", kPack);
        // The package is built by the same packer as the server's version, so the two manifests
        // can be compared entry by entry.
        auto packed = bundle_pack::pack({work.path() / "v1", work.path() / "out", kPack, GameConfig::RootABName});
        fs::create_directories(content.path() / "streaming");
        fs::copy(packed.folder, content.path() / "streaming/_mossAB", fs::copy_options::recursive);

        cdn::Options options;
        options.primary_root = cdnRoot.path();
        server.emplace(options);
        // A fatal failure in SetUp keeps the test body from running, so no test meets a server
        // that is not up.
        ASSERT_TRUE(server->start());
        // The address is taken after the start because it has to name the running server.
        GameConfig::_updateURL = server->base_url() + "/update/{0}.ini";
    }
    void TearDown() override {
        // Observers set by the tests capture locals of the test body, which are gone by now.
        // Clearing them first keeps any text change during the teardown from calling into dead
        // variables.
        engine::Text::set_observer({});
        engine::web::set_stall_timeout(30);
        // Routines and downloads are stopped before the server and the fixture's folders go away,
        // so nothing is still using them.
        RtCoMgr::_().StopAll();
        BackDown::Clear();
        ResUpdateHelper::ResetStatics();
        server.reset();
        GameConfig::AppVersion = savedVersion;
        GameConfig::ResVersion = savedRes;
        GameConfig::_updateURL = savedUrl;
        GameConfig::IsHotUpdate = false;
        ContentTest::TearDown();
    }

    // The server's newer version, packed by the content packer.
    void ServePacked() {
        WriteSource(work, "v2", kServer);
        bundle_pack::pack({work.path() / "v2", cdnRoot.path(), kServer, GameConfig::RootABName});
    }
    // Puts a manifest alone on the server, without the files it names. That is enough for tests
    // that stop at a prompt or a failure.
    void ServeManifest(const std::string& archive) { cdnRoot.write("2/_mossAB/abmanifest.u3d", archive); }
    void Config(int abVer, int noPop = 100, int retries = 3, const std::string& more = "") {
        // The server puts its own address in place of {server}. The package version equals the
        // application's 1.2, so these configurations lead to the content check and not to the
        // new-package prompt.
        server->set_update_config("[copyright]\nPackVer=1.2\nABVer=" + std::to_string(abVer) +
                                  "\nCDNUrl={server}/cdn\nStandbyCDNUrl={server}/cdn-standby\nNoPopUpdateSize=" +
                                  std::to_string(noPop) + "\nReTryDownLoadMaxCount=" + std::to_string(retries) + "\n" +
                                  more);
    }
    // A local root left by an earlier run at local version 1: the packed manifest and a versions record.
    void LocalRoot(const std::string& version) {
        // The text is the version pair, as in "1|2" for local version 1 with version 2 half
        // downloaded.
        data.write("_mossAB/version.txt", version);
        data.write("_mossAB/abmanifest.u3d", read_file(packedManifest()));
    }

    void Run() {
        launcher = engine::GameObject::create("Launcher");
        // The callback counts instead of setting a flag, so a second start of the game would show.
        // The frame number lets a test check how soon after success it came.
        ResUpdateHelper::Start(launcher->transform(), [this] {
            ++started;
            startedFrame = app().time().frame_count;
        });
    }
    // Back to a fresh start for the next case of a table.
    void Reset() {
        // The routines stop first, since they would otherwise go on using the screen and the files
        // removed below.
        RtCoMgr::_().StopAll();
        BackDown::Clear();
        ResUpdateHelper::ResetStatics();
        // The launcher may be gone already, and the reference is then only cleared.
        if (launcher.alive()) engine::destroy_immediate(launcher.get());
        launcher.reset();
        started = 0;
        startedFrame = -1;
        server->clear_faults();
        server->reset_counts();
        // Only the local root is emptied. What a case put on the CDN or in GameConfig stays, so a
        // table that needs other values must set them itself.
        fs::remove_all(data.path() / "_mossAB");
        log.clear();
    }
    template <class Pred>
    bool Wait(Pred done) {
        return step_until(done, 30000);
    }

    ResUpdateHelper& helper() { return *ResUpdateHelper::_; }
    // Without a helper the phase reads as None, so a wait may ask for it right after a reset.
    PhaseState phase() { return ResUpdateHelper::_ ? helper()._curPhase : PhaseState::None; }
    ResUpdatePanel& panel() { return *ResUpdatePanel::_.live(); }
    ExceptionNode& dialog() { return *panel().exceptionUiNode; }
    bool DialogShown() {
        // The panel is looked up on each call because it is destroyed with its launcher; a dead
        // panel counts as no dialog.
        auto* p = ResUpdatePanel::_.live();
        return p && p->exceptionUiNode->source->active_self();
    }
    std::string DialogText() { return dialog().txtCont->text(); }
    bool FailedWithDialog() { return phase() == PhaseState::Failed && DialogShown(); }
    // Expected texts go through the same word table and formatter as the screen, so the tests do
    // not depend on the wording.
    static std::string Word(const std::string& key, const std::vector<std::string>& args = {}) {
        std::vector<FormatArg> a(args.begin(), args.end());
        return CompositeFormat(ResUpdatePanel::GetWord(key), a);
    }
    std::string Tip() { return panel().mainUiNode->txtDic["txtTip"]->text(); }
    fs::path Local(std::string_view name) const { return data.path() / "_mossAB" / name; }
    fs::path packedManifest() const { return content.path() / "streaming/_mossAB/abmanifest.u3d"; }
    fs::path ServerFile(std::string_view name) const { return cdnRoot.path() / "2/_mossAB" / name; }
    // Looks for the part anywhere in any error line.
    bool ErrorWith(const std::string& part) const {
        for (auto& l : log.lines())
            if (l.level == engine::LogLevel::error && l.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Returns the first error line with this head, or an empty text, which lets a test compare
    // with "" to prove that none was logged.
    std::string ErrorStarting(const std::string& head) const {
        for (auto& l : log.lines())
            if (l.level == engine::LogLevel::error && l.text.starts_with(head)) return l.text;
        return {};
    }
    // The names the server's version changed, in the update's order.
    std::vector<ABSystem::ABManifestMetaRef> ServerDiff() {
        // Reads both manifests from disk, so the server's version must have been packed before
        // this is called.
        auto diff = read_manifest_archive(packedManifest()).DiffWith(read_manifest_archive(ServerFile("abmanifest.u3d")));
        // Larger files come first and equal sizes go by name, so the result can be compared
        // directly with validate.txt, whose names keep the update's order.
        std::stable_sort(diff.begin(), diff.end(), [](auto& a, auto& b) {
            return a->Size != b->Size ? a->Size > b->Size : a->Name < b->Name;
        });
        return diff;
    }
    // Computes in float and rounds to two decimals to match the prompt, so small totals appear as
    // 0.00.
    static std::string MiB(uint64_t bytes) { return fmt::format("{:.2f}", float(bytes) / 1024.0f / 1024.0f); }

    testing_support::TempDir work, cdnRoot;
    std::optional<cdn::Server> server;
    engine::Ref<engine::GameObject> launcher;
    int started = 0;
    int64_t startedFrame = -1;
    std::string savedVersion, savedUrl;
    int savedRes = 0;
};

// ---- the check ----

TEST_F(ResUpdateTest, HotUpdateOffAsksNothingWritesNothingAndStartsTheNextFrame) {
    GameConfig::IsHotUpdate = false;
    Run();
    ASSERT_TRUE(ResUpdatePanel::_.alive());
    EXPECT_EQ(panel().game_object()->name(), "ResUpdatePanel");
    EXPECT_EQ(panel().transform()->parent(), launcher->transform());
    EXPECT_TRUE(panel().mainUiNode->source->active_self());
    // The second number is 0 although the package has version 1.
    EXPECT_EQ(panel().mainUiNode->txtDic["txtVersion"]->text(), Word("buildVersion", {"1.2", "0"}));
    // The callback must not run inside Start: one frame has to pass first, and the ten further
    // frames show that it runs once.
    EXPECT_EQ(started, 0);
    step();
    EXPECT_EQ(started, 1);
    step(10);
    EXPECT_EQ(started, 1);
    // With the hot update off the run may touch neither the network nor the disk.
    EXPECT_EQ(server->total_requests(), 0);
    EXPECT_FALSE(fs::exists(data.path() / "_mossAB"));
}

TEST_F(ResUpdateTest, FirstRunSeedsThenDownloadsAndCommitsTheServerVersion) {
    ServePacked();
    Config(kServer);
    // Held back so the seeded root can be looked at while the server manifest is asked for.
    server->set_fault(kServerManifest, cdn::Fault::delayed(300ms));
    Run();
    ASSERT_TRUE(Wait([&] { return server->request_count(kServerManifest) == 1; }));
    // Seeding is finished before the server manifest arrives: the record names the package's
    // version 1 and no download in progress.
    EXPECT_EQ(read_file(Local("version.txt")), "1|0");
    EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(packedManifest()));

    auto diff = ServerDiff();
    ASSERT_GE(diff.size(), 3u);
    int64_t successFrame = -1;
    ASSERT_TRUE(Wait([&] {
        // The predicate runs while frames are stepped, so it can note the frame in which Success
        // first shows. The game must start exactly one frame later.
        if (successFrame < 0 && phase() == PhaseState::Success) successFrame = app().time().frame_count;
        return started > 0;
    }));
    EXPECT_EQ(startedFrame, successFrame + 1);
    step(10);
    EXPECT_EQ(started, 1);
    // An empty result means the verification found nothing to repair on a clean first download.
    EXPECT_EQ(ErrorStarting("=====>validate ready data:"), "");

    EXPECT_EQ(read_file(Local("version.txt")), "2|0");
    EXPECT_EQ(ResUpdateHelper::LocalAbVer(), kServer);
    EXPECT_FALSE(fs::exists(Local("downloaded.txt")));
    EXPECT_FALSE(fs::exists(Local("validate.txt")));
    EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(ServerFile("abmanifest.u3d")));
    // Every server file is there with the server's bytes, from the local root or the packed one,
    // and the local root holds nothing else but the records.
    auto server_manifest = read_manifest_archive(ServerFile("abmanifest.u3d"));
    std::set<std::string> expected{"version.txt", "abmanifest.u3d", "serverManifest/abmanifest.u3d"};
    for (auto& e : diff) expected.emplace(e->Name);
    // Comparing whole sets also catches leftovers such as temporary files, which single existence
    // checks would miss.
    EXPECT_EQ(FilesBelow(data.path() / "_mossAB"), expected);
    for (auto& name : server_manifest.abList()) {
        // A file that did not change is not downloaded, so when the local root lacks it the
        // packaged copy has to hold the server's bytes.
        fs::path copy = fs::exists(Local(name)) ? Local(name) : content.path() / "streaming/_mossAB" / name;
        EXPECT_EQ(read_file(copy), read_file(ServerFile(name))) << name;
    }
}

TEST_F(ResUpdateTest, ChecksThatNeedNoDownload) {
    // Each row ends without a download. Local version 0 is below the package's 1, so the root is
    // seeded again and its old file goes. Versions 3 and 5 are not below the offered 3, so the
    // root stays and only the download record is removed.
    struct Case {
        const char* name;
        std::string version;  // the local versions record
        int abVer;
        std::string expectVersion;
        bool reseeded;
    } cases[] = {
        {"a package newer than the local root replaces it", "0|0", 1, "1|0", true},
        {"the server offers the local version", "3|0", 3, "3|0", false},
        {"the server offers an older version", "5|0", 3, "5|0", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        data.write("_mossAB/version.txt", c.version);
        data.write("_mossAB/abmanifest.u3d", read_file(packedManifest()));
        data.write("_mossAB/sound/old.bin", "downloaded earlier");
        data.write("_mossAB/downloaded.txt", "sound/old.bin,");
        Config(c.abVer);
        Run();
        ASSERT_TRUE(Wait([&] { return started == 1; }));
        EXPECT_EQ(read_file(Local("version.txt")), c.expectVersion);
        EXPECT_FALSE(fs::exists(Local("downloaded.txt")));
        EXPECT_EQ(fs::exists(Local("sound/old.bin")), !c.reseeded);
        EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(packedManifest()));
        // The version numbers alone decide here, so the server manifest is not even requested.
        EXPECT_EQ(server->request_count(kServerManifest), 0);
        EXPECT_FALSE(fs::exists(Local("serverManifest")));
    }
}

TEST_F(ResUpdateTest, ReviewSkipCommitsNoVersionItDidNotDownload) {
    LocalRoot("1|0");
    // This leftover manifest differs from the packaged one, so wrongly committing it would show in
    // the comparison of abmanifest.u3d below.
    data.write("_mossAB/serverManifest/abmanifest.u3d", ManifestArchive(ManifestJson({{"left/over.bin", 5}})));
    Config(kServer, 100, 3, "[review]\nReviewVer=1.2\nReviewABVer=2\nReviewUrl={server}/cdn\nReviewSkipUpdate=1\n");
    Run();
    ASSERT_TRUE(Wait([&] { return started == 1; }));
    EXPECT_TRUE(ErrorWith("!_isEmptyPack && _copyright.skipUpdate"));
    // The server offers 2, but nothing was fetched. Recording 2 would make later runs believe that
    // its files are present.
    EXPECT_EQ(read_file(Local("version.txt")), "1|0");
    EXPECT_EQ(ResUpdateHelper::LocalAbVer(), kPack);
    EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(packedManifest()));
    EXPECT_EQ(server->request_count(kServerManifest), 0);
}

TEST_F(ResUpdateTest, ServerNamesThatLeaveTheRootAreDroppedAndTheRestSorted) {
    // The refused names climb out of the root, are absolute, hold a comma, which separates names
    // in the record files, or contain a "." step. Three usable names remain.
    ServeManifest(ManifestArchive(ManifestJson({{"../evil.bin", 50},
                                                {"ok/b.bin", 10},
                                                {"/abs.bin", 50},
                                                {"a,b.bin", 50},
                                                {"ok/a.bin", 10},
                                                {"sub/./x.bin", 50},
                                                {"ok/big.bin", 20}})));
    // A limit of 0 makes the prompt appear, which holds the update at a point where its lists can
    // be read.
    Config(kServer, 0);
    Run();
    ASSERT_TRUE(Wait([&] { return DialogShown(); }));
    // The manifest keeps the server's order. The difference list is sorted: big.bin with 20 bytes
    // leads, then a.bin before b.bin because both have 10.
    EXPECT_EQ(helper()._servManifest->GetAllAssetBundles(), (std::vector<std::string>{"ok/b.bin", "ok/a.bin", "ok/big.bin"}));
    std::vector<std::string> order;
    for (auto& e : helper()._diffFiles) order.emplace_back(e->Name);
    EXPECT_EQ(order, (std::vector<std::string>{"ok/big.bin", "ok/a.bin", "ok/b.bin"}));
    // The three files add up to 40 bytes, which two decimals of a megabyte show as 0.00.
    EXPECT_EQ(DialogText(), Word("isDownAB", {"3", "0.00"}));
    for (auto bad : {"../evil.bin", "/abs.bin", "a,b.bin", "sub/./x.bin"}) EXPECT_TRUE(ErrorWith(bad)) << bad;
}

TEST_F(ResUpdateTest, FailuresEndInTheRetryDialog) {
    // Each row breaks a different stage, from fetching the configuration to reading the server
    // manifest. The last one creates a folder named validate.txt, so a file operation on that name
    // throws inside the check.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string info;  // part of the logged failure
    } cases[] = {
        {"configuration answers 500", [&] { server->set_fault("/update/*", cdn::Fault::http_status(500)); },
         "[http err] url: "},
        {"configuration without its section", [&] { server->set_update_config("[other]\nx=1\n"); },
         "section copyright NOT found"},
        {"server manifest not JSON", [&] { ServeManifest(ManifestArchive("{not json")); },
         "UpdateServerManifest error: "},
        {"server manifest naming a file twice",
         [&] { ServeManifest(ManifestArchive(ManifestJson({{"x.bin", 1}, {"x.bin", 2}}))); }, "names x.bin twice"},
        {"server manifest without its text", [&] { ServeManifest(ManifestArchive("{}", "other")); },
         "server abmanifest is empty"},
        {"server manifest not an archive", [&] { ServeManifest("plain bytes"); }, "is no manifest archive"},
        {"a step throws", [&] { data.write("_mossAB/validate.txt/inside", "x"); }, "DoCheckUpdate error: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Reset leaves the CDN folder alone, so the manifest of the previous row is removed here.
        fs::remove_all(cdnRoot.path() / "2");
        // The default configuration comes before arrange, because one row replaces it with its
        // own.
        Config(kServer);
        c.arrange();
        Run();
        ASSERT_TRUE(Wait([&] { return FailedWithDialog(); }));
        EXPECT_EQ(DialogText(), Word("updatefail"));
        EXPECT_TRUE(dialog().btnCancel->game_object()->active_self());  // the two-button form: OK retries
        // The first failure line is the one to look at: the dialog retries by itself, and later
        // failures would log further lines.
        auto line = ErrorStarting("[update] SetPhase Failed ");
        EXPECT_NE(line.find(c.info), std::string::npos) << line;
        EXPECT_EQ(started, 0);
        fs::remove_all(data.path() / "_mossAB/validate.txt");
    }
}

TEST_F(ResUpdateTest, FailedServerManifestDownloadLeavesNoStaleCopy) {
    LocalRoot("1|0");
    // A copy from an earlier run, readable and different: it must not stand in for version 2.
    data.write("_mossAB/serverManifest/abmanifest.u3d", ManifestArchive(ManifestJson({{"left/over.bin", 5}})));
    Config(kServer);
    server->set_fault(kServerManifest, cdn::Fault::http_status(404));
    Run();
    ASSERT_TRUE(Wait([&] { return FailedWithDialog(); }));
    EXPECT_NE(ErrorStarting("[update] SetPhase Failed server manifest read error: ").size(), 0u);
    // The old copy has to be gone after the failure. Left in place, it could be read as if it
    // described version 2.
    EXPECT_FALSE(fs::exists(Local("serverManifest/abmanifest.u3d")));
    EXPECT_EQ(helper()._servManifest, nullptr);

    // A body cut short is no success either.
    Reset();
    LocalRoot("1|0");
    ServePacked();
    Config(kServer);
    // The transfer ends after part of the body. Neither the final name nor the .download name may
    // be left with the fragment.
    server->set_fault(kServerManifest, cdn::Fault::short_body(10));
    Run();
    ASSERT_TRUE(Wait([&] { return FailedWithDialog(); }));
    EXPECT_FALSE(fs::exists(Local("serverManifest/abmanifest.u3d")));
    EXPECT_FALSE(fs::exists(Local("serverManifest/abmanifest.u3d.download")));
}

TEST_F(ResUpdateTest, FailureDialogPressesItsOkEveryFiveSeconds) {
    server->set_fault("/update/*", cdn::Fault::http_status(500));
    Run();
    ASSERT_TRUE(Wait([&] { return FailedWithDialog(); }));
    // The count so far is the base for proving that the automatic press makes exactly one new
    // configuration request.
    const int asked = server->total_requests();
    const std::string base = Word("confim");
    std::vector<std::string> labels;
    int frames = 0;
    // The limit of 400 frames ends the loop if the dialog never presses its button; the frame
    // check below then fails.
    while (phase() == PhaseState::Failed && frames < 400) {
        // A fixed step of 0.02 s makes five seconds equal 250 frames, and the bounds of 249 and
        // 252 leave room for rounding and frame order.
        step(1, 0.02f);
        ++frames;
        const std::string& label = dialog().txtOK->text();
        // The phase is asked again after the step, so a caption set by the press itself is not
        // taken for part of the countdown. A label is stored only when it changes, which leaves
        // one entry per second.
        if (phase() == PhaseState::Failed && (labels.empty() || labels.back() != label)) labels.push_back(label);
    }
    EXPECT_GE(frames, 249);
    EXPECT_LE(frames, 252);
    EXPECT_EQ(labels, (std::vector<std::string>{base + "(4)", base + "(3)", base + "(2)", base + "(1)", base + "(0)"}));
    // The press retried the whole check, which fails again and counts down again.
    ASSERT_TRUE(Wait([&] { return FailedWithDialog() && server->total_requests() == asked + 1; }));
}

TEST_F(ResUpdateTest, RetriesSwitchBetweenThePrimaryAndTheStandbyCdn) {
    // With 3 retries the root changes after three failures in a row, and changes back after three
    // more. Counts of 0 and 1 both change it after every failure.
    struct Case {
        int maxRetries;
        std::string roots;  // the root each check asked, P or S
    } cases[] = {{3, "PPPSSSP"}, {0, "PSPS"}, {1, "PSPS"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.maxRetries);
        Reset();
        Config(kServer, 100, c.maxRetries);  // version 2 is on neither root: every check fails
        Run();
        std::string seen;
        for (size_t i = 0; i < c.roots.size(); ++i) {
            ASSERT_TRUE(Wait([&] {
                int asked = server->request_count(kServerManifest) + server->request_count(kStandbyManifest);
                // Both conditions are needed: the count shows that this round's request was made,
                // the dialog that its failure has been handled and OK can be pressed.
                return asked == int(i + 1) && FailedWithDialog();
            }));
            // The primary was asked this time if its count exceeds the P's noted so far. After
            // "PPP" the count is 3, so a fourth request that leaves it at 3 went to the standby.
            seen += server->request_count(kServerManifest) > int(std::count(seen.begin(), seen.end(), 'P')) ? 'P' : 'S';
            // Pressing OK at once spares the five seconds of the countdown.
            dialog().OnClickOK();
        }
        EXPECT_EQ(seen, c.roots);
    }
}

// ---- download prompts ----

TEST_F(ResUpdateTest, DownloadPromptsByTotalSize) {
    // The limits in the configuration are in units of this size. Two halves make 1048576 bytes and
    // reach a limit of 1, so the prompt appears; one byte less stays below it.
    constexpr uint64_t MiBytes = 1048576;
    struct Case {
        const char* name;
        int noPop;
        std::vector<uint64_t> sizes;
        std::string prompt;  // empty: the download starts at once
    } cases[] = {
        {"exactly the limit asks", 1, {MiBytes / 2, MiBytes / 2}, "isDownAB"},
        {"one byte less starts at once", 1, {MiBytes / 2, MiBytes / 2 - 1}, ""},
        {"a zero limit always asks", 0, {1}, "isDownAB"},
        {"a zero total asks with a zero limit", 0, {0, 0}, "isDownAB"},
        {"more than the free space warns", 1000000, {10241 * MiBytes}, "FreeDiskSpace"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::vector<Entry> entries;
        uint64_t total = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Only the manifest states these sizes, no such files exist. The 10241 MiB row stays
            // far below its limit of 1000000, so only the free-space check can raise its prompt.
            entries.push_back({"video/part" + std::to_string(i) + ".bin", c.sizes[i]});
            total += c.sizes[i];
        }
        ServeManifest(ManifestArchive(ManifestJson(entries)));
        Config(kServer, c.noPop);
        Run();
        // Either outcome ends the wait, so a wrong choice is reported by the checks below instead
        // of a timeout.
        ASSERT_TRUE(Wait([&] { return DialogShown() || phase() == PhaseState::Downloading; }));
        if (c.prompt.empty()) {
            EXPECT_FALSE(DialogShown());
            EXPECT_EQ(phase(), PhaseState::Downloading);
            // The download just started is left running here; the next Reset or TearDown stops it.
            continue;
        }
        ASSERT_TRUE(DialogShown());
        // While the prompt waits, no download record exists and the version record still names no
        // download. Declining at this point leaves nothing to resume.
        EXPECT_EQ(phase(), PhaseState::None);
        std::string expect = c.prompt == "isDownAB" ? Word("isDownAB", {std::to_string(c.sizes.size()), MiB(total)})
                                                    : Word(c.prompt);
        EXPECT_EQ(DialogText(), expect);
        EXPECT_FALSE(fs::exists(Local("downloaded.txt")));
        EXPECT_EQ(read_file(Local("version.txt")), "1|0");
        dialog().OnClickOK();
        // The press takes effect within the call. The record changes to "1|2" as the download
        // starts, which is what lets a later run recognise an interrupted one.
        EXPECT_EQ(phase(), PhaseState::Downloading);
        EXPECT_EQ(read_file(Local("version.txt")), "1|2");
    }
}

TEST_F(ResUpdateTest, AnInterruptedDownloadOfTheOfferedVersionResumesWithoutAsking) {
    ServePacked();
    // Only a record whose second number equals the offered 2 is resumed. With 7 the download
    // belonged to another version, so its file list is dropped and the user is asked again.
    struct Case {
        std::string version;
        bool resumes;
    } cases[] = {{"1|2", true}, {"1|7", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.version);
        Reset();
        LocalRoot(c.version);
        data.write("_mossAB/downloaded.txt", "sound/gone.bin,");
        // With a limit of 0 a fresh download would ask, so a missing prompt can only mean that the
        // update resumed.
        Config(kServer, 0);
        // Held back so the pass is still running when looked at.
        server->set_fault("/cdn/2/_mossAB/sound/*", cdn::Fault::delayed(2000ms));
        Run();
        ASSERT_TRUE(Wait([&] { return DialogShown() || phase() == PhaseState::Downloading; }));
        EXPECT_EQ(DialogShown(), !c.resumes);
        EXPECT_EQ(fs::exists(Local("downloaded.txt")), c.resumes);
        EXPECT_EQ(read_file(Local("version.txt")), c.version);
        if (!c.resumes) {
            dialog().OnClickOK();
            EXPECT_EQ(read_file(Local("version.txt")), "1|2");
        }
    }
}

TEST_F(ResUpdateTest, ValidateButtonWaitsForADifferenceListAndIgnoresARunningDownload) {
    ServePacked();
    Config(kServer, 100);
    // The delayed configuration keeps the difference list from existing when the button is first
    // pressed.
    server->set_fault("/update/*", cdn::Fault::delayed(1000ms));
    server->set_fault("/cdn/2/_mossAB/sound/*", cdn::Fault::delayed(3000ms));
    Run();
    step();
    int routines = RtCoMgr::_().Count();
    EXPECT_TRUE(panel().mainUiNode->btnValid->press());
    // The press itself succeeds because the button is active. That it was ignored shows in the
    // number of routines, which must not grow.
    EXPECT_EQ(RtCoMgr::_().Count(), routines);

    ASSERT_TRUE(Wait([&] { return phase() == PhaseState::Downloading; }));
    routines = RtCoMgr::_().Count();
    EXPECT_TRUE(panel().mainUiNode->btnValid->press());
    EXPECT_EQ(RtCoMgr::_().Count(), routines);
    EXPECT_EQ(phase(), PhaseState::Downloading);
    // A few frames more would bring up a dialog if the press had started a validation after all.
    step(5);
    EXPECT_FALSE(DialogShown());
}

// ---- verification, validation and repair ----

TEST_F(ResUpdateTest, VerificationRepairsMissingAndDamagedFilesThenSucceeds) {
    ServePacked();
    auto diff = ServerDiff();
    ASSERT_GE(diff.size(), 3u);
    // Resumed with every file recorded: the first is gone, the second damaged, the rest fine.
    LocalRoot("1|2");
    // The record lists all changed files, so the update trusts that they were fetched and goes on
    // to verify them.
    std::string record;
    for (auto& e : diff) record += fmt::format("{},", e->Name);
    data.write("_mossAB/downloaded.txt", record);
    for (size_t i = 2; i < diff.size(); ++i) data.write(fmt::format("_mossAB/{}", diff[i]->Name), read_file(ServerFile(diff[i]->Name)));
    data.write(fmt::format("_mossAB/{}", diff[1]->Name), "damaged");
    Config(kServer, 100);
    Run();
    ASSERT_TRUE(Wait([&] { return DialogShown(); }));
    EXPECT_EQ(phase(), PhaseState::CheckRecord);
    // The total covers only the two bad files, the missing one and the damaged one.
    EXPECT_EQ(DialogText(), Word("fixFileTip", {"2", MiB(diff[0]->Size + diff[1]->Size)}));
    EXPECT_EQ(read_file(Local("validate.txt")), fmt::format("{},{},", diff[0]->Name, diff[1]->Name));
    std::string report = ErrorStarting("=====>validate ready data:\n");
    // The two faults are told apart in the report: a recorded name without a file, and a file
    // whose hash differs from the server's.
    EXPECT_NE(report.find(fmt::format("{}: in record but no file\n", diff[0]->Name)), std::string::npos) << report;
    EXPECT_NE(report.find(fmt::format("{}: md5 not match, server md5 {}, dowloaded file at {} md5 {} \n", diff[1]->Name,
                                      diff[1]->MD5, Local(diff[1]->Name).string(), bundle_pack::md5_hex("damaged"))),
              std::string::npos)
        << report;

    // The validate button finds the same two among all server files and forgets the record.
    EXPECT_TRUE(panel().mainUiNode->btnValid->press());
    // The disappearing record marks that the validation has run. Waiting for the dialog alone
    // could be satisfied by the one already open.
    ASSERT_TRUE(Wait([&] { return !fs::exists(Local("downloaded.txt")); }));
    ASSERT_TRUE(Wait([&] { return DialogShown(); }));
    EXPECT_EQ(DialogText(), Word("fixFileTip", {"2", MiB(diff[0]->Size + diff[1]->Size)}));

    dialog().OnClickOK();
    ASSERT_TRUE(Wait([&] { return started == 1; }));
    EXPECT_EQ(read_file(Local("version.txt")), "2|0");
    // The intact files are compared as well, so a repair that spoiled them would show.
    for (auto& e : diff) EXPECT_EQ(read_file(Local(e->Name)), read_file(ServerFile(e->Name))) << e->Name;
    EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(ServerFile("abmanifest.u3d")));
}

TEST_F(ResUpdateTest, StoppedAtRandomPointsAndDamagedItEndsWithExactlyTheServerContent) {
    // More and larger files than the default source, held back so stops land inside the passes.
    std::mt19937 rng(31);
    for (int i = 0; i < 12; ++i) {
        // The sizes run from 5000 to 12700 bytes, and all differ.
        std::string bytes(5000 + 700 * i, '\0');
        for (auto& c : bytes) c = char(rng());
        work.write("v2/raw/sound/extra_" + std::to_string(i) + ".bin", bytes);
    }
    ServePacked();
    auto diff = ServerDiff();
    Config(kServer, 100);
    server->set_fault("/cdn/2/_mossAB/sound/*", cdn::Fault::delayed(15ms));
    int damaged = 0;
    // There is no Reset between rounds: each run starts from whatever the stopped one left on
    // disk, damage included.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Run();
        auto recorded = [&] {
            // Before the first file has landed there is no record, which counts as zero names.
            return fs::exists(Local("downloaded.txt"))
                       ? UpdateRecords::ParseNameList(read_file(Local("downloaded.txt"))).size()
                       : size_t(0);
        };
        if (round % 2 == 0) {
            // Inside a pass, once a few more files have landed.
            size_t target = recorded() + 1 + rng() % 3;
            // The second condition ends the wait if the update completes before the target is
            // reached.
            Wait([&] { return recorded() >= target || started > 0; });
        } else {
            int frames = 1 + int(rng() % 60);
            for (int f = 0; f < frames && started == 0; ++f) {
                step();
                // Stepping alone can outrun the server, so a short real pause gives its answers
                // time to arrive.
                std::this_thread::sleep_for(1ms);
            }
        }
        // The routine and its download stop where they are; the screen goes with the launcher.
        RtCoMgr::_().StopAll();
        BackDown::Clear();
        engine::destroy_immediate(launcher.get());
        // A recorded file damaged on disk: the next verification must catch it.
        if (fs::exists(Local("downloaded.txt"))) {
            auto names = UpdateRecords::ParseNameList(read_file(Local("downloaded.txt")));
            if (!names.empty()) {
                // The name stays in the record while the bytes change, so only a hash of the file
                // can reveal the damage.
                data.write("_mossAB/" + names[rng() % names.size()], "damaged");
                ++damaged;
            }
        }
    }
    server->clear_faults();
    Run();
    // Repair prompts wait for a press; the failure dialog presses itself.
    ASSERT_TRUE(Wait([&] {
        // With the faults cleared the run can finish, but a repair prompt stays open until it is
        // confirmed, so the predicate presses OK itself.
        if (DialogShown() && phase() == PhaseState::CheckRecord) dialog().OnClickOK();
        return started == 1;
    }));
    // Guards the test against passing without having damaged anything.
    EXPECT_GT(damaged, 0);
    EXPECT_TRUE(ErrorWith("md5 not match"));
    EXPECT_EQ(read_file(Local("version.txt")), "2|0");
    EXPECT_FALSE(fs::exists(Local("downloaded.txt")));
    EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(ServerFile("abmanifest.u3d")));
    std::set<std::string> expected{"version.txt", "abmanifest.u3d", "serverManifest/abmanifest.u3d"};
    for (auto& e : diff) {
        expected.emplace(e->Name);
        // The hash is compared with the server manifest's own value, which is the measure the
        // update uses too.
        EXPECT_EQ(bundle_pack::md5_hex(read_file(Local(e->Name))), e->MD5) << e->Name;
    }
    auto found = FilesBelow(data.path() / "_mossAB");
    // Whether validate.txt is left over is not part of what this test settles, so it is taken out
    // before the sets are compared.
    found.erase("validate.txt");
    EXPECT_EQ(found, expected);
}

TEST_F(ResUpdateTest, FilesNoRecordNamesAreRepairedAsNotInRecord) {
    ServePacked();
    auto diff = ServerDiff();
    // Every changed file is already in place, but no record says so.
    LocalRoot("1|0");
    for (auto& e : diff) data.write(fmt::format("_mossAB/{}", e->Name), read_file(ServerFile(e->Name)));
    // A limit of 0 stops the update at the download prompt, before it could record any file by
    // itself.
    Config(kServer, 0);
    Run();
    ASSERT_TRUE(Wait([&] { return DialogShown(); }));
    ASSERT_EQ(phase(), PhaseState::None);  // the download prompt
    // The validation finds nothing to fetch, so the verification runs over the fresh difference.
    EXPECT_TRUE(panel().mainUiNode->btnValid->press());
    // Although the bytes on disk are right, a file without a record entry counts as bad, so the
    // prompt has to cover the whole difference.
    uint64_t total = 0;
    for (auto& e : diff) total += e->Size;
    const std::string prompt = Word("fixFileTip", {std::to_string(diff.size()), MiB(total)});
    // The download prompt is a dialog too, so the wait checks the text and not just that a dialog
    // is open.
    ASSERT_TRUE(Wait([&] { return DialogShown() && DialogText() == prompt; }));
    EXPECT_EQ(phase(), PhaseState::CheckRecord);
    std::string report = ErrorStarting("=====>validate ready data:\n");
    for (auto& e : diff) EXPECT_NE(report.find(fmt::format("{}: not in record\n", e->Name)), std::string::npos) << report;
}

TEST_F(ResUpdateTest, ZeroSizedFilesVerifyWithoutDividingByZero) {
    // The manifest gives the hash of empty content, so the empty files below pass the
    // verification.
    const std::string empty_md5 = bundle_pack::md5_hex("");
    ServeManifest(ManifestArchive(ManifestJson({{"z/a.bin", 0, empty_md5}, {"z/b.bin", 0, empty_md5}})));
    LocalRoot("1|2");
    data.write("_mossAB/z/a.bin", "");
    data.write("_mossAB/z/b.bin", "");
    data.write("_mossAB/downloaded.txt", "z/a.bin,z/b.bin,");
    std::vector<std::string> tips;
    // Tips change from frame to frame, so they are collected as they are set; reading the label at
    // the end would show only the last one.
    engine::Text::set_observer([&](const engine::Text& t) {
        if (t.game_object()->name() == "txtTip") tips.push_back(t.text());
    });
    Config(kServer, 0);
    Run();
    ASSERT_TRUE(Wait([&] { return started == 1; }));
    const std::string word = ResUpdatePanel::GetWord("checkProgress");
    const std::string head = word.substr(0, word.find("{0}"));
    // Both sizes are zero, so a progress computed as done over total would divide zero by zero.
    // The tip must read 0.
    const std::string progress = Word("checkProgress", {"0", ""});
    // The verification's tips leave {1} empty (the check of the resumed root counts files there).
    const std::string tail = Word("checkProgress", {"", ""}).substr(head.size());
    // This makes sure that a progress tip appeared at all; otherwise the loop below could pass
    // with nothing to check.
    EXPECT_NE(std::find(tips.begin(), tips.end(), progress), tips.end());
    for (auto& t : tips) {
        // Picks the verification's tips by the text around the number. For a word of the form
        // A{0}B{1}, head is A and tail is B, so A0B is compared and a tip with another ending is
        // passed over.
        if (t.starts_with(head) && t.ends_with(tail)) {
            EXPECT_EQ(t, progress);
        }
    }
    EXPECT_EQ(read_file(Local("version.txt")), "2|0");
}

TEST_F(ResUpdateTest, RepairButtonAsksThenDeletesTheLocalRootAndChecksAgain) {
    LocalRoot("1|0");
    data.write("_mossAB/sound/old.bin", "downloaded earlier");
    data.write("_mossAB/downloaded.txt", "sound/old.bin,");
    // The server offers the package's own version, so after the repair the update only has to seed
    // the root again.
    Config(kPack);
    // The failing configuration keeps the screen in the failure dialog while the button is tried.
    server->set_fault("/update/*", cdn::Fault::http_status(500));
    Run();
    ASSERT_TRUE(Wait([&] { return FailedWithDialog(); }));

    EXPECT_TRUE(panel().mainUiNode->btnRepair->press());
    EXPECT_EQ(DialogText(), Word("clearLocalResourceContent"));
    EXPECT_TRUE(dialog().btnCancel->press());  // only closes
    // Cancel must not act as it might in another dialog: the application keeps running and the
    // local files stay.
    EXPECT_FALSE(DialogShown());
    EXPECT_FALSE(app().quit_requested());
    EXPECT_TRUE(fs::exists(Local("sound/old.bin")));

    server->clear_faults();
    EXPECT_TRUE(panel().mainUiNode->btnRepair->press());
    EXPECT_TRUE(dialog().btnOK->press());
    // The files are gone as soon as the press returns, before any frame is stepped.
    EXPECT_FALSE(fs::exists(Local("sound/old.bin")));
    ASSERT_TRUE(Wait([&] { return started == 1; }));
    EXPECT_EQ(read_file(Local("version.txt")), "1|0");
    EXPECT_FALSE(fs::exists(Local("downloaded.txt")));
    // Only the seeded files remain. There is no serverManifest folder, because equal versions need
    // no server manifest.
    EXPECT_EQ(FilesBelow(data.path() / "_mossAB"), (std::set<std::string>{"version.txt", "abmanifest.u3d"}));
}

TEST_F(ResUpdateTest, FullCheckHashesEveryFileOfTheNewestManifest) {
    auto packed = read_manifest_archive(packedManifest());
    // Any packaged file would do. A damaged copy in the local root has to be found even though the
    // package still holds an intact one.
    const std::string damaged(packed.abList().front());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string bad;  // the one file to repair; empty: success
        uint64_t size;
    } cases[] = {
        {"every file intact", [] {}, "", 0},
        {"a damaged local copy", [&] { data.write("_mossAB/" + damaged, "damaged"); }, damaged,
         packed.GetAssetBundleSize(damaged)},
        {"the server copy names a file that is nowhere",
         [&] { data.write("_mossAB/serverManifest/abmanifest.u3d", ManifestArchive(ManifestJson({{"x/y.bin", 7}}))); },
         "x/y.bin", 7},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Each row starts from an intact root at version 1, so the single change made by arrange
        // explains the result.
        LocalRoot("1|0");
        c.arrange();
        // The regular check is held at its first request, so what happens next comes from the full
        // check alone.
        server->set_fault("/update/*", cdn::Fault::delayed(60000ms));  // the check waits meanwhile
        Run();
        step();
        // The routine is started directly, after one frame has set up the helper and its screen.
        RtCoMgr::_().Start(helper().CheckFull());
        if (c.bad.empty()) {
            ASSERT_TRUE(Wait([&] { return started == 1; }));
            // A full check that finds nothing wrong starts the game and leaves the version record
            // as it was.
            EXPECT_EQ(read_file(Local("version.txt")), "1|0");
            continue;
        }
        const std::string prompt = Word("fixFileTip", {"1", MiB(c.size)});
        ASSERT_TRUE(Wait([&] { return DialogShown() && DialogText() == prompt; }));
        // In the last row the file is named by the server copy only, so listing it proves that
        // this manifest is preferred to the local one.
        EXPECT_EQ(read_file(Local("validate.txt")), c.bad + ",");
        EXPECT_EQ(ErrorStarting("=====>CheckFull validate ready data:\n"), "=====>CheckFull validate ready data:\n" + c.bad + "\n");
    }
}

// ---- new package and the check-only variant ----

TEST_F(ResUpdateTest, NewPackageOpensOnlyAWebPage) {
    // The refused page comes first on purpose: Reset does not withdraw a quit request, so the row
    // that expects none could not follow the other.
    struct Case {
        std::string page;
        bool opens;
    } cases[] = {{"file:///etc/passwd", false}, {"{server}/pkg", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.page);
        Reset();
        // Package version 2.0 is above 1.2, so the update asks the channel address for the page of
        // the new package instead of comparing content versions.
        server->set_update_config("[copyright]\nPackVer=2.0\nABVer=2\nPkgUpdateUrl={server}/channel?c={0}\n");
        server->set_channel_answer(R"({"retcode":0,"data":")" + c.page + R"("})");
        // Opened addresses pile up over the rows, so each row counts from where it began.
        const size_t opened = app().opened_urls().size();
        Run();
        ASSERT_TRUE(Wait([&] { return DialogShown(); }));
        EXPECT_EQ(DialogText(), Word("findNewBundle"));
        EXPECT_EQ(phase(), PhaseState::None);
        step(5);
        EXPECT_EQ(server->request_count(kServerManifest), 0);
        EXPECT_FALSE(fs::exists(Local("version.txt")));  // the check went no further
        // The page is judged only when OK is pressed. A web address is opened and the application
        // quits; any other kind leads to the failure dialog.
        dialog().OnClickOK();
        EXPECT_EQ(app().opened_urls().size(), opened + (c.opens ? 1 : 0));
        EXPECT_EQ(app().quit_requested(), c.opens);
        if (c.opens) {
            EXPECT_EQ(app().opened_urls().back(), server->base_url() + "/pkg");
        } else {
            EXPECT_TRUE(FailedWithDialog());
            EXPECT_EQ(DialogText(), Word("updatefail"));
        }
    }
}

TEST_F(ResUpdateTest, CheckOnlyVariantAnswersAndDownloadsNothing) {
    struct Case {
        // With hot update on, the answer is "has" for server version 2 and "no" for version 1,
        // which the package already contains. With it off the answer is "no" whatever the server
        // offers.
        bool hotUpdate;
        int abVer;
        const char* answer;
    } cases[] = {{false, kServer, "no"}, {true, kServer, "has"}, {true, kPack, "no"}};
    ServePacked();
    for (auto& c : cases) {
        SCOPED_TRACE(c.abVer);
        Reset();
        // Set for each row because Reset does not restore it.
        GameConfig::IsHotUpdate = c.hotUpdate;
        Config(c.abVer);
        std::string answer;
        // Answers are appended, so a second callback would show up as a longer text such as
        // "hasno".
        ResUpdateHelper::CheckUpdate([&] { answer += "has"; }, [&] { answer += "no"; });
        EXPECT_FALSE(helper().ShowUi);
        ASSERT_TRUE(Wait([&] { return !answer.empty(); }));
        // Further frames give a late second answer the chance to appear.
        step(5);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(server->request_count(kServerManifest), 0);
        // Checking alone still seeds the local root when hot update is on, so the record exists in
        // those rows.
        EXPECT_EQ(fs::exists(Local("version.txt")), c.hotUpdate);
    }
}

// ---- roots in doubt, stalls and the screen's texts ----

TEST_F(ResUpdateTest, ALocalManifestNobodyCanReadIsRepairedBeforeTheGameStarts) {
    ServePacked();
    auto diff = ServerDiff();
    ASSERT_GE(diff.size(), 2u);
    // The rows damage the manifest at different depths: no bytes, no archive, no text in it, text
    // that is no JSON, and JSON with a number where a string belongs.
    struct Case {
        const char* name;
        std::string manifest;
    } cases[] = {
        {"an empty file", ""},
        {"no archive", "plain bytes"},
        {"no manifest text", ManifestArchive("{}", "other")},
        {"not JSON", ManifestArchive("{not json")},
        {"a field of the wrong type", ManifestArchive(R"({"Infoes":[{"Name":"x.bin","MD5":5}]})")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Version 2 was complete, then its manifest went bad, and one of its files too.
        data.write("_mossAB/version.txt", "2|0");
        data.write("_mossAB/abmanifest.u3d", c.manifest);
        for (auto& e : diff) data.write(fmt::format("_mossAB/{}", e->Name), read_file(ServerFile(e->Name)));
        data.write(fmt::format("_mossAB/{}", diff[1]->Name), "damaged");
        // The files are far below the limit of 100, so the repair has to finish without a press,
        // as the wait below expects.
        Config(kServer, 100);
        Run();
        ASSERT_TRUE(Wait([&] { return started == 1; }));
        EXPECT_TRUE(ErrorWith("the local manifest cannot be read"));
        EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(ServerFile("abmanifest.u3d")));
        EXPECT_EQ(read_file(Local("version.txt")), "2|0");
        for (auto& e : diff) EXPECT_EQ(read_file(Local(e->Name)), read_file(ServerFile(e->Name))) << e->Name;
    }
    // What the bundle manager reads next.
    auto go = engine::GameObject::create("AssetBundleManager");
    AssetBundleManager::Instance = engine::Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
    bool ready = false;
    AssetBundleManager::Instance->Init([&] { ready = true; });
    // A failure ends the wait too, so its message appears in the check instead of a timeout.
    ASSERT_TRUE(Wait([&] { return ready || !app().failure().empty(); }));
    EXPECT_EQ(app().failure(), "");
}

TEST_F(ResUpdateTest, AnUnfinishedDownloadIsUndoneWhenTheServerOffersAnotherVersion) {
    ServePacked();
    // Version 1 goes onto the CDN as well, because undoing the download may need its original
    // files.
    auto v1 = bundle_pack::pack({work.path() / "v1", cdnRoot.path(), kPack, GameConfig::RootABName}).folder;
    auto v1Manifest = read_manifest_archive(v1 / "abmanifest.u3d");
    // The download of version 2 got some files and damaged one that both versions share.
    LocalRoot("1|2");
    std::string record;
    for (auto& e : ServerDiff()) {
        // An empty hash means version 1 has no such file. Skipping those leaves the changed files,
        // whose version 2 bytes would be wrong for version 1.
        if (v1Manifest.GetAssetBundleMD5(e->Name).empty()) continue;
        data.write(fmt::format("_mossAB/{}", e->Name), read_file(ServerFile(e->Name)));
        record += fmt::format("{},", e->Name);
    }
    ASSERT_FALSE(record.empty());
    data.write("_mossAB/downloaded.txt", record);
    // This file is the same in both versions, so no record names it. Restoring only the recorded
    // files would leave it damaged.
    data.write("_mossAB/sound/same.bin", "damaged");
    // Then the CDN went back to version 1.
    Config(kPack, 100);
    Run();
    ASSERT_TRUE(Wait([&] { return started == 1; }));
    EXPECT_EQ(read_file(Local("version.txt")), "1|0");
    // The manifest and every file are checked against version 1, whether a file comes from the
    // local root or the package.
    EXPECT_EQ(read_file(Local("abmanifest.u3d")), read_file(v1 / "abmanifest.u3d"));
    for (auto& name : v1Manifest.abList()) {
        fs::path copy = fs::exists(Local(name)) ? Local(name) : content.path() / "streaming/_mossAB" / name;
        EXPECT_EQ(read_file(copy), read_file(v1 / name)) << name;
    }
}

TEST_F(ResUpdateTest, StalledTransfersFailAndGoThroughTheRetry) {
    // A short limit makes the stalled transfers fail quickly. It applies to the whole process, so
    // the usual 30 is put back afterwards, and by TearDown if the test ends early.
    engine::web::set_stall_timeout(1);
    ServePacked();
    struct Case {
        const char* name;
        std::string path;
        cdn::Fault fault;
        // A failed configuration or manifest ends the whole check and goes through the dialog. A
        // failed content file is fetched again by the next pass without one.
        bool retried;  // through the failure dialog
        int standby;   // the retry switches once a configuration was read
    } cases[] = {
        {"the configuration stops sending", "/update/*", cdn::Fault::stalled(5), true, 0},
        {"the server manifest trickles", kServerManifest, cdn::Fault::trickled(300ms), true, 1},
        {"a content file stops sending", "/cdn/2/_mossAB/sound/c.bin", cdn::Fault::stalled(100), false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        LocalRoot("1|0");
        // With one retry allowed, the first manifest failure already moves the next check to the
        // standby.
        Config(kServer, 100, 1);
        // The fault strikes one request only, so the retry can succeed and the run reaches version
        // 2.
        server->set_fault(c.path, c.fault.only(1));
        Run();
        ASSERT_TRUE(Wait([&] { return started == 1; }));
        EXPECT_EQ(ErrorWith("[update] SetPhase Failed"), c.retried);
        EXPECT_EQ(server->request_count(kStandbyManifest), c.standby);
        EXPECT_EQ(read_file(Local("version.txt")), "2|0");
        EXPECT_EQ(read_file(Local("sound/c.bin")), read_file(ServerFile("sound/c.bin")));
    }
    engine::web::set_stall_timeout(30);
}

TEST_F(ResUpdateTest, AFileThatKeepsFailingIsAskedForLessAndLessOften) {
    ServePacked();
    LocalRoot("1|0");
    Config(kServer, 100);
    const std::string broken = "/cdn/2/_mossAB/sound/c.bin";
    // The fault has no limit, so the file fails in every pass and the waits between the passes can
    // be measured.
    server->set_fault(broken, cdn::Fault::http_status(404));
    Run();
    std::vector<double> asked;  // the game time of each request for the file
    ASSERT_TRUE(step_until(
        [&] {
            while (int(asked.size()) < server->request_count(broken)) asked.push_back(app().time().time);
            return asked.size() >= 7;
        },
        30000));
    // Each pass ends at the downloader's poll about a second after it started; the first one also
    // fetched the other files, then the waits before the passes double up to 10 s. Game time runs
    // about twenty times faster than the clock here, so on a loaded machine the answer can miss
    // its poll and the pass ends at the next one, a second later.
    const double expected[] = {1, 2, 3, 5, 9, 11};
    // Each gap is about one second of pass plus the wait: waits of 0, 1, 2, 4, 8 and 10 give 1, 2,
    // 3, 5, 9 and 11. The last wait would double to 16 but is held at 10.
    for (size_t i = 0; i < std::size(expected); ++i) {
        double gap = asked[i + 1] - asked[i];
        // The upper bound is wider than the lower one because a missed poll can only lengthen a
        // gap, by about a second.
        EXPECT_GE(gap, expected[i] - 0.5) << "between requests " << i << " and " << i + 1;
        EXPECT_LE(gap, expected[i] + 1.5) << "between requests " << i << " and " << i + 1;
    }
    EXPECT_TRUE(ErrorWith("[update] 1 files are still missing, the next pass starts in 10 s"));
    // A version with a missing file must not start the game, however long the file keeps failing.
    EXPECT_EQ(started, 0);
}

TEST_F(ResUpdateTest, EveryTextTheScreenShowsReachesTheObserver) {
    // The player's echo: a text that changes, or comes into view, while its object is shown.
    std::vector<std::string> shown;
    engine::Text::set_observer([&](const engine::Text& t) {
        // Texts set on hidden objects are passed over, so a dialog filled before it is shown
        // counts only if its texts are reported again when it opens.
        if (t.game_object()->active_in_hierarchy()) shown.push_back(t.game_object()->name() + ": " + t.text());
    });
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    } cases[] = {
        {"the new-package prompt",
         [&] {
             server->set_update_config("[copyright]\nPackVer=2.0\nABVer=2\nPkgUpdateUrl={server}/channel\n");
             server->set_channel_answer(R"({"retcode":0,"data":"https://example.com/pkg"})");
         },
         "findNewBundle"},
        {"the failure dialog", [&] { server->set_fault("/update/*", cdn::Fault::http_status(500)); }, "updatefail"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Config(kServer);
        c.arrange();
        // Cleared after the reset, so texts of the previous row cannot satisfy this one.
        shown.clear();
        Run();
        ASSERT_TRUE(Wait([&] { return DialogShown(); }));
        // The caption is looked for without a countdown. In the failure dialog it has to be
        // reported in that form before it changes to ones such as "(4)".
        for (auto& line : {"txtHead: " + Word("tipMessage"), "txtCont: " + Word(c.message),
                           "txtClose: " + Word("cancel"), "txtConfirm: " + Word("confim")})
            EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;
    }
}

// ---- the launcher ----

// The demo's first scene with the update in the launcher's hands (hot update off in its configuration).
class LauncherUpdate : public testing_support::AppTest {
protected:
    void SetUp() override {
        // Works on a copy of the demo, since the script, the packed output and the streaming
        // folder are written into it.
        fs::copy(fs::path(ORL_SOURCE_DIR) / "content/demo", source.path(), fs::copy_options::recursive);
        // A minimal script with the functions init and tick takes the place of the demo's own, so
        // the start does not depend on game logic. It is written before packing so that the
        // package contains it.
        source.write("lua/main.lua", R"(
            function luaErrorFunc(e) return tostring(e) end
            local M = {}
            function M.init() end
            function M.tick() end
            return M)");
        auto r = bundle_pack::pack({source.path(), source.path() / "out", 1, "demo_android"});
        fs::create_directories(source.path() / "streaming");
        fs::copy(r.folder, source.path() / "streaming/_mossAB", fs::copy_options::recursive);
        // These are static and may hold the result of an earlier test. A launcher that believes it
        // has already started would not go through the update.
        GameConfig::HasInited = false;
        Launcher::skipResUpdate = false;
        Launcher::openAbMode = Launcher::isNormalLaunch = false;
        DownloadABConfig::ResetCache();
        ResUpdateHelper::ResetStatics();
        register_startup_types();
        // The application comes up last, when the packed content is in place and the component
        // types used by the scenes are registered.
        app().init({source.path(), data.path(), source.path() / "streaming"});
    }
    void TearDown() override {
        // Routines stop before the script environment and the bundle manager are released, because
        // they may still be using them.
        RtCoMgr::_().StopAll();
        ResUpdateHelper::ResetStatics();
        // An environment exists only if the game got far enough to start it.
        if (GameLuaEnv::hasInstance) GameLuaEnv::Instance().Dispose();
        AssetBundleManager::Instance.reset();
        LangMgr::_txtMap.reset();
        GameConfig::HasInited = false;
        Launcher::openAbMode = Launcher::isNormalLaunch = false;
        DownloadABConfig::ResetCache();
        AppTest::TearDown();
    }
    testing_support::TempDir source;
};

TEST_F(LauncherUpdate, TheLauncherStartsTheUpdateWhichStartsTheGame) {
    ASSERT_TRUE(world().load_scene("UpdateScene"));
    step();
    auto* launcherObject = world().find("Launcher");
    ASSERT_NE(launcherObject, nullptr);
    // The launcher goes on after the privacy question is accepted, so the test answers it.
    ASSERT_TRUE(world().find("Canvas")->get_component<Splash2PrivacyPop>()->btnYes->press());
    bool screenUnderLauncher = false;
    // Twenty frames are the limit for the whole way from the first scene to the game.
    for (int i = 0; i < 20 && !GameStart::Instance; ++i) {
        step();
        // The panel lives only for a few frames, so the finding is kept once it was true; asking
        // after the loop would come too late.
        if (auto* panel = ResUpdatePanel::_.live())
            screenUnderLauncher = screenUnderLauncher || panel->transform()->parent() == launcherObject->transform();
    }
    EXPECT_TRUE(screenUnderLauncher);
    ASSERT_TRUE(GameStart::Instance.alive());
    EXPECT_TRUE(Launcher::isNormalLaunch);
    ASSERT_TRUE(ResUpdateHelper::_);
    // The configuration turns hot update off, and the helper is expected to have noted that the
    // update is skipped.
    EXPECT_TRUE(ResUpdateHelper::_->_skipResUpdate);
    EXPECT_FALSE(ResUpdatePanel::_.alive());  // gone with the first scene
    // A skipped update must not create the local root.
    EXPECT_FALSE(fs::exists(data.path() / "_mossAB"));
}

}  // namespace
