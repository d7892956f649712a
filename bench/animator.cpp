// Animators evaluating clips in the frame: playing (curves written every frame) and settled
// (a clip held at its end: nothing written, nothing allocated).
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <string>

#include "engine/animation/animator.h"
#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/ui/ui.h"

using bench_support::allocations;

namespace {

using namespace engine;

// Three curves on the object's transform and one on a child's image colour.
const char* clip_controller = R"({"clips": [{"name": "c", "wrapMode": "WRAP", "length": 1, "curves": [
    {"type": "Transform", "property": "localPosition.x", "keys": [[0, 0], [0.5, 3, 0, 0], [1, 1]]},
    {"type": "Transform", "property": "localPosition.y", "keys": [[0, 0], [1, 1]]},
    {"type": "Transform", "property": "localScale.x", "keys": [[0, 1], [1, 2]]},
    {"path": "img", "type": "Image", "property": "color.a", "keys": [[0, 0], [1, 1]]}]}],
    "states": [{"name": "s", "clip": "c"}]})";

void run(benchmark::State& state, const char* wrap) {
    App::get().init({});
    register_engine_types();
    std::string json = clip_controller;
    json.replace(json.find("WRAP"), 4, wrap);
    std::string why;
    auto ctl = AnimatorController::parse(json, &why);
    const int n = int(state.range(0));
    for (int i = 0; i < n; ++i) {
        auto go = GameObject::create("a");
        auto img = GameObject::create("img");
        img->transform()->set_parent(go->transform(), false);
        img->add_component<Image>();
        go->add_component<Animator>()->controller = ctl;
    }
    for (int i = 0; i < 100; ++i) App::get().step(0.016f);  // a once clip has settled by now
    long before = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        App::get().step(0.016f);
        ++frames;
    }
    state.counters["ns_per_animator"] =
        benchmark::Counter(double(frames) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(frames);
    App::get().shutdown();
}

void BM_AnimatorsPlaying(benchmark::State& state) { run(state, "loop"); }
BENCHMARK(BM_AnimatorsPlaying)->Arg(1000);

void BM_AnimatorsSettled(benchmark::State& state) { run(state, "once"); }
BENCHMARK(BM_AnimatorsSettled)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
