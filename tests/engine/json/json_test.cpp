/*
 * Runs texts through the two parse entry points of engine::json: a table of deep or malformed
 * inputs must give the same description from both, and a reused document must hold what the latest
 * parse read.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/json/json.h"

using engine::json::max_depth;

namespace {

std::string nested(size_t levels, const char* open = "[", const char* close = "]") {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
}

// The expected offset is that of the first opener past the limit: 512 one-character brackets fill
// offsets 0 to 511, and 512 openers of five characters end at 2560.
TEST(JsonParse, RefusesDocumentsNestedDeeperThanTheLimitWithoutRecursing) {
    struct Case {
        std::string text;
        bool ok;
        std::string error;
    } cases[] = {
        {nested(max_depth), true, ""},
        {nested(max_depth + 1), false, "nested deeper than 512 levels at offset 512"},
        // Far past what a recursive parse survives.
        {nested(100000), false, "nested deeper than 512 levels at offset 512"},
        {nested(100000, "{\"a\":", "}"), false, "nested deeper than 512 levels at offset 2560"},
        {"{\"a\": [1, 2", false, "Missing a comma or ']' after an array element. at offset 11"},
        {"", false, "The document is empty. at offset 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        rapidjson::Document doc;
        auto r = engine::json::parse(doc, c.text);
        EXPECT_EQ(bool(r), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.describe(), c.error);
            // A refused text leaves no partial tree behind.
            EXPECT_TRUE(doc.IsNull());
        }
        std::string in_place = c.text;
        rapidjson::Document doc2;
        EXPECT_EQ(engine::json::parse_in_place(doc2, in_place).describe(), r.describe());
    }
}

TEST(JsonParse, ReadsWhatTheDocumentsOwnParseReads) {
    rapidjson::Document doc;
    // A byte-order mark, a NUL escaped inside a key, a text not ending in a NUL.
    std::string text = "\xEF\xBB\xBF{\"a\\u0000b\": [true, {\"c\": -2.5}]}trailing";
    // Cuts off the 8 characters of "trailing", which still follow the view in memory, so a parser
    // reading on to a NUL would fail here.
    ASSERT_TRUE(engine::json::parse(doc, std::string_view(text).substr(0, text.size() - 8)));
    ASSERT_TRUE(doc.IsObject());
    auto& m = *doc.MemberBegin();
    // The length must be passed: built from the pointer alone, the string would stop at the NUL
    // and be "a".
    EXPECT_EQ(std::string(m.name.GetString(), m.name.GetStringLength()), std::string("a\0b", 3));
    EXPECT_EQ(m.value[1]["c"].GetDouble(), -2.5);
    // A second parse replaces what the first left.
    ASSERT_TRUE(engine::json::parse(doc, "[1]"));
    EXPECT_TRUE(doc.IsArray());
}

}  // namespace
