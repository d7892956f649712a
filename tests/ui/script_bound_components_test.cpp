// The script-bound components in the real interpreter: life-cycle callbacks, the panel's state
// recorder and child sort, animation events by method name, 2D physics callbacks, the maze cell
// and the card fan.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "engine/animation/animator.h"
#include "engine/physics/physics2d.h"
#include "engine/scene/world.h"
#include "engine/ui/ui.h"
#include "log_match.h"
#include "engine/ui/selectable.h"
#include "ui/ScriptBoundComponents.h"
#include "ui_host_fixture.h"

using namespace engine;

namespace {

// Adds nothing to the host fixture but the suite's name. Many tests compare delegates() with base
// or with an earlier count: a script function that a component fails to let go shows up as a
// difference there.
class ScriptBoundTest : public ui_host_testing::UiHostTest {};

TEST_F(ScriptBoundTest, LuaObjCallsItsFunctionsAndLetsThemGoWhenDestroyed) {
    auto* go = object("Item");
    auto* obj = go->add_component<LuaObj>();
    global("obj", obj);
    run(R"(obj.lOnEnable = function() native_note("enable") end
           obj.lOnDisable = function() native_note("disable") end
           obj.lOnDestroy = function() native_note("destroy") end)");
    // One delegate for each of the three functions assigned.
    EXPECT_EQ(delegates(), base + 3);
    go->set_active(false);
    go->set_active(true);
    // The component was enabled before lOnEnable was assigned, so that first enabling left no note
    // and the list starts with the disable.
    EXPECT_EQ(notes(), (std::vector<std::string>{"disable", "enable"}));

    // Copy takes the data and leaves the copy's own functions.
    auto* other = object("Other")->add_component<LuaObj>();
    global("other", other);
    // obj gets three tag numbers first, so the expected {4, 5} shows that Copy replaces the list
    // and neither appends to it nor merges by index.
    run(R"(other.luaName = "Hero"; other.autoInit = true; other.inited = true
           other.tagNum = {4, 5}; other.tagStr = {"a"}; other.tagValue = {"x", "y"}
           other.lOnEnable = function() native_note("other enable") end
           obj.tagNum = {9, 9, 9}
           obj:Copy(other))");
    EXPECT_EQ(obj->luaName, "Hero");
    EXPECT_TRUE(obj->autoInit);
    // The source had inited set to true: Copy carries autoInit over but not this flag.
    EXPECT_FALSE(obj->inited);
    EXPECT_EQ(obj->tagNum, (std::vector<int>{4, 5}));
    EXPECT_EQ(obj->tagStr, (std::vector<std::string>{"a"}));
    EXPECT_EQ(obj->tagValue, (std::vector<std::string>{"x", "y"}));
    notes().clear();
    go->set_active(false);
    go->set_active(true);
    // "other enable" would appear here if Copy had taken the source's function as well.
    EXPECT_EQ(notes(), (std::vector<std::string>{"disable", "enable"}));
    // A null source is reported and changes nothing else; the functions of obj still run at the
    // destroy below.
    obj->Copy(nullptr);
    EXPECT_TRUE(log.contains(LogLevel::error, "LuaObj.Copy, other is NULL"));

    notes().clear();
    // This count also includes the function held by other, which stays alive, so the drop of 3
    // belongs to obj alone.
    const int before = delegates();
    destroy(go);
    step();
    // Destroying an active object runs the disable callback before the destroy callback.
    EXPECT_EQ(notes(), (std::vector<std::string>{"disable", "destroy"}));
    EXPECT_EQ(delegates(), before - 3);
}

TEST_F(ScriptBoundTest, AFailingDestroyCallbackStillReleasesEveryReference) {
    auto* go = object("Item");
    auto* obj = go->add_component<LuaObj>();
    auto* button = go->add_component<Button>();
    global("obj", obj);
    global("button", button);
    run(R"(obj.lOnEnable = function() end
           obj.lOnDestroy = function() error("destroy broke") end
           button.onClick:AddListener(function() native_note("click") end))");
    // Two functions on the LuaObj and one click listener on the button beside it.
    EXPECT_EQ(delegates(), base + 3);
    destroy(go);
    step();
    EXPECT_TRUE(test_support::has_error(log, "destroy broke"));
    // The error raised in lOnDestroy must not cut the clean-up short: the count returns to base,
    // which covers the button's listener too.
    EXPECT_EQ(delegates(), base);
    EXPECT_EQ(button->on_click->listener_count(), 0);
}

TEST_F(ScriptBoundTest, LuaObjIsSilentAndKeepsItsReferencesOnceTheHostIsDisposed) {
    auto* go = object("Item");
    auto* obj = go->add_component<LuaObj>();
    global("obj", obj);
    run(R"(obj.lOnDisable = function() native_note("disable") end)");
    // The state stays while delegates live, but the host counts as disposed.
    host().Dispose();
    ASSERT_TRUE(host().IsDisposed());
    go->set_active(false);
    // With the host disposed even an explicit removal leaves the function in place, as the last
    // check shows, and the deactivation before it calls nothing.
    obj->RemoveAllListeners();
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(obj->lOnDisable);
}

TEST_F(ScriptBoundTest, PanelRecordsItsObjectsAndRestoresThem) {
    auto* panel = object("Panel");
    auto* info = panel->add_component<PanelInfo>();
    auto* a = object("a", panel);
    auto* b = object("b", panel);
    auto* c = object("c", b);
    b->set_active(false);
    info->CollectActive();
    std::vector<std::pair<std::string, bool>> got;
    for (auto& [go, on] : info->objList) got.emplace_back(go->name(), on);
    // The walk reaches grandchildren and leaves out the panel itself. c is recorded as true
    // although its parent b is off, because the object's own flag is stored and not its effective
    // state.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}, {"c", true}}));

    // The scripts show b and hide a; restoring puts the recorded states back.
    b->set_active(true);
    a->set_active(false);
    info->ResetVisible();
    EXPECT_TRUE(a->active_self());
    EXPECT_FALSE(b->active_self());

    // A record of an object that has gone is reported and skipped.
    destroy_immediate(c);
    // Together with the destroyed c this makes two dead keys, one that lost its object and one
    // that never had any. Each gives a line of its own.
    info->objList[Ref<GameObject>()] = true;
    log.clear();
    info->ResetVisible();
    std::vector<std::string> lines;
    for (auto& l : log.lines()) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{" err null", " err "}));

    // Recorded again, only what is there.
    info->CollectActive();
    // Only a and b remain: collecting starts from an empty record, so both dead keys are gone.
    EXPECT_EQ(info->objList.size(), 2u);
}

// Children given as "name" (no canvas) or "name:order" (a canvas of that sorting order).
std::vector<GameObject*> children_of(GameObject* parent, const std::string& layout,
                                     const std::function<GameObject*(const std::string&, GameObject*)>& make) {
    // The result follows the layout's order and keeps pointing at the same objects after a sort
    // has moved them.
    std::vector<GameObject*> out;
    std::istringstream in(layout);
    std::string item;
    while (in >> item) {
        auto colon = item.find(':');
        auto* go = make(item.substr(0, colon), parent);
        // "C:3" gives the name C and a canvas of order 3. Without a colon the position is npos, so
        // the substr above takes the whole item as the name.
        if (colon != std::string::npos) go->add_component<Canvas>()->sorting_order = std::stoi(item.substr(colon + 1));
        out.push_back(go);
    }
    return out;
}

// Joins the children's names in sibling order with single spaces, to compare with the expected
// text.
std::string order_of(Transform* t) {
    std::string s;
    for (auto& c : t->children()) s += (s.empty() ? "" : " ") + c->name();
    return s;
}

// In each case the children without a canvas come first and both groups keep their sibling order.
// The orders themselves move nothing: "C:3 B:2 A:1" stays C B A, and in the last case X Z W Y keep
// their places around W although its order is lower.
TEST_F(ScriptBoundTest, SortPutsChildrenWithoutACanvasFirstForAnyMixOfOrders) {
    struct Case {
        const char* children;
        const char* sorted;
    } cases[] = {
        {"A:0 b C:1 d", "b d A C"},
        {"a b c", "a b c"},
        {"C:3 B:2 A:1", "C B A"},
        // Equal orders compare equal, yet each compares with W by sibling index: no consistent order.
        {"X:5 y Z:5 W:1 v Y:5", "y v X Z W Y"},
    };
    auto make = [this](const std::string& n, GameObject* p) { return object(n, p); };
    for (auto& c : cases) {
        auto* panel = object("Panel");
        auto* info = panel->add_component<PanelInfo>();
        children_of(panel, c.children, make);
        auto nodes = info->GetSortChildren(panel->transform());
        // One node for each direct child. The nodes are checked before Sort, since the sibling
        // indices they hold describe the order before any move.
        ASSERT_EQ(nodes.size(), panel->transform()->children().size());
        for (auto& n : nodes) {
            EXPECT_EQ(n->siblingIndex, n->transform->sibling_index()) << c.children;
            EXPECT_EQ(bool(n->canvas), n->transform->game_object()->get_component<Canvas>() != nullptr);
        }
        info->Sort();
        EXPECT_EQ(order_of(panel->transform()), c.sorted) << c.children;
        destroy_immediate(panel);
    }

    // Deeper levels are sorted too.
    auto* panel = object("Panel");
    auto* info = panel->add_component<PanelInfo>();
    auto kids = children_of(panel, "K:1 m", make);
    // kids[0] is K, which has the canvas: it moves behind m on its own level while its children P
    // and q are sorted on theirs.
    children_of(kids[0], "P:2 q", make);
    info->Sort();
    EXPECT_EQ(order_of(panel->transform()), "m K");
    EXPECT_EQ(order_of(kids[0]->transform()), "q P");
}

// Builds a controller with a single state "s" that plays a clip of length 1. The events are pasted
// into a JSON array, so they must be objects separated by commas, without the brackets. A parse
// error is shown in the test's message.
Ref<AnimatorController> one_clip(const std::string& events) {
    std::string why;
    auto c = AnimatorController::parse(
        R"({"clips": [{"name": "c", "length": 1, "events": [)" + events + R"(]}], "states": [{"name": "s", "clip": "c"}]})",
        &why);
    EXPECT_TRUE(c) << why;
    return c;
}

// FindParentPanel takes the nearest fitting object going up, the starting one included, as
// ShopPanel shows. Without its canvas BagPanel is passed over for MainPanel, and canvases on
// objects named Root and icon do not count, which gives an empty name.
TEST_F(ScriptBoundTest, AnimationEventsReachTheScriptsByMethodName) {
    struct Case {
        std::vector<std::pair<const char*, bool>> path;  // root first: name, has a canvas
        const char* found;
    } cases[] = {
        {{{"MainPanel", true}, {"BagPanel", true}, {"icon", false}}, "BagPanel"},
        {{{"MainPanel", true}, {"BagPanel", false}, {"icon", false}}, "MainPanel"},
        {{{"Root", true}, {"icon", true}}, ""},
        {{{"ShopPanel", true}}, "ShopPanel"},
    };
    for (auto& c : cases) {
        GameObject* at = nullptr;
        for (auto& [name, canvas] : c.path) {
            // Each object becomes the parent of the next, so the loop ends with at on the deepest
            // one, where the search starts.
            at = object(name, at);
            if (canvas) at->add_component<Canvas>();
        }
        EXPECT_EQ(AnimEvent::FindParentPanel(at->transform()), c.found) << c.path.back().first;
    }
    EXPECT_EQ(AnimEvent::FindParentPanel(nullptr), "");

    // An animation on an icon inside BagPanel calls UIEvent and DoAction by name.
    auto* bag = object("BagPanel");
    bag->add_component<Canvas>();
    auto* icon = object("icon", bag);
    icon->add_component<AnimEvent>();
    auto* lua_event = icon->add_component<AnimationLuaEvent>();
    global("ev", lua_event);
    run(R"(ev.action = function() native_note("action") end)");
    auto* animator = icon->add_component<Animator>();
    animator->controller = one_clip(R"({"time": 0.25, "functionName": "UIEvent", "stringParameter": "open"},
                                       {"time": 0.5, "functionName": "DoAction"},
                                       {"time": 0.75, "functionName": "NormalEvent", "stringParameter": "x"})");
    animator->play("s", 0, 0);
    // Four steps of 0.25 cover the whole clip, so all three event times are reached.
    step(4, 0.25f);
    // UIEvent passes on the panel found above the icon and the event's string; DoAction runs the
    // script's action. NormalEvent leaves no note.
    EXPECT_EQ(notes(), (std::vector<std::string>{"anim BagPanel open", "action"}));

    // Without the host's handler nothing is called; the action goes with its component.
    host().onAnimEvent.reset();
    icon->get_component<AnimEvent>()->UIEvent("late");
    EXPECT_EQ(notes().size(), 2u);
    const int before = delegates();
    // Only the component is destroyed, the icon stays: the one delegate released is its action.
    destroy(lua_event);
    step();
    EXPECT_EQ(delegates(), before - 1);
}

TEST_F(ScriptBoundTest, PhysicsCallbacksHandTheEngineArgumentsToTheScripts) {
    app().time().fixed_delta_time = 0.02f;
    // A trigger zone that a box flies through, and a ground that a crate lands on.
    auto zone = GameObject::create("zone");
    auto* circle = zone->add_component<CircleCollider2D>();
    circle->set_is_trigger(true);
    circle->set_radius(1);
    global("zone", zone->add_component<Collider2DEvent>());
    auto mover = GameObject::create("mover");
    mover->transform()->set_position({-3, 0, 0});
    auto* rb = mover->add_component<Rigidbody2D>();
    rb->set_gravity_scale(0);
    // The box has half a width of 0.25 and starts at -3, so it touches the circle of radius 1 at x
    // = -1.25, after 1.75 units or 0.35 s, and leaves it at 1.25, after 0.85 s. Without gravity it
    // stays on the line through the centre.
    rb->set_velocity({5, 0});
    mover->add_component<BoxCollider2D>()->set_size({0.5f, 0.5f});

    auto ground = GameObject::create("ground");
    ground->transform()->set_position({0, -20, 0});
    ground->add_component<BoxCollider2D>()->set_size({10, 1});
    auto crate = GameObject::create("crate");
    crate->transform()->set_position({0, -17, 0});
    crate->add_component<Rigidbody2D>();
    crate->add_component<BoxCollider2D>();
    global("crate", crate->add_component<Collider2DEvent>());
    run(R"(stays = 0
           zone.onTriggerEnter2D = function(o) native_note("trigger enter " .. o.gameObject.name) end
           zone.onTriggerStay2D = function(o) stays = stays + 1 end
           zone.onTriggerExit2D = function(o) native_note("trigger exit " .. o.gameObject.name) end
           crate.onCollisionEnter2D = function(c)
               native_note("collision enter " .. c.collider.gameObject.name .. " " .. c.otherCollider.gameObject.name)
           end)");
    step(100);
    // The crate lands while the mover is still inside the zone, which fixes this order. In the
    // collision, collider is the other side (ground) and otherCollider the crate's own.
    EXPECT_EQ(notes(), (std::vector<std::string>{"trigger enter mover", "collision enter ground crate",
                                                 "trigger exit mover"}));
    // The mover is inside for about 0.5 s, or some 25 fixed steps of 0.02 s; the low bound leaves
    // room for where the steps fall.
    EXPECT_GT(std::stoi(lua("return tostring(stays)")), 5);
}

TEST_F(ScriptBoundTest, MazeCellSetsItsMarkersAndHandsClicksToItsSlot) {
    auto* cell = object("cell");
    auto* button = cell->add_component<Button>();
    auto* grid = cell->add_component<PacGrid>();
    const char* names[] = {"walk", "doudou", "birth", "birthEnmmy", "birthEnmmy_1", "birthEnmmy_2"};
    std::vector<GameObject*> markers;
    for (auto* n : names) markers.push_back(object(n, cell));
    // One digit for each marker in the order of names: "110010" means walk, doudou and
    // birthEnmmy_1 are shown.
    auto shown = [&] {
        std::string s;
        for (auto* m : markers) s += m->active_self() ? '1' : '0';
        return s;
    };
    // New objects are active, so this call has to hide all six.
    grid->SetNormal();
    EXPECT_EQ(shown(), "000000");
    grid->SetWalk(true);
    grid->SetDouDou(true);
    // The second argument picks the marker: 1 is birthEnmmy, 2 is birthEnmmy_1 and 3 is
    // birthEnmmy_2.
    grid->SetEBirth(true, 2);
    EXPECT_EQ(shown(), "110010");
    // Neither 4 nor 0 belongs to a marker, so both calls leave the picture as it was.
    grid->SetEBirth(true, 4);
    grid->SetEBirth(false, 0);
    EXPECT_EQ(shown(), "110010");
    grid->SetBirth(true);
    grid->SetEBirth(true, 1);
    grid->SetEBirth(true, 3);
    grid->SetWalk(false);
    EXPECT_EQ(shown(), "011111");

    grid->Init(3, 7);
    global("grid", grid);
    // The patch replaces the method for the class and receives the cell as its argument; X and Y
    // return what Init was given.
    run(R"(CS.Patch("PacGrid", "CellClick", function(g) native_note("cell " .. g:X() .. "," .. g:Y()) end))");
    step();  // the cell starts: its button now clicks through
    button->press();
    // Taken out before the check, so that the script function does not stay behind on the class.
    run(R"(CS.Patch("PacGrid", "CellClick", nil))");
    EXPECT_EQ(notes(), (std::vector<std::string>{"cell 3,7"}));
}

TEST_F(ScriptBoundTest, FanLaysCardsOnAnArc) {
    // Euler angles come back from 0 to 360; this turns 350 into -10 so that both sides of the fan
    // compare by sign.
    auto z_angle = [](Transform* t) {
        float a = t->local_euler_angles().z;
        return a > 180 ? a - 360 : a;
    };
    struct Case {
        int cards;
        std::vector<float> angles;
    } cases[] = {{5, {10, 5, 0, -5, -10}}, {4, {7.5f, 2.5f, -2.5f, -7.5f}}, {1, {0}}};
    // Neighbours are 5 degrees apart and the fan is centred: the first card stands at (n - 1) / 2
    // * 5, which is 10 for five cards and 7.5 for four.
    for (auto& c : cases) {
        auto* fan_go = object("fan");
        auto* fan = fan_go->add_component<FanList>();
        fan->targetNum = c.cards;
        for (int i = 0; i < c.cards; ++i) object("card", fan_go);
        fan->InitFan();
        std::vector<float> got;
        // Rounded to hundredths, so that the lists can be compared exactly despite float error.
        for (auto& card : fan_go->transform()->children()) got.push_back(std::round(z_angle(card->transform()) * 100) / 100);
        EXPECT_EQ(got, c.angles) << c.cards;
        destroy_immediate(fan_go);
    }

    // Five of seven cards laid out, the other two hidden; clones of the template fill a short fan.
    auto* tpl = object("tpl");
    tpl->transform()->set_local_scale({3, 3, 3});
    auto* fan_go = object("fan");
    auto* fan = fan_go->add_component<FanList>();
    for (int i = 0; i < 7; ++i) object("card", fan_go);
    fan->InitFan();
    auto* t = fan_go->transform();
    // The numbers fit a circle of radius 100 with its top at the fan's origin: for 10 degrees x is
    // -100 * sin 10 = -17.36 and y is 100 * (cos 10 - 1) = -1.52. The middle card therefore lies
    // at zero.
    EXPECT_NEAR(t->child(0)->local_position().x, -17.36f, 0.01f);
    EXPECT_NEAR(t->child(0)->local_position().y, -1.52f, 0.01f);
    EXPECT_NEAR(t->child(2)->local_position().x, 0, 1e-4f);
    EXPECT_NEAR(t->child(2)->local_position().y, 0, 1e-4f);
    EXPECT_FALSE(t->child(5)->game_object()->active_self());
    EXPECT_FALSE(t->child(6)->game_object()->active_self());
    EXPECT_TRUE(t->child(4)->game_object()->active_self());
    // InitFan renames the cards to their index.
    EXPECT_EQ(t->child(4)->name(), "4");

    auto* short_go = object("short");
    auto* short_fan = short_go->add_component<FanList>();
    short_fan->targetNum = 3;
    object("card", short_go);
    short_fan->InitFan();
    // Too few cards and nothing to clone: the shortage is reported and no child is added.
    EXPECT_TRUE(log.contains(LogLevel::error, "FanList.InitFan, short needs 3 cards but has 1 and no template"));
    EXPECT_EQ(short_go->transform()->child_count(), 1);
    short_fan->template_ = Ref<GameObject>(tpl);
    global("fan", short_fan);
    run(R"(fan.updateCardTemplate = function(card, i) native_note(card.name .. " at " .. i) end)");
    short_fan->InitFan();
    // The callback runs for the card that was already there as well as for the two clones, after
    // each has its new name.
    EXPECT_EQ(notes(), (std::vector<std::string>{"0 at 0", "1 at 1", "2 at 2"}));
    // The template has a scale of 3, which the clones do not keep.
    EXPECT_EQ(short_go->transform()->child(2)->local_scale().x, 1);

    // SetPos places without renaming; the callback goes with the fan.
    auto* loose = object("loose");
    short_fan->SetPos(0, loose);
    // Slot 0 of three cards: (3 - 1) / 2 * 5 = 5 degrees.
    EXPECT_NEAR(z_angle(loose->transform()), 5, 1e-3f);
    EXPECT_EQ(loose->name(), "loose");
    const int before = delegates();
    destroy(short_go);
    step();
    EXPECT_EQ(delegates(), before - 1);
}

}  // namespace
