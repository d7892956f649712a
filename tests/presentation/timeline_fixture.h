#pragma once
// A started application with the Lua host and the presentation classes registered, and a director
// (updated by hand unless a test says otherwise) on its own object.
#include <gtest/gtest.h>

#include <string>

#include "engine/timeline/timeline.h"
#include "presentation/PresentationTypes.h"
#include "script/host_fixture.h"

namespace presentation_test {

// A main module whose init defines the error handler; further script text runs at its top.
inline std::string main_with(const std::string& top) {
    return "calls = {}\n" + top + R"(
local M = {}
function M.init() luaErrorFunc = function(m) return tostring(m) end end
function M.tick() end
return M
)";
}

class TimelineTest : public script_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        register_presentation_types();
        owner = engine::GameObject::create("Director");
        director = owner->add_component<engine::PlayableDirector>();
        director->update_mode = engine::DirectorUpdateMode::manual;
    }
    void TearDown() override {
        engine::destroy_immediate(owner.get());
        HostTest::TearDown();
    }

    engine::Ref<engine::TimelineAsset> load(const std::string& json, const std::string& name = "test.playable") {
        std::string why;
        auto tl = engine::TimelineAsset::parse(json, name, &why);
        EXPECT_TRUE(tl) << why;
        return tl;
    }
    // The script list `calls`, joined by "|".
    std::string calls() { return lua("return table.concat(calls, '|')"); }

    engine::Ref<engine::GameObject> owner;
    engine::PlayableDirector* director = nullptr;
};

}  // namespace presentation_test
