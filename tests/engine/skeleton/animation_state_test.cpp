// The animation state: sampling, cross-fades, queueing and the notification queue.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/skeleton/skeleton.h"

using namespace engine;
using namespace engine::skeleton;

namespace {

// One bone (setup rotation 10) and one slot. Each animation keys what its name says.
const char* data_json = R"({
  "bones": [{"name": "root", "rotation": 10}],
  "slots": [{"name": "s", "bone": "root", "attachment": "a"}, {"name": "t", "bone": "root"}],
  "skins": [{"name": "default", "attachments": {"s": {"a": {"width": 1, "height": 1}, "b": {"width": 2, "height": 2}}}}],
  "events": {"hit": {"int": 7, "float": 0.5, "string": "x"}, "step": {}},
  "animations": {
    "linear":  {"bones": {"root": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}}},
    "stepped": {"bones": {"root": {"rotate": [{"time": 0, "value": 0, "curve": "stepped"}, {"time": 1, "value": 90}],
                                   "translate": [{"time": 0.5, "x": 4, "y": 2, "curve": "stepped"}, {"time": 1, "x": 8, "y": 0}]}}},
    "eased":   {"bones": {"root": {"rotate": [{"time": 0, "value": 0, "curve": [0.5, 0, 0.5, 1]}, {"time": 1, "value": 90}]}}},
    "zero":    {"duration": 1, "bones": {"root": {"rotate": [{"time": 0, "value": 0}], "translate": [{"time": 0, "x": 10, "y": 0}]}}},
    "ninety":  {"duration": 1, "bones": {"root": {"rotate": [{"time": 0, "value": 90}]}}},
    "swap":    {"slots": {"s": {"attachment": [{"time": 0.5, "name": "b"}], "color": [{"time": 0, "color": [1, 1, 1, 1]}, {"time": 1, "color": [0, 0, 1, 0]}]}}},
    "beat":    {"duration": 1, "events": [{"time": 0.25, "name": "hit"}, {"time": 0.75, "name": "step", "string": "own"}]},
    "short":   {"duration": 0.5},
    "order":   {"drawOrder": [{"time": 0.5, "order": ["t", "s"]}]}
  }
})";

struct Recorder {
    std::vector<std::string> lines;
    AnimationListener listener() {
        return [this](EventType type, TrackEntry& e, const Event* ev) {
            static const char* names[] = {"start", "interrupt", "end", "dispose", "complete", "event"};
            std::string line = std::string(names[static_cast<int>(type)]) + " " + e.animation()->name;
            if (ev) line += " " + ev->data->name;
            lines.push_back(line);
        };
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

class AnimationStateTest : public ::testing::Test {
protected:
    AnimationStateTest() {
        std::string err;
        data = SkeletonData::parse(data_json, "test", nullptr, &err);
        EXPECT_TRUE(data) << err;
        sk = std::make_unique<Skeleton>(data);
        mixes = std::make_unique<AnimationStateData>(data);
        state = std::make_unique<AnimationState>(mixes.get());
        state->add_listener(rec.listener());
    }
    void frame(float dt) {
        state->update(dt);
        state->apply(*sk);
    }
    float rotation() { return sk->find_bone("root")->rotation; }

    std::shared_ptr<const SkeletonData> data;
    std::unique_ptr<Skeleton> sk;
    std::unique_ptr<AnimationStateData> mixes;
    std::unique_ptr<AnimationState> state;
    Recorder rec;
};

}  // namespace

TEST_F(AnimationStateTest, TimelinesInterpolateAtFixedTimes) {
    struct Case {
        const char* animation;
        float time;
        float rotation;  // setup 10 plus the key value
    };
    const Case cases[] = {
        {"linear", 0, 10},     {"linear", 0.25f, 32.5f}, {"linear", 0.5f, 55},  {"linear", 1, 100},
        {"linear", 3, 100},  // held after the end
        {"stepped", 0.5f, 10}, {"stepped", 0.99f, 10},   {"stepped", 1, 100},
        {"eased", 0.5f, 55},   // symmetric ease: the midpoint stays
        {"eased", 0.25f, 10 + 90 * 0.1059f},
    };
    for (const auto& c : cases) {
        sk->set_to_setup_pose();
        state->set_animation(0, c.animation, false);
        state->apply(*sk);  // the entry is applied once at time 0 before time moves
        if (c.time > 0) frame(c.time);
        EXPECT_NEAR(rotation(), c.rotation, 0.01) << c.animation << " at " << c.time;
    }
    // Translate keys are offsets from the setup position; before the first key, the setup pose.
    sk->set_to_setup_pose();
    state->set_animation(0, "stepped", false);
    state->apply(*sk);
    EXPECT_EQ(sk->find_bone("root")->x, 0);
    frame(0.75f);
    EXPECT_EQ(sk->find_bone("root")->x, 4);
    EXPECT_EQ(sk->find_bone("root")->y, 2);
}

TEST_F(AnimationStateTest, CrossfadeWeights) {
    // "zero" keys rotation 0 and x 10; "ninety" keys rotation 90 only.
    mixes->set_mix("zero", "ninety", 0.5f);
    state->set_animation(0, "zero", true);
    frame(0);
    EXPECT_FLOAT_EQ(sk->find_bone("root")->x, 10);
    TrackEntry* to = state->set_animation(0, "ninety", true);
    ASSERT_TRUE(to);
    EXPECT_EQ(to->mix_duration, 0.5f);
    // Each frame mixes 0.125 s further. The rotation keyed by both crossfades straight from one
    // to the other; x, keyed by the old one only, fades back to the setup value.
    const float rotations[] = {10, 32.5f, 55, 77.5f, 100, 100};
    const float xs[] = {10, 7.5f, 5, 2.5f, 0, 0};
    for (int i = 0; i < 6; ++i) {
        state->apply(*sk);
        EXPECT_NEAR(rotation(), rotations[i], 1e-3) << i;
        EXPECT_NEAR(sk->find_bone("root")->x, xs[i], 1e-3) << i;
        state->update(0.125f);
    }
    EXPECT_EQ(to->mixing_from(), nullptr);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"start zero", "interrupt zero", "start ninety", "end zero",
                                                    "dispose zero"}));
}

TEST_F(AnimationStateTest, AlphaAndHigherTracks) {
    state->set_animation(0, "linear", false);
    TrackEntry* top = state->set_animation(1, "ninety", false);
    frame(0.5f);
    EXPECT_NEAR(rotation(), 100, 1e-3);  // track 1 replaces track 0
    top->alpha = 0.5f;
    frame(0);
    // Track 0 keys the rotation too, so track 1 replaces it halfway.
    EXPECT_NEAR(rotation(), 55 + (100 - 55) * 0.5f, 1e-3);
    top->mix_blend = MixBlend::add;
    frame(0);
    EXPECT_NEAR(rotation(), 55 + 45, 1e-3);
    EXPECT_EQ(state->track_count(), 2);
}

TEST_F(AnimationStateTest, SlotColourAndAttachmentKeys) {
    state->set_animation(0, "swap", false);
    frame(0.25f);
    Slot* s = sk->find_slot("s");
    EXPECT_EQ(s->attachment->width, 1);
    EXPECT_NEAR(s->color.r, 0.75f, 1e-4);
    EXPECT_NEAR(s->color.a, 0.75f, 1e-4);
    frame(0.5f);
    EXPECT_EQ(s->attachment->width, 2);
    EXPECT_NEAR(s->color.b, 1, 1e-4);
}

TEST_F(AnimationStateTest, DrawOrderKeysSwitchAtTheirTime) {
    auto names = [&] {
        std::string out;
        for (const Slot* s : sk->draw_order()) out += s->data->name;
        return out;
    };
    state->set_animation(0, "order", false);
    frame(0.25f);
    EXPECT_EQ(names(), "st");
    frame(0.25f);
    EXPECT_EQ(names(), "ts");
    sk->set_slots_to_setup_pose();
    EXPECT_EQ(names(), "st");
}

TEST_F(AnimationStateTest, EventsFireAsTimePassesThemAlsoAcrossLoops) {
    TrackEntry* e = state->set_animation(0, "beat", true);
    std::vector<std::string> values;
    e->listener = [&](EventType type, TrackEntry&, const Event* ev) {
        if (type == EventType::event) values.push_back(fmt::format("{} {} {} {}", ev->data->name, ev->int_value, ev->float_value, ev->string_value));
    };
    frame(0);
    frame(0.5f);   // passes 0.25
    frame(0.5f);   // passes 0.75, then wraps
    frame(0.75f);  // 1.0 -> 1.75: both keys of the second loop
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"start beat", "event beat hit", "event beat step", "complete beat",
                                                    "event beat hit", "event beat step"}));
    EXPECT_EQ(values, (std::vector<std::string>{"hit 7 0.5 x", "step 0 0 own", "hit 7 0.5 x", "step 0 0 own"}));
    // A wrap in one frame: the events before the loop's end, complete, then those after it.
    frame(0.5f);  // 1.75 -> 2.25
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"complete beat", "event beat hit"}));
}

TEST_F(AnimationStateTest, NotificationOrderAndHandlersThatChangeTracks) {
    state->set_animation(0, "linear", true);
    frame(0.1f);
    // Mix 0: the old entry is applied once more at weight 0 (its keys go back to the setup pose),
    // then ends.
    state->set_animation(0, "ninety", true);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"start linear", "interrupt linear", "start ninety"}));
    frame(0.1f);
    EXPECT_EQ(rec.take(), std::vector<std::string>{});
    frame(0.1f);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"end linear", "dispose linear"}));

    // A handler that sets another animation from a start notification.
    int id = state->add_listener([&](EventType type, TrackEntry& e, const Event*) {
        if (type == EventType::start && e.animation()->name == "linear") state->set_animation(0, "eased", false);
    });
    TrackEntry* gone = state->set_animation(0, "linear", false);
    EXPECT_EQ(gone, nullptr);  // replaced and disposed before the call returned
    EXPECT_EQ(state->current(0)->animation()->name, "eased");
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"interrupt ninety", "start linear", "interrupt linear", "end linear",
                                                    "dispose linear", "start eased"}));
    state->remove_listener(id);

    // A handler that clears the track while its entry ends: the queue finishes, nothing twice.
    frame(0.1f);
    rec.take();
    state->add_listener([&](EventType type, TrackEntry&, const Event*) {
        if (type == EventType::end) state->clear_track(0);
    });
    state->set_animation(0, "short", false);
    frame(0.1f);  // ends "ninety" (mixed out) and "eased"
    frame(0.1f);
    EXPECT_EQ(state->current(0), nullptr);
    auto lines = rec.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "end short"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dispose short"), 1);
}

TEST_F(AnimationStateTest, HandlerMayDestroyTheState) {
    state->set_animation(0, "beat", false);
    state->add_listener([&](EventType type, TrackEntry&, const Event*) {
        if (type == EventType::event) state.reset();
    });
    state->update(0.5f);
    state->apply(*sk);  // fires "hit", whose handler destroys the state mid-drain
    EXPECT_EQ(state, nullptr);

    // The same from a start notification inside set_animation: the call answers null.
    state = std::make_unique<AnimationState>(mixes.get());
    AnimationState* raw = state.get();
    state->add_listener([&](EventType type, TrackEntry&, const Event*) {
        if (type == EventType::start) state.reset();
    });
    EXPECT_EQ(raw->set_animation(0, "beat", false), nullptr);
    EXPECT_EQ(state, nullptr);
}

TEST_F(AnimationStateTest, QueuedEntriesStartAfterTheirDelay) {
    mixes->default_mix = 0.25f;
    TrackEntry* a = state->set_animation(0, "ninety", false);  // 1 s
    TrackEntry* b = state->add_animation(0, "linear", false, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->next(), b);
    EXPECT_FLOAT_EQ(b->delay, 0.75f);  // a's end minus the mix
    EXPECT_FLOAT_EQ(b->mix_duration, 0.25f);
    state->apply(*sk);
    for (int i = 0; i < 3; ++i) frame(0.25f);
    EXPECT_EQ(state->current(0), a);
    frame(0.25f);  // a's track time reached 0.75 last frame: b starts, 0.25 s in, fully mixed when a ends
    EXPECT_EQ(state->current(0), b);
    EXPECT_FLOAT_EQ(b->track_time, 0.25f);
    EXPECT_FLOAT_EQ(b->mix_time, 0.25f);
    EXPECT_EQ(b->mixing_from(), a);

    // Behind a looping entry the delay counts from the end of its current loop.
    state->set_animation(1, "beat", true);
    frame(1.25f);
    TrackEntry* c = state->add_animation(1, "short", false, -0.5f);
    EXPECT_FLOAT_EQ(c->delay, 2 - 0.5f - 0.25f);
    // A positive delay is taken as it is; on an empty track the entry starts at once, delayed.
    EXPECT_FLOAT_EQ(state->add_animation(1, "short", false, 0.3f)->delay, 0.3f);
    TrackEntry* d = state->add_animation(2, "short", false, 0.3f);
    EXPECT_EQ(state->current(2), d);
    frame(0.2f);
    EXPECT_FLOAT_EQ(d->track_time, 0);
    frame(0.2f);
    EXPECT_NEAR(d->track_time, 0.1f, 1e-6);
}

TEST_F(AnimationStateTest, EmptyAnimationsFadeOutAndClearTheTrack) {
    state->set_animation(0, "ninety", true);
    frame(0);
    TrackEntry* empty = state->set_empty_animation(0, 0.5f);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->animation(), &AnimationState::empty_animation());
    frame(0.25f);
    EXPECT_NEAR(rotation(), 10 + 90 * 0.5f, 1e-3);  // halfway back to the setup pose
    frame(0.25f);
    frame(0.25f);
    EXPECT_NEAR(rotation(), 10, 1e-3);
    frame(0.25f);
    EXPECT_EQ(state->current(0), nullptr);

    // Queued empty: starts at the end of the entry before it, minus its own mix.
    TrackEntry* a = state->set_animation(0, "ninety", false);
    TrackEntry* e = state->add_empty_animation(0, 0.2f, 0);
    EXPECT_EQ(a->next(), e);
    EXPECT_FLOAT_EQ(e->delay, 0.8f);
}

TEST_F(AnimationStateTest, HandlesAnswerGoneAfterDisposal) {
    TrackEntry* a = state->set_animation(0, "linear", false);
    TrackEntryHandle h = a->handle();
    EXPECT_EQ(state->entry(h), a);
    frame(0.1f);
    state->set_animation(0, "ninety", false);
    frame(0.1f);
    EXPECT_EQ(state->entry(h), a);  // mixing out, still alive
    frame(0.1f);
    EXPECT_EQ(state->entry(h), nullptr);
    // The storage serves the next entry; the old handle still resolves to nothing.
    TrackEntry* b = state->set_animation(1, "linear", false);
    EXPECT_EQ(b, a);
    EXPECT_NE(b->handle(), h);
    EXPECT_EQ(state->entry(h), nullptr);
    EXPECT_EQ(state->entry(b->handle()), b);

    // Queued entries that never started are disposed when cleared.
    TrackEntry* q = state->add_animation(1, "eased", false, 0);
    TrackEntryHandle qh = q->handle();
    state->clear_tracks();
    EXPECT_EQ(state->entry(qh), nullptr);
    EXPECT_EQ(state->entry(b->handle()), nullptr);
    EXPECT_EQ(state->track_count(), 0);
    auto lines = rec.take();
    EXPECT_EQ(lines.back(), "dispose eased");
}

TEST_F(AnimationStateTest, UnknownNamesAndBadTracksChangeNothing) {
    state->set_animation(0, "linear", false);
    EXPECT_EQ(state->set_animation(0, "nope", false), nullptr);
    EXPECT_EQ(state->add_animation(0, "nope", false, 0), nullptr);
    EXPECT_EQ(state->set_animation(-1, "linear", false), nullptr);
    EXPECT_EQ(state->set_animation(1 << 20, "linear", false), nullptr);
    EXPECT_EQ(state->current(0)->animation()->name, "linear");
    EXPECT_EQ(state->current(-1), nullptr);
    EXPECT_EQ(state->current(7), nullptr);
    EXPECT_EQ(state->track_count(), 1);
    state->clear_track(5);
    EXPECT_FALSE(mixes->set_mix("linear", "nope", 1));
}

TEST_F(AnimationStateTest, EntriesMixingOutFireEventsOnlyBelowTheirThreshold) {
    mixes->set_mix("beat", "linear", 1);
    for (float threshold : {0.0f, 1.0f}) {
        state->clear_tracks();
        TrackEntry* beat = state->set_animation(0, "beat", false);
        frame(0);
        beat->event_threshold = threshold;
        state->set_animation(0, "linear", false);  // beat mixes out over 1 s, its keys still pass
        rec.take();
        frame(0.5f);
        frame(0.5f);
        auto lines = rec.take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "event beat hit"), threshold > 0 ? 1 : 0) << threshold;
    }
}
