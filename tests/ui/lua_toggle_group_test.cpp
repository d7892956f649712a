// The tab bar as the scripts drive it, in the real interpreter: tabs counted from 1, clones of
// the first tab, the script veto, the marker's glide over fixed frames, and bad indexes.
#include <gtest/gtest.h>

#include <optional>

#include "engine/lua/lua_env.h"
#include "engine/text/text_components.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui_fixture.h"
#include "log_match.h"
#include "ui/LuaToggleGroup.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

// A bar "Tabs" holding `tabs` tabs in a column 100 apart from (0, 150) and a marker "Marker" at
// (-200, 0); each tab has "nm" and "hl" looks with a title text.
class LuaToggleGroupTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
        bar = ui("Tabs", {300, 400});
        marker = ui("Marker", {40, 40}, {0.5f, 0.5f}, {-200, 0, 0}, bar);
        marker->set_active(false);
        group = bar->add_component<LuaToggleGroup>();
        group->onSelectShow = Ref<GameObject>(marker);
        group->size = {0, -100};
        env.emplace();
        env->run("calls = {}; allow = {}");
    }
    void TearDown() override {
        env.reset();
        UiTest::TearDown();
    }
    void add_tabs(int n) {
        for (int i = 0; i < n; ++i) {
            auto* tab = ui(i == 0 ? "Tab" : ("Tab" + std::to_string(i + 1)).c_str(), {200, 80}, {0.5f, 0.5f},
                           {0, 150 - 100.f * float(i), 0}, bar);
            auto* lt = tab->add_component<LuaToggle>();
            for (const char* look : {"nm", "hl"}) {
                auto* g = ui(look, {200, 80}, {0.5f, 0.5f}, {}, tab);
                ui("txtTitle", {200, 80}, {0.5f, 0.5f}, {}, g)->add_component<RichText>();
                (look[0] == 'n' ? lt->normal : lt->highlight) = Ref<GameObject>(g);
            }
        }
    }
    // Runs code as the body of a function given the group as `group`; the veto `act` allows tab i
    // unless allow[i] is false and records every call in `calls`.
    void with_group(const std::string& code) {
        env->run("function __with(group)\n"
                 "local act = function(i) table.insert(calls, i); return allow[i] ~= false end\n" +
                 code + "\nend");
        reflect::Value arg{Ref<Object>(group)};
        env->function("__with")->call(std::span<const reflect::Value>(&arg, 1));
    }
    std::string lua_string(const std::string& expr) {
        auto res = env->run("return " + expr);
        reflect::Value v = res[0].value();
        auto* s = v.get_if<std::string>();
        return s ? *s : "<not a string>";
    }
    LuaToggle* tab(int i) const { return group->toggles()[size_t(i - 1)].get(); }
    bool highlighted(int i) const { return tab(i)->highlight->active_self() && !tab(i)->normal->active_self(); }
    std::string title(int i) const {
        return tab(i)->transform()->find("nm/txtTitle")->game_object()->get_component<RichText>()->text();
    }

    GameObject* bar = nullptr;
    GameObject* marker = nullptr;
    LuaToggleGroup* group = nullptr;
    std::optional<lua::LuaEnv> env;
};

TEST_F(LuaToggleGroupTest, InitClonesTheFirstTabNumbersFromOneAndPlacesEveryTab) {
    add_tabs(2);
    with_group(R"(
        seen = {}
        group:Init(act, 0, 5, nil, {"Home", "Map"}, function(i, t) table.insert(seen, i .. "=" .. t.gameObject.name) end)
        seen = table.concat(seen, " ")
    )");
    ASSERT_EQ(group->toggles().size(), 5u);
    EXPECT_EQ(lua_string("seen"), "1=Tab 2=Tab2 3=Tab_2 4=Tab_3 5=Tab_4");
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(tab(i)->transform()->parent(), bar->transform());
        EXPECT_EQ(tab(i)->transform()->local_position(), (Vector3{0, 150 - 100.f * float(i - 1), 0})) << i;
        EXPECT_TRUE(tab(i)->game_object()->active_self());
        EXPECT_FALSE(tab(i)->normal->active_self()) << "no tab selected yet";
        EXPECT_EQ(tab(i)->normal->transform()->parent(), tab(i)->transform()) << "a clone's looks are its own";
        // Each tab is an engine toggle without a look of its own.
        auto* tg = tab(i)->game_object()->get_component<Toggle>();
        ASSERT_NE(tg, nullptr);
        EXPECT_EQ(tg->transition, Selectable::Transition::none);
        EXPECT_EQ(tg->on_value_changed->listener_count(), 1);
    }
    EXPECT_EQ(title(1), "Home");
    EXPECT_EQ(title(2), "Map");
    EXPECT_EQ(title(3), "") << "the clone of an empty title is left as it was";
    EXPECT_EQ(group->get_CurIndex(), -1);
    EXPECT_EQ(lua_string("tostring(#calls)"), "0");
}

TEST_F(LuaToggleGroupTest, InitWithFewerTabsThanThereAreHidesTheRest) {
    add_tabs(4);
    with_group("group:Init(act, 2, 2, nil, nil, nil)");
    ASSERT_EQ(group->toggles().size(), 4u);
    EXPECT_EQ(group->toggle_count(), 2);
    EXPECT_TRUE(tab(2)->game_object()->active_self());
    EXPECT_FALSE(tab(3)->game_object()->active_self());
    EXPECT_FALSE(tab(4)->game_object()->active_self());
    EXPECT_EQ(group->get_CurIndex(), 2);
    EXPECT_TRUE(highlighted(2));
    // Without initFunc the tabs keep their places.
    EXPECT_EQ(tab(2)->transform()->local_position(), (Vector3{0, 50, 0}));
}

TEST_F(LuaToggleGroupTest, SelectionsGoThroughTheScriptsVeto) {
    add_tabs(3);
    with_group("allow[3] = false; group:Init(act, 1, 0, nil, nil, nil)");
    ASSERT_EQ(group->get_CurIndex(), 1);
    EXPECT_TRUE(highlighted(1));
    EXPECT_FALSE(highlighted(2));
    EXPECT_EQ(lua_string("table.concat(calls, ' ')"), "1");

    // Out of range: refused before the veto is asked.
    group->Select(0);
    group->Select(4);
    // Vetoed: nothing changes, the marker stays where it is going.
    Vector3 marker_to = marker->transform()->local_position();
    step(20);
    marker_to = marker->transform()->local_position();
    group->Select(3);
    step(5);
    EXPECT_EQ(group->get_CurIndex(), 1);
    EXPECT_TRUE(highlighted(1));
    EXPECT_FALSE(highlighted(3));
    EXPECT_EQ(marker->transform()->local_position(), marker_to);
    EXPECT_EQ(lua_string("table.concat(calls, ' ')"), "1 3");

    // A click on a tab selects it; a click on the selected tab asks nothing.
    tab(2)->game_object()->get_component<Toggle>()->set_is_on(true);
    EXPECT_EQ(group->get_CurIndex(), 2);
    EXPECT_TRUE(highlighted(2));
    EXPECT_FALSE(highlighted(1));
    tab(2)->game_object()->get_component<Toggle>()->set_is_on(false);
    EXPECT_EQ(lua_string("table.concat(calls, ' ')"), "1 3 2");

    // Without a veto function every selection is refused.
    group->RemoveListener();
    group->Select(1);
    EXPECT_EQ(group->get_CurIndex(), 2);
}

TEST_F(LuaToggleGroupTest, TheMarkerGlidesLinearlyToTheSelectedTab) {
    add_tabs(3);
    group->ChangeSelectTime = 0.2f;
    with_group("group:Init(act, 1, 0, nil, nil, nil)");
    EXPECT_TRUE(marker->active_self());
    step(15, 0.02f);  // 0.3 s: at tab 1
    EXPECT_EQ(marker->transform()->local_position(), (Vector3{0, 150, 0}));
    group->Select(3);  // from (0, 150) to (0, -50)
    ASSERT_NE(group->marker_tween(), nullptr);
    std::vector<float> ys;
    for (int i = 0; i < 5; ++i) {
        step(1, 0.05f);
        ys.push_back(marker->transform()->local_position().y);
    }
    const float expected[] = {100, 50, 0, -50, -50};
    for (size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], expected[i], 1e-3f) << "frame " << i + 1;
    EXPECT_FALSE(group->marker_tween()->is_playing());
}

TEST_F(LuaToggleGroupTest, ClearToggleKeepsTheFirstTabsAndRefusesBadIndexes) {
    add_tabs(3);
    group->ClearToggle(1);
    EXPECT_TRUE(log.contains("LuaToggleGroup.ClearToggle, no tabs to clear: Init has not run"));
    EXPECT_EQ(bar->transform()->child_count(), 4);

    with_group("group:Init(act, 2, 0, nil, nil, nil)");
    for (int bad : {-1, 4}) {
        group->ClearToggle(bad);
        EXPECT_TRUE(log.contains("LuaToggleGroup.ClearToggle, index " + std::to_string(bad) +
                                 " is outside 0..3: nothing cleared"));
        EXPECT_EQ(group->toggles().size(), 3u);
        EXPECT_EQ(group->get_CurIndex(), 2);
    }
    group->Select(3);
    EXPECT_EQ(group->get_CurIndex(), 3) << "the veto is still there";

    Ref<GameObject> first(tab(1)->game_object()), second(tab(2)->game_object());
    group->ClearToggle(1);
    EXPECT_EQ(group->get_CurIndex(), -1);
    EXPECT_TRUE(first.alive());
    EXPECT_FALSE(second.alive()) << "destroyed at once";
    EXPECT_EQ(bar->get_components_in_children<LuaToggle>(true).size(), 1u);
    // The group is unset again: the next Init collects what is left.
    with_group("group:Init(act, 1, 0, nil, nil, nil)");
    EXPECT_EQ(group->toggles().size(), 1u);
    EXPECT_EQ(group->get_CurIndex(), 1);
}

TEST_F(LuaToggleGroupTest, AScrollViewIsSizedToHoldTheTabs) {
    add_tabs(2);
    auto* view = ui("View", {300, 250}, {0.5f, 0.5f}, {}, bar);
    auto* content = ui("Content", {10, 10}, {0.5f, 0.5f}, {}, view);
    auto* sr = view->add_component<ScrollRect>();
    sr->content = Ref<RectTransform>(rt(content));
    group->scrollRect = Ref<ScrollRect>(sr);
    struct Case {
        int max;
        bool enabled;
        Vector2 content;
    } cases[] = {{2, false, {300, 250}}, {4, true, {300, 400}}};
    for (auto& c : cases) {
        with_group("group:Init(act, 0, " + std::to_string(c.max) + ", nil, nil, nil)");
        EXPECT_EQ(sr->enabled(), c.enabled) << c.max << " tabs";
        EXPECT_EQ(rt(content)->size(), c.content) << c.max << " tabs";
    }
}

TEST_F(LuaToggleGroupTest, MissingPartsAreLoggedAndTheRestIsSetUp) {
    add_tabs(1);
    // A tab without a normal title: logged; the highlighted one still gets its text.
    destroy_immediate(bar->transform()->find("Tab/nm/txtTitle")->game_object());
    with_group("group:Init(act, 0, 0, nil, {'Home'}, nil)");
    EXPECT_TRUE(test_support::has_error(log, "LuaToggleGroup.InitSubToggle, NOT find text component at "));
    auto* hl = group->toggles()[0]->transform()->find("hl/txtTitle");
    EXPECT_EQ(hl->game_object()->get_component<RichText>()->text(), "Home");

    // A bar without tabs has nothing to set up.
    auto* empty = ui("Empty", {10, 10})->add_component<LuaToggleGroup>();
    empty->Init([](int) { return true; }, 1, 3, {}, {}, nullptr);
    empty->Dump(2, nullptr);
    EXPECT_TRUE(log.contains("LuaToggleGroup.Init, NOT find LuaToggle below Empty"));
    EXPECT_TRUE(log.contains("LuaToggleGroup.Dump, NOT find LuaToggle below Empty"));
    EXPECT_EQ(empty->get_CurIndex(), 0);
    EXPECT_EQ(empty->toggles().size(), 0u);
}

}  // namespace
