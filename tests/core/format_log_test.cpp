/*
 * Checks text formatting by comparing finished strings, first through direct CUtil calls and then
 * through the log calls that accept the same placeholders. Typed C++ arguments and script Values
 * take separate entry points, yet a bad format raises FormatError in both. The log test needs a
 * world, because it reads captured lines and compares a game object's id with the one stored on a
 * line.
 */
#include <gtest/gtest.h>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/object/game_object.h"
#include "support/world_fixture.h"

namespace {

using engine::reflect::Value;

TEST(CompositeFormat, FillsPlaceholdersWithTextForms) {
    struct Case {
        std::string got, want;
    };
    // Doubled braces are literal, so "{{{0}}}" with 5 reads as brace, placeholder, brace. A
    // positive width pads on the left and a negative one on the right: "ab" becomes "  ab" and "ab
    // ".
    const Case cases[] = {
        {CUtil::Format("{0}-{1}-{0}", 1, "a"), "1-a-1"},
        {CUtil::Format("{0} {1}", true, false), "True False"},
        {CUtil::Format("{0} {1} {2}", 1.5f, 0.1, -7), "1.5 0.1 -7"},
        {CUtil::Format("{0} {1}", 3.0, 1e20), "3 1E+20"},
        {CUtil::Format("{{{0}}} }}{{", 5), "{5} }{"},
        {CUtil::Format("[{0,4}][{0,-4}]", "ab"), "[  ab][ab  ]"},
        {CUtil::Format("{0:D3} {1:F2} {2:X} {3:N0}", 7, 2.345, 255, 1234567), "007 2.35 FF 1,234,567"},
        {CUtil::Format("{0}|{1}", nullptr, std::string()), "|"},
        {CUtil::Format("no placeholders"), "no placeholders"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CompositeFormat, BadFormatsRaiseAClearError) {
    for (const char* f : {"{0", "{1}", "{a}", "}", "x{0:Q}", "{0,x}", "{-1}"}) {
        try {
            CUtil::Format(f, 3);
            ADD_FAILURE() << f;
        } catch (const FormatError& e) {
            // The message has to quote the whole offending format, so a log reader can find the
            // call.
            EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
        }
    }
}

TEST(CompositeFormat, ScriptValuesAndCustomDivide) {
    std::vector<Value> args{Value(int64_t(12345)), Value("x"), Value(true), Value()};
    EXPECT_EQ(CUtil::FormatString("{0} {1} {2} [{3}]", args), "12345 x True []");
    // The number after Divide is the divisor: 12345 / 100 gives 123.45, and 10 / 3 below stops at
    // six decimals.
    EXPECT_EQ(CUtil::FormatStringCustom("{0:Divide100}", {Value(int64_t(12345))}), "123.45");
    EXPECT_EQ(CUtil::FormatStringCustom("{0:Divide3}|{1}", {Value("10"), Value(2.5)}), "3.333333|2.5");
    EXPECT_EQ(CUtil::FormatStringCustom("{0:D4}", {Value(int64_t(42))}), "0042");
    // Text can be divided when it holds a whole number, as "10" above, but "1.5" is refused.
    EXPECT_THROW(CUtil::FormatStringCustom("{0:Divide100}", {Value("1.5")}), FormatError);
    EXPECT_THROW(CUtil::FormatStringCustom("{0:Divideabc}", {Value(int64_t(1))}), FormatError);
    EXPECT_THROW(CUtil::FormatString("{2}", {Value(1)}), FormatError);
}

class OrluneLogTest : public testing_support::WorldTest {};

TEST_F(OrluneLogTest, WritesEachLevelWithItsContext) {
    auto go = engine::GameObject::create("ctx");
    OrluneLog::LogFormat("a {0}", 1);
    OrluneLog::LogWarningFormat(go.get(), "b {0} {1}", "x", false);
    OrluneLog::LogErrorFormat("TcpNet.SendProto, send fail: {0}", "not connect");
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0].level, engine::LogLevel::info);
    EXPECT_EQ(log.lines()[0].text, "a 1");
    EXPECT_EQ(log.lines()[1].level, engine::LogLevel::warning);
    EXPECT_EQ(log.lines()[1].text, "b x False");
    EXPECT_EQ(log.lines()[1].context_id, go->instance_id());
    EXPECT_EQ(log.lines()[2].level, engine::LogLevel::error);
    EXPECT_EQ(log.lines()[2].text, "TcpNet.SendProto, send fail: not connect");
    EXPECT_THROW(OrluneLog::LogFormat("{1}", 1), FormatError);
}

}  // namespace
