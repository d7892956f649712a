/*
 * Loads the language tables from packed test content and checks lookup, merging and failed loads.
 * The fixture packs each table as its own bundle and starts the manager last, so the packs are in
 * place before LangMgr reads them. Init merges the tables into one static map; Get returns the key
 * itself where the map has no entry.
 */
#include <gtest/gtest.h>

#include "boot/LangMgr.h"
#include "content_fixture.h"

using engine::bundle::AssetKind;

namespace {

class Lang : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        manifest({});
        pack("lua.u3d", {});
        table("common", R"({"hello": "你好", "shared": "from common"})");
        table("csv_text", R"({"item_1": "Sword"})");
        table("net", R"({"net_err": "Network error"})");
        table("story", R"({"shared": "from story"})");
        start_manager();
    }
    void TearDown() override {
        // The map is static and would carry its texts into the next test.
        LangMgr::_txtMap.reset();
        ContentTest::TearDown();
    }
    void table(const std::string& name, const std::string& json) {
        pack("lang/dist/text/" + name + ".u3d", {{name, "lang/dist/text/" + name + ".json", AssetKind::text, json}});
    }
};

TEST_F(Lang, MergesTablesLaterOneWinsAndReleasesTheirBundles) {
    EXPECT_EQ(LangMgr::Get("hello"), "hello");  // nothing loaded yet
    LangMgr::Init();
    EXPECT_EQ(LangMgr::Get("hello"), "你好");
    // Both common and story hold shared; story is merged later, so its text wins.
    EXPECT_EQ(LangMgr::Get("shared"), "from story");
    EXPECT_EQ(LangMgr::Get("Hello"), "Hello");  // case-sensitive
    EXPECT_EQ(LangMgr::Get(""), "");
    EXPECT_FALSE(loaded("lang/dist/text/common.u3d"));
    LangMgr::Clear();
    EXPECT_EQ(LangMgr::Get("hello"), "hello");
}

TEST_F(Lang, BadOrMissingTableFailsKeepsThePreviousMapAndReleasesItsBundle) {
    LangMgr::Init();
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {R"({"net_err": 5})", "LangMgr.FillMap, the key net_err of lang/dist/text/net has no text"},
        {"[]", "LangMgr.FillMap, the table lang/dist/text/net is not a JSON object"},
        {std::string(100000, '[') + std::string(100000, ']'),
         "LangMgr.FillMap, the table lang/dist/text/net is not a JSON object (nested deeper than 512 levels at offset 512)"},
    };
    // Each round overwrites net with a bad table and expects the texts of the first Init to
    // survive.
    for (auto& c : cases) {
        table("net", c.json);
        try {
            LangMgr::Init();
            ADD_FAILURE() << c.error;
        } catch (const LangError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(LangMgr::Get("net_err"), "Network error");
        EXPECT_FALSE(loaded("lang/dist/text/net.u3d")) << c.error;
    }
    // net is valid again with a new text, so the failure comes from the missing story alone. The
    // old text staying shows that a half-merged map is not put in place.
    std::filesystem::remove(content.path() / packed("lang/dist/text/story.u3d"));
    table("net", R"({"net_err": "x"})");
    EXPECT_THROW(LangMgr::Init(), LangError);
    EXPECT_EQ(LangMgr::Get("net_err"), "Network error");
}

TEST_F(Lang, KeysWithANulByteAreKeptWhole) {
    table("net", R"({"a\u0000b": "whole key"})");
    LangMgr::Init();
    // The length is given because a plain literal would end at the NUL byte and ask for "a".
    EXPECT_EQ(LangMgr::Get(std::string("a\0b", 3)), "whole key");
    EXPECT_EQ(LangMgr::Get("a"), "a");
}

}  // namespace
