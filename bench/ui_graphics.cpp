// UI graphics: rebuilding a 9-sliced image's mesh, and a frame over many graphics where nothing
// changed (no rebuild, no allocation).
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "engine/app/app.h"
#include "engine/object/rect_transform.h"
#include "engine/render/sprite.h"
#include "engine/scene/world.h"
#include "engine/ui/ui.h"

using bench_support::allocations;

namespace {

using namespace engine;

// Gives null for an object without a RectTransform. The callers use the result unchecked, so they
// pass objects created with the second argument true.
RectTransform* rt(GameObject* go) { return dynamic_cast<RectTransform*>(go->transform()); }

Ref<Sprite> bordered_sprite() {
    auto tex = make_object<Texture2D>(64, 64);
    // Borders of 16 on each side leave a 32 x 32 centre: 64 - 2 * 16.
    return Sprite::create(tex, {0, 0, 64, 64}, {0.5f, 0.5f}, 100, {16, 16, 16, 16});
}

void BM_SlicedImageRebuild(benchmark::State& state) {
    App::get().init({});
    auto sprite = bordered_sprite();
    auto canvas = GameObject::create("Canvas", true);
    canvas->add_component<Canvas>();
    auto go = GameObject::create("Sliced", true);
    go->transform()->set_parent(canvas->transform(), false);
    rt(go.get())->set_size_delta({300, 120});
    auto* img = go->add_component<Image>();
    img->set_sprite(sprite.get());
    img->set_type(Image::Type::sliced);
    auto& registry = CanvasUpdateRegistry::get();
    // The first update builds the new image's mesh, ahead of the counts taken below, so they start
    // from a built image.
    registry.perform_update();
    int64_t before = registry.mesh_rebuilds();
    long allocs_before = allocations.load();
    for (auto _ : state) {
        // Nothing else about the image changes, so without this mark the update would have no mesh
        // to rebuild.
        img->set_vertices_dirty();
        registry.perform_update();
    }
    // Exactly one rebuild per iteration is required: 1,000 iterations must add 1,000. A skipped or
    // doubled rebuild would make the time per iteration mean something else.
    if (registry.mesh_rebuilds() - before != int64_t(state.iterations())) state.SkipWithError("not rebuilt every time");
    state.counters["vertices"] = double(img->mesh_vertices().size());
    state.counters["allocs_per_rebuild"] = double(allocations.load() - allocs_before) / double(state.iterations());
    App::get().shutdown();
}
BENCHMARK(BM_SlicedImageRebuild)->Unit(benchmark::kNanosecond);

void BM_QuietFrame(benchmark::State& state) {
    App::get().init({});
    World::get().create_scene("ui");
    auto sprite = bordered_sprite();
    // Integer division: 1000 gives 100 images for each of the 10 canvases, and a remainder would
    // be dropped.
    const int canvases = 10, per_canvas = int(state.range(0)) / canvases;
    std::vector<Ref<GameObject>> roots;
    for (int c = 0; c < canvases; ++c) {
        auto root = GameObject::create("Canvas", true);
        root->add_component<Canvas>();
        root->add_component<RectMask2D>();
        rt(root.get())->set_size_delta({1000, 1000});
        for (int i = 0; i < per_canvas; ++i) {
            auto go = GameObject::create("Item", true);
            go->transform()->set_parent(root->transform(), false);
            rt(go.get())->set_size_delta({40, 40});
            // Twenty to a row, 45 apart, so 40-wide items leave a gap of 5. Item 23 is column 3,
            // row 1, at (-315, -405).
            go->transform()->set_local_position({float(i % 20) * 45 - 450, float(i / 20) * 45 - 450, 0});
            auto* img = go->add_component<Image>();
            img->set_sprite(sprite.get());
            img->set_type(i % 2 ? Image::Type::sliced : Image::Type::simple);
        }
        roots.push_back(root);
    }
    // Meshes are first built in these frames, before the counters are read.
    App::get().step(0.016f);
    App::get().step(0.016f);
    auto& registry = CanvasUpdateRegistry::get();
    int64_t before = registry.mesh_rebuilds();
    long allocs_before = allocations.load();
    long frames = 0;
    for (auto _ : state) {
        App::get().step(0.016f);
        ++frames;
    }
    state.counters["rebuilds_per_frame"] = double(registry.mesh_rebuilds() - before) / double(frames);
    state.counters["allocs_per_frame"] = double(allocations.load() - allocs_before) / double(frames);
    // Compares totals, not the average, so one rebuild in the whole run is enough to fail it.
    if (registry.mesh_rebuilds() != before) state.SkipWithError("a quiet frame rebuilt a mesh");
    App::get().shutdown();
}
BENCHMARK(BM_QuietFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
