/*
 * Exercises the small text records that the update keeps below _mossAB: the version pair, the
 * comma-separated name lists and the local and server manifests. Writers and deleters are judged
 * by the files they leave on disk, the two parsers by what they return. For the version parser the
 * log counts too, since a reading that falls back to 0 has to be reported.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app_fixture.h"
#include "resources/DownloadABConfig.h"
#include "update/UpdateRecords.h"

namespace {

class Records : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The cache is reset on both sides of a test, so a state kept from another data folder
        // cannot leak in or out.
        DownloadABConfig::ResetCache();
    }
    void TearDown() override {
        DownloadABConfig::ResetCache();
        AppTest::TearDown();
    }
    std::filesystem::path root() { return data.path() / "_mossAB"; }
};

TEST_F(Records, WritersReplaceTheirFiles) {
    // The pair is the local version, then the one being downloaded, with 0 when no download is
    // under way.
    UpdateRecords::SaveVersion(12, 13);
    EXPECT_EQ(testing_support::read_file(root() / "version.txt"), "12|13");
    UpdateRecords::SaveVersion(13, 0);
    EXPECT_EQ(testing_support::read_file(root() / "version.txt"), "13|0");
    UpdateRecords::SaveValidate({"a.u3d", "sound/b.acb"});
    EXPECT_EQ(testing_support::read_file(root() / "validate.txt"), "a.u3d,sound/b.acb,");
    // An empty list still leaves a file, with nothing in it, and no temporary file stays behind.
    UpdateRecords::SaveValidate({});
    EXPECT_TRUE(std::filesystem::exists(root() / "validate.txt"));
    EXPECT_EQ(testing_support::read_file(root() / "validate.txt"), "");
    EXPECT_FALSE(std::filesystem::exists(root() / "validate.txt.tmp"));
}

TEST_F(Records, DeletesAndServerManifestMove) {
    data.write("_mossAB/downloaded.txt", "a,");
    data.write("_mossAB/abmanifest.u3d", "old");
    UpdateRecords::DeleteRecord();
    UpdateRecords::DeleteRecord();  // absent is fine
    UpdateRecords::DeleteValidate();
    EXPECT_FALSE(std::filesystem::exists(root() / "downloaded.txt"));
    UpdateRecords::MoveServerMf();  // no server copy: unchanged
    EXPECT_EQ(testing_support::read_file(root() / "abmanifest.u3d"), "old");
    data.write("_mossAB/serverManifest/abmanifest.u3d", "new");
    UpdateRecords::MoveServerMf();
    EXPECT_EQ(testing_support::read_file(root() / "abmanifest.u3d"), "new");
    // The server manifest is copied, not moved: its source must still be there afterwards.
    EXPECT_TRUE(std::filesystem::exists(root() / "serverManifest/abmanifest.u3d"));
}

struct VersionCase {
    std::string text;
    int local;
    int downloading;
    std::optional<std::string> shown;  // how the line that reports a reading as 0 shows the text
};

TEST_F(Records, VersionTextReading) {
    // A text of 200 zero bytes is reported by its first 64 in escaped form, followed by dots.
    std::string zeros;  // a record zeroed by a crash, shown cut
    for (int i = 0; i < 64; ++i) zeros += "\\x00";
    const VersionCase cases[] = {
        {"12|13", 12, 13, {}},
        {" 5 | 6 \n", 5, 6, {}},
        {"9|10|11", 9, 10, {}},
        {"12", 0, 0, "12"},
        {"-4|7", 0, 7, "-4|7"},
        {"8|x", 8, 0, "8|x"},
        {"x|8", 0, 0, "x|8"},
        {"99999999999|1", 0, 0, "99999999999|1"},
        {std::string("3|4\0\0", 5), 3, 0, "3|4\\x00\\x00"},
        {std::string(200, '\0'), 0, 0, zeros + "..."},
    };
    for (auto& c : cases) {
        log.clear();
        // A first number that does not parse also voids the second, so "x|8" gives 0|0. A negative
        // first number is zeroed alone: "-4|7" gives 0|7.
        auto r = UpdateRecords::ParseVersion(c.text, "file:///v");
        EXPECT_EQ(r.local, c.local) << c.text;
        EXPECT_EQ(r.downloading, c.downloading) << c.text;
        if (c.shown) {
            EXPECT_TRUE(log.contains(engine::LogLevel::error,
                                     "[update] GetLocalABVer, error: File file:///v holds \"" + *c.shown +
                                         "\", read as " + std::to_string(c.local) + "|" + std::to_string(c.downloading)))
                << c.text;
        } else {
            // A clean reading must log nothing, which is why the log is cleared before each case.
            EXPECT_TRUE(log.lines().empty()) << c.text;
        }
    }
    log.clear();
    auto r = UpdateRecords::ParseVersion("", "file:///root/version.txt");
    EXPECT_EQ(r.local, 0);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "[update] GetLocalABVer, error: File file:///root/version.txt is empty"));
}

TEST_F(Records, NameListsSkipEmptyItems) {
    // Empty items vanish, including the one after the closing comma, but repeated names are kept.
    EXPECT_EQ(UpdateRecords::ParseNameList("a.u3d,,b.u3d,"), (std::vector<std::string>{"a.u3d", "b.u3d"}));
    EXPECT_EQ(UpdateRecords::ParseNameList("a.u3d,a.u3d,"), (std::vector<std::string>{"a.u3d", "a.u3d"}));
    EXPECT_TRUE(UpdateRecords::ParseNameList("").empty());
}

}  // namespace
