#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "resources/ABManifest.h"
#include "engine/bundle/assets.h"
#include "resources/DownloadABConfig.h"

using namespace ABSystem;

namespace {

std::string manifest(std::initializer_list<std::tuple<const char*, const char*, int, const char*>> entries) {
    std::string s = R"({"Infoes": [)";
    bool first = true;
    for (auto& [n, m, size, h] : entries) {
        if (!first) s += ",";
        first = false;
        s += fmt::format(R"({{"Name": "{}", "MD5": "{}", "Size": {}, "Hash": "{}", "Extra": [1]}})", n, m, size, h);
    }
    return s + "]}";
}

class Manifest : public testing_support::AppTest {};

TEST_F(Manifest, ParsesEntriesInOrderAndAnswersQueries) {
    ABManifestData m(manifest({{"lua.u3d", "aa", 10, "h1"}, {"sound/bgm.acb", "bb", 20, "h2"}}), "test");
    EXPECT_EQ(m.GetAllAssetBundles(), (std::vector<std::string>{"lua.u3d", "sound/bgm.acb"}));
    EXPECT_EQ(m.GetAssetBundleMD5("sound/bgm.acb"), "bb");
    EXPECT_EQ(m.GetAssetBundleSize("lua.u3d"), 10u);
    EXPECT_EQ(m.GetAssetBundleHash("lua.u3d"), "h1");
    EXPECT_EQ(m.GetAssetBundleSize("absent"), 0u);
    EXPECT_EQ(m.GetAssetBundleMD5("absent"), "");
    EXPECT_EQ(m.GetAssetBundleHash("absent"), "");
    m.Dispose();
    EXPECT_TRUE(m.GetAllAssetBundles().empty());
}

TEST_F(Manifest, EntriesWithoutNameOrMd5AreLoggedAndLeftOut) {
    ABManifestData m(manifest({{"", "deadbeef", 1, "h"}, {"a.u3d", "", 1, "h"}, {"b.u3d", "cc", 1, "h"}}), "test");
    EXPECT_EQ(m.GetAllAssetBundles(), (std::vector<std::string>{"b.u3d"}));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "abmanifest中出现ABName为空的数据: deadbeef"));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "abmanifest中出现MD5为空的数据: a.u3d"));
}

TEST_F(Manifest, BadTextsFailTheWholeParse) {
    for (std::string bad : {std::string("{\"Infoes\": ["), manifest({{"a.u3d", "x", 1, "h"}, {"a.u3d", "y", 1, "h"}}),
                            std::string(R"({"Infoes": [{"Name": "a", "MD5": "x", "Size": "big"}]})")})
        EXPECT_THROW(ABManifestData(bad, "test"), ManifestError) << bad;
    // no Infoes, or an empty one, is an empty manifest
    EXPECT_TRUE(ABManifestData("{}", "t").GetAllAssetBundles().empty());
    EXPECT_TRUE(ABManifestData(R"({"Infoes": []})", "t").GetAllAssetBundles().empty());
}

TEST_F(Manifest, DifferenceNeedsBothMd5AndHashToDiffer) {
    ABManifestData local(manifest({{"same.u3d", "m", 1, "h"},
                                   {"md5only.u3d", "m1", 1, "h"},
                                   {"both.u3d", "m1", 1, "h1"},
                                   {"localonly.u3d", "m", 1, "h"}}),
                         "local");
    ABManifestData server(manifest({{"new.u3d", "n", 1, "n"},
                                    {"same.u3d", "m", 1, "h"},
                                    {"md5only.u3d", "m2", 1, "h"},
                                    {"both.u3d", "m2", 1, "h2"}}),
                          "server");
    auto diff = local.DiffWith(server);
    ASSERT_EQ(diff.size(), 2u);
    EXPECT_EQ(diff[0]->Name, "new.u3d");
    EXPECT_EQ(diff[1]->Name, "both.u3d");
    EXPECT_EQ(diff[1].get(), server.find("both.u3d")->get());  // the server's own entry

    auto all = ABManifestData().DiffWith(server);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->Name, "new.u3d");
    EXPECT_EQ(all[3]->Name, "both.u3d");
}

TEST_F(Manifest, InterfaceAnswersFromEitherManifest) {
    auto data = std::make_shared<ABManifestData>(manifest({{"a.u3d", "m", 7, "h"}}), "test");
    ABManifestInterface fromData(data);
    EXPECT_FALSE(fromData.isEngineManifest());
    EXPECT_EQ(fromData.GetAssetBundleSize("a.u3d"), 7u);
    ABManifestInterface fromEngine(engine::make_object<engine::AssetBundleManifest>(
        std::vector<engine::AssetBundleManifest::Entry>{{"b.u3d", "hash-b", {}}}));
    EXPECT_EQ(fromEngine.GetAllAssetBundles(), (std::vector<std::string>{"b.u3d"}));
    EXPECT_EQ(fromEngine.GetAssetBundleMD5("b.u3d"), "hash-b");
    EXPECT_EQ(fromEngine.GetAssetBundleHash("b.u3d"), "hash-b");
    EXPECT_EQ(fromEngine.GetAssetBundleSize("b.u3d"), 0u);
    EXPECT_EQ(log.count(engine::LogLevel::warning), 1u);
}

TEST_F(Manifest, RootsLieUnderTheAppFolders) {
    DownloadABConfig::ResetCache();
    EXPECT_EQ(DownloadABConfig::persistentDataPath_FileStream(), (data.path() / "_mossAB").string());
    EXPECT_EQ(DownloadABConfig::persistentDataPath_WWW(), "file://" + (data.path() / "_mossAB").string());
    EXPECT_EQ(DownloadABConfig::streamingAssetsPath_WWW(), (content.path() / "streaming" / "_mossAB").string());
    app().clock().advance(2.5);
    auto url = DownloadABConfig::UrlWithRandomSeed("http://cdn.local/a?x=1");
    EXPECT_EQ(url.rfind("http://cdn.local/a?x=1?t=2.5", 0), 0u) << url;
    int rnd = std::stoi(url.substr(std::string("http://cdn.local/a?x=1?t=2.5").size()));
    EXPECT_GE(rnd, 0);
    EXPECT_LE(rnd, 99);
    DownloadABConfig::ResetCache();
}

}  // namespace
