// The list as the scripts drive it, in the real interpreter: a script that reuses a few items for
// a longer list while it scrolls over fixed frames, script callbacks, and bad input.
#include <gtest/gtest.h>

#include <optional>

#include "engine/lua/lua_env.h"
#include "engine/ui/ui_fixture.h"
#include "ui/LuaScrollRect.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

// A 500x500 view holding 500 x 500 content at its top; the template (500 x 100: one column) lies inactive
// beside the content.
class LuaScrollRectScriptTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
        view = ui("View", {500, 500});
        auto* c = ui("Content", {500, 500}, {0.5f, 1}, {}, view);
        rt(c)->set_anchor_min({0.5f, 1});
        rt(c)->set_anchor_max({0.5f, 1});
        tpl = ui("Template", {500, 100}, {0.5f, 1}, {}, view);
        tpl->set_active(false);
        sr = view->add_component<ScrollRect>();
        sr->content = Ref<RectTransform>(rt(c));
        sr->horizontal = false;
        list = view->add_component<LuaScrollRect>();
        list->rc = Ref<RectTransform>(rt(view));
        list->scrollRect = Ref<ScrollRect>(sr);
        list->content = sr->content;
        list->template_ = Ref<RectTransform>(rt(tpl));
        env.emplace();
        step();
    }
    void TearDown() override {
        env.reset();
        UiTest::TearDown();
    }
    // Runs code as the body of a function given the list as `list`.
    void with_list(const std::string& code) {
        env->run("function __with(list)\n" + code + "\nend");
        reflect::Value arg{Ref<Object>(list)};
        env->function("__with")->call(std::span<const reflect::Value>(&arg, 1));
    }
    std::string error_of(const std::string& code) {
        try {
            with_list(code);
        } catch (const lua::ScriptError& e) {
            return e.message();
        }
        return "no error";
    }
    float content_y() const { return list->content->anchored_position().y; }

    GameObject* view = nullptr;
    GameObject* tpl = nullptr;
    ScrollRect* sr = nullptr;
    LuaScrollRect* list = nullptr;
    std::optional<lua::LuaEnv> env;
};

// The shape of a script's long list: as many items as lines fit plus one; when the list moves,
// each item takes the data index of its slot in the lines now shown.
const char* kReuseList = R"(
    local count = 20
    list:CalculateRow(true)
    local pool = list.row + 1
    list:Init(pool)
    list.dataLen = count
    local content = list.content
    content.sizeDelta = CS.Vector2(content.sizeDelta.x, list.size.y * count)
    list:CalcLimit()
    gears = {}
    list.OnGear = function(i) table.insert(gears, i) end
    moves = 0
    local first = -1
    local function refresh()
        local line = math.floor(content.anchoredPosition.y / list.size.y)
        line = math.max(0, math.min(line, count - pool))
        if line == first then return end
        first = line
        for i = 0, pool - 1 do
            local item = content:GetChild(i)
            local d = line + (i - line) % pool
            local name = "data" .. d
            if item.gameObject.name ~= name then
                item.gameObject.name = name
                item.anchoredPosition = list:GetPos(d)
                moves = moves + 1
            end
        end
    end
    list.scrollRect.onValueChanged:AddListener(function() refresh() end)
    refresh()
)";

TEST_F(LuaScrollRectScriptTest, AScriptReusesItemsWhileTheListScrolls) {
    with_list(kReuseList);
    ASSERT_EQ(list->row, 5);
    ASSERT_EQ(list->content->child_count(), 6);
    EXPECT_EQ(list->absorbLimit(), 1500);
    auto names = [&] {
        std::string s;
        for (int i = 0; i < list->content->child_count(); ++i) s += list->content->child(i)->name() + " ";
        return s;
    };
    EXPECT_EQ(names(), "data0 data1 data2 data3 data4 data5 ");

    with_list("list:MoveTo(8)");  // line 7 starts at 700
    std::vector<std::string> seen;
    for (int frame = 0; frame < 30 && list->isAuto(); ++frame) {
        step();
        seen.push_back(names());
    }
    EXPECT_FALSE(list->isAuto());
    EXPECT_EQ(content_y(), 700);
    // Passing by, lines came in one after another (0.4 of the way per frame: 280, 448, ...).
    EXPECT_EQ(seen[0], "data6 data7 data2 data3 data4 data5 ");
    EXPECT_EQ(seen.back(), "data12 data7 data8 data9 data10 data11 ");
    EXPECT_EQ(list->content->child_count(), 6);  // no item made on the way
    for (int i = 0; i < 6; ++i) {
        auto* item = dynamic_cast<RectTransform*>(list->content->child(i));
        int d = std::stoi(item->name().substr(4));
        EXPECT_EQ(item->anchored_position(), (Vector2{0, -100.f * float(d)})) << item->name();
    }
    auto gears = env->run("return #gears, gears[1]");
    EXPECT_EQ(*gears[0].value().get_if<int64_t>(), 1);
    EXPECT_EQ(*gears[1].value().get_if<int64_t>(), 8);
    EXPECT_EQ(*env->run("return moves")[0].value().get_if<int64_t>(), 6 + 7);
}

TEST_F(LuaScrollRectScriptTest, BadInputIsAScriptError) {
    EXPECT_NE(error_of("list:GetPos(-1)").find("LuaScrollRect.GetPos, index -1 is below 0"), std::string::npos);
    EXPECT_NE(error_of("list:CreateChild(-3)").find("index -3 is below 0"), std::string::npos);
    EXPECT_EQ(list->content->child_count(), 0);
    // A negative count lays out what is there and makes nothing.
    EXPECT_EQ(error_of("list:Init(-2)"), "no error");
    EXPECT_EQ(list->content->child_count(), 0);
    // Handlers with no event data, without and with the paging actions.
    EXPECT_EQ(error_of("list:OnBeginDrag(nil); list:OnEndDrag(nil); list:DefaultBeginDrag(nil); "
                       "list:DefaultEndDrag(nil)"),
              "no error");

    world().destroy(tpl);
    step();
    EXPECT_NE(error_of("list:CreateChild(0)").find("LuaScrollRect.CreateChild, template is not set"),
              std::string::npos);
    EXPECT_NE(error_of("list:Init(2)").find("LuaScrollRect.Init, template is not set"), std::string::npos);
    EXPECT_EQ(list->content->child_count(), 0);
    EXPECT_EQ(error_of("list:InitChildrenPosition(); list:CalculateRow(true)"), "no error");
    with_list("list.content = nil");
    EXPECT_NE(error_of("list:MoveTo(1)").find("content is not set"), std::string::npos);
    // The frame step of a list without content does nothing.
    step(2);
}

}  // namespace
