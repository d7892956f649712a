// Running tweens: the per-frame cost of each and what a steady frame allocates.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <vector>

#include "engine/app/app.h"
#include "engine/tween/tween.h"

using bench_support::allocations;

namespace {

using namespace engine;

// n float tweens that loop forever (yoyo), each on its own value; frames of 16 ms.
void BM_RunningFloatTweens(benchmark::State& state) {
    App::get().init({});
    const int n = int(state.range(0));
    std::vector<float> values(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        float* v = &values[size_t(i)];
        tween::to([v] { return *v; }, [v](float x) { *v = x; }, 1.0f, 0.5f + float(i % 7) * 0.1f)
            ->set_ease(Ease(state.range(1) < 0 ? i % 32 : state.range(1)))
            .set_loops(-1, LoopType::yoyo);
    }
    App::get().step(0.016f);  // every tween reads its start value
    long before = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        App::get().step(0.016f);
        ++frames;
    }
    benchmark::DoNotOptimize(values.data());
    state.counters["ns_per_tween"] =
        benchmark::Counter(double(frames) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
    App::get().shutdown();
}
// Second argument: one ease for all, or -1 for every code in turn.
BENCHMARK(BM_RunningFloatTweens)->Args({10000, ease::out_quad})->Args({10000, -1});

}  // namespace

BENCHMARK_MAIN();
