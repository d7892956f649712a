// What the scripts reach of the sorting, routing and gesture components: exported classes by
// name, the others by reflection, script functions as their callbacks.
#include <gtest/gtest.h>

#include "boot/StartupTypes.h"
#include "engine/lua/lua_env.h"
#include "engine/ui/ui_fixture.h"
#include "ui/DragButton.h"
#include "ui/GuideClickPierce.h"
#include "ui/LayerGroup.h"

namespace {

using namespace ui_testing;

// Each test gets its own interpreter, held in an optional so that its start and end can be placed
// exactly within the base fixture's set-up and tear-down.
class RoutingScripts : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The types are registered before the interpreter is created, so no script runs without
        // them.
        register_startup_types();
        env.emplace();
    }
    void TearDown() override {
        // The interpreter goes first, while the scene that its scripts refer to is still up.
        env.reset();
        UiTest::TearDown();
    }
    // Only the first returned value counts, as text: the number 3 reads "3", and both no value and
    // nil read "nil".
    std::string eval(const std::string& code) {
        auto r = env->run(code);
        if (r.empty() || r[0].is_nil()) return "nil";
        return r[0].value().describe();
    }
    std::optional<lua::LuaEnv> env;
};

TEST_F(RoutingScripts, ExportedAndReflectionOnlyClasses) {
    for (std::string name : {"UiEffectSortGroup", "LayerGroup", "Pierce", "GuideClickPierce", "PointerEventSender",
                             "EventHandle", "TextMeshLink", "LongPressListener", "DragButton", "ButtonAnimation",
                             "GyroMove"})
        EXPECT_EQ(eval("return CS." + name + " ~= nil"), "true") << name;
    // These classes are absent as fields of CS, yet GetClass still finds them by name.
    for (std::string name : {"UiChildSorter", "UiLayer", "RunLayer", "ReverseMask", "GyroObj"}) {
        EXPECT_EQ(eval("return CS." + name + " == nil"), "true") << name;
        EXPECT_EQ(eval("return CS.GetClass('" + name + "') ~= nil"), "true") << name;
    }
}

TEST_F(RoutingScripts, ScriptFunctionsServeAsCallbacks) {
    auto* go = ui("Btn", {100, 100});
    auto* btn = go->add_component<DragButton>();
    auto* guide = go->add_component<GuideClickPierce>();
    auto* layers = go->add_component<LayerGroup>();
    // upFrom and owned are script globals on purpose: eval reads them back in later chunks, which
    // a local would not survive.
    env->run(R"(
        local go = CS.GameObject.Find("Canvas/Btn")
        local b = go:GetComponent("DragButton")
        b.singelMode = false
        b.OnUpDelegate = function(e) upFrom = e.pointerId end
        local guide = go:GetComponent("GuideClickPierce")
        guide.OpType = CS.GuideClickPierce.GuideOpType.WeakClick
        guide:SetOwnClick(function() owned = true end)
        go:GetComponent("LayerGroup"):SetOrder(7, false)
    )");
    // The event is raised natively; its pointer_id of 3 must arrive in the script as e.pointerId.
    auto e = make_object<PointerEventData>();
    e->pointer_id = 3;
    btn->OnPointerUp(e.get());
    EXPECT_EQ(eval("return upFrom"), "3");
    EXPECT_EQ(layers->maxSort, 7);
    guide->OnPointerClick(e.get());
    EXPECT_EQ(eval("return owned"), "true");
    // The callbacks hold script functions: dropped before the state goes.
    guide->Clear();
    btn->OnUpDelegate = nullptr;
}

}  // namespace
