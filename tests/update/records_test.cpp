#include <gtest/gtest.h>

#include "app_fixture.h"
#include "resources/DownloadABConfig.h"
#include "update/UpdateRecords.h"

namespace {

class Records : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        DownloadABConfig::ResetCache();
    }
    void TearDown() override {
        DownloadABConfig::ResetCache();
        AppTest::TearDown();
    }
    std::filesystem::path root() { return data.path() / "_mossAB"; }
};

TEST_F(Records, WritersReplaceTheirFiles) {
    UpdateRecords::SaveVersion(12, 13);
    EXPECT_EQ(testing_support::read_file(root() / "version.txt"), "12|13");
    UpdateRecords::SaveVersion(13, 0);
    EXPECT_EQ(testing_support::read_file(root() / "version.txt"), "13|0");
    UpdateRecords::SaveValidate({"a.u3d", "sound/b.acb"});
    EXPECT_EQ(testing_support::read_file(root() / "validate.txt"), "a.u3d,sound/b.acb,");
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
    EXPECT_TRUE(std::filesystem::exists(root() / "serverManifest/abmanifest.u3d"));
}

struct VersionCase {
    const char* text;
    int local;
    int downloading;
};

TEST_F(Records, VersionTextReading) {
    const VersionCase cases[] = {
        {"12|13", 12, 13}, {"12", 0, 0},      {"-4|7", 0, 7},   {"8|x", 8, 0},
        {"x|8", 0, 0},     {" 5 | 6 ", 5, 6}, {"9|10|11", 9, 10}, {"99999999999|1", 0, 0},
    };
    for (auto& c : cases) {
        auto r = UpdateRecords::ParseVersion(c.text, "file:///v");
        EXPECT_EQ(r.local, c.local) << c.text;
        EXPECT_EQ(r.downloading, c.downloading) << c.text;
    }
    log.clear();
    auto r = UpdateRecords::ParseVersion("", "file:///root/version.txt");
    EXPECT_EQ(r.local, 0);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "[update] GetLocalABVer, error: File file:///root/version.txt is empty"));
}

TEST_F(Records, NameListsSkipEmptyItems) {
    EXPECT_EQ(UpdateRecords::ParseNameList("a.u3d,,b.u3d,"), (std::vector<std::string>{"a.u3d", "b.u3d"}));
    EXPECT_EQ(UpdateRecords::ParseNameList("a.u3d,a.u3d,"), (std::vector<std::string>{"a.u3d", "a.u3d"}));
    EXPECT_TRUE(UpdateRecords::ParseNameList("").empty());
}

}  // namespace
