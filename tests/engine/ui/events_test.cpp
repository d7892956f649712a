// UI event lists: run-time and persistent listeners, changes during an invoke, documents,
// copies, and script functions as listeners.
#include <gtest/gtest.h>

#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/document.h"
#include "engine/scene/instantiate.h"
#include "engine/ui/ui.h"
#include "support/app_fixture.h"

using namespace engine;

namespace {

// A target of persistent calls: records what it was called with.
class Probe : public Behaviour {
    // Each method leaves a text entry with its argument, so one list shows which calls ran, in
    // which order and with what value.
    ENGINE_CLASS(Probe)
public:
    std::vector<std::string> calls;
    void hit() { calls.push_back("hit"); }
    void add(int n) { calls.push_back("add " + std::to_string(n)); }
    void say(std::string s) { calls.push_back("say " + s); }
    void flag(bool b) { calls.push_back(b ? "flag on" : "flag off"); }
    // Times ten and cut to a whole number, so that 1.5 is recorded as "scale 15" without depending
    // on how a float is printed.
    void scale(float f) { calls.push_back("scale " + std::to_string(int(f * 10))); }
    // Accepts a null object and records it as "point none".
    void point(GameObject* go) { calls.push_back("point " + (go ? go->name() : std::string("none"))); }
    std::string label;
};

// SetUp calls this before each test; the static flag keeps the process-wide registration to one.
void register_probe() {
    static bool done = false;
    if (done) return;
    done = true;
    // Documents know the type as "EventProbe" and its methods by the names given here, not by the
    // C++ ones. The field needs no method of its own: a persistent call reaches it as "set_label".
    reflect::Class<Probe>::make<Behaviour>("EventProbe")
        .field<&Probe::label>("label", true)
        .method<&Probe::hit>("Hit")
        .method<&Probe::add>("Add")
        .method<&Probe::say>("Say")
        .method<&Probe::flag>("Flag")
        .method<&Probe::scale>("Scale")
        .method<&Probe::point>("Point");
}

class EventLists : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_engine_types();
        register_probe();
    }
};

TEST_F(EventLists, RuntimeListenersInOrderWithChangesDuringAnInvoke) {
    UIEventInt e;
    std::vector<std::string> seen;
    // Declared ahead of the listeners and captured by reference, because the first listener
    // removes one that is added after it and whose id is not known yet.
    int second = 0;
    int late = 0;
    e.add_listener([&](int v) {
        seen.push_back("a" + std::to_string(v));
        e.remove_listener(second);  // not called later in this invoke
        late = e.add_listener([&](int w) { seen.push_back("late" + std::to_string(w)); });  // next invoke only
    });
    second = e.add_listener([&](int v) { seen.push_back("b" + std::to_string(v)); });
    // The exception does not leave invoke: it ends up in the log as an error, and the test carries
    // on.
    e.add_listener([&](int v) {
        seen.push_back("c" + std::to_string(v));
        throw std::runtime_error("listener fault");
    });
    e.invoke(1);
    // The first listener takes b out before its turn and adds a new one that has to wait, so of
    // the four just a and c ran.
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "c1"}));
    EXPECT_TRUE(log.contains(LogLevel::error, "listener fault"));
    EXPECT_EQ(e.listener_count(), 3);  // a, c and the late one

    seen.clear();
    // This id must be used before the next invoke, during which a overwrites it with that of
    // another new listener.
    e.remove_listener(late);
    // In this invoke a removes b a second time; an id that is already gone has no effect.
    e.invoke(2);
    // a adds another late listener each time; the one it added in the first invoke was removed.
    EXPECT_EQ(seen, (std::vector<std::string>{"a2", "c2"}));
    e.remove_all_listeners();
    seen.clear();
    // The listener added during the second invoke was never called, and it went with the rest.
    e.invoke(3);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(e.listener_count(), 0);
}

TEST_F(EventLists, RemoveAllDuringAnInvokeStopsTheRest) {
    UIEvent<> e;
    int calls = 0;
    e.add_listener([&] {
        ++calls;
        // The list is emptied while it is being run, including the listener now executing. The one
        // after it must not be called, neither in this invoke nor in the next.
        e.remove_all_listeners();
    });
    e.add_listener([&] { ++calls; });
    e.invoke();
    e.invoke();
    // The first invoke counts 1 and stops; the second finds an empty list.
    EXPECT_EQ(calls, 1);
}

// A button whose click list holds persistent calls of each argument kind.
const char* kPanel = R"({"objects": [
    {"name": "Target", "id": 1, "components": [{"type": "EventProbe", "id": 2}]},
    {"name": "Btn", "id": 3, "components": [{"type": "Button", "fields": {"onClick": {"persistentCalls": [
        {"target": {"ref": 2}, "methodName": "Hit"},
        {"target": {"ref": 2}, "methodName": "Add", "mode": "Int", "intArgument": 7},
        {"target": {"ref": 2}, "methodName": "Say", "mode": "String", "stringArgument": "hi"},
        {"target": {"ref": 2}, "methodName": "Flag", "mode": "Bool", "boolArgument": true},
        {"target": {"ref": 2}, "methodName": "Scale", "mode": "Float", "floatArgument": 1.5},
        {"target": {"ref": 2}, "methodName": "Point", "mode": "Object", "objectArgument": {"ref": 3}},
        {"target": {"ref": 2}, "methodName": "set_label", "mode": "String", "stringArgument": "set"},
        {"target": {"ref": 1}, "methodName": "SetActive", "mode": "Bool", "boolArgument": true}
    ]}}}]}
]})";

TEST_F(EventLists, PersistentCallsFromADocumentRunBeforeRuntimeOnesAndStay) {
    // The roots come back in document order, Target then Btn, and the ids in the refs have been
    // resolved to the built objects.
    auto roots = build_document(kPanel, "panel.json");
    ASSERT_EQ(roots.size(), 2u);
    auto* probe = roots[0]->get_component<Probe>();
    auto* button = roots[1]->get_component<Button>();
    auto& click = *button->on_click;
    EXPECT_EQ(click.persistent_event_count(), 8);
    // Persistent calls are counted from 0, so index 1 is the second one in the document.
    EXPECT_EQ(click.persistent_method_name(1), "Add");
    EXPECT_EQ(click.persistent_target(0), probe);

    click.add_listener([&] { probe->calls.push_back("runtime"); });
    click.invoke();
    // Eight persistent calls leave six entries: setting the label and SetActive do not go through
    // a Probe method that records. The run-time listener comes last.
    EXPECT_EQ(probe->calls, (std::vector<std::string>{"hit", "add 7", "say hi", "flag on", "scale 15", "point Btn",
                                                      "runtime"}));
    // The seventh call has no entry in the list, so its effect is checked on the field itself.
    EXPECT_EQ(probe->label, "set");

    // Removing all listeners removes the run-time ones only.
    click.remove_all_listeners();
    probe->calls.clear();
    click.invoke();
    EXPECT_EQ(probe->calls.size(), 6u);
    EXPECT_EQ(probe->calls.back(), "point Btn");
}

TEST_F(EventLists, ADestroyedTargetIsSkipped) {
    auto roots = build_document(kPanel, "panel.json");
    auto* button = roots[1]->get_component<Button>();
    // Target carries both the object and the component that the calls refer to, so this leaves
    // each of the eight without a target.
    destroy_immediate(roots[0].get());
    button->on_click->invoke();
    // A dead target is no error: its call is passed over without one being logged.
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

TEST_F(EventLists, BadPersistentCallsAreRefusedNamingThePlace) {
    struct Case {
        const char* call;
        const char* expect;
    };
    // Each case pairs one faulty call with a part of the message it must cause. "Add" exists but
    // takes an int, so without a mode it is refused as having no version without an argument;
    // "EventDefined" fails because a click has no argument to pass on.
    Case cases[] = {
        {R"({"target": {"ref": 2}, "methodName": "Nope"})", "has no method 'Nope'"},
        {R"({"target": {"ref": 2}, "methodName": "Add"})", "has no method 'Add' taking no argument"},
        {R"({"target": {"ref": 2}, "methodName": "Hit", "mode": "EventDefined"})", "passes no argument"},
        {R"({"target": {"ref": 2}, "methodName": "Hit", "mode": "Sometimes"})", "'Sometimes' is not an item"},
        {R"({"target": {"ref": 9}, "methodName": "Hit"})", "does not resolve"},
    };
    for (auto& c : cases) {
        // The call is set into a document that is otherwise sound, with a Probe as id 2, so the
        // refusal can come from the call alone. Id 9 is not defined in it.
        std::string doc = std::string(R"({"objects": [{"name": "T", "components": [{"type": "EventProbe", "id": 2}]},
            {"name": "B", "components": [{"type": "Button", "fields": {"onClick": {"persistentCalls": [)") +
                          c.call + "]}}}]}]}";
        try {
            build_document(doc, "bad.json");
            // Reached when the document was accepted. It marks the test as failed but lets the
            // remaining cases run.
            ADD_FAILURE() << c.call;
        } catch (const DocumentError& e) {
            std::string what = e.what();
            // The message has to name the document, the field and the reason, so that someone can
            // find the faulty entry from the text alone.
            EXPECT_NE(what.find("bad.json"), std::string::npos) << what;
            EXPECT_NE(what.find("onClick"), std::string::npos) << what;
            EXPECT_NE(what.find(c.expect), std::string::npos) << what;
        }
    }
}

TEST_F(EventLists, ACopyOwnsItsListWithTargetsInTheCopy) {
    // Target and Btn share one root here, because instantiate copies a single tree and the ref
    // must point inside it to be redirected.
    auto roots = build_document(R"({"objects": [{"name": "Root", "children": [
        {"name": "Target", "components": [{"type": "EventProbe", "id": 2}]},
        {"name": "Btn", "components": [{"type": "Button", "fields": {"onClick": {"persistentCalls": [
            {"target": {"ref": 2}, "methodName": "Hit"}]}}}]}]}]})",
                                "tree.json");
    auto copy = instantiate(roots[0].get());
    ASSERT_TRUE(copy);
    auto* original_button = roots[0]->transform()->child(1)->game_object()->get_component<Button>();
    auto* copy_button = copy->transform()->child(1)->game_object()->get_component<Button>();
    auto* copy_probe = copy->transform()->child(0)->game_object()->get_component<Probe>();
    auto* original_probe = roots[0]->transform()->child(0)->game_object()->get_component<Probe>();
    // Two separate lists: with a shared one, a listener added to either button would run for both.
    ASSERT_NE(copy_button->on_click.get(), original_button->on_click.get());
    int runtime = 0;
    // Added to the original after the copy was made. The copy's invoke must leave this count at 0.
    original_button->on_click->add_listener([&] { ++runtime; });
    copy_button->on_click->invoke();
    // The copied call reaches the Probe in the copy; the original's Probe stays untouched.
    EXPECT_EQ(copy_probe->calls.size(), 1u);
    EXPECT_TRUE(original_probe->calls.empty());
    EXPECT_EQ(runtime, 0);
}

TEST_F(EventLists, ScriptFunctionsAsListenersCountAsDelegates) {
    auto roots = build_document(kPanel, "panel.json");
    auto* button = roots[1]->get_component<Button>();
    lua::LuaEnv env;
    lua_State* L = env.state();
    lua::push_object(L, button);
    lua_setglobal(L, "btn");
    // The starting count is noted, so the checks below depend on the change and not on what the
    // environment already holds.
    int before = env.live_delegates();
    env.run(R"(
        hits = 0
        f = function() hits = hits + 1 end
        btn.onClick:AddListener(f)
        btn.onClick:AddListener(function() hits = hits + 10 end)
    )");
    // Each script function in the list keeps one delegate alive, the named and the anonymous one
    // alike.
    EXPECT_EQ(env.live_delegates(), before + 2);
    button->on_click->invoke();
    // One call of each function: 1 + 10.
    EXPECT_EQ(env.run("return hits")[0].value().as_number(), 11);
    // The same function, handed over anew, finds its listener.
    env.run("btn.onClick:RemoveListener(f)");
    EXPECT_EQ(env.live_delegates(), before + 1);
    button->on_click->invoke();
    // With f gone just the anonymous function runs: 11 + 10 = 21.
    EXPECT_EQ(env.run("return hits")[0].value().as_number(), 21);
    env.run("btn.onClick:RemoveAllListeners()");
    EXPECT_EQ(env.live_delegates(), before);
    EXPECT_EQ(env.run("return btn.onClick:GetPersistentEventCount()")[0].value().as_number(), 8);
    // The index starts at 0 even when asked from Lua, so 2 is the third call, "Say".
    auto name = env.run("return btn.onClick:GetPersistentMethodName(2)")[0].value();
    ASSERT_TRUE(name.is<std::string>());
    EXPECT_EQ(*name.get_if<std::string>(), "Say");
    // Invoke from the script runs the persistent calls that stayed.
    auto* probe = roots[0]->get_component<Probe>();
    // The two invokes above have already filled this list, so it is emptied to count the script's
    // invoke alone.
    probe->calls.clear();
    env.run("btn.onClick:Invoke()");
    EXPECT_EQ(probe->calls.size(), 6u);
}

TEST_F(EventLists, TypedListsFromScripts) {
    lua::LuaEnv env;
    auto ev = make_object<UIEventVector2>();
    lua::push_object(env.state(), ev.get());
    lua_setglobal(env.state(), "ev");
    env.run("got = nil; ev:AddListener(function(v) got = v.x + v.y end)");
    // The vector arrives in the script as one value with x and y: 2 + 3 = 5. The next invoke goes
    // the other way, from the script through the same list.
    ev->invoke({2, 3});
    EXPECT_EQ(env.run("return got")[0].value().as_number(), 5);
    env.run("ev:Invoke(CS.Vector2(4, 4))");
    EXPECT_EQ(env.run("return got")[0].value().as_number(), 8);
    // Lets go of the script function while the environment it belongs to still exists.
    ev->remove_all_listeners();
}

}  // namespace
