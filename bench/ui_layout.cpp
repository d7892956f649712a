// Rect layout of a UI in which nothing moves, and after a resize of the screen.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_util.h"

using bench_support::allocations;

namespace {

using namespace engine;

// 10 canvases of 100 rects each: a stretched panel per canvas with rows of items.
std::vector<RectTransform*> build_ui() {
    std::vector<RectTransform*> rects;
    for (int c = 0; c < 10; ++c) {
        auto canvas = GameObject::create("canvas", true);
        canvas->add_component<Canvas>()->sorting_order = c;
        auto panel = GameObject::create("panel", true);
        panel->transform()->set_parent(canvas->transform(), false);
        auto* prt = static_cast<RectTransform*>(panel->transform());
        prt->set_anchor_min({0, 0});
        prt->set_anchor_max({1, 1});
        prt->set_size_delta({-20, -20});
        rects.push_back(prt);
        for (int i = 0; i < 99; ++i) {
            auto item = GameObject::create("item", true);
            item->transform()->set_parent(prt, false);
            auto* rt = static_cast<RectTransform*>(item->transform());
            rt->set_anchor_min({0, 1});
            rt->set_anchor_max({1, 1});
            rt->set_size_delta({-10, 40});
            rt->set_anchored_position({0, -50.0f * float(i)});
            rects.push_back(rt);
        }
    }
    return rects;
}

void read_corners(const std::vector<RectTransform*>& rects) {
    for (auto* rt : rects) benchmark::DoNotOptimize(rt->world_corners());
}

// A frame in which nothing changed; with argument 1, every rect's corners then read as a
// renderer would.
void BM_UnchangedUiFrame(benchmark::State& state) {
    const bool read = state.range(0) != 0;
    App::get().init({});
    auto rects = build_ui();
    App::get().step(0.016f);
    read_corners(rects);
    uint64_t updates = layout_stats().rect_updates;
    long allocs = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        App::get().step(0.016f);
        if (read) read_corners(rects);
        ++frames;
    }
    state.counters["rect_updates_per_frame"] = double(layout_stats().rect_updates - updates) / double(frames);
    state.counters["allocs_per_frame"] = double(allocations.load() - allocs) / double(frames);
    App::get().shutdown();
}
BENCHMARK(BM_UnchangedUiFrame)->Arg(0)->Arg(1);

// A frame after the screen changed size: every rect is worked out again.
void BM_ResizedUiFrame(benchmark::State& state) {
    App::get().init({});
    auto rects = build_ui();
    App::get().step(0.016f);
    read_corners(rects);
    bool tall = false;
    for (auto _ : state) {
        tall = !tall;
        App::get().screen().set_size(tall ? 750 : 1334, tall ? 1334 : 750);
        App::get().step(0.016f);
        read_corners(rects);
    }
    App::get().shutdown();
}
BENCHMARK(BM_ResizedUiFrame);

// One screen point tested against every rect of a UI in which nothing moves, as a raycaster
// walking 1,000 graphics would.
void BM_HitTestEveryRect(benchmark::State& state) {
    App::get().init({});
    auto rects = build_ui();
    App::get().step(0.016f);
    int hits = 0;
    for (auto _ : state) {
        for (auto* rt : rects) hits += rectangle_contains_screen_point(*rt, {375, 1200}, nullptr);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["ns_per_rect"] = benchmark::Counter(double(state.iterations()) * double(rects.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    App::get().shutdown();
}
BENCHMARK(BM_HitTestEveryRect);

}  // namespace

BENCHMARK_MAIN();
