// The sequencer played through a recording track, clip and marker kind of the test's own: every
// callback writes a line to one trace, so the tests pin the order of the calls.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/reflect/registry.h"
#include "engine/scene/document.h"
#include "engine/timeline/timeline.h"
#include "support/app_fixture.h"

using namespace engine;

namespace {

// One list shared by the clips, mixers and markers, so the order across tracks can be read off it.
// It outlives a test: SetUp clears it and take() drains it.
std::vector<std::string> trace;
// Run from a callback, once, when set: the re-entrant calls.
std::function<void(Playable, const std::string&)> on_event;

// The line goes in before the hook runs, so whatever a re-entrant call records comes after the
// line that caused it. The hook stays set between lines, so a hook that must act once has to match
// a line or count.
void record(Playable p, const std::string& line) {
    trace.push_back(line);
    if (on_event) on_event(p, line);
}

// Serves as both clip and mixer. A clip's tag is the bare name and a mixer's is "mix:" plus the
// track name, which is how the expected lines tell them apart.
struct RecBehaviour : PlayableBehaviour {
    std::string tag;
    explicit RecBehaviour(std::string t) : tag(std::move(t)) {}
    void on_playable_create(Playable p) override { record(p, tag + " create"); }
    void on_graph_start(Playable p) override { record(p, tag + " start"); }
    void on_graph_stop(Playable p) override { record(p, tag + " stop"); }
    void on_playable_destroy(Playable p) override { record(p, tag + " destroy"); }
    void on_behaviour_play(Playable p, const FrameData&) override { record(p, tag + " play"); }
    void on_behaviour_pause(Playable p, const FrameData&) override { record(p, tag + " pause"); }
    void prepare_frame(Playable p, const FrameData&) override { record(p, tag + " prepare"); }
    void process_frame(Playable p, const FrameData&, Object* binding) override {
        std::string line = tag + " process";
        if (p.input_count() > 0) {
            // A mixer: its inputs' weights and local times.
            for (int i = 0; i < p.input_count(); ++i)
                line += fmt::format(" {}@{}", p.input_weight(i), p.input_weight(i) > 0 ? p.input(i).time() : -1.0);
            // Written by mixers alone. A track with no binding leaves the arrow out, and tests
            // rely on its absence as well.
            if (binding) line += " -> " + binding->name();
        }
        record(p, line);
    }
};

struct RecClip : PlayableAsset {
    ENGINE_CLASS(RecClip)
public:
    std::string tag;
    // Zero inputs makes this a leaf, which is what process_frame tests to tell a clip from a
    // mixer.
    Playable create_playable(PlayableGraph& g, GameObject*) override { return g.create<RecBehaviour>(0, tag); }
};

struct RecTrack : TrackAsset {
    ENGINE_CLASS(RecTrack)
public:
    // n becomes the mixer's input count, one input per clip in clip order, so the second
    // weight@time pair belongs to the track's second clip.
    Playable create_track_mixer(PlayableGraph& g, GameObject*, int n) override { return g.create<RecBehaviour>(n, "mix:" + name()); }
};

struct RecMarker : Marker {
    ENGINE_CLASS(RecMarker)
public:
    int64_t flag_bits = 0;
    std::string tag;
    // The bits come straight from the JSON field "flags". The tests use 0 for a plain marker, 2
    // for retroactive, 4 for once and 6 for both.
    int flags() const override { return int(flag_bits); }
};

struct RecReceiver : Behaviour, NotificationReceiver {
    ENGINE_CLASS(RecReceiver)
public:
    void on_notify(Playable origin, Marker& m, PlayableDirector&) override {
        // The cast drops other marker kinds, so a SignalEmitter that reaches this receiver leaves
        // no line.
        if (auto* rm = dynamic_cast<RecMarker*>(&m)) record(origin, "marker " + rm->tag);
    }
};

// SetUp calls this for every test, while the registrations last for the whole process; the static
// flag keeps them from being made twice.
void register_test_kinds() {
    static bool done = false;
    if (done) return;
    done = true;
    register_engine_types();
    // The field names given here are the keys that clip() and marker() write under "fields".
    // Renaming one means changing the JSON helpers too.
    reflect::Class<RecClip>::make<PlayableAsset>("RecClip").field<&RecClip::tag>("tag", true);
    reflect::Class<RecTrack>::make<TrackAsset>("RecTrack");
    reflect::Class<RecMarker>::make<Marker>("RecMarker").field<&RecMarker::flag_bits>("flags", true).field<&RecMarker::tag>("tag", true);
    reflect::Class<RecReceiver>::make<Behaviour>("RecReceiver");
    // These names are what "type" in the JSON is looked up by. A name that is not registered, like
    // "Warp" further down, gets its entry left out with a logged error.
    register_track_kind<RecTrack>("RecTrack");
    register_clip_kind<RecClip>("RecClip");
    register_marker_kind<RecMarker>("RecMarker");
}

// Doubled braces are literal ones for fmt. The tag doubles as display name and is not escaped. The
// extra text lands after the "fields" object, inside the clip, so it must start with a comma: ",
// \"easeIn\": 1".
std::string clip(const char* tag, double start, double end, const char* extra = "") {
    return fmt::format(R"({{"type": "RecClip", "start": {}, "end": {}, "displayName": "{}", "fields": {{"tag": "{}"}}{}}})", start, end,
                       tag, tag, extra);
}

// The arguments are tag, then time, but the JSON has the time first, so the format call swaps
// them.
std::string marker(const char* tag, double time, int flags) {
    return fmt::format(R"({{"type": "RecMarker", "time": {}, "fields": {{"tag": "{}", "flags": {}}}}})", time, tag, flags);
}

class TimelineTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        // The base fixture comes first, as the objects below are created in the app it sets up.
        AppTest::SetUp();
        register_test_kinds();
        trace.clear();
        on_event = nullptr;
        go = GameObject::create("Director");
        director = go->add_component<PlayableDirector>();
        // Manual mode leaves time to the test: it moves by tick() and set_time(), so the expected
        // times are exact.
        director->update_mode = DirectorUpdateMode::manual;
        target = GameObject::create("Panel");
        // The panel gets a receiver and the director's object does not. A test that wants to see
        // markers sent to the director's object has to add one there.
        target->add_component<RecReceiver>();
    }
    void TearDown() override {
        // Hooks capture locals of the test body by reference, and those are gone by now. Tearing
        // down the app can still stop and destroy a playing graph, whose callbacks would call the
        // hook.
        on_event = nullptr;
        AppTest::TearDown();
    }

    Ref<TimelineAsset> load(const std::string& json) {
        std::string why;
        auto tl = TimelineAsset::parse(json, "test.playable", &why);
        // EXPECT rather than ASSERT, because ASSERT needs a void function. A failed parse is
        // reported with its reason and returns null, which play() then checks.
        EXPECT_TRUE(tl) << why;
        return tl;
    }
    // Plays the timeline with its first root track bound to the panel.
    void play(const std::string& json) {
        auto tl = load(json);
        // This leaves play() alone, not the calling test, which carries on with whatever the
        // director held before.
        ASSERT_TRUE(tl);
        director->playable_asset = tl;
        // The binding is keyed by the track object, so it has to be made anew for each parsed
        // timeline, and before play(). Other root tracks stay unbound.
        if (!tl->root_tracks.empty()) director->set_generic_binding(tl->root_tracks[0].get(), Ref<Object>(target.get()));
        director->play();
    }
    // Returns the lines since the last take and leaves the trace empty, so each expectation covers
    // just the calls made in between. Call it and drop the result to skip lines of no interest.
    std::vector<std::string> take() { return std::exchange(trace, {}); }
    // Also drains the trace, including the lines it filters out. "marker plain" becomes "plain": 7
    // is the length of the prefix.
    std::vector<std::string> markers_only() {
        std::vector<std::string> out;
        for (auto& l : take())
            if (l.starts_with("marker ")) out.push_back(l.substr(7));
        return out;
    }

    Ref<GameObject> go;
    PlayableDirector* director = nullptr;
    Ref<GameObject> target;
    // What director listeners count: members, as the director outlives a test's body.
    int stops = 0;
    bool replayed = false;
};

using Lines = std::vector<std::string>;

TEST_F(TimelineTest, GraphIsBuiltEvaluatedAndStoppedInOrder) {
    // Track M is muted and so gets no playables. Group G has none of its own, but its child C is
    // played like a root track.
    play(R"({"tracks": [
        {"type": "RecTrack", "name": "A", "clips": [)" + clip("a1", 0, 1) + "," + clip("a2", 0.5, 2) + R"(]},
        {"type": "RecTrack", "name": "M", "muted": true, "clips": [)" + clip("m1", 0, 2) + R"(]},
        {"type": "GroupTrack", "name": "G", "children": [
            {"type": "RecTrack", "name": "C", "clips": [)" + clip("c1", 0.25, 0.75) + R"(]}]}]})");
    EXPECT_EQ(take(), (Lines{"mix:A create", "a1 create", "a2 create", "mix:C create", "c1 create",  //
                             "mix:A start", "a1 start", "a2 start", "mix:C start", "c1 start"}))
        << "a mixer per track that is not muted, then a playable per clip; then the graph starts";
    EXPECT_EQ(director->state(), PlayState::playing);

    // c1 starts at exactly 0.25 and is already active, with local time 0: a clip's start is
    // inclusive.
    director->tick(0.25);
    // Clips that enter are told first, across all tracks. Then prepare runs from mixer to clips,
    // and process from clips to mixer, so a mixer sees inputs that are already processed.
    EXPECT_EQ(take(), (Lines{"a1 play", "c1 play",                                                     //
                             "mix:A prepare", "a1 prepare", "mix:C prepare", "c1 prepare",           //
                             "a1 process", "mix:A process 1@0.25 0@-1 -> Panel", "c1 process", "mix:C process 1@0"}));

    director->tick(0.5);  // 0.75: a2 enters, c1 leaves
    // c1 ends at exactly 0.75 and is out: the end is exclusive. a1 and a2 overlap without eases,
    // so both keep weight 1, and a2 is at 0.75 - 0.5 = 0.25. Mixer C still processes with nothing
    // active.
    EXPECT_EQ(take(), (Lines{"a2 play", "c1 pause", "mix:A prepare", "a1 prepare", "a2 prepare", "mix:C prepare",  //
                             "a1 process", "a2 process", "mix:A process 1@0.75 1@0.25 -> Panel", "mix:C process 0@-1"}));

    director->stop();
    // Only the active clips are paused; c1 was paused when it ended. Stop then reaches the whole
    // graph before the first destroy.
    EXPECT_EQ(take(), (Lines{"a1 pause", "a2 pause", "mix:A stop", "a1 stop", "a2 stop", "mix:C stop", "c1 stop",  //
                             "mix:A destroy", "a1 destroy", "a2 destroy", "mix:C destroy", "c1 destroy"}));
    EXPECT_FALSE(director->graph());
    EXPECT_EQ(director->state(), PlayState::paused);
}

TEST_F(TimelineTest, WeightsFollowEasesAndLocalTimesFollowClipInAndScale) {
    struct Case {
        double time;
        const char* mixer;
    } cases[] = {
        {0.5, "mix:A process 0.5@3 -> Panel"},  // half way through the ease-in; clipIn 2 + 0.5 s at scale 2
        {1.5, "mix:A process 1@5 -> Panel"},
        {2.75, "mix:A process 0.25@7.5 -> Panel"},  // a quarter of the ease-out left
        {3.5, "mix:A process 0@-1 -> Panel"},
    };
    // Local time is clipIn + (time - start) * timeScale, so 2.75 gives 2 + 2.75 * 2 = 7.5, and the
    // weight there is (3 - 2.75) / 1 = 0.25. The duration of 4 leaves a second after the clip, for
    // the case at 3.5.
    play(R"({"duration": 4, "tracks": [{"type": "RecTrack", "name": "A", "clips": [)" +
         clip("a", 0, 3, R"(, "easeIn": 1, "easeOut": 1, "clipIn": 2, "timeScale": 2)") + "]}]}");
    for (auto& c : cases) {
        director->set_time(c.time);
        // Drops anything recorded up to and including the seek, so the lines checked come from
        // evaluate() alone.
        take();
        director->evaluate();
        auto lines = take();
        // back() on an empty vector is undefined, so this has to end the test rather than just
        // report.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.mixer) << "at " << c.time;
    }
}

TEST_F(TimelineTest, PauseAndResumeGoThroughTheClipsCallbacks) {
    play(R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [)" + clip("a", 0, 2) + "]}]}");
    director->tick(0.5);
    take();
    director->pause();
    // The pause callback comes from pause() itself, with no tick in between.
    EXPECT_EQ(take(), (Lines{"a pause"}));
    director->tick(0.5);
    EXPECT_EQ(take(), Lines{}) << "a paused director does not advance";
    EXPECT_DOUBLE_EQ(director->time(), 0.5);
    director->resume();
    director->tick(0.5);
    // The trace covers both resume() and the tick, so the check holds whichever of them sends the
    // play callback; it must come before any prepare or process.
    EXPECT_EQ(take().front(), "a play");
    EXPECT_DOUBLE_EQ(director->time(), 1.0);
}

TEST_F(TimelineTest, MarkersFireWhenPassedWithTheirFlags) {
    // Markers at 1 s: plain, retroactive, once, retroactive and once.
    std::string tl = R"({"duration": 2, "tracks": [{"type": "RecTrack", "name": "A", "markers": [)" + marker("plain", 1, 0) + "," +
                     marker("retro", 1, 2) + "," + marker("once", 1, 4) + "," + marker("retro-once", 1, 6) + "]}]}";
    // Each case runs on a fresh play of the same 2 s timeline. A marker fires when play reaches
    // its time, inclusive: a tick to 1.0 fires it, one to 0.99 does not. A seek past it fires the
    // retroactive ones alone, and a once marker does not fire again on a later pass of the same
    // play.
    struct Case {
        const char* what;
        std::function<void(PlayableDirector&)> run;
        Lines fired;
    } cases[] = {
        {"played through", [](PlayableDirector& d) { d.tick(0.75), d.tick(0.5); }, {"plain", "retro", "once", "retro-once"}},
        {"played up to the marker", [](PlayableDirector& d) { d.tick(1.0); }, {"plain", "retro", "once", "retro-once"}},
        {"not yet reached", [](PlayableDirector& d) { d.tick(0.99); }, {}},
        {"seek forward past it", [](PlayableDirector& d) { d.set_time(1.5), d.tick(0.1); }, {"retro", "retro-once"}},
        {"played, sent back, played again",
         [](PlayableDirector& d) { d.tick(1.25), d.set_time(0.5), d.tick(0.25), d.tick(0.5); },
         {"plain", "retro", "once", "retro-once", "plain", "retro"}},
        {"looped twice",
         [](PlayableDirector& d) {
             d.wrap_mode = DirectorWrapMode::loop;
             // 8 * 0.5 s is 4 s, two passes over the 2 s timeline, so the markers are passed at 1
             // s and again at 3 s of played time.
             for (int i = 0; i < 8; ++i) d.tick(0.5);
         },
         {"plain", "retro", "once", "retro-once", "plain", "retro"}},
        {"looped onto a time past it",
         [](PlayableDirector& d) {
             d.wrap_mode = DirectorWrapMode::loop;
             // 1.5 + 1.75 = 3.25, which wraps to 1.25. One tick thus crosses the end and the
             // marker in the new pass, and must fire it although it never lands near 1.
             d.tick(1.5), d.tick(1.75);
         },
         {"plain", "retro", "once", "retro-once", "plain", "retro"}},
    };
    for (auto& c : cases) {
        // The cases share one director and some set loop, so the mode is put back before each.
        // Stop and play then give a new graph in which the once markers can fire again.
        director->wrap_mode = DirectorWrapMode::hold;
        director->stop();
        play(tl);
        take();
        c.run(*director);
        EXPECT_EQ(markers_only(), c.fired) << c.what;
    }
}

TEST_F(TimelineTest, MarkersNotifyTheBoundObjectOrTheDirectorsOwn) {
    // The panel has a receiver already. With one here too, a marker sent to both objects would
    // show up twice in the trace.
    go->add_component<RecReceiver>();
    play(R"({"tracks": [{"type": "RecTrack", "name": "A", "markers": [)" + marker("on-panel", 0.5, 0) +
         R"(]}, {"type": "RecTrack", "name": "Unbound", "markers": [)" + marker("on-owner", 0.5, 0) +
         R"(]}, {"type": "RecTrack", "name": "Muted", "muted": true, "markers": [)" + marker("muted", 0.5, 0) +
         "]}], \"markers\": [" + marker("timeline", 0.5, 0) + "]}");
    director->tick(1);
    // All markers sit at 0.5, so the order is that of the tracks, with the timeline's own markers
    // last. The muted track's marker does not fire.
    EXPECT_EQ(markers_only(), (Lines{"on-panel", "on-owner", "timeline"}));
}

TEST_F(TimelineTest, SignalReceiverRunsTheReactionOfTheEmittersSignal) {
    auto* receiver = target->add_component<SignalReceiver>();
    int hits = 0, others = 0;
    // named() is looked up by the same string that the emitters carry in "signal", which is what
    // ties a reaction to them. The second reaction checks that other signals stay quiet.
    receiver->reaction(SignalAsset::named("signals/Shake")).add([&] { ++hits; });
    receiver->reaction(SignalAsset::named("signals/Other")).add([&] { ++others; });
    play(R"({"tracks": [{"type": "RecTrack", "name": "A", "markers": [
        {"type": "SignalEmitter", "time": 0.5, "fields": {"signal": "signals/Shake", "emitOnce": true}},
        {"type": "SignalEmitter", "time": 1.5, "fields": {"signal": "signals/Shake", "retroactive": true}}]}]})");
    director->tick(1);
    EXPECT_EQ(hits, 1);
    // The seek back lets the next tick pass both emitters, at 0.5 and 1.5; the first tick got only
    // as far as 1.
    director->set_time(0);
    director->tick(2);
    EXPECT_EQ(hits, 2) << "once: the first does not fire again; the second fires on the pass";
    EXPECT_EQ(others, 0);
}

TEST_F(TimelineTest, WrapModesAtTheEnd) {
    // No "duration" is given, so the timeline ends with its last clip, at 1 s.
    const std::string tl = R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [)" + clip("a", 0, 1) + "]}]}";
    director->stopped.add([&](PlayableDirector&) { ++stops; });

    play(tl);
    director->tick(1.5);
    EXPECT_DOUBLE_EQ(director->time(), 1.0) << "hold stays at the end";
    EXPECT_EQ(director->state(), PlayState::playing);
    // A clip's end is exclusive elsewhere, but at the end of the timeline the last clip keeps
    // weight 1 and local time 1 instead of dropping to 0.
    EXPECT_EQ(take().back(), "mix:A process 1@1 -> Panel") << "the last clip holds its end";
    director->stop();
    // The listener stays on the director for the whole test and counts explicit stops too, so the
    // count restarts for the next mode.
    stops = 0;

    director->wrap_mode = DirectorWrapMode::loop;
    play(tl);
    director->tick(0.75);
    director->tick(0.5);
    // 0.75 + 0.5 = 1.25, and the 0.25 past the end carries over into the next pass.
    EXPECT_DOUBLE_EQ(director->time(), 0.25);
    EXPECT_EQ(director->state(), PlayState::playing);
    director->stop();
    stops = 0;

    director->wrap_mode = DirectorWrapMode::none;
    play(tl);
    take();
    director->tick(1.25);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(director->graph());
    EXPECT_EQ(director->state(), PlayState::paused);
    EXPECT_DOUBLE_EQ(director->time(), 0.0) << "a stopped director goes back to its initial time";
    auto lines = take();
    // Five lines follow the last process: a pause, two stops and two destroys, so it is the sixth
    // from the end. at() throws if the trace is too short for that.
    EXPECT_EQ(lines.at(lines.size() - 6), "mix:A process 1@1 -> Panel") << "the end is evaluated before the stop";
}

TEST_F(TimelineTest, StopFromInsideAProcessFrameWaitsForTheEvaluation) {
    play(R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [)" + clip("a", 0, 2) + "," + clip("b", 0, 2) + "]}]}");
    director->stopped.add([&](PlayableDirector&) { ++stops; });
    on_event = [&](Playable, const std::string& line) {
        // The playable that asks for the stop is still running here, so the graph cannot be
        // destroyed under it. "b process" and "mix:A process" must not appear after this.
        if (line == "a process") director->stop();
    };
    take();
    director->tick(0.5);
    EXPECT_EQ(take(), (Lines{"a play", "b play", "mix:A prepare", "a prepare", "b prepare", "a process",  //
                             "a pause", "b pause", "mix:A stop", "a stop", "b stop", "mix:A destroy", "a destroy", "b destroy"}))
        << "the rest of the evaluation is dropped, then the graph stops in its order";
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(director->graph());
}

TEST_F(TimelineTest, SeekAndPlayFromCallbacks) {
    const std::string tl = R"({"duration": 3, "tracks": [{"type": "RecTrack", "name": "A", "clips": [)" + clip("a", 0, 1) + "," +
                           clip("b", 2, 3) + "], \"markers\": [" + marker("skip", 0.5, 0) + "," + marker("late", 2.5, 2) + "]}]}";
    play(tl);
    // A marker seeks the director forward: the jump fires only retroactive markers.
    on_event = [&](Playable, const std::string& line) {
        if (line == "marker skip") director->set_time(2.75);
    };
    // Lands on the "skip" marker, whose hook seeks to 2.75. The tick of 0.1 then goes on from
    // there to 2.85, inside clip b, and "late" at 2.5 has fired because it is retroactive.
    director->tick(0.5);
    director->tick(0.1);
    auto lines = take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "marker late"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "b play"), lines.end());
    EXPECT_DOUBLE_EQ(director->time(), 2.85);

    // The stopped event plays again: the new graph is built at once, and plays.
    director->stop();
    // The replay below passes "skip" again, and with the hook still set it would seek once more.
    on_event = nullptr;
    director->stopped.add([&](PlayableDirector& d) {
        // The flag is set before play() and limits this to one replay. The listener stays on the
        // director, so without it later stops would start the timeline again.
        if (!replayed) replayed = true, d.play();
    });
    director->wrap_mode = DirectorWrapMode::none;
    director->play();
    // 5 s is past the 3 s end, so in mode none the director stops itself, and the listener plays
    // again from within that stop.
    director->tick(5);
    EXPECT_TRUE(replayed);
    EXPECT_TRUE(director->graph());
    EXPECT_EQ(director->state(), PlayState::playing);

    // Evaluate from inside a process frame runs once the tick's evaluation is done.
    int evaluations = 0;
    on_event = [&](Playable, const std::string& line) {
        if (line != "a process") return;
        // The count keeps the second evaluation from asking for a third. Evaluate does not advance
        // time, so both runs give the same mixer line at 0.25.
        if (++evaluations == 1) director->evaluate();
    };
    take();
    director->tick(0.25);
    lines = take();
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mix:A process 1@0.25 0@-1 -> Panel"), 2) << "the two evaluations do not nest";

    // Play of another asset from inside a process frame rebuilds after the evaluation.
    auto other = load(R"({"tracks": [{"type": "RecTrack", "name": "B", "clips": [)" + clip("x", 0, 1) + "]}]}");
    on_event = [&](Playable, const std::string& line) {
        if (line == "a process") director->play(other);
    };
    take();
    director->tick(0.25);
    lines = take();
    // The new graph is created and started within the tick but not evaluated in it, so "x start"
    // comes last. Its two playables are the mixer and the clip.
    EXPECT_EQ(lines.back(), "x start");
    EXPECT_EQ(director->graph()->size(), 2u);
}

TEST_F(TimelineTest, UpdatesInScaledOrUnscaledTime) {
    // With no clips to give it a length, the timeline needs an explicit duration, or the directors
    // would have no time to run through.
    auto tl = load(R"({"duration": 10, "tracks": []})");
    auto* unscaled = go->add_component<PlayableDirector>();
    unscaled->update_mode = DirectorUpdateMode::unscaled_game_time;
    director->update_mode = DirectorUpdateMode::game_time;
    director->play(tl);
    unscaled->play(tl);
    app().time().time_scale = 0.5f;
    // Four steps of 0.25 s make 1 s unscaled, and 0.5 s at scale 0.5. The scale is put back before
    // the checks.
    step(4, 0.25f);
    app().time().time_scale = 1;
    EXPECT_NEAR(director->time(), 0.5, 1e-6);
    EXPECT_NEAR(unscaled->time(), 1.0, 1e-6);
}

TEST_F(TimelineTest, DirectorFromADocumentWithBindingsByTrackPath) {
    // Keys are track paths through the groups, "G/C" being child C of group G, and the values
    // refer to objects by document id. The asset is set later, so the paths can be matched to
    // tracks only once it is there.
    auto roots = build_document(R"({"objects": [
        {"name": "Story", "id": 1, "components": [{"type": "PlayableDirector", "fields": {
            "playOnAwake": false, "extrapolationMode": "Loop",
            "bindings": [{"key": "G/C", "value": {"ref": 2}}, {"key": "Nowhere", "value": {"ref": 2}}]}}]},
        {"name": "Shaken", "id": 2}]})",
                                "story.json");
    ASSERT_EQ(roots.size(), 2u);
    auto* d = roots[0]->get_component<PlayableDirector>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->wrap_mode, DirectorWrapMode::loop);
    d->update_mode = DirectorUpdateMode::manual;
    d->playable_asset = load(R"({"tracks": [{"type": "GroupTrack", "name": "G", "children": [
        {"type": "RecTrack", "name": "C", "clips": [)" + clip("c", 0, 2) + "]}]}]}");
    d->play();
    // An unknown path is logged and skipped; the director still plays, and the valid binding still
    // works.
    EXPECT_TRUE(log.contains(LogLevel::error, "PlayableDirector 'Story': the binding 'Nowhere' names no track of 'test.playable'"));
    d->tick(0.25);
    EXPECT_EQ(take().back(), "mix:C process 1@0.25 -> Shaken");
    // These objects come from the document, not from SetUp, so the test destroys them itself.
    for (auto& r : roots) destroy_immediate(r.get());
}

TEST_F(TimelineTest, BadTimelinesFailOrLeaveOutWhatIsBadWithALine) {
    // Each case sets one of error and logged. Malformed data, such as a wrong type or an unknown
    // field, fails the whole load. An unknown kind or a clip that ends before it starts costs just
    // that entry.
    struct Case {
        const char* json;
        const char* error;    // the load fails with this; null: it loads
        const char* logged;   // the line that names what was left out
        size_t clips;         // clips kept on the first track
    } cases[] = {
        {"{\"tracks\": [", "test.playable: not valid JSON", nullptr, 0},
        {"[1]", "a timeline must be a JSON object", nullptr, 0},
        {R"({"tracks": {}})", "\"tracks\" must be an array", nullptr, 0},
        {R"({"tracks": [{"name": "A"}]})", "tracks[0]: needs a \"type\" string", nullptr, 0},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [{"type": "RecClip", "start": 1}]}]})",
         "needs one of \"end\" and \"duration\"", nullptr, 0},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [{"type": "RecClip", "start": 1, "end": 2, "fields": {"nope": 1}}]}]})",
         "'RecClip' has no serialised field 'nope'", nullptr, 0},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [{"type": "RecClip", "start": 1, "end": 2, "fields": {"tag": 3}}]}]})",
         "expected a string", nullptr, 0},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [{"type": "RecClip", "start": -1, "end": 2}]}]})",
         "\"start\" must not be negative", nullptr, 0},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [{"type": "RecClip", "start": 2, "end": 1, "displayName": "Back"},
             {"type": "RecClip", "start": 0, "duration": 1}]}]})",
         nullptr, "tracks[0] 'A'.clips[0] 'Back': it ends before it starts; left out", 1},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [{"type": "Warp", "start": 0, "end": 1, "displayName": "W"}]}]})",
         nullptr, "tracks[0] 'A'.clips[0] 'W': unknown clip kind 'Warp'; left out", 0},
        {R"({"tracks": [{"type": "Warp", "name": "W"}, {"type": "RecTrack", "name": "A"}]})", nullptr,
         "tracks[0] 'W': unknown track kind 'Warp'; left out", 0},
        {R"({"tracks": [{"type": "RecTrack", "name": "A", "markers": [{"type": "Warp", "time": 1}]}]})", nullptr,
         "tracks[0] 'A'.markers[0]: unknown marker kind 'Warp'; left out", 0},
    };
    for (auto& c : cases) {
        // Without this a line logged by an earlier case could satisfy the check of a later one.
        log.clear();
        std::string why;
        auto tl = TimelineAsset::parse(c.json, "test.playable", &why);
        if (c.error) {
            EXPECT_FALSE(tl) << c.json;
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
            EXPECT_TRUE(why.starts_with("test.playable: ")) << why;
            continue;
        }
        ASSERT_TRUE(tl) << why;
        EXPECT_TRUE(log.contains(LogLevel::error, std::string("test.playable: ") + c.logged)) << c.json;
        // In the case of the unknown track kind, the entry left out is the first, so
        // root_tracks[0] is track A there, with no clips.
        ASSERT_FALSE(tl->root_tracks.empty());
        EXPECT_EQ(tl->root_tracks[0]->clips.size(), c.clips);
        // What was kept plays.
        director->stop();
        director->playable_asset = tl;
        director->play();
        director->tick(1.5);
    }
}

TEST_F(TimelineTest, PlaysOnAwakeFromItsInitialTime) {
    auto holder = GameObject::create("Later");
    // The component is added while the object is inactive, so it does not awake until its mode,
    // initial time and asset are set. Activating the object then starts play with no call to
    // play().
    holder->set_active(false);
    auto* d = holder->add_component<PlayableDirector>();
    d->update_mode = DirectorUpdateMode::manual;
    d->initial_time = 0.5;
    d->playable_asset = load(R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [)" + clip("a", 0, 1) + "]}]}");
    EXPECT_FALSE(d->graph());
    holder->set_active(true);
    EXPECT_EQ(d->state(), PlayState::playing);
    d->tick(0.25);
    // 0.5 initial + 0.25 ticked = 0.75. Nothing is bound, so the line has no arrow.
    EXPECT_EQ(take().back(), "mix:A process 1@0.75");
    d->stop();
    EXPECT_DOUBLE_EQ(d->time(), 0.5);
}

TEST_F(TimelineTest, UnboundTrackPlaysWithNoBinding) {
    auto tl = load(R"({"tracks": [{"type": "RecTrack", "name": "A", "clips": [)" + clip("a", 0, 1) + "]}]}");
    // Calls the director directly, since the fixture's play() would bind the first track to the
    // panel.
    director->play(tl);
    director->tick(0.5);
    EXPECT_EQ(take().back(), "mix:A process 1@0.5");
}

}  // namespace
