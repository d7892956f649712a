// Scripts reach the rich text by its names: text, sizes, modes, counts, coverage, links.
#include <gtest/gtest.h>

#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/text/text_components.h"
#include "support/app_fixture.h"

namespace {

// Gives every test its own Lua environment on top of the application fixture, with the engine
// types registered before the environment is built.
class TextScriptTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        engine::register_engine_types();
        env.emplace();
    }
    // Scripts may hold objects and listeners, so their environment is destroyed while the
    // application still exists.
    void TearDown() override {
        env.reset();
        AppTest::TearDown();
    }
    // Runs the code as a chunk of its own, so only globals carry over from one call to the next. A
    // chunk without a result gives an empty string, a string is returned as it is, and other
    // values are returned as their description.
    std::string lua(const std::string& code) {
        auto r = env->run(code);
        if (r.empty()) return {};
        auto v = r[0].value();
        if (auto s = v.get_if<std::string>()) return *s;
        return v.describe();
    }
    std::optional<engine::lua::LuaEnv> env;
};

}  // namespace

// Tags do not count as characters but the line break does: 2 + 1 + 2 makes 5 characters on 2
// lines. Limiting the visible characters to 2 must not lower that count. The code point U+10FFFD
// is for private use, and the font is expected to have no glyph for it.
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
    // Stops the test here if the script failed, because the next line indexes the result.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(*r[0].value().get_if<std::string>(), "5,2,你好\ngo,true,false,shop,30.0,2,true");
}

TEST_F(TextScriptTest, InputFieldAndDropdownListenersFromScriptsAreClearedByRemoveAll) {
    auto go = engine::GameObject::create("field", true);
    auto* field = go->add_component<engine::RichInputField>();
    auto* dd = go->add_component<engine::RichDropdown>();
    dd->add_options({"a", "b"});
    // The push leaves the object on the Lua stack and lua_setglobal pops it again, so the stack
    // stays balanced.
    engine::lua::push_object(env->state(), go.get());
    lua_setglobal(env->state(), "go");
    lua(R"(
        heard = ''
        field = go:GetComponent('RichInputField')
        field.onValueChanged:AddListener(function(s) heard = heard .. 'v:' .. s .. ' ' end)
        field.onEndEdit:AddListener(function(s) heard = heard .. 'e:' .. s .. ' ' end)
        dd = go:GetComponent('RichDropdown')
        dd.onValueChanged:AddListener(function(i) heard = heard .. 'd:' .. i .. ' ' end)
        field.text = 'hi'
        dd.value = 1
    )");
    // Leaving the field is what raises onEndEdit, so its entry comes last, after the dropdown's.
    field->deselect();
    EXPECT_EQ(lua("return heard"), "v:hi d:1 e:hi ");
    EXPECT_EQ(field->on_value_changed->listener_count(), 1);
    // Both values really change here, from hi to again and from 1 to 0, so a listener that
    // survived would add to the unchanged text checked below.
    lua(R"(
        field.onValueChanged:RemoveAllListeners()
        field.onEndEdit:RemoveAllListeners()
        dd.onValueChanged:RemoveAllListeners()
        field.text = 'again'
        dd.value = 0
    )");
    field->deselect();
    EXPECT_EQ(lua("return heard"), "v:hi d:1 e:hi ");
    // Checks the native side too: the sum over the three events is zero only if each list is
    // empty.
    EXPECT_EQ(field->on_value_changed->listener_count() + field->on_end_edit->listener_count() +
                  dd->on_value_changed->listener_count(),
              0);
}
