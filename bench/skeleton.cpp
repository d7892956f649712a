// One frame of a 50-bone skeleton: update and apply of two tracks, one of them crossfading,
// world transforms, and the draw list. Goal: under 10 us a frame, no allocation in a steady frame.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <fmt/format.h>

#include <string>

#include "engine/skeleton/skeleton.h"

using bench_support::allocations;
using namespace engine::skeleton;

namespace {

// A chain of 50 bones, a region per bone; "walk" and "run" key every bone's rotation and
// translation (curved and linear keys) and fire events, "wave" keys half the bones' rotation.
std::string rig_json() {
    const int bones = 50;
    std::string b, s, att, walk, run, wave;
    for (int i = 0; i < bones; ++i) {
        const char* sep = i ? "," : "";
        // Bone 0 is the root and gets no parent; every later bone hangs from the one before, so
        // the last world transform depends on the whole chain.
        b += fmt::format(R"({}{{"name": "b{}"{}, "x": 4, "rotation": 3}})", sep, i,
                         i ? fmt::format(R"(, "parent": "b{}")", i - 1) : "");
        s += fmt::format(R"({}{{"name": "s{}", "bone": "b{}", "attachment": "r"}})", sep, i, i);
        att += fmt::format(R"({}"s{}": {{"r": {{"width": 8, "height": 4}}}})", sep, i);
        walk += fmt::format(R"({}"b{}": {{"rotate": [{{"time": 0, "value": 0, "curve": [0.3, 0, 0.7, 1]}}, {{"time": 0.5, "value": 20}}, {{"time": 1, "value": 0}}],
            "translate": [{{"time": 0, "x": 0, "y": 0}}, {{"time": 1, "x": 2, "y": 1}}]}})", sep, i);
        run += fmt::format(R"({}"b{}": {{"rotate": [{{"time": 0, "value": 10}}, {{"time": 0.3, "value": -10}}, {{"time": 0.6, "value": 10}}],
            "translate": [{{"time": 0, "x": 1, "y": 0, "curve": "stepped"}}, {{"time": 0.6, "x": 0, "y": 1}}]}})", sep, i);
        // Only odd bones are keyed, so the first entry is b1 and the separator must depend on the
        // text so far, not on i.
        if (i % 2) wave += fmt::format(R"({}"b{}": {{"rotate": [{{"time": 0, "value": 5}}, {{"time": 2, "value": -5}}]}})", wave.empty() ? "" : ",", i);
    }
    // Doubled braces are literal JSON braces to fmt; each single pair takes one of the six lists,
    // in argument order.
    return fmt::format(R"({{"bones": [{}], "slots": [{}], "skins": [{{"name": "default", "attachments": {{{}}}}}],
        "events": {{"step": {{}}}},
        "animations": {{"walk": {{"bones": {{{}}}, "events": [{{"time": 0.5, "name": "step"}}]}},
                        "run": {{"bones": {{{}}}, "events": [{{"time": 0.3, "name": "step"}}]}},
                        "wave": {{"bones": {{{}}}}}}}}})",
                       b, s, att, walk, run, wave);
}

// The state is given a raw pointer to mixes, so mixes is declared first and destroyed after it.
// The listener captures this, so a Rig must stay where it was built.
struct Rig {
    std::shared_ptr<const SkeletonData> data;
    std::unique_ptr<Skeleton> skeleton;
    std::unique_ptr<AnimationStateData> mixes;
    std::unique_ptr<AnimationState> state;
    int events = 0;

    Rig() {
        std::string err;
        data = SkeletonData::parse(rig_json(), "bench", nullptr, &err);
        if (!data) throw std::runtime_error(err);
        skeleton = std::make_unique<Skeleton>(data);
        mixes = std::make_unique<AnimationStateData>(data);
        // At 0.016 s a frame, this mix would take 62.5 million frames to finish. It has to be set
        // before "run" replaces "walk" below.
        mixes->set_mix("walk", "run", 1e6f);  // crossfading for the whole run
        state = std::make_unique<AnimationState>(mixes.get());
        // Adds one for an animation's own keyed event and zero for the other notification types.
        state->add_listener([this](EventType type, TrackEntry&, const Event*) { events += type == EventType::event; });
        state->set_animation(0, "walk", true);
        // One frame with "walk" applied, so that "run" has a playing animation to fade from.
        frame(0.016f);
        state->set_animation(0, "run", true);
        state->set_animation(1, "wave", true)->alpha = 0.5f;
        // 200 frames are 3.2 s, longer than any of the three animations (1, 0.6 and 2 s), so each
        // has looped before counting starts.
        for (int i = 0; i < 200; ++i) frame(0.016f);  // past every first-time growth
    }
    // The order matters: update advances the tracks, apply poses the bones from them, and the
    // world transforms are computed from that pose.
    void frame(float dt) {
        state->update(dt);
        state->apply(*skeleton);
        skeleton->update_world_transform();
    }
};

void BM_SkeletonFrame(benchmark::State& st) {
    Rig rig;
    // Read after the rig is built, so set-up and warm-up allocations stay out of the per-frame
    // figure.
    long before = allocations.load();
    long frames = 0;
    for (auto _ : st) {
        rig.frame(0.016f);
        ++frames;
    }
    benchmark::DoNotOptimize(rig.skeleton->bones().back().world_x);
    st.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
    // Includes the events fired during the warm-up, as the count starts with the rig.
    st.counters["events"] = rig.events;
}
BENCHMARK(BM_SkeletonFrame);

void BM_SkeletonFrameWithDrawList(benchmark::State& st) {
    Rig rig;
    DrawList list;
    // Built once before the count so the list's buffers have already grown; the loop then reuses
    // the same list.
    rig.skeleton->build_draw_list(list);
    long before = allocations.load();
    long frames = 0;
    for (auto _ : st) {
        rig.frame(0.016f);
        rig.skeleton->build_draw_list(list);
        ++frames;
    }
    benchmark::DoNotOptimize(list.positions.data());
    st.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
}
BENCHMARK(BM_SkeletonFrameWithDrawList);

}  // namespace

BENCHMARK_MAIN();
