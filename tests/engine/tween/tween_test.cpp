// Tweens stepped by real frames of the engine loop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/object/game_object.h"
#include "engine/tween/tween.h"
#include "support/app_fixture.h"

using namespace engine;

namespace {

// Frames of 0.25 s: exact in binary, so timing lands on loop boundaries.
constexpr float frame = 0.25f;

// Tests here tween the fixture's value through linear() and sample it with run(). With a 0.25 s
// frame, linear(10, 1) moves 2.5 a frame, so expected lists can be worked out by hand and compared
// exactly.
class TweenTest : public testing_support::AppTest {
protected:
    float value = 0;
    std::string trace;
    // Both lambdas capture this, so two linear() tweens alive at once read and overwrite the same
    // float. The linear ease is set explicitly to keep the value proportional to time. The
    // returned Ref lets a test chain further settings before the first frame.
    Ref<Tweener<float>> linear(float end, float duration) {
        auto t = tween::to([this] { return value; }, [this](float v) { value = v; }, end, duration);
        t->set_ease(ease::linear);
        return t;
    }
    // The value after each of n frames.
    std::vector<float> run(int n) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            // The frame runs before the sample, so the first entry is already one frame into the
            // tween, not its start value.
            step(1, frame);
            out.push_back(value);
        }
        return out;
    }
};

TEST_F(TweenTest, StartValueIsReadWhenTheDelayEnds) {
    int starts = 0, completes = 0;
    // The 0.5 s delay covers two frames: the single step below uses the first, and the first frame
    // of run(5) uses the second.
    linear(10, 1)->set_delay(0.5f).on_start([&] { ++starts; }).on_complete([&] { ++completes; });
    step(1, frame);
    EXPECT_EQ(value, 0);
    value = 4;  // changed during the delay: the tween starts from here
    // The first frame only ends the delay and reads the start, 4. The remaining 6 units then take
    // four frames of 1.5: 5.5, 7, 8.5, 10.
    EXPECT_EQ(run(5), (std::vector<float>{4, 5.5f, 7, 8.5f, 10}));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(tween::active_count(), 0u);
    // Further frames must not complete a finished tween a second time.
    run(2);
    EXPECT_EQ(completes, 1);
}

TEST_F(TweenTest, LoopTypesOverFixedFrames) {
    // The modes differ at a loop boundary such as frame 4. Restart already shows the next loop's
    // start, 0; yoyo shows its turning point, 10; incremental carries on from 10 towards 20. The
    // last frame has no next loop, so restart ends on 10.
    struct Case {
        LoopType type;
        std::vector<float> values;  // x10, a frame each, 3 loops of 1 s
    } cases[] = {
        {LoopType::restart, {2.5f, 5, 7.5f, 0, 2.5f, 5, 7.5f, 0, 2.5f, 5, 7.5f, 10}},
        {LoopType::yoyo, {2.5f, 5, 7.5f, 10, 7.5f, 5, 2.5f, 0, 2.5f, 5, 7.5f, 10}},
        {LoopType::incremental, {2.5f, 5, 7.5f, 10, 12.5f, 15, 17.5f, 20, 22.5f, 25, 27.5f, 30}},
    };
    for (auto& c : cases) {
        // The tween takes its start from value, and the case before leaves it at the end of its
        // last loop, so without this reset the next case would start from there.
        value = 0;
        int steps = 0, completes = 0;
        linear(10, 1)->set_loops(3, c.type).on_step_complete([&] { ++steps; }).on_complete([&] { ++completes; });
        EXPECT_EQ(run(12), c.values) << int(c.type);
        // The step callback counts the last loop too, in the same frame as the completion.
        EXPECT_EQ(steps, 3) << int(c.type);
        EXPECT_EQ(completes, 1) << int(c.type);
        EXPECT_EQ(tween::active_count(), 0u);
    }
}

TEST_F(TweenTest, EndlessLoopsNeverCompleteAndStopWhenKilled) {
    int completes = 0, kills = 0;
    auto t = linear(1, 0.5f);
    t->set_loops(-1, LoopType::yoyo).on_complete([&] { ++completes; }).on_kill([&] { ++kills; });
    // 40 frames are 10 s, which is 20 loops of 0.5 s.
    run(40);
    EXPECT_TRUE(t->is_playing());
    EXPECT_EQ(t->completed_loops(), 20);
    t->kill(true);  // an endless tween cannot complete: only killed
    EXPECT_EQ(completes, 0);
    EXPECT_EQ(kills, 1);
    // Comparing with the value left by the kill makes the check catch later writes, whatever the
    // kill itself did to the value.
    float was = value;
    run(3);
    EXPECT_EQ(value, was);
}

TEST_F(TweenTest, CallbacksRunInOrder) {
    auto t = linear(1, 0.5f);
    t->set_loops(2)
        .on_start([&] { trace += "start "; })
        .on_update([&] { trace += "update "; })
        .on_step_complete([&] { trace += "step "; })
        .on_complete([&] { trace += "complete "; })
        .on_kill([&] { trace += "kill"; });
    // A 0.5 s loop takes two frames, so four frames finish both loops. The fifth shows that
    // nothing fires after the kill, which here follows completion without any call to kill().
    run(5);
    // At the end of a loop the update comes before the step callback, so a listener to step sees
    // the value already written.
    EXPECT_EQ(trace, "start update update step update update step complete kill");
}

TEST_F(TweenTest, RelativeFromSpeedBasedAndOtherValueTypes) {
    value = 2;
    // Relative turns the end value into an offset from the start: 2 + 3 = 5.
    linear(3, 1)->set_relative();
    run(4);
    EXPECT_EQ(value, 5);

    value = 7;
    linear(1, 1)->from();  // from 1 to the current 7
    // The way from 1 to 7 is 6 units, so a quarter gives 2.5 and half gives 4.
    EXPECT_EQ(run(2), (std::vector<float>{2.5f, 4}));
    run(2);
    EXPECT_EQ(value, 7);

    value = 0;
    auto speed = linear(10, 5);  // 5 units a second over 10 units: 2 s
    speed->set_speed_based();
    run(4);
    EXPECT_EQ(value, 5);
    // The duration now reports the real time, 10 / 5 = 2 s, instead of the speed that was passed
    // in. This tween is only half done and runs on below, where value is not checked again.
    EXPECT_EQ(speed->duration(), 2);

    Vector3 pos{1, 1, 1};
    tween::to([&] { return pos; }, [&](Vector3 v) { pos = v; }, Vector3{3, 5, 1}, 1)->set_ease(ease::linear);
    Color c{1, 1, 1, 1};
    tween::to_alpha([&] { return c; }, [&](Color v) { c = v; }, 0, 1)->set_ease(ease::linear);
    int n = 0;
    tween::to([&] { return n; }, [&](int v) { n = v; }, 10, 1)->set_ease(ease::linear);
    Rect r{0, 0, 10, 10};
    tween::to([&] { return r; }, [&](Rect v) { r = v; }, Rect{10, 0, 20, 10}, 1)->set_ease(ease::linear);
    Vector2 v2{};
    // The delay takes up exactly the two frames of the next run, so v2 is still at zero when the
    // others are halfway. One frame later it is a quarter along: 4 * 0.25 = 1.
    tween::to([&] { return v2; }, [&](Vector2 v) { v2 = v; }, Vector2{4, -4}, 1)->set_ease(ease::linear).set_delay(0.5f);
    run(2);
    EXPECT_EQ(pos, (Vector3{2, 3, 1}));
    EXPECT_EQ(c, (Color{1, 1, 1, 0.5f}));
    EXPECT_EQ(n, 5);
    // The members of a Rect are interpolated separately: x goes from 0 to 5, the width from 10 to
    // 15.
    EXPECT_EQ(r, (Rect{5, 0, 15, 10}));
    EXPECT_EQ(v2, (Vector2{}));
    run(1);
    EXPECT_EQ(n, 8);  // 7.5 rounds away from zero
    EXPECT_EQ(v2, (Vector2{1, -1}));
}

TEST_F(TweenTest, TextIsTypedOutByCodePoints) {
    std::string text;
    std::vector<std::string> seen;
    // The setter only records and does not change text, so seen holds what the tween produced.
    // Each Chinese character takes three bytes in UTF-8, so counting bytes would cut through
    // characters; four code points over four frames give one a frame.
    tween::to([&] { return text; }, [&](std::string s) { seen.push_back(s); }, std::string("你好ab"), 1)->set_ease(ease::linear);
    run(4);
    EXPECT_EQ(seen, (std::vector<std::string>{"你", "你好", "你好a", "你好ab"}));
    // The first tween has ended, so only the next one reads this as its start.
    text = "xxxxx";
    seen.clear();
    tween::to([&] { return text; }, [&](std::string s) { seen.push_back(s); }, std::string("ab"), 1)->set_ease(ease::linear);
    run(4);
    // The total length goes from 5 to 2 (4.25, 3.5, 2.75, 2, rounded to 4, 4, 3, 2), while the
    // typed part grows by 0.5 (rounded to 1, 1, 2, 2). What is left over is filled from the old
    // text.
    EXPECT_EQ(seen, (std::vector<std::string>{"axxx", "axxx", "abx", "ab"}));
}

TEST_F(TweenTest, TimeScaleStopsScaledTweensOnly) {
    float real = 0;
    linear(1, 1);
    // set_update(true) puts this tween on unscaled time, so it advances while the time scale is 0.
    tween::to([&] { return real; }, [&](float v) { real = v; }, 1, 1)->set_ease(ease::linear).set_update(true);
    app().time().time_scale = 0;
    run(2);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(real, 0.5f);
    app().time().time_scale = 0.5f;
    run(2);
    // Two frames at half scale are 0.25 s of scaled time, while the unscaled tween gets the full
    // 0.5 s and finishes.
    EXPECT_EQ(value, 0.25f);
    EXPECT_EQ(real, 1);
}

TEST_F(TweenTest, KillAndCompleteByTargetAndId) {
    auto a = GameObject::create("a"), b = GameObject::create("b");
    float x = 0, y = 0, z = 0;
    int completes = 0;
    // Each tween moves its own float by 10 / 2 * 0.25 = 1.25 a frame, and all of them share one
    // completion counter.
    auto to = [&](float& v) {
        auto t = tween::to([&v] { return v; }, [&v](float n) { v = n; }, 10, 2);
        t->set_ease(ease::linear).on_complete([&] { ++completes; });
        return t;
    };
    to(x)->set_target(a.get()).set_id(7);
    to(y)->set_target(a.get()).set_id("walk");
    to(z)->set_target(b.get()).set_id("walk");
    run(2);
    EXPECT_TRUE(tween::is_tweening(a.get()));
    EXPECT_EQ(tween::pause(b.get()), 1u);
    // With the second argument set, only a playing tween counts, so the paused one is not
    // reported.
    EXPECT_FALSE(tween::is_tweening(b.get(), true));
    // The id "walk" is shared by tweens of two targets, so both are completed.
    EXPECT_EQ(tween::complete(std::string_view("walk")), 2u);  // a paused tween completes too
    EXPECT_EQ(y, 10);
    EXPECT_EQ(z, 10);
    EXPECT_EQ(completes, 2);
    EXPECT_EQ(tween::kill(a.get()), 1u);  // y's tween completed and left
    // A plain kill leaves the value where it stood after two frames, 2 * 1.25, instead of jumping
    // to the end.
    EXPECT_EQ(x, 2.5f);
    // The tween with id 7 went with its target just above, so nothing matches.
    EXPECT_EQ(tween::kill(int64_t(7)), 0u);
    to(x)->set_id(8);
    // The second argument completes the tween before killing it, so x jumps to 10 and the
    // completion is counted.
    EXPECT_EQ(tween::kill(int64_t(8), true), 1u);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(completes, 3);
    EXPECT_EQ(tween::active_count(), 0u);
}

TEST_F(TweenTest, DestroyedTargetKillsTheTweenBeforeAnyWrite) {
    auto go = GameObject::create("mover");
    int writes = 0, completes = 0, kills = 0;
    // The lambdas hold a reference, so the object can still be reached after it is destroyed. The
    // tween has to stop because its target is destroyed, not because its getter fails.
    Ref<GameObject> held = go;
    tween::to([held] { return held->transform()->local_position().x; },
              [held, &writes](float v) {
                  ++writes;
                  held->transform()->set_local_position({v, 0, 0});
              },
              10, 1)
        ->set_target(go.get())
        .on_complete([&] { ++completes; })
        .on_kill([&] { ++kills; });
    run(1);
    EXPECT_EQ(writes, 1);
    destroy_immediate(go.get());
    // Three frames would have finished the tween; eight leave no doubt that it neither writes nor
    // completes.
    run(8);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(completes, 0);
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(tween::active_count(), 0u);

    // Inside a sequence too: the sequence goes on without it.
    auto other = GameObject::create("other");
    auto seq = tween::sequence();
    auto inner = linear(10, 1);
    inner->set_target(other.get());
    seq->append(inner.get()).append_callback([&] { trace += "end"; });
    run(1);
    destroy_immediate(other.get());
    float was = value;
    // With the frame before, this makes 1.25 s, past the callback at 1 s. The dead tween's second
    // therefore still counts in the timeline.
    run(4);
    EXPECT_EQ(value, was);
    EXPECT_FALSE(inner->is_active());
    EXPECT_EQ(trace, "end");
}

TEST_F(TweenTest, BadSettingsAreRefusedAndNeverWrite) {
    int writes = 0;
    // The setter only counts calls, so the single check of writes at the end covers every tween
    // made here.
    auto make = [&](float end, float duration) {
        return tween::to([] { return 1.0f; }, [&](float) { ++writes; }, end, duration);
    };
    auto bad_ease = make(0, 1);
    bad_ease->set_ease(36);
    EXPECT_FALSE(bad_ease->is_active());
    EXPECT_TRUE(log.contains(LogLevel::error, "Tween not started: ease code 36 is outside 0..35"));
    EXPECT_FALSE(make(0, NAN)->is_active());
    EXPECT_TRUE(log.contains(LogLevel::error, "Tween not started: the duration is not a number"));
    EXPECT_FALSE(make(NAN, 1)->is_active());
    EXPECT_FALSE(make(0, 1)->set_delay(NAN).is_active());
    auto nan_start = tween::to([] { return NAN; }, [&](float) { ++writes; }, 1.0f, 1);
    // A bad start value shows only when the getter is read at the start, so frames must run before
    // this tween can be refused. The settings above are refused at once.
    run(4);
    EXPECT_FALSE(nan_start->is_active());
    EXPECT_TRUE(log.contains(LogLevel::error, "Tween not started: the value read at the start is not a number"));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(tween::active_count(), 0u);
}

TEST_F(TweenTest, TweensStepInCreationOrderAndOnesStartedInACallbackWaitAFrame) {
    float second = 0;
    linear(10, 1)->on_update([&] { trace += "a"; });
    linear(20, 1)->on_update([&] { trace += "b"; }).on_start([&] {
        tween::to([&] { return second; }, [&](float v) { second = v; }, 1, 1)->set_ease(ease::linear).on_update([&] {
            trace += "c";
        });
    });
    step(1, frame);
    // The first tween writes 2.5, the second reads that as its start and covers a quarter of the
    // 17.5 left to 20.
    EXPECT_EQ(value, 2.5f + 17.5f * 0.25f);  // the later tween read the earlier one's write and wrote last
    EXPECT_EQ(second, 0);
    step(1, frame);
    // The first frame adds "ab" only: the tween made in the start callback is first stepped in the
    // second frame, after the two older ones.
    EXPECT_EQ(trace, "ababc");
    EXPECT_EQ(second, 0.25f);
}

TEST_F(TweenTest, PausePlayGotoRestartAndElapsed) {
    auto t = linear(10, 1);
    // Without auto-kill the tween outlives its completion, which go_to(2) and restart() below
    // depend on.
    t->set_loops(2).set_auto_kill(false);
    run(2);
    t->pause();
    run(2);
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(t->is_playing());
    t->play();
    run(1);
    EXPECT_EQ(value, 7.5f);
    EXPECT_EQ(t->elapsed(), 0.75f);
    // The percentage is taken over both loops: 0.75 of 2 s.
    EXPECT_EQ(t->elapsed_percentage(), 0.375f);
    // 1.5 s is one whole loop and half of the second, so the value is 5 and the elapsed time
    // without loops is 0.5.
    t->go_to(1.5f);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(t->elapsed(false), 0.5f);
    EXPECT_EQ(t->completed_loops(), 1);
    EXPECT_FALSE(t->is_playing());  // goto without play leaves it paused
    t->go_to(2);
    EXPECT_TRUE(t->is_complete());
    EXPECT_TRUE(t->is_active());  // no auto-kill: it stays at its end
    // Restart writes the start value at once and also plays again, although the tween was paused.
    t->restart();
    EXPECT_EQ(value, 0);
    run(1);
    EXPECT_EQ(value, 2.5f);
}

TEST_F(TweenTest, SequencesPlaceTweensAndCallbacksOnOneTimeline) {
    float y = 0;
    auto seq = tween::sequence();
    auto a = linear(10, 1);
    auto b = linear(20, 1);  // the same value: starts where a ended
    auto c = tween::to([&] { return y; }, [&](float v) { y = v; }, 4, 1);
    c->set_ease(ease::linear);
    // On the timeline a takes 0..1 s, b takes 1..2 s and c is joined to b's start. The interval
    // then pushes the last callback to 2.5 s.
    seq->append(a.get())
        .append(b.get())
        .join(c.get())
        .insert_callback(0, [&] { trace += "[0]"; })
        .insert_callback(1.5f, [&] { trace += "[1.5]"; })
        .append_interval(0.5f)
        .append_callback([&] { trace += "[end]"; });
    a->on_start([&] { trace += "a"; });
    b->on_start([&] { trace += "b"; }).on_complete([&] { trace += "B"; });
    c->on_start([&] { trace += "c"; });
    seq->on_complete([&] { trace += "S"; });
    // 1 + 1 + 0.5; the joined tween runs beside b and adds nothing.
    EXPECT_EQ(seq->duration(), 2.5f);
    EXPECT_EQ(tween::active_count(), 1u);  // the nested tweens left the running list
    EXPECT_EQ(run(4), (std::vector<float>{2.5f, 5, 7.5f, 10}));
    EXPECT_EQ(y, 0);
    run(2);
    // At 1.5 s both b and c are halfway: 10 + 5 for value and 4 / 2 for y.
    EXPECT_EQ(value, 15);
    EXPECT_EQ(y, 2);
    run(4);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(trace, "a[0]bc[1.5]B[end]S");  // items at one time run in the order they were added
    EXPECT_FALSE(seq->is_active());
    EXPECT_FALSE(b->is_active());
}

TEST_F(TweenTest, SequenceLoopsRestartTheirTweensAndRefuseLateChanges) {
    auto seq = tween::sequence();
    auto a = linear(10, 0.5f);
    int ends = 0, completes = 0;
    a->on_complete([&] { ++completes; });
    // The interval goes in front and the tween after it, so one pass is 0.5 s of waiting, 0.5 s of
    // movement and the callback at 1 s.
    seq->prepend_interval(0.5f).append(a.get()).append_callback([&] { ++ends; }).set_loops(2);
    // At the loop boundary the first pass plays to its end (callbacks, completion), then restarts.
    EXPECT_EQ(run(8), (std::vector<float>{0, 0, 5, 0, 0, 0, 5, 10}));
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(completes, 2);
    // Yoyo: the second pass plays the timeline backwards.
    value = 0;
    auto back = tween::sequence();
    auto b = linear(10, 0.5f);
    back->prepend_interval(0.5f).append(b.get()).set_loops(2, LoopType::yoyo);
    // Going back, the tween first returns from 10 through 5 to 0, and the interval then plays
    // last, holding 0.
    EXPECT_EQ(run(8), (std::vector<float>{0, 0, 5, 10, 5, 0, 0, 0}));
    EXPECT_FALSE(back->is_active());
    // A started sequence takes nothing more; a tween in a sequence is driven only by it.
    auto late = tween::sequence();
    auto d = linear(1, 1);
    late->append_interval(1);
    // One frame is enough to start the sequence, and from then on appending is refused.
    run(1);
    late->append(d.get());
    EXPECT_TRUE(log.contains(LogLevel::error, "Sequence.Append: the sequence has started"));
    auto inner = linear(1, 1);
    auto s2 = tween::sequence();
    s2->insert(0.25f, inner.get());
    inner->kill();
    EXPECT_TRUE(inner->is_active());
    EXPECT_TRUE(log.contains(LogLevel::error, "Tween.Kill: a tween inside a sequence is controlled through its sequence"));
    s2->kill();
    EXPECT_FALSE(inner->is_active());
}

TEST_F(TweenTest, PathsRunThroughTheirPointsByLength) {
    Vector3 p{};
    auto get = [&] { return p; };
    auto set = [&](Vector3 v) { p = v; };
    // The current p is the path's first point, so its length is 20 and a frame covers 2.5. The
    // corner is reached after four frames, the middle of the second leg after six.
    tween::path(get, set, {{10, 0, 0}, {10, 10, 0}}, 2)->set_ease(ease::linear);
    run(4);
    EXPECT_EQ(p, (Vector3{10, 0, 0}));
    run(2);
    EXPECT_EQ(p, (Vector3{10, 5, 0}));
    run(2);
    EXPECT_EQ(p, (Vector3{10, 10, 0}));

    // The path starts at the current p, so p goes back to the origin before the second path is
    // made.
    p = {};
    auto curved = tween::path(get, set, {{10, 0, 0}, {10, 10, 0}}, 2, PathTween::Kind::catmull_rom, 20);
    curved->set_ease(ease::linear);
    run(1);
    // The curve passes through the way point and bends round the corner.
    EXPECT_TRUE(approx(curved->point_at(0), Vector3{}));
    EXPECT_TRUE(approx(curved->point_at(1), Vector3{10, 10, 0}));
    Vector3 mid = curved->point_at(0.5f);
    EXPECT_NEAR(mid.x, 10, 0.5f);
    EXPECT_NEAR(mid.y, 0, 0.5f);
    Vector3 quarter = curved->point_at(0.25f);
    EXPECT_LT(quarter.y, -0.01f);  // overshoots below the straight line before the corner
    // With the one frame above this makes eight, the full 2 s.
    run(7);
    EXPECT_TRUE(approx(p, Vector3{10, 10, 0}));
}

}  // namespace

namespace {

// Reads the tweened value in its update and its late update.
struct Watcher : Behaviour {
    // Both methods read through this pointer, so it has to be set before the behaviour's first
    // frame.
    const float* value = nullptr;
    // -1 stands for not yet run, which keeps it apart from a tweened value of 0.
    float in_update = -1, in_late_update = -1;
    void update() override { in_update = *value; }
    void late_update() override { in_late_update = *value; }
};

TEST_F(TweenTest, TweensWriteAfterTheUpdatesAndBeforeTheLateUpdates) {
    auto go = GameObject::create("watcher");
    auto* w = go->add_component<Watcher>();
    w->value = &value;
    step(1, frame);  // the behaviour starts
    linear(1, 1);
    step(1, frame);
    // Within one frame the update still sees the old 0, then the tween writes 0.25 and the late
    // update sees that.
    EXPECT_EQ(w->in_update, 0);
    EXPECT_EQ(w->in_late_update, 0.25f);
}

}  // namespace
