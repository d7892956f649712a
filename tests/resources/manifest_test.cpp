/*
 * Checks how a manifest's JSON text becomes an ordered list of entries, how two such lists are
 * compared, and how queries reach them natively, through a common interface or from scripts.
 * Parsing happens in the constructor: a broken text throws ManifestError, while an entry that is
 * incomplete or has an unusable name is logged and left out. DiffWith is called on the local
 * manifest with the server's as its argument, and returns entries that stay usable after both are
 * emptied. The last test covers the download folders and the seeded URL.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "resources/ABManifest.h"
#include "engine/bundle/assets.h"
#include "engine/json/json.h"
#include "engine/lua/lua_env.h"
#include "resources/AssetBundleManager.h"
#include "resources/DownloadABConfig.h"

using namespace ABSystem;

namespace {

// Writes the entries in the given order and without escaping, so names must not hold quotes or
// backslashes. The additional "Extra" array is a field the parser does not know and has to skip.
std::string manifest(std::initializer_list<std::tuple<const char*, const char*, int, const char*>> entries) {
    std::string s = R"({"Infoes": [)";
    bool first = true;
    for (auto& [n, m, size, h] : entries) {
        if (!first) s += ",";
        first = false;
        // Doubled braces are how fmt prints a single one.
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
    // Unknown names answer with zero or an empty text and do not throw.
    EXPECT_EQ(m.GetAssetBundleSize("absent"), 0u);
    EXPECT_EQ(m.GetAssetBundleMD5("absent"), "");
    EXPECT_EQ(m.GetAssetBundleHash("absent"), "");
    m.Dispose();
    EXPECT_TRUE(m.GetAllAssetBundles().empty());
}

TEST_F(Manifest, EntriesWithoutNameOrMd5AreLoggedAndLeftOut) {
    ABManifestData m(manifest({{"", "deadbeef", 1, "h"}, {"a.u3d", "", 1, "h"}, {"b.u3d", "cc", 1, "h"}}), "test");
    EXPECT_EQ(m.GetAllAssetBundles(), (std::vector<std::string>{"b.u3d"}));
    // The log identifies an entry by the field it does have: the MD5 when the name is empty, the
    // name when the MD5 is.
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "abmanifest中出现ABName为空的数据: deadbeef"));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "abmanifest中出现MD5为空的数据: a.u3d"));
}

TEST_F(Manifest, NoInfoesOrAnEmptyOneIsAnEmptyManifest) {
    EXPECT_TRUE(ABManifestData("{}", "t").GetAllAssetBundles().empty());
    EXPECT_TRUE(ABManifestData(R"({"Infoes": []})", "t").GetAllAssetBundles().empty());
}

TEST_F(Manifest, TextsAreReadAsJson) {
    // Escapes are decoded (in place) and every field keeps its own text.
    ABManifestData m(
        R"({"Infoes": [{"Hash": "h\"1\\", "Name": "ui/\u4e2d\ud83d\ude00\/a.u3d", "MD5": "m\n", "Size": 18446744073709551615},
                       {"Name": "b.u3d", "MD5": "x", "Size": -0, "Extra": {"deep": [[{"Name": "not an entry"}]]}},
                       {"Name": "c.u3d", "MD5": "x", "Size": null, "Hash": null}],
            "Other": [{"Name": "not an entry"}], "Infoes2": 1})",
        "test");
    EXPECT_EQ(m.GetAllAssetBundles(), (std::vector<std::string>{"ui/中😀/a.u3d", "b.u3d", "c.u3d"}));
    EXPECT_EQ(m.GetAssetBundleHash("ui/中😀/a.u3d"), "h\"1\\");
    EXPECT_EQ(m.GetAssetBundleMD5("ui/中😀/a.u3d"), "m\n");
    // The largest value 64 bits can hold is read exactly, without a detour through floating point.
    EXPECT_EQ(m.GetAssetBundleSize("ui/中😀/a.u3d"), UINT64_MAX);
    EXPECT_EQ(m.GetAssetBundleSize("b.u3d"), 0u);
    // A null field reads as if it were absent and does not fail the parse.
    EXPECT_EQ(m.GetAssetBundleHash("c.u3d"), "");

    // What is not a manifest's shape reads as an empty manifest where the mapper would find nothing.
    for (const char* empty : {"[]", "7", R"({"Infoes": null})", R"({"Infoes": "x"})", R"({"Infoes": [[{"Name": "a"}]]})",
                              " \t\r\n{\"Infoes\": [ ] } \n"})
        EXPECT_TRUE(ABManifestData(empty, "t").GetAllAssetBundles().empty()) << empty;
}

TEST_F(Manifest, BrokenTextsAndFieldsOfTheWrongTypeFailTheParse) {
    struct Case {
        std::string text;
        const char* why;  // part of the error
    };
    // The first rows are broken JSON, the later ones valid JSON with unfit values. In the row with
    // 01 the number ends after the 0, so the parser asks for a comma where the 1 stands. The size
    // 18446744073709551616 is one above the 64-bit maximum and is refused, not wrapped to 0.
    const std::vector<Case> cases = {
        {"", "the text is empty"},
        {R"({"Infoes": [)", "a value is missing"},
        {R"({"Infoes": [{})", "',' or ']'"},
        {R"({"Infoes": []} x)", "more text follows"},
        {R"({"Infoes": [],})", "key is missing"},
        {R"({"Infoes" []})", "':' is missing"},
        {R"({"Infoes": [{"Name": "a"} {"Name": "b"}]})", "',' or ']'"},
        {R"({"Infoes": [{},]})", "invalid value"},
        {R"({"Infoes": [{"Name": "a})", "not closed"},
        {"{\"Infoes\": [{\"Name\": \"a\tb\"}]}", "control character"},
        {R"({"Infoes": [{"Name": "a\x"}]})", "invalid escape"},
        {R"({"Infoes": [{"Name": "a\u12"}]})", "not hexadecimal"},
        {R"({"Infoes": [{"Name": "a\ud800"}]})", "no low one"},
        {R"({"Infoes": [{"Name": "a\udc00"}]})", "lone low surrogate"},
        {R"({"Infoes": [{"Size": 01}]})", "','"},
        {R"({"Infoes": [{"Size": -}]})", "no digits"},
        {R"({"Infoes": [{"Size": 1.}]})", "no digits after its point"},
        {R"({"Infoes": [{"Size": 1e}]})", "no digits in its exponent"},
        {R"({"Infoes": [{"Size": tru}]})", "invalid value"},
        {R"({"Infoes": [{"Size": -1}]})", "field Size has a value of the wrong type"},
        {R"({"Infoes": [{"Size": 1.5}]})", "field Size has a value of the wrong type"},
        {R"({"Infoes": [{"Size": 18446744073709551616}]})", "field Size has a value of the wrong type"},
        {R"({"Infoes": [{"Name": "a", "Size": "big"}]})", "Size of a is not a size"},
        {R"({"Infoes": [{"Name": 5}]})", "field Name has a value of the wrong type"},
        {R"({"Infoes": [{"MD5": ["x"]}]})", "field MD5 has a value of the wrong type"},
        {R"({"Infoes": [{"Hash": true}]})", "field Hash has a value of the wrong type"},
        {R"({"Infoes": {}})", "Infoes is not an array"},
        {R"({"Infoes": [null]})", "entry is not an object"},
        {manifest({{"a.u3d", "x", 1, "h"}, {"a.u3d", "y", 1, "h"}}), "names a.u3d twice"},
    };
    for (auto& c : cases) {
        try {
            ABManifestData m(c.text, "src.json");
            // Reached only when the constructor did not throw. A different exception type would
            // also fail the test, as it is not caught here.
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.text << "\n" << e.what();
            // The message has to open with the source name passed to the constructor, so a log
            // line tells which manifest was bad.
            EXPECT_EQ(std::string(e.what()).rfind("src.json: ", 0), 0u) << e.what();
        }
    }
}

TEST_F(Manifest, NestingIsLimitedWithoutUsingTheStack) {
    // The root object is one level, each array inside "x" one more.
    auto nested = [](int levels) {
        // The root object uses up one level, hence one array fewer than asked for: 512 levels are
        // the object and 511 arrays.
        return R"({"Infoes": [{"Name": "a.u3d", "MD5": "m"}], "x": )" + std::string(size_t(levels - 1), '[') +
               std::string(size_t(levels - 1), ']') + "}";
    };
    const int limit = int(engine::json::max_depth);  // 512
    EXPECT_EQ(ABManifestData(nested(limit), "t").GetAllAssetBundles(), (std::vector<std::string>{"a.u3d"}));
    // The first value is just past the limit. The second is deep enough to exhaust the stack of a
    // parser that calls itself for each level.
    for (int levels : {limit + 1, 100000}) {
        try {
            ABManifestData m(nested(levels), "t");
            ADD_FAILURE() << levels << " levels parsed";
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find("nested deeper than 512 levels"), std::string::npos) << e.what();
        }
    }
    // Unclosed, and deep inside an entry's unknown field.
    EXPECT_THROW(ABManifestData(R"({"Infoes": [{"Extra": )" + std::string(100000, '['), "t"), ManifestError);
}

TEST_F(Manifest, NamesNoFileSystemTakesAreRefusedAndLoggedReadably) {
    // One length at the segment limit and one just over it.
    const std::string segment255(255, 's'), segment256(256, 's');
    std::string long1024;
    while (long1024.size() < 1024) long1024 += "d/";
    // The loop ends at exactly 1024 bytes with a slash last. Replacing that slash keeps the length
    // and makes the path end in a file name; its segments are one byte long, so just the total
    // length is tested.
    long1024.back() = 'x';
    const std::string long1025 = long1024 + "x";
    std::string json = R"({"Infoes": [)";
    // The doubled backslash leaves the escape in the JSON text, and the NUL appears when the
    // parser decodes it.
    for (const std::string& name : {segment255, segment256, long1024, long1025, std::string(5000, 'n'),
                                    std::string("a\\u0000b.u3d"), std::string("ok.u3d")})
        json += fmt::format(R"({{"Name": "{}", "MD5": "m"}},)", name);
    // Turns the comma after the last entry into the bracket that closes the array.
    json.back() = ']';
    ABManifestData m(json + "}", "test");
    EXPECT_EQ(m.GetAllAssetBundles(), (std::vector<std::string>{segment255, long1024, "ok.u3d"}));
    // Seven names went in and three were kept. The name of 5000 bytes breaks both limits but is
    // logged once, for its total length.
    EXPECT_EQ(log.count(engine::LogLevel::error), 4u);
    auto refused = [](const std::string& name, const char* why) {
        return "abmanifest, refused the file name " + name + ": the name " + why;
    };
    EXPECT_TRUE(log.contains(engine::LogLevel::error, refused(segment256, "has a segment longer than 255 bytes")));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, refused(long1025, "is longer than 1024 bytes")));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, refused(std::string(5000, 'n'), "is longer than 1024 bytes")));
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "abmanifest, refused the file name a\\x00b.u3d: the name contains a NUL"));
    // A raw NUL could cut a line short wherever it is handled as a C string, so names are escaped
    // before they are logged.
    for (auto& line : log.lines()) EXPECT_EQ(line.text.find('\0'), std::string::npos);

    // An entry without MD5 is logged with its name escaped too.
    ABManifestData(R"({"Infoes": [{"Name": "a\u0001b"}]})", "t");
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "abmanifest中出现MD5为空的数据: a\\x01b"));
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
    // The result follows the server's order. md5only.u3d has a new MD5 but an unchanged hash and
    // is left out, and so is localonly.u3d, which the server does not list.
    auto diff = local.DiffWith(server);
    ASSERT_EQ(diff.size(), 2u);
    EXPECT_EQ(diff[0]->Name, "new.u3d");
    EXPECT_EQ(diff[1]->Name, "both.u3d");
    EXPECT_EQ(diff[1].get(), server.find("both.u3d").get());  // the server's own entry

    // Against an empty manifest every server entry is new, so the whole list comes back.
    auto all = ABManifestData().DiffWith(server);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->Name, "new.u3d");
    EXPECT_EQ(all[3]->Name, "both.u3d");

    // The entries outlive the manifests they came from.
    local.Dispose();
    server.EmptyCtor();
    EXPECT_EQ(diff[1]->Name, "both.u3d");
    EXPECT_EQ(diff[1]->MD5, "m2");
    EXPECT_EQ(all[2]->Hash, "h");
}

TEST_F(Manifest, LargeManifestsDiffLikeSmallOnes) {
    // Enough names that the index probes past collisions; every tenth server entry changed.
    std::string local = R"({"Infoes": [)", server = local;
    // The server lists the names backwards, so an entry's place does not help to find it. The
    // change depends on the place, not on the name: places 0, 10 and 20 hold p/19999, p/19989 and
    // p/19979.
    for (int i = 0; i < 20000; ++i) {
        local += fmt::format(R"({}{{"Name": "p/{}.u3d", "MD5": "m{}", "Hash": "h{}"}})", i ? "," : "", i, i, i);
        server += fmt::format(R"({}{{"Name": "p/{}.u3d", "MD5": "m{}{}", "Hash": "h{}{}"}})", i ? "," : "", 19999 - i,
                              19999 - i, i % 10 ? "" : "x", 19999 - i, i % 10 ? "" : "x");
    }
    ABManifestData a(local + "]}", "a"), b(server + "]}", "b");
    auto diff = a.DiffWith(b);
    // One in ten of 20000 entries.
    ASSERT_EQ(diff.size(), 2000u);
    for (size_t k = 0; k < diff.size(); ++k) EXPECT_EQ(diff[k]->Name, fmt::format("p/{}.u3d", 19999 - int(k) * 10));
    EXPECT_EQ(a.GetAssetBundleMD5("p/12345.u3d"), "m12345");
    // The first number past the generated range, so the probing has to end without a match.
    EXPECT_FALSE(a.find("p/20000.u3d"));
}

TEST_F(Manifest, InterfaceAnswersFromEitherManifest) {
    auto data = engine::make_object<ABManifestData>(manifest({{"a.u3d", "m", 7, "h"}}), "test");
    ABManifestInterface fromData(data);
    // The two kinds of manifest sit behind the same queries, and this flag tells which one
    // answers.
    EXPECT_FALSE(fromData.isEngineManifest());
    EXPECT_EQ(fromData.GetAssetBundleSize("a.u3d"), 7u);
    ABManifestInterface fromEngine(engine::make_object<engine::AssetBundleManifest>(
        std::vector<engine::AssetBundleManifest::Entry>{{"b.u3d", "hash-b", {}}}));
    EXPECT_EQ(fromEngine.GetAllAssetBundles(), (std::vector<std::string>{"b.u3d"}));
    // An engine manifest carries a hash and no MD5, so the hash stands in for both.
    EXPECT_EQ(fromEngine.GetAssetBundleMD5("b.u3d"), "hash-b");
    EXPECT_EQ(fromEngine.GetAssetBundleHash("b.u3d"), "hash-b");
    // It has no sizes either: the answer is zero, and the queries on it log one warning between
    // them.
    EXPECT_EQ(fromEngine.GetAssetBundleSize("b.u3d"), 0u);
    EXPECT_EQ(log.count(engine::LogLevel::warning), 1u);
}

// Scripts replace the queries: the native callers get the script's answers, and entries a script
// hands back own their texts.
TEST_F(Manifest, ScriptsFillTheQuerySlots) {
    // The types have to be registered before the scripts can name them.
    register_resources_types();
    auto local = engine::make_object<ABManifestData>(manifest({{"a.u3d", "m", 7, "h"}}), "local");
    auto server = engine::make_object<ABManifestData>(manifest({{"a.u3d", "m", 7, "h"}, {"b.u3d", "n", 9, "k"}}), "server");
    engine::lua::LuaEnv env;
    env.run(R"(
        CS.Patch('ABManifestData', 'GetAssetBundleMD5', function(self, name)
            return 'from script ' .. name .. ' ' .. #self:GetAllAssetBundles()
        end)
        CS.Patch('ABManifestData', 'DiffWith', function(self, other)
            return { other:find('b.u3d') }
        end))");
    // The trailing 1 is the number of bundles the script counted on self, which shows that the
    // patched function received the native object.
    EXPECT_EQ(ABManifestInterface(local).GetAssetBundleMD5("a.u3d"), "from script a.u3d 1");
    auto diff = local->DiffWith(*server);
    // Disposing the server and collecting garbage removes the other holders of the entry, so the
    // texts read below must belong to the entry itself.
    server->Dispose();
    env.run("collectgarbage()");
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0]->Name, "b.u3d");
    EXPECT_EQ(diff[0]->MD5, "n");
    EXPECT_EQ(diff[0]->Size, 9u);
    EXPECT_EQ(diff[0]->Hash, "k");
    // Patching with nil brings the native functions back, as the next check shows.
    env.run("CS.Patch('ABManifestData', 'GetAssetBundleMD5', nil) CS.Patch('ABManifestData', 'DiffWith', nil)");
    EXPECT_EQ(local->GetAssetBundleMD5("a.u3d"), "m");
}

TEST_F(Manifest, RootsLieUnderTheAppFolders) {
    // The folders are cached in static state, so values from another test's directories must go
    // first. The call at the end does the same for whoever comes next.
    DownloadABConfig::ResetCache();
    EXPECT_EQ(DownloadABConfig::persistentDataPath_FileStream(), (data.path() / "_mossAB").string());
    EXPECT_EQ(DownloadABConfig::persistentDataPath_WWW(), "file://" + (data.path() / "_mossAB").string());
    EXPECT_EQ(DownloadABConfig::streamingAssetsPath_WWW(), (content.path() / "streaming" / "_mossAB").string());
    // Moves the clock so that the time part of the URL is known in advance.
    app().clock().advance(2.5);
    auto url = DownloadABConfig::UrlWithRandomSeed("http://cdn.local/a?x=1");
    EXPECT_EQ(url.rfind("http://cdn.local/a?x=1?t=2.5", 0), 0u) << url;
    // What follows the time is the random part, with no separator: an ending of t=2.542 would give
    // 42. If nothing followed, stoi would throw and fail the test.
    int rnd = std::stoi(url.substr(std::string("http://cdn.local/a?x=1?t=2.5").size()));
    EXPECT_GE(rnd, 0);
    EXPECT_LE(rnd, 99);
    DownloadABConfig::ResetCache();
}

}  // namespace
