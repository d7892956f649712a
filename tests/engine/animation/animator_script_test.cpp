/*
 * Runs a Lua script against a live Animator and checks what the script sees through the engine's
 * bindings. The controller is parsed in C++ and assigned first, then the script finds the object
 * by name, starts a state, advances time by hand and returns its readings as one formatted string.
 * That single string is compared in C++, so a wrong binding shows up as a difference in the text.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app_fixture.h"
#include "engine/animation/animator.h"
#include "engine/lua/lua_env.h"
#include "engine/object/game_object.h"

using namespace engine;

namespace {

class AnimatorScriptTest : public testing_support::AppTest {};

TEST_F(AnimatorScriptTest, ScriptsPlayStatesAndReadTheirInfo) {
    auto go = GameObject::create("hero");
    auto* animator = go->add_component<Animator>();
    std::string why;
    animator->controller = AnimatorController::parse(R"({"clips": [
        {"name": "walk", "wrapMode": "loop", "length": 2,
         "events": [{"time": 1, "functionName": "Step", "intParameter": 3}]}],
        "states": [{"name": "idle"}, {"name": "walk", "clip": "walk"}]})", &why);
    ASSERT_TRUE(animator->controller) << why;
    std::optional<lua::LuaEnv> env(std::in_place);
    // Playing "walk" at 0.25 starts 0.5 s into the 2 s clip, and Update(2) carries it to 2.5 s,
    // which reads as 1.25.
    auto r = env->run(R"(
        local a = CS.GameObject.Find("hero"):GetComponent("Animator")
        a:Play("walk", 0, 0.25)
        a:Update(2)
        local info = a:GetCurrentAnimatorStateInfo(0)
        local clip = a:GetCurrentAnimatorClipInfo(0)[1].clip
        return string.format("%s %s %.2f %s %.1f %s %s %d", tostring(info:IsName("walk")), tostring(info.loop),
            info.normalizedTime, clip.name, clip.length, tostring(a:HasState(0, CS.Animator.StringToHash("idle"))),
            tostring(info.shortNameHash == CS.Animator.StringToHash("walk")), #a.runtimeAnimatorController.animationClips)
    )");
    ASSERT_EQ(r.size(), 1u);
    auto result = r[0].value();
    auto text = result.get_if<std::string>();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "true true 1.25 walk 2.0 true true 1");
    // Going from 0.5 s to 2.5 s passes the event at 1 s once. Nothing on "hero" can take it, so
    // the warning is the expected outcome.
    EXPECT_TRUE(log.contains(LogLevel::warning, "Animator: the event \"Step\" of the clip \"walk\" has no receiver on \"hero\""));
    // Ends the Lua environment while the object the script looked up is still held.
    env.reset();
}

}  // namespace
