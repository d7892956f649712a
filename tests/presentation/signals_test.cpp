// Markers and signals reaching a real script, and the timeline switcher's plays and callbacks.
#include <gtest/gtest.h>

#include "engine/scene/document.h"
#include "presentation/timeline/LuaSignal.h"
#include "presentation/timeline/TimelineSwitcher.h"
#include "timeline_fixture.h"

using namespace engine;
using presentation_test::main_with;

namespace {

// Keeps the Lua host and the marker timeline in separate helpers, so a test can play markers with
// no host running, or start the host after a timeline has already played.
class SignalTest : public presentation_test::TimelineTest {
protected:
    // The Lua note() helper builds a recorder that appends its name, its argument count, a colon
    // and the arguments joined by commas. onHit called with a and b therefore leaves "hit2:a,b",
    // and onEnd, whose marker has no Parameter, leaves "end0:".
    void start_timeline_host() {
        start_host(main_with(R"(
local function note(name) return function(...) calls[#calls + 1] = name .. select('#', ...) .. ':' .. table.concat({...}, ',') end end
TimelineManager = {onHit = note('hit'), onEnd = note('end'), OnReceiveSignal = note('signal')})"));
    }
    // A track of LuaSignalEmitter markers bound to an object with a receiver.
    void play_markers() {
        target = GameObject::create("Receiver");
        target->add_component<LuaSignalReceiver>();
        // The last marker names a function that the host's TimelineManager table does not define,
        // which covers the failed lookup.
        auto tl = load(R"({"duration": 2, "tracks": [{"type": "PlayableTrack", "name": "Sig", "markers": [
            {"type": "LuaSignalEmitter", "time": 0.5, "fields": {"FuncName": "onHit", "Parameter": ["a", "b"]}},
            {"type": "LuaSignalEmitter", "time": 1.0, "fields": {"FuncName": "onEnd"}},
            {"type": "LuaSignalEmitter", "time": 1.5, "fields": {"FuncName": "nope"}}]}]})");
        director->playable_asset = tl;
        director->set_generic_binding(tl->root_tracks[0].get(), Ref<Object>(target.get()));
        director->play();
    }
    Ref<GameObject> target;
};

TEST_F(SignalTest, MarkersCallTheirScriptFunctionWithTheirParameters) {
    start_timeline_host();
    director->wrap_mode = DirectorWrapMode::loop;
    play_markers();
    // Passes all three markers, at 0.5, 1.0 and 1.5. The last adds a warning but no entry to
    // calls.
    director->tick(1.75);
    EXPECT_EQ(calls(), "hit2:a,b|end0:");
    EXPECT_TRUE(log.contains(LogLevel::warning, "LuaSignalReceiver.OnNotify, NOT find function TimelineManager.nope"));
    // 1.75 + 1.0 wraps past the duration of 2 to 0.75, so only the marker at 0.5 is crossed again
    // and the one at 1.0 is not reached.
    director->tick(1.0);  // looped: every pass fires again
    EXPECT_EQ(calls(), "hit2:a,b|end0:|hit2:a,b");
    // Moves from 0.75 over the marker at 1.0. The tick after it ends at 1.35, short of the one at
    // 1.5, so nothing may be added.
    director->set_time(1.25);  // jumped over: not fired
    director->tick(0.1);
    EXPECT_EQ(calls(), "hit2:a,b|end0:|hit2:a,b");
}

TEST_F(SignalTest, MarkersWithoutALiveHostAreSkippedWithAWarning) {
    play_markers();
    director->tick(0.75);
    EXPECT_TRUE(log.contains(LogLevel::warning, "LuaSignalReceiver.OnNotify, GameLuaEnv is NOT active: TimelineManager.onHit not called"));
}

TEST_F(SignalTest, SignalWiredInASceneReachesTheScriptsThroughTheAdaptor) {
    // The signal takes two hops: the SignalReceiver matches "signals/Boom", then calls
    // SendMessageToLua on component 2, the adaptor, which hands "boom" to
    // TimelineManager.OnReceiveSignal. Manual update mode leaves the time to the ticks below.
    auto roots = build_document(R"({"objects": [
        {"name": "Story", "id": 1, "components": [
            {"type": "PlayableDirector", "fields": {"playOnAwake": false, "timeUpdateMode": "Manual"}},
            {"type": "LuaSignalAdaptor", "id": 2},
            {"type": "SignalReceiver", "fields": {"events": [{"signal": "signals/Boom", "calls": [
                {"target": {"ref": 2}, "methodName": "SendMessageToLua", "mode": "String", "stringArgument": "boom"}]}]}}]}]})",
                                "story.json");
    auto* d = roots.at(0)->get_component<PlayableDirector>();
    d->playable_asset = load(R"({"duration": 1, "markers": [{"type": "SignalEmitter", "time": 0.5, "fields": {"signal": "signals/Boom"}}]})");
    d->play();
    d->tick(0.75);  // no host yet: dropped
    start_timeline_host();
    // Back to the start, so that the marker at 0.5 lies ahead again. A single entry in calls
    // afterwards shows that the signal sent without a host was not queued.
    d->set_time(0);
    d->tick(0.75);
    EXPECT_EQ(calls(), "signal1:boom");
    for (auto& r : roots) destroy_immediate(r.get());
}

// ---- the switcher ----

class SwitcherTest : public SignalTest {
protected:
    // A switcher beside the director, made inactive so its fields are set before it wakes.
    TimelineSwitcher* make_switcher(Ref<TimelineAsset> init = {}, Ref<TimelineAsset> init_loop = {}) {
        owner->set_active(false);
        auto* s = owner->add_component<TimelineSwitcher>();
        // The empty entry sits before Fight on purpose: a lookup by name has to get past it.
        s->timelineAssetList = {intro, {}, fight};
        s->initTimeline = std::move(init);
        s->initLoopTimeline = std::move(init_loop);
        owner->set_active(true);
        return s;
    }
    // The callback captures the fixture and writes to done, so it must not run after the test has
    // ended.
    std::function<void()> note(std::string what) {
        return [this, what] { done.push_back(what); };
    }
    // Member initialisers run while the fixture is constructed, before SetUp, so load() may not
    // depend on anything SetUp prepares. The second argument is the name that Play() looks for.
    Ref<TimelineAsset> intro = load(R"({"duration": 1, "tracks": []})", "Intro");
    Ref<TimelineAsset> fight = load(R"({"duration": 2, "tracks": []})", "Fight");
    std::vector<std::string> done;
};

TEST_F(SwitcherTest, PlayByNameRunsOnlyTheLatestCallback) {
    auto* s = make_switcher();
    EXPECT_TRUE(s->Play("Intro", 2, note("intro")));
    // Starting Fight replaces the pending callback, so "intro" is lost, not run late. The mode 1
    // becomes the director's loop wrap mode.
    EXPECT_TRUE(s->Play("Fight", 1, note("fight")));
    EXPECT_EQ(director->wrap_mode, DirectorWrapMode::loop);
    EXPECT_EQ(director->playable_asset, fight);
    EXPECT_TRUE(done.empty()) << "the stop of the play before runs no callback";
    director->stop();
    EXPECT_EQ(done, (std::vector<std::string>{"fight"}));

    // An unknown name is refused before the director is touched: its asset is still Fight
    // afterwards.
    EXPECT_FALSE(s->Play("Outro", 0, note("outro")));
    EXPECT_TRUE(log.contains(LogLevel::error, "TimelineSwitcher.Play, NOT find timelineAsset named Outro"));
    EXPECT_EQ(director->playable_asset, fight) << "what played goes on";
}

TEST_F(SwitcherTest, ForceStopRunsNoCallbackButKeepsIt) {
    auto* s = make_switcher();
    s->Play("Intro", 2, note("intro"));
    s->ForceStop();
    EXPECT_TRUE(done.empty());
    // Played on the director itself, past the switcher, so no new callback is registered. The tick
    // of 3 outlasts Fight's 2 seconds, and that natural end runs the "intro" callback still held
    // from before ForceStop.
    director->play(fight, DirectorWrapMode::none);
    director->tick(3);  // ends by itself
    EXPECT_EQ(done, (std::vector<std::string>{"intro"}));
}

TEST_F(SwitcherTest, InitialTimelinesPlayAtCreation) {
    make_switcher({}, fight);
    EXPECT_EQ(director->playable_asset, fight);
    EXPECT_EQ(director->wrap_mode, DirectorWrapMode::loop);
    EXPECT_EQ(director->state(), PlayState::playing);
    director->stop();
    // The first switcher is removed so that only the one made below reacts when the director
    // stops.
    owner->get_component<TimelineSwitcher>()->set_enabled(false);
    destroy_immediate(owner->get_component<TimelineSwitcher>());

    // The first half left the director looping. The intro has to end for the hand-over to happen,
    // so the wrap mode is put back first.
    director->wrap_mode = DirectorWrapMode::none;
    make_switcher(intro, fight);
    EXPECT_EQ(director->playable_asset, intro);
    director->tick(1.5);  // the first one ends: the loop one starts
    EXPECT_EQ(director->playable_asset, fight);
    EXPECT_EQ(director->wrap_mode, DirectorWrapMode::loop);
    EXPECT_EQ(director->state(), PlayState::playing);
}

TEST_F(SwitcherTest, SignalsGoToTheScriptsHandler) {
    start_timeline_host();
    auto* s = make_switcher();
    // Needs the host started above, because the chunk is run by its Lua state. The returned
    // function is converted to a std::function before it becomes the listener.
    auto fn = GameLuaEnv::DoString("return function(msg) calls[#calls + 1] = 'got ' .. msg end");
    ASSERT_FALSE(fn.empty());
    s->OnReceiveSignal("early");  // no handler: nothing
    s->SetSignalListener(reflect::from_value<std::function<void(std::string)>>(fn[0].value()));
    // Only "go" may show up in calls: a signal that came before the listener was set is dropped,
    // not kept for it.
    s->OnReceiveSignal("go");
    EXPECT_EQ(calls(), "got go");
}

TEST_F(SwitcherTest, NoDirectorIsAnErrorAtCreation) {
    auto lone = GameObject::create("Lone");
    // The object is active, so the component wakes inside this call and the error is there without
    // stepping a frame.
    lone->add_component<TimelineSwitcher>();
    EXPECT_TRUE(log.contains(LogLevel::error, "TimelineSwitcher.Awake, NOT find PlayableDirector component!"));
}

}  // namespace
