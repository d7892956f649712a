/*
 * Drives an Animator with small JSON controllers and checks the poses it writes, the events it
 * sends and the state information it reports. Clips are started through the fixture and advanced
 * either by application frames or by a direct update of the animator, and results are read back
 * from the bound components. Event receivers write into one shared journal, so both the order and
 * the number of deliveries can be compared. A last group feeds faulty documents to the parsers and
 * looks for the reason in the returned message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "engine/animation/animator.h"
#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/ui/ui.h"

using namespace engine;

namespace {

// One journal for the whole process, shared by both receiver types. It outlives a single test, so
// SetUp empties it, and tests with several phases clear it between them.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}

// Takes events by method name through the registry.
class EventTarget : public Behaviour {
    ENGINE_CLASS(EventTarget)
public:
    void OnAnimCpl() { calls().push_back("OnAnimCpl"); }
    void Say(std::string s) { calls().push_back("Say " + s); }
    void Count(int n) { calls().push_back("Count " + std::to_string(n)); }
    void Weigh(float f) { calls().push_back("Weigh " + std::to_string(f)); }
    void Whole(AnimationEvent* e) { calls().push_back("Whole " + e->function_name + " " + e->string_parameter); }
    // Changes the state from inside event delivery, so the animator has to cope with its current
    // state being replaced while it is still going through that state's events.
    void Stop() {
        calls().push_back("Stop");
        if (auto* a = game_object()->get_component<Animator>()) a->play("idle", 0, 0);
    }
};

// Unregistered: takes events through the C++ hook.
class HookTarget : public Component, public AnimationEventReceiver {
public:
    // The answer given by the hook: true takes the event, false declines it, which leads to the
    // no-receiver warning when nothing else takes it.
    bool take = true;
    // The journal entry is written before the answer is given, so declined events are listed too.
    bool on_animation_event(const AnimationEvent& e) override {
        calls().push_back("hook " + e.function_name);
        return take;
    }
};

// The registry belongs to the process while SetUp runs for each test, so the flag keeps the class
// from being registered a second time. The engine's own types go first because Behaviour is named
// as the base class here.
void register_event_target() {
    static bool done = false;
    if (done) return;
    done = true;
    register_engine_types();
    reflect::Class<EventTarget>::make<Behaviour>("EventTarget")
        .method<&EventTarget::OnAnimCpl>("OnAnimCpl")
        .method<&EventTarget::Say>("Say")
        .method<&EventTarget::Count>("Count")
        .method<&EventTarget::Weigh>("Weigh")
        .method<&EventTarget::Whole>("Whole")
        .method<&EventTarget::Stop>("Stop");
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. On a
// parse failure the test goes on with an empty Ref, and the reason is in the failure message.
Ref<AnimatorController> controller(const std::string& json) {
    std::string why;
    auto c = AnimatorController::parse(json, &why);
    EXPECT_TRUE(c) << why;
    return c;
}

// One state "s" playing one clip.
std::string one_clip(const std::string& clip_body) {
    // The body is spliced in after a comma, so it must hold at least one JSON member and no
    // enclosing braces. The state always has to be called "s", the name that play() in the fixture
    // starts.
    return R"({"clips": [{"name": "c", )" + clip_body + R"(}], "states": [{"name": "s", "clip": "c"}]})";
}

class AnimatorTest : public testing_support::AppTest {
protected:
    // The base SetUp has to come before any object is created. The journal is cleared here because
    // an earlier test may have left entries in it.
    void SetUp() override {
        AppTest::SetUp();
        register_event_target();
        calls().clear();
        root = GameObject::create("root");
        animator = root->add_component<Animator>();
    }
    // Passes the time 0 explicitly: playing a state that is already playing without a time lets it
    // go on, while a given time restarts it. This is what lets one test play several clips in
    // turn.
    void play(const std::string& json) {
        animator->controller = controller(json);
        animator->play("s", 0, 0);
    }
    float x() const { return root->transform()->local_position().x; }

    Ref<GameObject> root;
    // Not an owning pointer: the component belongs to root, so it is valid as long as that object
    // is.
    Animator* animator = nullptr;
};

// No length is given, so the clip ends at its last key, at 1 s. On the fourth frame of 0.25 s the
// time is exactly 1: a loop already reads 0 there, while pingPong reads 1 and turns back, giving
// 0.75 at 1.25 s. Quarters are exact in binary, which is why the floats can be compared for
// equality.
TEST_F(AnimatorTest, WrapModesOverFixedFrames) {
    struct Case {
        const char* mode;
        std::vector<float> want;
    } cases[] = {
        {"once", {0.25f, 0.5f, 0.75f, 1, 1, 1}},
        {"clampForever", {0.25f, 0.5f, 0.75f, 1, 1, 1}},
        {"loop", {0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f}},
        {"pingPong", {0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f}},
    };
    for (auto& c : cases) {
        play(one_clip(std::string(R"("wrapMode": ")") + c.mode +
                      R"(", "curves": [{"type": "Transform", "property": "localPosition.x", "keys": [[0, 0], [1, 1]]}])"));
        std::vector<float> got;
        for (size_t i = 0; i < c.want.size(); ++i) {
            step(1, 0.25f);
            got.push_back(x());
        }
        EXPECT_EQ(got, c.want) << c.mode;
    }
}

// Paths are relative to the animator's object, and an empty path means that object itself. A type
// may be a base class of the component, as Graphic and Behaviour are for the Image, and both
// "m_Color" and "color" reach the same field.
TEST_F(AnimatorTest, CurvesReachRegisteredPropertiesOfDescendants) {
    auto child = GameObject::create("a");
    child->transform()->set_parent(root->transform(), false);
    auto leaf = GameObject::create("b");
    leaf->transform()->set_parent(child->transform(), false);
    auto* image = leaf->add_component<Image>();
    auto flag = GameObject::create("flag");
    flag->transform()->set_parent(root->transform(), false);

    // An outgoing tangent of "Infinity" holds the value until the next key. The enabled flag
    // therefore stays 1 up to 0.6 s and the active flag stays 0 up to 0.8 s, with no values in
    // between that would have to be rounded to a bool.
    play(one_clip(R"("length": 1, "curves": [
        {"path": "a/b", "type": "Image", "property": "m_Color.a", "keys": [[0, 1], [1, 0]]},
        {"path": "a/b", "type": "Graphic", "property": "color.g", "keys": [[0, 0.5]]},
        {"path": "a/b", "type": "Behaviour", "property": "m_Enabled", "keys": [[0, 1], [0.5, 1, 0, "Infinity"], [0.6, 0]]},
        {"path": "flag", "type": "GameObject", "property": "m_IsActive", "keys": [[0, 0], [0.7, 0, 0, "Infinity"], [0.8, 1]]},
        {"path": "", "type": "Transform", "property": "localScale.y", "keys": [[0, 1], [1, 3]]}])"));
    // At 0.25 s the alpha has fallen from 1 to 0.75 and the scale has risen from 1 to 1 + 2 * 0.25
    // = 1.5.
    step(1, 0.25f);
    EXPECT_FLOAT_EQ(image->color.a, 0.75f);
    EXPECT_FLOAT_EQ(image->color.g, 0.5f);
    EXPECT_FLOAT_EQ(image->color.r, 1.0f) << "the other channels are left alone";
    EXPECT_TRUE(image->enabled());
    EXPECT_FALSE(flag->active_self());
    EXPECT_FLOAT_EQ(root->transform()->local_scale().y, 1.5f);
    // Now at 0.75 s, which is past the 0.6 s key of the Image but before the 0.8 s key of the
    // flag.
    step(2, 0.25f);
    EXPECT_FALSE(image->enabled());
    EXPECT_FALSE(flag->active_self());
    // At 1 s the flag comes on again, so a binding has to keep working on an object that the clip
    // itself made inactive.
    step(1, 0.25f);
    EXPECT_TRUE(flag->active_self());
    EXPECT_FLOAT_EQ(image->color.a, 0.0f);
}

// Five frames of 0.25 s reach 1.25 s, beyond the 1 s end, so the end pose has been written and the
// clip has settled. Other code may then move the object without the animator overwriting it on the
// next frame.
TEST_F(AnimatorTest, ASettledPoseIsNotWrittenAgain) {
    play(one_clip(R"("curves": [{"type": "Transform", "property": "localPosition.x", "keys": [[0, 0], [1, 1]]}])"));
    step(5, 0.25f);
    EXPECT_FLOAT_EQ(x(), 1.0f);
    root->transform()->set_local_position({7, 0, 0});
    step(2, 0.25f);
    EXPECT_FLOAT_EQ(x(), 7.0f) << "a clip held at its end leaves later changes alone";
    // A new play ends the settled condition: starting at 0.5 and advancing 0.25 s writes 0.75 over
    // the 7.
    animator->play("s", 0, 0.5f);
    step(1, 0.25f);
    EXPECT_FLOAT_EQ(x(), 0.75f);
}

// The child is destroyed after its curve has been applied once, so the animator meets a binding
// whose target has gone. The position curve comes after it in the clip and shows that the
// remaining bindings are still processed.
TEST_F(AnimatorTest, DestroyedBoundObjectIsSkipped) {
    auto child = GameObject::create("a");
    child->transform()->set_parent(root->transform(), false);
    child->add_component<Image>();
    play(one_clip(R"("wrapMode": "loop", "curves": [
        {"path": "a", "type": "Image", "property": "color.a", "keys": [[0, 0], [1, 1]]},
        {"type": "Transform", "property": "localPosition.x", "keys": [[0, 0], [1, 1]]}])"));
    step(1, 0.25f);
    destroy_immediate(child.get());
    // Gives up the test's own reference as well, so it doesn't keep the destroyed object around.
    child = {};
    step(1, 0.25f);
    EXPECT_FLOAT_EQ(x(), 0.5f) << "the bindings still alive go on";
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

// One update of 1 s passes both the key that switches the object off and the event at 0.9 s.
// Switching it off disables the animator and ends the state in the middle of that update, so the
// event isn't delivered and "s" is no longer current.
TEST_F(AnimatorTest, AClipMayDeactivateItsOwnObject) {
    root->add_component<EventTarget>();
    play(one_clip(R"("length": 1, "curves": [{"type": "GameObject", "property": "isActive", "keys": [[0, 1], [0.5, 0]]},
                                             {"type": "Image", "property": "color.a", "keys": [[0, 1]]}],
                    "events": [{"time": 0.9, "functionName": "OnAnimCpl"}])"));
    // Added after play() but before the first update, so the Image curve has a target by the time
    // the pose is applied.
    root->add_component<Image>();
    animator->update_by(1);
    EXPECT_FALSE(root->active_self());
    EXPECT_TRUE(calls().empty()) << "the state ended with the animator's disable";
    EXPECT_FALSE(animator->current_state_info().is_name("s"));
}

// The events sit at the start, middle and end of the clip because the borders are where one could
// be lost or sent twice. An end event and the start event of the next pass fall on the same
// moment, and both are due, in that order.
TEST_F(AnimatorTest, EventsFireOncePerPassAtStartEndAndAcrossLoopWraps) {
    root->add_component<EventTarget>();
    const std::string events = R"("events": [{"time": 0, "functionName": "Say", "stringParameter": "start"},
                                            {"time": 0.5, "functionName": "Say", "stringParameter": "mid"},
                                            {"time": 1, "functionName": "Say", "stringParameter": "end"}])";
    play(one_clip(R"("wrapMode": "loop", "length": 1, )" + events));
    // Eight frames reach exactly 2 s: two full passes, plus the start event of the third, which
    // makes seven calls.
    step(8, 0.25f);
    EXPECT_EQ(calls(), (std::vector<std::string>{"Say start", "Say mid", "Say end", "Say start", "Say mid", "Say end",
                                                 "Say start"}));

    calls().clear();
    play(one_clip(R"("wrapMode": "loop", "length": 1, )" + events));
    // The first update sends start and mid. The second crosses the wrap within a single step and
    // has to send the end of the old pass before the start of the new one.
    animator->update_by(0.75f);
    animator->update_by(0.5f);  // 0.75 -> 1.25 wraps
    EXPECT_EQ(calls(), (std::vector<std::string>{"Say start", "Say mid", "Say end", "Say start"}));

    calls().clear();
    play(one_clip(R"("wrapMode": "once", "length": 1, )" + events));
    // The 2 s run is twice the length of the clip, and nothing is sent again after the end.
    step(8, 0.25f);
    EXPECT_EQ(calls(), (std::vector<std::string>{"Say start", "Say mid", "Say end"})) << "a clip played once";

    calls().clear();
    play(one_clip(R"("wrapMode": "pingPong", "length": 1, )" + events));
    // The time reaches 2.25 s. The clip turns at 1 s and at 2 s, and the event at a turning point
    // is sent once there, not once for each direction.
    step(9, 0.25f);  // up, down, up to 0.25
    EXPECT_EQ(calls(), (std::vector<std::string>{"Say start", "Say mid", "Say end", "Say mid", "Say start"}));
}

// An event is offered to the registered method of its name and to the C++ hook, and one taking it
// doesn't keep it from the other. The signature of the method decides what it receives: nothing,
// one of the parameters, or the whole event.
TEST_F(AnimatorTest, EventsReachRegisteredMethodsAndTheHook) {
    root->add_component<EventTarget>();
    auto* hook = root->add_component<HookTarget>();
    play(one_clip(R"("length": 1, "events": [
        {"time": 0.1, "functionName": "OnAnimCpl"},
        {"time": 0.2, "functionName": "Count", "intParameter": 7},
        {"time": 0.3, "functionName": "Weigh", "floatParameter": 0.5},
        {"time": 0.4, "functionName": "Whole", "stringParameter": "x"}])"));
    animator->update_by(1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"OnAnimCpl", "hook OnAnimCpl", "Count 7", "hook Count", "Weigh 0.500000",
                                                 "hook Weigh", "Whole Whole x", "hook Whole"}));
    EXPECT_EQ(log.count(LogLevel::warning), 0u);

    // A hook that takes an event nobody registered leaves no warning; one that declines does.
    calls().clear();
    // The first update passes the event once, at 0.5 s. The update of 3 s passes it at 1.5, 2.5
    // and 3.5 s, so the hook is called four times in all, while three declined events still give
    // one warning.
    play(one_clip(R"("wrapMode": "loop", "length": 1, "events": [{"time": 0.5, "functionName": "Nobody"}])"));
    animator->update_by(1);
    EXPECT_EQ(log.count(LogLevel::warning), 0u);
    hook->take = false;
    animator->update_by(3);
    EXPECT_EQ(calls(), (std::vector<std::string>(4, "hook Nobody")));
    EXPECT_EQ(log.count(LogLevel::warning), 1u) << "once per clip and name";
    EXPECT_TRUE(log.contains(LogLevel::warning, "Animator: the event \"Nobody\" of the clip \"c\" has no receiver on \"root\""));
}

// The update covers both events, at 0.2 s and 0.4 s. The first one switches to "idle", so the
// second belongs to a state that has been left and must not be sent.
TEST_F(AnimatorTest, AStateChangeInsideAnEventStopsTheOldStatesEvents) {
    root->add_component<EventTarget>();
    play(R"({"clips": [{"name": "c", "length": 1, "events": [{"time": 0.2, "functionName": "Stop"},
                                                             {"time": 0.4, "functionName": "OnAnimCpl"}]}],
             "states": [{"name": "s", "clip": "c"}, {"name": "idle"}]})");
    animator->update_by(1);
    EXPECT_EQ(calls(), std::vector<std::string>{"Stop"});
    EXPECT_TRUE(animator->current_state_info().is_name("idle"));
}

TEST_F(AnimatorTest, StatesSwitchAndReportTheirInfo) {
    // The default state is deliberately not the first in the list, so it can't be picked by
    // position alone.
    animator->controller = controller(R"({"defaultState": "idle",
        "clips": [{"name": "walk", "wrapMode": "loop", "length": 2,
                   "curves": [{"type": "Transform", "property": "localPosition.x", "keys": [[0, 0], [2, 2]]}]},
                  {"name": "jump", "length": 0.5}],
        "states": [{"name": "walk", "clip": "walk", "speed": 2}, {"name": "idle"}, {"name": "jump", "clip": "jump", "loop": true}]})");
    step(1, 0.1f);
    auto info = animator->current_state_info(0);
    EXPECT_TRUE(info.is_name("idle")) << "the default state";
    EXPECT_TRUE(info.is_name("Base Layer.idle"));
    EXPECT_FALSE(info.is_name("walk"));

    animator->play("walk");
    step(3, 0.25f);  // speed 2: 1.5 s of a 2 s clip
    info = animator->current_state_info(0);
    EXPECT_TRUE(info.is_name("walk"));
    EXPECT_FLOAT_EQ(info.normalized_time, 0.75f);
    EXPECT_FLOAT_EQ(info.length, 2);
    EXPECT_TRUE(info.loop);
    // Half a second more at speed 2 makes 2.5 s: 2.5 / 2 = 1.25 as normalised time, while the pose
    // wraps to 0.5 s into the clip.
    step(2, 0.25f);
    EXPECT_FLOAT_EQ(animator->current_state_info().normalized_time, 1.25f) << "grows past 1 on loops";
    EXPECT_FLOAT_EQ(x(), 0.5f);
    animator->play("walk");
    EXPECT_FLOAT_EQ(animator->current_state_info().normalized_time, 1.25f) << "playing the state playing goes on";
    animator->play("walk", 0, 0.5f);
    // play() changes the reported state at once, but the pose is written by an update. An update
    // of 0 applies it without moving the time, here at 0.5 * 2 = 1 s.
    animator->update_by(0);
    EXPECT_FLOAT_EQ(x(), 1.0f) << "a pose at a normalised time, applied by an update of 0";
    auto clips = animator->current_clip_info(0);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].clip->name(), "walk");

    EXPECT_TRUE(animator->current_state_info().loop);
    // The clip "jump" has no wrap mode of its own, so the loop flag reported here comes from the
    // state.
    animator->play("jump", 0, 0);
    EXPECT_TRUE(animator->current_state_info().loop) << "the state's loop override";
    EXPECT_TRUE(animator->has_state(0, string_to_hash("jump")));
    EXPECT_FALSE(animator->has_state(0, string_to_hash("fly")));

    // An unknown state and an unknown layer are refused with a warning, and the current state
    // stays as it was.
    animator->play("fly");
    animator->play("walk", 2);
    EXPECT_TRUE(log.contains(LogLevel::warning, "Animator: no state \"fly\""));
    EXPECT_TRUE(log.contains(LogLevel::warning, "Animator: no layer 2"));
    EXPECT_TRUE(animator->current_state_info().is_name("jump")) << "bad plays change nothing";
    // The default state is recorded like a played one. "walk" was requested three times but is
    // listed twice, because the request that merely let it go on isn't recorded. The two refused
    // plays are missing as well.
    EXPECT_EQ(animator->played(), (std::vector<std::string>{"idle", "walk", "walk", "jump"}));
    // The explicit time makes each of these a fresh start, so all 100 would be recorded if the
    // list weren't limited.
    for (int i = 0; i < 100; ++i) animator->play("walk", 0, 0);
    EXPECT_EQ(animator->played().size(), 64u) << "only the latest are kept";
}

// Two animators run the same clip side by side. With a time scale of 0 the default one stands
// still, while the unscaled one gets 2 * 0.25 = 0.5 s.
TEST_F(AnimatorTest, UnscaledModeRunsAtTimeScaleZero) {
    const std::string clip = one_clip(R"("curves": [{"type": "Transform", "property": "localPosition.x", "keys": [[0, 0], [1, 1]]}])");
    auto other = GameObject::create("other");
    auto* unscaled = other->add_component<Animator>();
    unscaled->update_mode = AnimatorUpdateMode::unscaled_time;
    // This animator is never told to play anything: it starts by itself in "s", the one state of
    // its controller.
    unscaled->controller = controller(clip);
    play(clip);
    app().time().time_scale = 0;
    step(2, 0.25f);
    EXPECT_FLOAT_EQ(x(), 0.0f);
    EXPECT_FLOAT_EQ(other->transform()->local_position().x, 0.5f);
}

// Goes through the reflection registry under the names scripts use, passing values as a script
// call would. One second of the 4 s clip gives a normalised time of 0.25.
TEST_F(AnimatorTest, ScriptNamesReachTheAnimator) {
    animator->controller = controller(one_clip(R"("length": 4)"));
    auto& cls = reflect::class_info<Animator>();
    reflect::call(cls.find_method("Play")->overloads[0], static_cast<Object*>(animator), {reflect::Value("s")});
    reflect::call(cls.find_method("Update")->overloads[0], static_cast<Object*>(animator), {reflect::Value(1.0)});
    auto r = reflect::call(cls.find_method("GetCurrentAnimatorStateInfo")->overloads[0], static_cast<Object*>(animator),
                           {reflect::Value(0)});
    ASSERT_EQ(r.size(), 1u);
    auto info = reflect::from_value<AnimatorStateInfo>(r[0]);
    EXPECT_FLOAT_EQ(info.normalized_time, 0.25f);
    EXPECT_EQ(info.short_name_hash, string_to_hash("s"));
}

TEST(AnimationDocuments, BadDocumentsSayWhy) {
    // There is no application fixture here, but the clip parser looks up component types and their
    // properties in the registry, so the types have to be registered before the first document is
    // parsed.
    register_engine_types();
    struct Case {
        const char* json;
        // A part of the expected message, searched for as a substring, so the parser may add where
        // in the document the fault was found.
        const char* why;
    } clips[] = {
        {"[1", "not JSON"},
        {R"({"wrapMode": "sometimes"})", "unknown wrap mode 'sometimes'"},
        {R"({"curves": [{"type": "Nope", "property": "x", "keys": [[0, 1]]}]})", "unknown component type 'Nope'"},
        {R"({"curves": [{"type": "Transform", "property": "localPosition.w", "keys": [[0, 1]]}]})", "no number field 'w'"},
        {R"({"curves": [{"type": "Transform", "property": "localPosition", "keys": [[0, 1]]}]})", "is no number"},
        {R"({"curves": [{"type": "Image", "property": "sprite", "keys": [[0, 1]]}]})", "is no number"},
        {R"({"curves": [{"type": "GameObject", "property": "layer", "keys": [[0, 1]]}]})", "only its active flag"},
        {R"({"curves": [{"type": "Transform", "property": "localPosition.x", "keys": [[1, 1], [1, 2]]}]})", "must increase"},
        {R"({"curves": [{"type": "Transform", "property": "localPosition.x", "keys": []}]})", "non-empty"},
        {R"({"curves": [{"type": "Transform", "property": "localPosition.x", "keys": [[0, "a"]]}]})", "not a number"},
        {R"({"length": 1, "events": [{"time": 2, "functionName": "F"}]})", "outside the clip"},
        {R"({"events": [{"time": 0}]})", "\"functionName\" is missing"},
        {R"({"events": [{"functionName": "F", "intParameter": 1.5}]})", "intParameter"},
        {R"({"length": -1})", "must not be negative"},
    };
    for (auto& c : clips) {
        std::string why;
        EXPECT_FALSE(AnimationClip::parse(c.json, &why)) << c.json;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.json << " -> " << why;
    }
    // Faults in the controller itself come first: states, clip references and the default state.
    // In the last two, the faulty clip is embedded in an otherwise valid controller, and its error
    // has to come through, with the clip's index in front.
    Case controllers[] = {
        {R"({"states": []})", "\"states\" must be a non-empty array"},
        {R"({"states": [{"name": "a", "clip": "b"}]})", "no clip named 'b'"},
        {R"({"states": [{"name": "a", "clip": {"asset": "no/Such.anim"}}]})", "the clip asset 'no/Such.anim' was not found"},
        {R"({"states": [{"name": "a", "clip": 3}]})", "must be a clip name or"},
        {R"({"states": [{"name": "a"}, {"name": "a"}]})", "two states are named 'a'"},
        {R"({"states": [{"name": "a"}], "defaultState": "b"})", "default state 'b'"},
        {R"({"clips": [{"length": 1}], "states": [{"name": "a"}]})", "\"name\" is missing"},
        {R"({"clips": [{"name": "c", "wrapMode": 3}], "states": [{"name": "a"}]})", "clip 0: \"wrapMode\" must be a string"},
    };
    for (auto& c : controllers) {
        std::string why;
        EXPECT_FALSE(AnimatorController::parse(c.json, &why)) << c.json;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.json << " -> " << why;
    }
}

}  // namespace
