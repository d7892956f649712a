#include <gtest/gtest.h>

#include "core/CoreTypes.h"
#include "core/UtilForMacro.h"
#include "engine/lua/lua_env.h"
#include "support/app_fixture.h"

namespace {

class ScriptReachTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_core_types();
        env.emplace();
    }
    void TearDown() override {
        env.reset();
        AppTest::TearDown();
    }
    engine::reflect::Value eval(const std::string& code) {
        auto r = env->run(code);
        return r.empty() ? engine::reflect::Value() : r[0].value();
    }
    std::optional<engine::lua::LuaEnv> env;
};

TEST_F(ScriptReachTest, BuildAnswersAndHelpersFromAScript) {
    EXPECT_EQ(*eval("return CS.UtilForMacro.GetRuntimeOS()").get_if<int64_t>(), 2);
    EXPECT_EQ(*eval("return CS.UtilForMacro.LanguageName").get_if<std::string>(), "CN");
    EXPECT_TRUE(eval("CS.UtilForMacro.DebugChannel = 'x'; return CS.UtilForMacro.DebugChannel").is_none());
    EXPECT_EQ(*eval("return CS.CUtil.GetLenghToString('abc中文')").get_if<int64_t>(), 7);
    EXPECT_EQ(*eval("return CS.CUtil.ParseInt(3.5)").get_if<int64_t>(), 4);
    EXPECT_EQ(*eval("return CS.CUtil.FormatString('{0}+{1}', {1, true})").get_if<std::string>(), "1+True");
    // Errors reach the calling script as script errors.
    try {
        env->run("CS.CUtil.ParseInt('abc')");
        ADD_FAILURE();
    } catch (const engine::lua::ScriptError& e) {
        EXPECT_NE(e.message().find("is not an integer"), std::string::npos) << e.message();
    }
    EXPECT_ANY_THROW(env->run("CS.CUtil.Substring('abc', 2, 5)"));
    EXPECT_ANY_THROW(env->run("CS.CUtil.FormatString('{', {})"));
}

TEST_F(ScriptReachTest, PatchSlotsReplaceBodies) {
    env->run("CS.Patch('UtilForMacro', 'AccountChannel', function() return 'other' end)");
    EXPECT_EQ(UtilForMacro::AccountChannel(), "other");
    // The fixed texts of Test do not follow replaced answers.
    env->run("CS.Patch('UtilForMacro', 'IsQaMode', function() return true end)");
    UtilForMacro::Test();
    EXPECT_TRUE(log.contains(engine::LogLevel::info, "QA false"));
    EXPECT_TRUE(log.contains(engine::LogLevel::info, "LOG false"));
    EXPECT_TRUE(log.contains(engine::LogLevel::info, "------------UtilForMacro.Test------------"));
    env->run("CS.Patch('UtilForMacro', 'AccountChannel', nil); CS.Patch('UtilForMacro', 'IsQaMode', nil)");
    EXPECT_EQ(UtilForMacro::AccountChannel(), "tavimo");
    EXPECT_FALSE(UtilForMacro::IsQaMode());
}

}  // namespace
