// The event system over real frames: touches and the mouse become pointer events on the hit
// object or its nearest ancestor with a handler; hits order front to back.
#include <gtest/gtest.h>

#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/ui.h"
#include "support/app_fixture.h"
#include "support/rect_raycaster.h"

using namespace engine;
using testing_support::TestRectRaycaster;
using testing_support::TestScreenRect;
using Strings = std::vector<std::string>;

namespace {

// One list shared by the handler components below, so entries from different objects land in the
// order they were sent. It is static and outlives a test, which is why SetUp clears it.
Strings& journal() {
    static Strings j;
    return j;
}

// Records every pointer event it gets as "<object> <event>".
class AllHandlers : public Behaviour,
                    public PointerEnterHandler,
                    public PointerExitHandler,
                    public PointerDownHandler,
                    public PointerUpHandler,
                    public PointerClickHandler,
                    public InitializePotentialDragHandler,
                    public BeginDragHandler,
                    public DragHandler,
                    public EndDragHandler,
                    public DropHandler,
                    public ScrollHandler {
    ENGINE_CLASS(AllHandlers)
public:
    // The entry names the object that received the event, not the one that was hit. A touch on a
    // child without handlers thus shows up under its ancestor's name.
    void note(const char* what) { journal().push_back(game_object()->name() + " " + what); }
    void on_pointer_enter(PointerEventData&) override { note("enter"); }
    void on_pointer_exit(PointerEventData&) override { note("exit"); }
    void on_pointer_down(PointerEventData&) override { note("down"); }
    void on_pointer_up(PointerEventData&) override { note("up"); }
    // The click count goes into the entry so a test can tell a second quick tap ("Button click 2")
    // from a fresh one ("Button click 1").
    void on_pointer_click(PointerEventData& e) override {
        journal().push_back(game_object()->name() + " click " + std::to_string(e.click_count));
    }
    void on_initialize_potential_drag(PointerEventData&) override { note("init-drag"); }
    void on_begin_drag(PointerEventData&) override { note("begin-drag"); }
    void on_drag(PointerEventData&) override { note("drag"); }
    void on_end_drag(PointerEventData&) override { note("end-drag"); }
    void on_drop(PointerEventData&) override { note("drop"); }
    // Only the vertical part is recorded, cut to a whole number: a delta of {0, 3} becomes "scroll
    // 3".
    void on_scroll(PointerEventData& e) override {
        journal().push_back(game_object()->name() + " scroll " + std::to_string(int(e.scroll_delta.y)));
    }
};

// A press-and-click target only (as a button is).
class ClickOnly : public Behaviour, public PointerDownHandler, public PointerUpHandler, public PointerClickHandler {
    // It has no enter, exit or drag handler, so those events leave no entry for it and the search
    // for a drag target goes on to its ancestors.
    ENGINE_CLASS(ClickOnly)
public:
    void on_pointer_down(PointerEventData&) override { journal().push_back(game_object()->name() + " down"); }
    void on_pointer_up(PointerEventData&) override { journal().push_back(game_object()->name() + " up"); }
    void on_pointer_click(PointerEventData&) override { journal().push_back(game_object()->name() + " click"); }
};

// A drag target only (as a scroll view is).
class DragOnly : public Behaviour, public BeginDragHandler, public DragHandler, public EndDragHandler {
    // It has no down, up or click handler, so a press on a child leaves entries for this object
    // only once a drag begins.
    ENGINE_CLASS(DragOnly)
public:
    void on_begin_drag(PointerEventData&) override { journal().push_back(game_object()->name() + " begin-drag"); }
    void on_drag(PointerEventData&) override { journal().push_back(game_object()->name() + " drag"); }
    void on_end_drag(PointerEventData&) override { journal().push_back(game_object()->name() + " end-drag"); }
};

// Destroys its own object when pressed.
class SelfDestroying : public Behaviour, public PointerDownHandler, public PointerClickHandler {
    ENGINE_CLASS(SelfDestroying)
public:
    // The entry is written before the object goes, since neither the component nor its object may
    // be touched after destroy_immediate.
    void on_pointer_down(PointerEventData&) override {
        journal().push_back("destroyed on down");
        destroy_immediate(game_object());
    }
    // Present so that a click sent after the destruction would leave a visible "clicked" entry.
    void on_pointer_click(PointerEventData&) override { journal().push_back("clicked"); }
};

// Builds a small scene for each test: one event system with its input module, and a root whose
// raycaster finds the rects placed below it. Tests set the input, run frames with step() and then
// compare the journal.
class EventSystemTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        testing_support::register_rect_raycaster();
        // SetUp runs before each test but the reflected types last for the whole process, so the
        // static flag lets them be registered once.
        static bool done = false;
        if (!done) {
            done = true;
            reflect::Class<AllHandlers>::make<Behaviour>("AllHandlers");
            reflect::Class<ClickOnly>::make<Behaviour>("ClickOnly");
            reflect::Class<DragOnly>::make<Behaviour>("DragOnly");
            reflect::Class<SelfDestroying>::make<Behaviour>("SelfDestroying");
        }
        // The journal and the sorting layers are global, so both start fresh here. TearDown resets
        // the layers again, so a layer added by one test doesn't reach the tests that follow.
        journal().clear();
        sorting_layer::reset();
        auto es = GameObject::create("EventSystem");
        system = es->add_component<EventSystem>();
        module = es->add_component<StandaloneInputModule>();
        root = GameObject::create("Canvas");
        caster = root->add_component<TestRectRaycaster>();
    }
    void TearDown() override {
        sorting_layer::reset();
        AppTest::TearDown();
    }
    // A rect child of parent (the canvas when none).
    GameObject* rect(const std::string& name, Rect r, GameObject* parent = nullptr) {
        auto go = GameObject::create(name);
        // A new object goes in after its siblings, so creation order is drawing order: with equal
        // sorting orders, a rect made later lies in front of an earlier one.
        go->transform()->set_parent((parent ? parent : root.get())->transform(), false);
        go->add_component<TestScreenRect>()->rect = r;
        return go.get();
    }
    // Replaces the whole touch list with this one finger and runs a frame, so the events have been
    // sent by the time it returns. A test with two fingers down at once has to call set_touches
    // itself.
    void touch(TouchPhase phase, Vector2 at, int finger = 0) {
        app().input().set_touches({{finger, at, phase}});
        step();
    }
    // Takes two frames, one for the press and one for the release at the same point. The finger
    // never moves, so no drag can begin.
    void tap(Vector2 at) {
        touch(TouchPhase::began, at);
        touch(TouchPhase::ended, at);
    }

    // Plain pointers into the scene built by SetUp, valid while the event system object lives.
    EventSystem* system = nullptr;
    StandaloneInputModule* module = nullptr;
    Ref<GameObject> root;
    TestRectRaycaster* caster = nullptr;
};

TEST_F(EventSystemTest, ATapReachesTheNearestAncestorWithAHandler) {
    auto* button = rect("Button", {0, 0, 100, 100});
    button->add_component<AllHandlers>();
    rect("Label", {10, 10, 50, 50}, button);  // in front of the button, no handler of its own
    tap({20, 20});
    // Label is hit, but each event climbs to Button. Enter precedes the press, and exit closes the
    // list because a lifted finger no longer hovers over anything.
    EXPECT_EQ(journal(), (Strings{"Button enter", "Button down", "Button init-drag", "Button up", "Button click 1",
                                  "Button exit"}));
    // The pointer's data can still be read after the finger has gone. Its raycast keeps the object
    // actually hit, Label, though Button handled the events.
    auto* data = module->pointer_data(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->pointer_current_raycast.game_object->name(), "Label");
    EXPECT_FALSE(system->is_pointer_over_game_object(0));
}

TEST_F(EventSystemTest, AFrontObjectWithoutHandlerBlocksTheOneBehind) {
    rect("Back", {0, 0, 100, 100})->add_component<AllHandlers>();
    rect("Cover", {0, 0, 100, 100});  // later: in front, catches the touch, handles nothing
    // The search for a handler goes from Cover up to the canvas and never sideways to its sibling
    // Back, so nothing is recorded.
    tap({50, 50});
    EXPECT_TRUE(journal().empty());
    // A disabled cover lets the touch through.
    root->transform()->child(1)->game_object()->get_component<TestScreenRect>()->set_enabled(false);
    tap({50, 50});
    // The six entries of a full tap: enter, down, init-drag, up, click and exit.
    EXPECT_EQ(journal().size(), 6u);
}

TEST_F(EventSystemTest, AnObjectDestroyedByItsHandlerGetsNoFurtherEvents) {
    auto* parent = rect("Parent", {0, 0, 100, 100});
    parent->add_component<ClickOnly>();
    // Doomed covers its parent exactly and is drawn in front, so the first press goes to it.
    rect("Doomed", {0, 0, 100, 100}, parent)->add_component<SelfDestroying>();
    tap({50, 50});
    // When the finger lifts, Parent lies under it, yet gets neither up nor click: it was not the
    // object pressed.
    EXPECT_EQ(journal(), (Strings{"destroyed on down"}));
    journal().clear();
    tap({50, 50});  // the parent is hit now
    EXPECT_EQ(journal(), (Strings{"Parent down", "Parent up", "Parent click"}));
}

TEST_F(EventSystemTest, ClickCountsTapsWithinTheDoubleClickTime) {
    rect("Button", {0, 0, 100, 100})->add_component<AllHandlers>();
    // Picks the click entries by searching for "click" in the text, so an object in this test must
    // not have that word in its name.
    auto clicks = [] {
        Strings c;
        for (auto& j : journal())
            if (j.find("click") != std::string::npos) c.push_back(j);
        return c;
    };
    tap({10, 10});
    tap({10, 10});  // 0.04 s later
    step(20);       // 0.4 s: past the double-click time
    tap({10, 10});
    // The second tap follows at once and counts 2. After the pause the count starts again at 1
    // instead of going on to 3.
    EXPECT_EQ(clicks(), (Strings{"Button click 1", "Button click 2", "Button click 1"}));
}

TEST_F(EventSystemTest, TheDragSequenceStartsPastTheThreshold) {
    auto* panel = rect("Panel", {0, 0, 300, 300});
    panel->add_component<AllHandlers>();
    touch(TouchPhase::began, {100, 100});
    touch(TouchPhase::moved, {105, 100});  // 5 px: under the 10 px threshold
    EXPECT_EQ(journal(), (Strings{"Panel enter", "Panel down", "Panel init-drag"}));
    journal().clear();
    // The distance is taken from the press, not from the last position: 112 is 12 px from 100 and
    // passes the threshold, though it is just 7 px from the previous 105.
    touch(TouchPhase::moved, {112, 100});
    touch(TouchPhase::stationary, {112, 100});  // no movement, no drag event
    touch(TouchPhase::moved, {400, 100});       // off the panel
    // Begin-drag and the first drag come in the same frame. Off the panel the drags still go to
    // Panel, which took the drag, and the exit is sent before that frame's drag.
    EXPECT_EQ(journal(), (Strings{"Panel begin-drag", "Panel drag", "Panel exit", "Panel drag"}));
    auto* data = module->pointer_data(0);
    EXPECT_TRUE(data->dragging);
    // The press position stays where the finger came down, however far it has moved since.
    EXPECT_EQ(data->press_position.x, 100);
    journal().clear();
    touch(TouchPhase::ended, {400, 100});
    // Released off the pressed object: up and end of drag, no click.
    EXPECT_EQ(journal(), (Strings{"Panel up", "Panel end-drag"}));
}

TEST_F(EventSystemTest, ADragTakenByAnAncestorCancelsTheButtonsClick) {
    auto* scroll = rect("Scroll", {0, 0, 300, 300});
    scroll->add_component<DragOnly>();
    rect("Item", {0, 0, 300, 100}, scroll)->add_component<ClickOnly>();
    // One touch finds two targets: Item takes the press, while the drag falls to Scroll, the
    // nearest ancestor with drag handlers.
    touch(TouchPhase::began, {50, 50});
    // 30 px from the press, so the drag begins here. Because its taker is not the pressed object,
    // Item gets its up at once and the press is given up.
    touch(TouchPhase::moved, {50, 80});
    touch(TouchPhase::moved, {50, 60});  // back over the item
    touch(TouchPhase::ended, {50, 60});
    // The finger is lifted over Item, but its press ended when the drag began, so there is no
    // click and no second up.
    EXPECT_EQ(journal(), (Strings{"Item down", "Scroll begin-drag", "Item up", "Scroll drag", "Scroll drag",
                                  "Scroll end-drag"}));
}

TEST_F(EventSystemTest, MouseHoverEntersAndExitsBelowTheCommonParent) {
    auto* parent = rect("Parent", {0, 0, 300, 100});
    parent->add_component<AllHandlers>();
    rect("A", {0, 0, 100, 100}, parent)->add_component<AllHandlers>();
    rect("B", {200, 0, 100, 100}, parent)->add_component<AllHandlers>();
    auto& in = app().input();
    in.set_mouse_present(true);
    in.set_mouse_position({50, 50});
    step();
    // Enter is sent to the hit object and then to its ancestors, innermost first, unlike a press,
    // which stops at the nearest handler.
    EXPECT_EQ(journal(), (Strings{"A enter", "Parent enter"}));
    EXPECT_TRUE(system->is_pointer_over_game_object());
    journal().clear();
    in.set_mouse_position({250, 50});
    step();
    // Parent contains both A and B, so the pointer never left it and it gets neither exit nor
    // enter.
    EXPECT_EQ(journal(), (Strings{"A exit", "B enter"}));
    journal().clear();
    // Press and release need a frame each; setting both before one step would leave no change of
    // the button to see.
    in.set_mouse_button(0, true);
    step();
    in.set_mouse_button(0, false);
    step();
    in.set_mouse_scroll_delta({0, 3});
    step();
    // Parent has the same handlers but no entry here: B is nearer and takes the press, the click
    // and the scroll.
    EXPECT_EQ(journal(), (Strings{"B down", "B init-drag", "B up", "B click 1", "B scroll 3"}));
    // The left mouse button's pointer is kept under the id -1, apart from the finger ids, which
    // start at 0 here.
    EXPECT_EQ(module->pointer_data(-1)->pointer_id, -1);
    journal().clear();
    in.set_mouse_position({500, 500});
    step();
    // Nothing is hit at this point, so the whole chain is left, from the inner object outwards.
    EXPECT_EQ(journal(), (Strings{"B exit", "Parent exit"}));
}

TEST_F(EventSystemTest, EachFingerIsItsOwnPointer) {
    rect("Left", {0, 0, 100, 100})->add_component<ClickOnly>();
    rect("Right", {200, 0, 100, 100})->add_component<ClickOnly>();
    // Both fingers go down in one frame and are handled in list order, so Left comes first.
    app().input().set_touches({{0, {50, 50}, TouchPhase::began}, {1, {250, 50}, TouchPhase::began}});
    step();
    app().input().set_touches({{0, {50, 50}, TouchPhase::stationary}, {1, {250, 50}, TouchPhase::ended}});
    step();
    EXPECT_EQ(journal(), (Strings{"Left down", "Right down", "Right up", "Right click"}));
    // Lifting finger 1 ended its own press and left that of finger 0 in place.
    EXPECT_EQ(module->pointer_data(0)->pointer_press->name(), "Left");
}

TEST_F(EventSystemTest, HitsOrderAcrossRaycastersAndSortingLayers) {
    int top = sorting_layer::add("Top");
    rect("Default0", {0, 0, 10, 10});
    rect("Default5", {0, 0, 10, 10})->get_component<TestScreenRect>()->sorting_order = 5;
    auto* on_top = rect("TopLayer", {0, 0, 10, 10})->get_component<TestScreenRect>();
    on_top->sorting_layer = top;
    // A low order on purpose: -3 in the higher layer must still come before 5 in the default
    // layer.
    on_top->sorting_order = -3;
    rect("Default0Later", {0, 0, 10, 10});  // same order, drawn later: in front of Default0
    // A second raycaster with a higher priority goes first whatever its hits' layers.
    auto other = GameObject::create("Overlay");
    auto* front = other->add_component<TestRectRaycaster>();
    front->priority = 1;
    auto child = GameObject::create("OverlayItem");
    child->transform()->set_parent(other->transform(), false);
    child->add_component<TestScreenRect>()->rect = {0, 0, 10, 10};

    auto data = make_object<PointerEventData>();
    data->position = {5, 5};
    std::vector<RaycastResult> hits;
    system->raycast_all(*data, hits);
    Strings names;
    for (auto& h : hits) names.push_back(h.game_object->name());
    // The comparisons go by raycaster priority, then layer, then sorting order, then drawing
    // order. Priority puts OverlayItem first, the layer TopLayer second and order 5 Default5
    // third; the two with order 0 are settled by the later one being in front.
    EXPECT_EQ(names, (Strings{"OverlayItem", "TopLayer", "Default5", "Default0Later", "Default0"}));

    // The scripts see the same order, with each hit's raycaster.
    lua::LuaEnv env;
    lua::push_object(env.state(), data.get());
    lua_setglobal(env.state(), "data");
    // Lua lists start at 1, so hits[2] is TopLayer, with its order of -3.
    auto r = env.run(R"(
        local hits = CS.EventSystem.current:RaycastAll(data)
        return #hits, hits[1].gameObject.name, hits[2].sortingOrder, hits[1].module.gameObject.name
    )");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].value().as_number(), 5);
    EXPECT_EQ(*r[1].value().get_if<std::string>(), "OverlayItem");
    EXPECT_EQ(r[2].value().as_number(), -3);
    EXPECT_EQ(*r[3].value().get_if<std::string>(), "Overlay");

    // Disabled raycasters are not asked.
    front->set_enabled(false);
    // The same vector is passed again and its old contents are replaced; otherwise OverlayItem
    // would still be at the front.
    system->raycast_all(*data, hits);
    EXPECT_EQ(hits.front().game_object->name(), "TopLayer");
}

TEST_F(EventSystemTest, TheCurrentSystemIsTheLastEnabled) {
    EXPECT_EQ(EventSystem::current(), system);
    auto second = GameObject::create("Second")->add_component<EventSystem>();
    EXPECT_EQ(EventSystem::current(), second);
    // Disabling the newer system hands the role back to the earlier one, which stayed enabled
    // throughout.
    second->set_enabled(false);
    EXPECT_EQ(EventSystem::current(), system);
}

TEST_F(EventSystemTest, ScriptsForwardEventsThroughExecuteEvents) {
    auto* target = rect("Target", {0, 0, 10, 10});
    target->add_component<AllHandlers>();
    auto* child = rect("Child", {0, 0, 5, 5}, target);
    // Fresh data that no input module has filled, so its click count is 0 and the journal shows
    // "Target click 0".
    auto data = make_object<PointerEventData>();
    lua::LuaEnv env;
    lua_State* L = env.state();
    lua::push_object(L, child);
    lua_setglobal(L, "child");
    lua::push_object(L, data.get());
    lua_setglobal(L, "data");
    // Execute tries just the object it is given, while ExecuteHierarchy climbs and returns the
    // object that handled the event. The last two calls only ask who could handle an event and
    // send nothing.
    auto r = env.run(R"(
        local E = CS.ExecuteEvents
        local direct = E.Execute(child, data, E.pointerClickHandler)   -- the child alone: nothing
        local up = E.ExecuteHierarchy(child, data, E.pointerClickHandler)
        E.Execute(child.transform.parent.gameObject, data, E.beginDragHandler)
        return direct, up.name, E.CanHandleEvent(child, E.dragHandler), E.GetEventHandler(child, E.dropHandler).name
    )");
    ASSERT_EQ(r.size(), 4u);
    // Checks for a real boolean that is false: a nil result would give no bool pointer and fail
    // the test.
    EXPECT_EQ(r[0].value().get_if<bool>() && !*r[0].value().get_if<bool>(), true);
    EXPECT_EQ(*r[1].value().get_if<std::string>(), "Target");
    EXPECT_EQ(r[2].value().get_if<bool>() && !*r[2].value().get_if<bool>(), true);
    EXPECT_EQ(*r[3].value().get_if<std::string>(), "Target");
    EXPECT_EQ(journal(), (Strings{"Target click 0", "Target begin-drag"}));
}

}  // namespace
