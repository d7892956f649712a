// The scheduler's per-frame stepping of 1,000 waiting routines, and proof that it allocates nothing.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/RtCoMgr.h"
#include "core/Wait_Frame.h"
#include "core/Wait_Sec.h"
#include "engine/app/app.h"


using bench_support::allocations;

namespace {

// A routine that never ends. The waits are so long that none runs out during a run; one that did
// would make the loop create a new shared wait object and show up as an allocation.
engine::Routine wait_forever(bool by_seconds) {
    while (true) {
        if (by_seconds)
            co_yield std::make_shared<Wait_Sec>(1e9f);
        else
            co_yield std::make_shared<Wait_Frame>(INT_MAX);
    }
}

void BM_RtCoMgrStep1000Waiting(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / "orl_bench_rtco";
    engine::app().init({dir / "content", dir / "data", {}});
    {
        // The inner scope destroys the manager and its routines before the app is shut down.
        RtCoMgr mgr;
        // Even indices wait by seconds and odd ones by frames, 500 of each. Creating them comes
        // before the first counter reading.
        for (int i = 0; i < 1000; ++i) mgr.Start(wait_forever(i % 2 == 0));
        long before = allocations.load();
        for (auto _ : state) {
            // The frame number is moved by hand because the loop runs only the scheduler, not a
            // whole app step.
            engine::app().time().frame_count++;
            mgr.UpdateCo();
        }
        long during = allocations.load() - before;
        state.counters["allocations"] = double(during);
        if (during != 0) state.SkipWithError("stepping allocated");
    }
    engine::app().shutdown();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RtCoMgrStep1000Waiting);

}  // namespace

BENCHMARK_MAIN();
