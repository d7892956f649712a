#pragma once
// A UI canvas with the street's classes registered, and a UI root of the design size that the
// drag control reads through the main-scene entry.
#include "boot/GameStart.h"
#include "engine/ui/ui_fixture.h"
#include "log_match.h"
#include "street/StreetTypes.h"

namespace street_testing {

using namespace engine;

class StreetTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_street_types();
    }
    void TearDown() override {
        GameStart::Instance.reset();
        UiTest::TearDown();
    }
    // The entry's object stays inactive: only its UI root is read, nothing of it starts.
    void ui_root(Vector2 size = {750, 1334}) {
        root_go = GameObject::create("GameStart", true);
        root_go->set_active(false);
        auto* canvas = root_go->add_component<Canvas>();
        canvas->set_render_mode(RenderMode::world_space);
        rt(root_go.get())->set_size_delta(size);
        auto* gs = root_go->add_component<GameStart>();
        gs->UIRootCanvas = Ref<Canvas>(canvas);
        GameStart::Instance = Ref<GameStart>(gs);
    }
    bool has_error(std::string_view part) const { return test_support::has_error(log, part); }

    Ref<GameObject> root_go;
};

}  // namespace street_testing
