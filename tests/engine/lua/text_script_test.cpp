// Scripts reach the rich text by its names: text, sizes, modes, counts, coverage, links.
#include <gtest/gtest.h>

#include "engine/lua/lua_env.h"
#include "engine/reflect/engine_types.h"
#include "support/app_fixture.h"

namespace {

class TextScriptTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        engine::register_engine_types();
        env.emplace();
    }
    void TearDown() override {
        env.reset();
        AppTest::TearDown();
    }
    std::optional<engine::lua::LuaEnv> env;
};

}  // namespace

TEST_F(TextScriptTest, ScriptsDriveTheRichText) {
    auto r = env->run(R"(
        local t = CS.GameObject.New('Title'):AddComponent('RichText')
        t.text = '<b>你好</b>\n<link="shop">go</link>'
        t.fontSize = 30
        t.overflowMode = CS.TextOverflowMode.Ellipsis
        t.maxVisibleCharacters = 2
        t:ForceMeshUpdate()
        local size = t:GetPreferredValues('abc', 1000, 100)
        return table.concat({t.characterCount, t.lineCount, t:GetParsedText(), tostring(t:HasCharacters('a你')),
            tostring(t:HasCharacters('\u{10FFFD}')), t:GetLinkId(0), t.fontSize, t.maxVisibleCharacters,
            tostring(size.x > 0 and size.y > 0)}, ',')
    )");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(*r[0].value().get_if<std::string>(), "5,2,你好\ngo,true,false,shop,30.0,2,true");
}
