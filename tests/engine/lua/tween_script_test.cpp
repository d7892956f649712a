// The tween handles and the library's operations called from real Lua scripts.
#include <gtest/gtest.h>

#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/reflect/engine_types.h"
#include "engine/tween/tween.h"
#include "support/app_fixture.h"

namespace {

// Runs tween scripts in a fresh Lua environment per test, while the test itself moves time forward
// with step().
class TweenScriptTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        engine::register_engine_types();
        env.emplace();
    }
    // The environment is released before the application, since tweens and scripts can refer to
    // each other's functions and objects.
    void TearDown() override {
        env.reset();
        AppTest::TearDown();
    }
    // Each call is a separate chunk, so a handle needed later must be a global, as seq and other
    // are below.
    std::string lua(const std::string& code) {
        auto r = env->run(code);
        if (r.empty()) return {};
        auto v = r[0].value();
        if (auto s = v.get_if<std::string>()) return *s;
        return v.describe();
    }
    // Makes a native object reachable from scripts by name; lua_setglobal pops what push_object
    // left on the stack.
    void set_global(const char* name, engine::Object* o) {
        engine::lua::push_object(env->state(), o);
        lua_setglobal(env->state(), name);
    }
    std::optional<engine::lua::LuaEnv> env;
};

// One pass is 0.5 s long and runs twice, so the whole sequence lasts 1 s. The callbacks append to
// trace, which records their order as well as their number.
TEST_F(TweenScriptTest, ScriptsBuildSequencesAndControlTweensByIdAndTarget) {
    lua(R"(
        trace = ''
        local T = CS.DOTween
        seq = T.Sequence():AppendCallback(function() trace = trace .. 'a' end):AppendInterval(0.5)
            :AppendCallback(function() trace = trace .. 'b' end)
        seq:SetLoops(2):SetId('intro'):OnStepComplete(function() trace = trace .. '|' end)
            :OnComplete(function() trace = trace .. '!' end)
        other = T.Sequence():AppendInterval(1):SetId(5):OnKill(function() trace = trace .. 'k' end)
    )");
    step(2, 0.25f);
    // The second pass begins at the boundary: its first callback runs in that frame.
    EXPECT_EQ(lua("return trace"), "aba|");
    // At the boundary the total elapsed time is 0.5, the time within the current pass is 0, and
    // the duration covers both passes.
    EXPECT_EQ(lua("return tostring(seq:IsPlaying()) .. ' ' .. seq:Elapsed() .. ' ' .. seq:Elapsed(false) .. ' ' .. seq:Duration()"),
              "true 0.5 0.0 1.0");
    // Kill returns how many tweens it hit. The id 5 matches only the second sequence, whose OnKill
    // adds the k.
    EXPECT_EQ(lua("return tostring(CS.DOTween.Kill(5))"), "1");
    step(2, 0.25f);
    EXPECT_EQ(lua("return trace"), "aba|kb|!");
    // A finished tween's handle still answers, and killing it again does nothing.
    EXPECT_EQ(lua("seq:Kill(); return tostring(seq:IsActive())"), "false");
    EXPECT_EQ(engine::tween::active_count(), 0u);
}

TEST_F(TweenScriptTest, PerObjectOperationsAndRefusedSettingsReachTheScripts) {
    auto go = engine::GameObject::create("panel");
    float x = 0;
    auto t = engine::tween::to([&] { return x; }, [&](float v) { x = v; }, 1.0f, 1);
    // The target is what ties the tween to the panel, so the panel's own DOPause and DOKill can
    // find it.
    t->set_target(go.get());
    set_global("panel", go.get());
    set_global("tw", t.get());
    // Two steps make 0.5 s; less the 0.25 s delay, a quarter of the one second tween has run,
    // hence 0.25.
    lua("tw:SetEase(1):SetDelay(0.25)");
    step(2, 0.25f);
    EXPECT_FLOAT_EQ(x, 0.25f);
    // One tween is paused, and with true as second argument IsTweening no longer counts it.
    EXPECT_EQ(lua("return tostring(panel:DOPause()) .. tostring(CS.DOTween.IsTweening(panel, true))"), "1false");
    // Passing true completes the tween before killing it, so x jumps to its end value 1.
    EXPECT_EQ(lua("return tostring(panel:DOKill(true))"), "1");
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_NEAR(std::stod(lua("return tostring(CS.DOTween.EaseValue(5, 0.5, 1))")), 0.25, 1e-6);
    // A custom curve from a script function.
    float y = 0;
    auto c = engine::tween::to([&] { return y; }, [&](float v) { y = v; }, 10.0f, 1);
    set_global("curve", c.get());
    // At half time the function returns 0.5 * 0.5 = 0.25, which puts y at 2.5 of 10.
    lua("curve:SetEase(function(f) return f * f end)");
    step(2, 0.25f);
    EXPECT_FLOAT_EQ(y, 2.5f);
    // A refused ease code ends the tween instead of leaving the old curve in use.
    lua("curve:SetEase(99)");
    EXPECT_FALSE(c->is_active());
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "Tween not started: ease code 99 is outside 0..35"));
}

}  // namespace

// Half of the way from -200 to 0 is -100, reached after 0.5 s.
TEST_F(TweenScriptTest, ToDrivesAScriptValueThroughItsGetterAndSetter) {
    lua(R"(
        y = -200
        done = false
        t = CS.DOTween.To(function() return y end, function(v) y = v end, 0, 1)
        t:SetEase(1):OnComplete(function() done = true end)
    )");
    step(2, 0.25f);
    EXPECT_EQ(lua("return tostring(y)"), "-100.0");
    step(2, 0.25f);
    EXPECT_EQ(lua("return tostring(y) .. ' ' .. tostring(done)"), "0.0 true");
    // The finished tween, still held by the script's handle, holds none of its functions.
    EXPECT_EQ(env->live_delegates(), 0);
    // A missing getter yields nil and a logged error rather than a raised Lua error.
    EXPECT_EQ(lua("return tostring(CS.DOTween.To(nil, function() end, 1, 1))"), "nil");
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "DOTween.To: a getter and a setter are needed"));
}
