// A director's tick: 20 tracks of 10 clips each, every clip and mixer with a behaviour that reads
// its weights, as the framework's mixers do; and what a steady tick allocates.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <fmt/format.h>

#include <string>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/timeline/timeline.h"

using bench_support::allocations;

namespace {

using namespace engine;

struct SumBehaviour : PlayableBehaviour {
    double sum = 0;
    void process_frame(Playable p, const FrameData& fd, Object*) override {
        for (int i = 0; i < p.input_count(); ++i) sum += p.input_weight(i) * p.input(i).time();
        sum += fd.weight;
    }
};

struct BenchClip : PlayableAsset {
    Playable create_playable(PlayableGraph& g, GameObject*) override { return g.create<SumBehaviour>(0); }
};

struct BenchTrack : TrackAsset {
    Playable create_track_mixer(PlayableGraph& g, GameObject*, int n) override { return g.create<SumBehaviour>(n); }
};

void BM_DirectorTick(benchmark::State& state) {
    App::get().init({});
    register_engine_types();
    register_track_kind<BenchTrack>("BenchTrack");
    register_clip_kind<BenchClip>("BenchClip");
    // Clips of 1 s, 0.5 s apart, so about two per track are active at any time.
    std::string json = R"({"tracks": [)";
    for (int t = 0; t < 20; ++t) {
        json += fmt::format(R"({}{{"type": "BenchTrack", "name": "T{}", "clips": [)", t ? "," : "", t);
        for (int c = 0; c < 10; ++c) json += fmt::format(R"({}{{"type": "BenchClip", "start": {}, "duration": 1}})", c ? "," : "", c * 0.5);
        json += "]}";
    }
    json += "]}";
    std::string why;
    auto tl = TimelineAsset::parse(json, "bench.playable", &why);
    auto go = GameObject::create("Director");
    auto* d = go->add_component<PlayableDirector>();
    d->update_mode = DirectorUpdateMode::manual;
    d->wrap_mode = DirectorWrapMode::loop;
    d->play(tl);
    for (int i = 0; i < 600; ++i) d->tick(0.016);  // a full loop: every clip has played once
    long before = allocations.load();
    long ticks = 0;
    for (auto _ : state) {
        d->tick(0.016);
        ++ticks;
    }
    state.counters["allocs_per_tick"] = double(allocations.load() - before) / double(ticks);
    d->stop();
    App::get().shutdown();
}
BENCHMARK(BM_DirectorTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
