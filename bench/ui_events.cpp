// The event system's frame with a pointer that does not move, and invoking a UI event list.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "engine/app/app.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/world.h"
#include "engine/ui/ui.h"

using bench_support::allocations;

namespace {

using namespace engine;

// Rects in screen pixels, every one a hit candidate.
class GridRaycaster : public BaseRaycaster {
    ENGINE_CLASS(GridRaycaster)
public:
    struct Cell {
        Ref<GameObject> go;
        Rect rect;
    };
    // List order sets the hit depth: a later cell gets a greater one.
    std::vector<Cell> cells;
    void raycast(PointerEventData& e, std::vector<RaycastResult>& out) override {
        int depth = 0;
        for (auto& c : cells) {
            // Counted for missed cells too, so depth is the cell's place in the list, from 1:
            // cells[78] reports 79.
            ++depth;
            auto& r = c.rect;
            // All four edges count as inside, so a point on the line between two cells, such as x
            // = 30, hits both.
            if (e.position.x < r.x || e.position.y < r.y || e.position.x > r.x + r.width || e.position.y > r.y + r.height)
                continue;
            RaycastResult hit;
            hit.game_object = c.go;
            hit.module = Ref<BaseRaycaster>(this);
            hit.depth = depth;
            out.push_back(hit);
        }
    }
};

class Hover : public Behaviour, public PointerEnterHandler, public PointerExitHandler {
    ENGINE_CLASS(Hover)
public:
    int enters = 0;
    void on_pointer_enter(PointerEventData&) override { ++enters; }
    void on_pointer_exit(PointerEventData&) override {}
};

void setup() {
    App::get().init({});
    register_engine_types();
    // setup runs again each time the library calls a benchmark function, which may be several
    // times to settle the iteration count, but these two classes are registered once per process.
    static bool done = false;
    if (!done) {
        done = true;
        reflect::Class<GridRaycaster>::make<BaseRaycaster>("BenchGridRaycaster");
        reflect::Class<Hover>::make<Behaviour>("BenchHover");
    }
    World::get().create_scene("ui");
}

// 1,000 rects in a 25 x 40 grid of 30 px cells; the mouse rests over one of them.
void BM_IdlePointerFrame(benchmark::State& state) {
    setup();
    auto es = GameObject::create("EventSystem");
    es->add_component<EventSystem>();
    es->add_component<StandaloneInputModule>();
    auto* caster = GameObject::create("Canvas")->add_component<GridRaycaster>();
    caster->cells.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        auto go = GameObject::create("cell");
        go->add_component<Hover>();
        // Filled row by row: i = 78 is column 3, row 3, a rect from (90, 90) to (120, 120), the
        // one cell that holds the mouse at (100, 100).
        caster->cells.push_back({go, Rect{float(i % 25) * 30, float(i / 25) * 30, 30, 30}});
    }
    auto& in = App::get().input();
    in.set_mouse_present(true);
    in.set_mouse_position({100, 100});
    // Two frames run before the counter is read, so that what the pointer's arrival costs stays
    // out of the steady figure.
    App::get().step(0.016f);
    App::get().step(0.016f);
    long before = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        // The whole application frame is timed, not just the event system's part of it.
        App::get().step(0.016f);
        ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
    App::get().shutdown();
}
BENCHMARK(BM_IdlePointerFrame);

// An int list with 10 run-time listeners.
void BM_InvokeClickList(benchmark::State& state) {
    setup();
    UIEventInt list;
    long sum = 0;
    // Each listener holds sum by reference and adds the argument, so one invoke(1) raises sum by
    // 10.
    for (int i = 0; i < 10; ++i) list.add_listener([&sum](int v) { sum += v; });
    long before = allocations.load();
    long calls = 0;
    for (auto _ : state) {
        list.invoke(1);
        ++calls;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs_per_invoke"] = double(allocations.load() - before) / double(calls);
    App::get().shutdown();
}
BENCHMARK(BM_InvokeClickList);

}  // namespace

BENCHMARK_MAIN();
