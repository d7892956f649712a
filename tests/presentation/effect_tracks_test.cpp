// The shake, activation and time-scale tracks: the shake mixer over hand-made inputs (weights,
// local times), and all three played by a real director; the story editor's two components.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/random.h"
#include "presentation/timeline/OrluneActivationTrack.h"
#include "presentation/timeline/PlayableTime.h"
#include "presentation/timeline/StoryEditor.h"
#include "engine/scene/world.h"
#include "presentation/timeline/TransformShakeTrack.h"
#include "timeline_fixture.h"

using namespace engine;

namespace {

using EffectTest = presentation_test::TimelineTest;

// One playable to connect to the mixer. The cases list only the numbers that matter, so an input
// without a fourth one keeps frequency 9.
struct Input {
    float weight;
    double time, duration;  // the clip's local time and length
    float frequency = 9;
};

// Drives the mixer by hand, one process_frame per evaluation, so that the interval between draws
// can be counted without a director's clock. The intervals in the table fit 10 minus the weighted,
// ramped frequency: 10 - 9 is 1, half way along a ramp 10 - 4.5 is 5.5 and counts as 5, and
// frequency 12 still gives 1, the least.
TEST_F(EffectTest, ShakeDrawsWithinTheRampedAmplitudesEveryNEvaluations) {
    struct Case {
        const char* what;
        std::vector<Input> inputs;
        float scale;  // of the amplitudes (1, 2, 4): the weighted ramp
        int every;    // evaluations per new offset
    } cases[] = {
        {"full, in the middle", {{1, 0.5, 1}}, 1, 1},
        {"an eighth in: half way up the ramp", {{1, 0.125, 1}}, 0.5, 5},
        {"an eighth before the end: half way down", {{1, 0.875, 1}}, 0.5, 5},
        {"two halves add up", {{0.5, 0.5, 1}, {0.5, 0.5, 1}}, 1, 1},
        {"out of its clip, with no length: adds nothing", {{1, 0.5, 1}, {0, 0, 0}}, 1, 1},
        {"frequency 12: every evaluation", {{1, 0.5, 1, 12}}, 1, 1},
    };
    // A fixed seed gives the same offsets on each run, so the check that two draws differ does not
    // rest on chance.
    random::init_state(7);
    for (auto& c : cases) {
        auto go = GameObject::create("Shaken");
        go->transform()->set_local_position({10, 20, 30});
        PlayableGraph g(nullptr);
        Playable mixer = g.create<TransformShakeMixerBehaviour>(int(c.inputs.size()));
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            TransformShakeBehaviour b;
            // amplitudeX keeps its default, which the bounds below take to be 1. The rates are
            // shares of the clip's length: 0.125 / 0.25 is 0.5 on the way up, and (1 - 0.875) / (1
            // - 0.75) is 0.5 on the way down.
            b.amplitudeY = 2, b.amplitudeZ = 4, b.upRate = 0.25f, b.downRate = 0.75f, b.frequency = c.inputs[i].frequency;
            Playable p = g.create<TransformShakeBehaviour>(0, b);
            p.set_time(c.inputs[i].time);
            p.set_duration(c.inputs[i].duration);
            g.connect(mixer, int(i), p, c.inputs[i].weight);
        }
        auto* m = mixer.behaviour_as<TransformShakeMixerBehaviour>();
        Vector3 last{};
        // One evaluation more than the interval. With every = 5, k = 0 draws, 1 to 4 must repeat
        // that offset and 5 must draw anew; with every = 1 there is nothing to hold.
        for (int k = 0; k <= c.every; ++k) {
            m->process_frame(mixer, FrameData{}, go->transform());
            // Measured from the fixed start, so a shake that piled each draw onto the last
            // position would leave the bounds below.
            Vector3 d = go->transform()->local_position() - Vector3{10, 20, 30};
            const float amp[] = {1, 2, 4};
            const float got[] = {d.x, d.y, d.z};
            for (int a = 0; a < 3; ++a) {
                // range 0.2 at full weight: between 0.8 and 1 times the amplitude.
                EXPECT_GE(std::abs(got[a]), 0.8f * amp[a] * c.scale - 1e-4f) << c.what << " axis " << a;
                EXPECT_LE(std::abs(got[a]), amp[a] * c.scale + 1e-4f) << c.what << " axis " << a;
            }
            if (k > 0 && k < c.every) {
                EXPECT_EQ(d, last) << c.what << ": held between draws";
            }
            if (k == c.every) {
                EXPECT_NE(d, last) << c.what << ": drawn again";
            }
            last = d;
        }
        // Called by hand, as the graph is still alive here. The comparison is exact: the mixer has
        // to put the original position back, not come near it.
        m->on_playable_destroy(mixer);
        EXPECT_EQ(go->transform()->local_position(), (Vector3{10, 20, 30})) << "back at its origin";
        destroy_immediate(go.get());
    }
}

// Frequency 12 draws at every evaluation, so a single tick into the middle of the clip is enough
// to move the transform. The bound of 4 is 0.8 of amplitudeX 5.
TEST_F(EffectTest, ShakeTrackOnADirectorReturnsToItsOriginAtStop) {
    auto shaken = GameObject::create("Shaken");
    shaken->transform()->set_local_position({1, 2, 3});
    auto tl = load(R"({"duration": 2, "tracks": [{"type": "TransformShakeTrack", "name": "Shake", "clips": [
        {"type": "TransformShakeClip", "start": 0, "end": 1, "fields": {"template": {"frequency": 12, "amplitudeX": 5}}}]}]})");
    director->playable_asset = tl;
    // The shake track is bound to the Transform, while the activation track in the next test takes
    // the GameObject itself.
    director->set_generic_binding(tl->root_tracks[0].get(), Ref<Object>(shaken->transform()));
    director->play();
    director->tick(0.5);
    EXPECT_GE(std::abs(shaken->transform()->local_position().x - 1), 4.0f);
    director->tick(1.0);  // no clip: every 10th evaluation goes back to the origin
    director->stop();
    EXPECT_EQ(shaken->transform()->local_position(), (Vector3{1, 2, 3}));
}

// The clips overlap from 0.75 to 1, and the second has no fields, so its default must be active.
// At 0.9 both have weight and the first one hides the door; at 1.25 only the second is left and
// shows it; at 1.75 there is no clip and the state stays.
TEST_F(EffectTest, ActivationClipSetsTheObjectAndLeavesItSoAfterwards) {
    auto door = GameObject::create("Door");
    auto tl = load(R"({"duration": 2, "tracks": [{"type": "OrluneActivationTrack", "name": "Door", "clips": [
        {"type": "OrluneActivationPlayableAsset", "start": 0.5, "end": 1, "fields": {"template": {"isActive": false}}},
        {"type": "OrluneActivationPlayableAsset", "start": 0.75, "end": 1.5}]}]})");
    director->playable_asset = tl;
    director->set_generic_binding(tl->root_tracks[0].get(), Ref<Object>(door.get()));
    director->play();
    struct Step {
        double to;
        bool active;
    } steps[] = {{0.25, true}, {0.6, false}, {0.9, false} /* the first input with weight wins */, {1.25, true}, {1.75, true}};
    for (auto& s : steps) {
        // tick() takes a step, not a time, so the distance to the wanted time is passed.
        director->tick(s.to - director->time());
        EXPECT_EQ(door->active_self(), s.active) << s.to;
    }
    // Hidden by a clip, it stays hidden past the clip.
    door->set_active(true);
    director->stop();
    director->play();
    director->tick(0.6);
    // Jumps over the second clip, which would show the door again if it were evaluated. The tick
    // of 0 then evaluates at 1.8 without moving on.
    director->set_time(1.8);
    director->tick(0);
    EXPECT_FALSE(door->active_self());
}

// The curve is read at the clip's local time: from 1 to 0.2 over one second, frames of 0.25 s give
// 0.8, 0.6, 0.4 and 0.2. In the dip the scale reaches 0 at the second frame, and a clip that ran
// on scaled time would stay there for good.
TEST_F(EffectTest, TimeScaleFollowsTheCurveInRealTimeAndIsRestoredAtStop) {
    AnimationCurve dip;  // 1, down to 0 half way, back to 1
    dip.add_key({0, 1});
    dip.add_key({0.5f, 0});
    dip.add_key({1, 1});
    dip.make_linear();
    struct Case {
        const char* what;
        AnimationCurve curve;
        std::vector<float> scales;  // after each frame of 0.25 s
    } cases[] = {
        {"slows down", AnimationCurve::linear(0, 1, 1, 0.2f), {0.8f, 0.6f, 0.4f, 0.2f}},
        {"a dip to 0 does not hold the game", dip, {0.5f, 0, 0.5f, 1}},
    };
    for (auto& c : cases) {
        auto tl = load(R"({"duration": 3, "tracks": [{"type": "PlayableTrack", "name": "Time", "clips": [
            {"type": "PlayableTime", "start": 0, "end": 1, "displayName": "slow"}]}]})");
        auto* pt = dynamic_cast<PlayableTime*>(tl->root_tracks[0]->clips[0]->asset.get());
        ASSERT_TRUE(pt);
        // Set on the loaded asset before play(), since the document gives the clip no curve.
        pt->mCurve = c.curve;
        director->update_mode = DirectorUpdateMode::game_time;
        director->play(tl);
        for (size_t i = 0; i < c.scales.size(); ++i) {
            step(1, 0.25f);
            EXPECT_NEAR(app().time().time_scale, c.scales[i], 1e-5) << c.what << " frame " << i;
        }
        EXPECT_FLOAT_EQ(pt->maxTime, 1);
        director->stop();
        EXPECT_EQ(app().time().time_scale, 1) << c.what;
    }

    // A clip of no length reads as at its end.
    auto zero = make_object<PlayableTime>();
    zero->mCurve = AnimationCurve::linear(0, 1, 1, 0.5f);
    // No director runs this asset, so nothing restores the scale afterwards; the last line does it
    // for the tests that follow.
    zero->prepare_frame({}, FrameData{});
    EXPECT_FLOAT_EQ(app().time().time_scale, 0.5f);
    app().time().time_scale = 1;
}

}  // namespace

namespace {

using StoryEditorTest = presentation_test::TimelineTest;

TEST_F(StoryEditorTest, DragReportsStepsAndDropsJumps) {
    auto handle = GameObject::create("Handle", true);
    auto* drag = handle->add_component<StoryEditorDrag>();
    std::vector<Vector3> moves;
    drag->posMove = [&](Vector3 d) { moves.push_back(d); };
    step();
    auto e = make_object<PointerEventData>();
    // Moves the one shared event and returns it, so a position holds only until the next call.
    auto at = [&](float x, float y) -> PointerEventData& {
        e->position = {x, y};
        return *e;
    };
    drag->on_begin_drag(at(100, 100));
    EXPECT_EQ(app().input().cursor_lock_state(), CursorLockMode::confined);
    drag->on_drag(at(150, 100));
    drag->on_drag(at(400, 100));  // 250 units: dropped
    // The last accepted point is (150, 100), which gives (0, 60). Measured from the dropped point
    // it would be (-250, 60). The end of the drag sets endPos but reports no further step.
    drag->on_drag(at(150, 160));  // measured from the last accepted point
    drag->on_end_drag(at(155, 160));
    EXPECT_EQ(moves, (std::vector<Vector3>{{50, 0, 0}, {0, 60, 0}}));
    EXPECT_EQ(drag->endPos, (Vector3{155, 160, 0}));
    EXPECT_EQ(app().input().cursor_lock_state(), CursorLockMode::none);
}

TEST_F(StoryEditorTest, EffectMarkerSphereFollowsItsObject) {
    auto effect = GameObject::create("Effect");
    // Set before the component is added, because the marker sphere takes over the object's layer.
    effect->set_layer(5);
    auto* signal = effect->add_component<StoryEditorEffectSignal>();
    step();
    ASSERT_TRUE(signal->signalObj);
    // Held apart from the signal, which goes away with the effect before the sphere is checked.
    auto sphere = signal->signalObj;
    EXPECT_EQ(sphere->layer(), 5);
    EXPECT_EQ(sphere->transform()->local_scale(), (Vector3{40, 40, 40}));
    effect->transform()->set_position({3, 4, 5});
    step();
    EXPECT_EQ(sphere->transform()->position(), (Vector3{3, 4, 5}));
    destroy(effect.get());
    step();
    EXPECT_TRUE(sphere->destroyed());
}

}  // namespace
