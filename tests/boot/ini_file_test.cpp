/*
 * Checks the INI parser against a table of short texts, then section lookup and removal, then
 * random text. Each table case compares the parsed sections, flattened into one string, and the
 * error line logged. Errors are logged and not thrown, so a LogCapture is set up before the parser
 * is built, and what was read before an error can stay in sections. The random test checks only
 * what must hold for any input, since it has no expected result to compare.
 */
#include <gtest/gtest.h>

#include <random>

#include "boot/IniFile.h"
#include "engine/log/log.h"

namespace {

// Sections as "name{k=v,k=v}" in name order, for compact expectations.
std::string dump(const IniFile& ini) {
    std::string out;
    for (auto& [name, s] : ini.sections) {
        out += name + "{";
        bool first = true;
        for (auto& [k, v] : s->keyValuePairs) {
            out += (first ? "" : ",") + k + "=" + v;
            first = false;
        }
        out += "}";
    }
    return out;
}

struct Case {
    const char* name;
    const char* text;
    const char* sections;
    const char* error;  // the one error line, or "" for none
};

class IniCases : public ::testing::TestWithParam<Case> {};

TEST_P(IniCases, ParsesAsTheRulesSay) {
    engine::LogCapture log;
    IniFile ini(std::string_view(GetParam().text), "cfg");
    EXPECT_EQ(dump(ini), GetParam().sections);
    std::string err = GetParam().error;
    if (err.empty()) {
        EXPECT_EQ(log.count(engine::LogLevel::error), 0u);
    } else {
        ASSERT_EQ(log.count(engine::LogLevel::error), 1u);
        EXPECT_EQ(log.lines().back().text, err);
    }
}

// The last ] of a head line closes the name, so [a]b] names a]b, and text left after it is an
// error: in "[a] ;note" the comment is cut at the semicolon and the one space left counts as text.
// An empty or unclosed head is passed over, so in ignored_head_keeps_section both keys land in a.
// A duplicate section or stray line ends parsing with the earlier sections kept, while a duplicate
// key only loses its later value.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniCases,
    ::testing::Values(
        Case{"plain", "[a]\nk = v \n\tx=1\n", "a{k=v,x=1}", ""},
        Case{"crlf", "[a]\r\nk=v\r\n\r\n[b]\r\nz=2\r\n", "a{k=v}b{z=2}", ""},
        Case{"head_then_comment", "[a];note\nk=v", "a{k=v}", ""},
        Case{"head_blank_comment", "[a] ;note\nk=v", "", "IniFile cfg format error : section [a] followed by string:  "},
        Case{"head_followed_by_text", "[a]x\nk=v", "", "IniFile cfg format error : section [a] followed by string: x"},
        Case{"name_keeps_brackets", "[a]b]\nk=v", "a]b{k=v}", ""},
        Case{"value_keeps_equals", "[a]\nurl=http://h/?a=1&b=2", "a{url=http://h/?a=1&b=2}", ""},
        Case{"empty_key", "[a]\n=v\nk=", "a{=v,k=}", ""},
        Case{"key_line_first", "k=v\n[a]\nx=1", "",
             "IniFile cfg format error : unexpected string (k=v) was found before first section."},
        Case{"comment_only_first", "; top\n[a]\nk=v", "a{k=v}", ""},
        Case{"ignored_head_keeps_section", "[a]\nk=1\n[]\nm=2", "a{k=1,m=2}", ""},
        Case{"unclosed_head_ignored", "[a]\nk=1\n[b\nm=2", "a{k=1,m=2}", ""},
        Case{"no_section_after_ignored_head", "[]\nk=v", "", "IniFile cfg parse error"},
        Case{"duplicate_section_stops", "[a]\nk=1\n[a]\nm=2\n[b]\nz=3", "a{k=1}",
             "IniFile cfg format error : section [a] already exsists"},
        Case{"stray_line_stops", "[a]\nk=1\nnonsense\n[b]\nz=3", "a{k=1}", "IniFile cfg format error: nonsense"},
        Case{"duplicate_key_keeps_first", "[a]\nk=1\nk=2\nm=3", "a{k=1,m=3}", "Ini section a already contains keyword k"},
        Case{"comment_cuts_value", "[a]\nk=v;c", "a{k=v}", ""},
        Case{"empty_text", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, SectionLookupAndRemoval) {
    IniFile ini(std::string_view("[base]\nk=v\n[serv|dev]\nip=1"), "");
    EXPECT_EQ(ini.GetSection(""), nullptr);
    EXPECT_EQ(ini.GetSection("BASE"), nullptr);  // names are case-sensitive
    // true takes the section out of the file as it is returned; the handle keeps it alive, so its
    // values can still be read while a second lookup finds nothing.
    auto s = ini.GetSection("serv|dev", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetValue("ip"), "1");
    EXPECT_EQ(ini.GetSection("serv|dev"), nullptr);
    EXPECT_EQ(ini.GetSection("base")->GetValue("k"), "v");
    EXPECT_EQ(ini.GetSection("base")->GetValue(""), "");
    EXPECT_EQ(ini.GetSection("base")->GetValue("K"), "");
    EXPECT_TRUE(IniFile(std::nullopt, "").sections.empty());
    EXPECT_TRUE(IniSection("x").IsEmpty());
}

// Random and mutated texts of INI-like pieces: the parser never crashes and what it keeps is
// consistent. The sanitizer build turns any memory fault here into a failure.
TEST(IniFile, SurvivesArbitraryText) {
    engine::LogCapture log;
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 rng(1234);
    const std::string pieces[] = {"[", "]", "=", ";", "\n", "\r", "\t", " ", "a", "[]", "[a]", "k=v", "\r\n", "\0", "\xff"};
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // 0 to 39 pieces, so the empty text is covered too. About one in five is a random byte;
        // the others are INI fragments, which form a section head far more often than bytes alone
        // would.
        int n = int(rng() % 40);
        for (int i = 0; i < n; ++i) {
            if (rng() % 5 == 0)
                text += char(rng() % 256);
            else
                text += pieces[rng() % std::size(pieces)];
        }
        IniFile ini(std::string_view(text), "fuzz");
        for (auto& [name, s] : ini.sections) {
            ASSERT_FALSE(name.empty()) << text;
            ASSERT_EQ(s->tag, name);
            for (auto& [k, v] : s->keyValuePairs) {
                // Keys and values are trimmed and never hold a line feed or a comment.
                for (auto& t : {k, v}) {
                    ASSERT_EQ(t.find_first_of("\n;"), std::string::npos) << text;
                    if (!t.empty()) {
                        ASSERT_EQ(std::string(" \t\r").find(t.front()), std::string::npos) << text;
                        ASSERT_EQ(std::string(" \t\r").find(t.back()), std::string::npos) << text;
                    }
                }
                // An empty key is valid, as the line =v shows in the table above, but is left out
                // of the lookup check.
                if (!k.empty()) {
                    ASSERT_EQ(s->GetValue(k), v);
                }
            }
        }
    }
}

}  // namespace
