// Raycast of one pointer over 1,000 UI graphics in 10 canvases (goal: under 20 us, no allocation).
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "engine/app/app.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/world.h"
#include "engine/ui/ui.h"

using bench_support::allocations;

namespace {

using namespace engine;

// 10 overlay canvases in sorting orders 0..9, each with 100 images in a 10 x 10 grid of 60 px
// cells, the cells of each canvas shifted by 3 px; the pointer rests where every canvas has a hit.
void BM_RaycastThousandGraphics(benchmark::State& state) {
    App::get().init({});
    register_engine_types();
    World::get().create_scene("ui");
    App::get().screen().set_size(750, 1334);
    auto es = GameObject::create("EventSystem");
    auto* system = es->add_component<EventSystem>();
    for (int c = 0; c < 10; ++c) {
        auto canvas_go = GameObject::create("Canvas", true);
        canvas_go->add_component<Canvas>()->sorting_order = c;
        canvas_go->add_component<GraphicRaycaster>();
        for (int i = 0; i < 100; ++i) {
            auto go = GameObject::create("img", true);
            go->transform()->set_parent(canvas_go->transform(), false);
            auto* rt = dynamic_cast<RectTransform*>(go->transform());
            rt->set_anchor_min({0, 0});
            rt->set_anchor_max({0, 0});
            rt->set_pivot({0, 0});
            rt->set_size_delta({60, 60});
            rt->set_anchored_position({float(i % 10) * 60 + float(c) * 3, float(i / 10) * 60 + float(c) * 3});
            go->add_component<Image>();
        }
    }
    App::get().step(0.016f);
    PointerEventData e;
    e.position = {100, 100};
    std::vector<RaycastResult> hits;
    system->raycast_all(e, hits);
    if (hits.size() != 10) state.SkipWithError("expected one hit per canvas");
    long before = allocations.load();
    long casts = 0;
    for (auto _ : state) {
        system->raycast_all(e, hits);
        benchmark::DoNotOptimize(hits.data());
        ++casts;
    }
    state.counters["allocs_per_raycast"] = double(allocations.load() - before) / double(casts);
    state.counters["hits"] = double(hits.size());
    App::get().shutdown();
}
BENCHMARK(BM_RaycastThousandGraphics)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
