// Frame dispatch, empty frames and template instantiation of the engine layer.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/app/app.h"
#include "engine/reflect/registry.h"
#include "engine/scene/instantiate.h"
#include "engine/scene/world.h"

using bench_support::allocations;

namespace {

using namespace engine;

// A behaviour with almost no work of its own, so the dispatch around it dominates the time. The
// link gives the instantiation benchmark a reference field to carry over.
class Spinner : public Behaviour {
    ENGINE_CLASS(Spinner)
public:
    int turns = 0;
    Ref<GameObject> link;
    void update() override { ++turns; }
};

// Several benchmarks, and repeated runs of one, share the process, so the flag keeps the type from
// being registered twice.
void register_bench_types() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<Spinner>::make<Behaviour>("Spinner").field<&Spinner::turns>("turns", true).field<&Spinner::link>(
        "link", true);
}

// Each benchmark starts from an initialised app and pairs this with a shutdown at its end, so
// objects of one run do not slow the next.
void fresh_app() {
    App::get().init({});
    register_bench_types();
}

void BM_DispatchBehaviours(benchmark::State& state) {
    fresh_app();
    const int n = int(state.range(0));
    for (int i = 0; i < n; ++i) GameObject::create("s")->add_component<Spinner>();
    // This step stays outside both the timing and the allocation count, which are meant for the
    // steady state.
    App::get().step(0.016f);  // starts
    long before = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        App::get().step(0.016f);
        ++frames;
    }
    // The rate is updates per second, and kInvert turns it into seconds per update. With 10000
    // behaviours, 100 frames in 0.01 s are 1,000,000 updates, so the counter is 1e-8 s, shown as
    // 10n.
    state.counters["ns_per_behaviour"] =
        benchmark::Counter(double(frames) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
    App::get().shutdown();
}
BENCHMARK(BM_DispatchBehaviours)->Arg(10000);

void BM_EmptyFrame(benchmark::State& state) {
    fresh_app();
    World::get().create_scene("empty");
    // Creating the scene is setup; the count starts after it and covers only the frames.
    long before = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        App::get().step(0.016f);
        ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
    App::get().shutdown();
}
BENCHMARK(BM_EmptyFrame);

void BM_InstantiateTemplate(benchmark::State& state) {
    fresh_app();
    World::get().create_scene("main");
    // A root with groups of 11 objects (9 groups: 100 objects), each with a behaviour linking its group.
    const int groups = int(state.range(0)), objects = 1 + 11 * groups;
    // The template is built detached and stays the single source of all copies. The arguments 1, 9
    // and 91 give 12, 100 and 1002 objects.
    auto root = GameObject::create_detached("Root");
    root->add_component<Spinner>();
    for (int g = 0; g < groups; ++g) {
        auto group = GameObject::create_detached("Group");
        group->transform()->set_parent(root->transform(), false);
        for (int i = 0; i < 10; ++i) {
            auto item = GameObject::create_detached("Item");
            item->transform()->set_parent(group->transform(), false);
            // Items link to their group and groups to the root, so every link set here points
            // inside the tree being copied.
            item->add_component<Spinner>()->link = group;
        }
        group->add_component<Spinner>()->link = root;
    }
    std::vector<Ref<GameObject>> copies;
    // The reserve keeps the vector from growing inside the counted stretch, and its capacity is
    // also the batch size: about 8333 copies of 12 objects, 1000 of 100, or 99 of 1002. The
    // minimum of 16 keeps batches from getting tiny for large templates.
    copies.reserve(size_t(std::max(16, 100000 / objects)));  // destroyed in batches, untimed
    long allocs = 0, made = 0;
    for (auto _ : state) {
        // The counter is read around each copy instead of once around the loop, so that destroying
        // a batch cannot add to the figure.
        long before = allocations.load();
        copies.push_back(instantiate(root.get()));
        allocs += allocations.load() - before;
        ++made;
        if (copies.size() == copies.capacity()) {
            state.PauseTiming();
            for (auto& c : copies) destroy_immediate(c.get());
            // clear() keeps the capacity, so the next batch fills the same storage without
            // allocating.
            copies.clear();
            state.ResumeTiming();
        }
    }
    state.counters["allocs_per_object"] = double(allocs) / double(made * objects);
    state.counters["ns_per_object"] = benchmark::Counter(double(made) * objects,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The last batch is usually only partly full; its copies are destroyed here while the app
    // still runs.
    for (auto& c : copies) destroy_immediate(c.get());
    copies.clear();
    App::get().shutdown();
}
BENCHMARK(BM_InstantiateTemplate)->Arg(1)->Arg(9)->Arg(91)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
