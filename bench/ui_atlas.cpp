// The runtime atlas: packing 500 textures of mixed UI sizes into a fresh group, pixels copied
// and new pages opened as they fill. Counters give the pages used and how full they are.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/app/app.h"
#include "ui/atlas/DynamicAtlas.h"

namespace {

using namespace engine;

std::vector<Ref<Texture2D>> mixed_textures(int count) {
    // Icons, frames and banners as a UI uses them: mostly square, some wide or tall.
    static const int sides[] = {16, 24, 32, 40, 48, 64, 72, 96, 128};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick(0, int(std::size(sides)) - 1);
    std::uniform_int_distribution<int> shape(0, 9);
    std::vector<Ref<Texture2D>> out;
    for (int i = 0; i < count; ++i) {
        int w = sides[pick(rng)], h = w;
        int s = shape(rng);
        if (s == 0) w = std::min(w * 3, 256);
        if (s == 1) h = std::min(h * 2, 256);
        auto t = make_object<Texture2D>(w, h);
        t->set_name("tex" + std::to_string(i));
        out.push_back(t);
    }
    return out;
}

void BM_PackMixedTextures(benchmark::State& state) {
    App::get().init({});
    auto textures = mixed_textures(int(state.range(0)));
    double area = 0;
    for (auto& t : textures) area += double(t->width()) * t->height();
    size_t pages = 0;
    for (auto _ : state) {
        {
            DOzare::DynamicAtlas atlas("bench");
            for (auto& t : textures) atlas.AddTexture(t.get(), nullptr, nullptr);
            pages = atlas.pages().size();
            state.PauseTiming();
        }
        // The inspection objects of the pages go with the frame.
        DOzare::DynamicAtlasMgr::Instance().Clear();
        App::get().step(0.02f);
        state.ResumeTiming();
    }
    // Fill of all pages, and of the pages before the last: those are closed, as nothing more of
    // this set fits them.
    DOzare::DynamicAtlas measured("measure");
    for (auto& t : textures) measured.AddTexture(t.get(), nullptr, nullptr);
    double on_last = 0;
    for (auto& t : textures)
        if (measured.Find(t->name())->pageIndex == int(pages) - 1) on_last += double(t->width()) * t->height();
    const double page_area = 1024.0 * 1024.0;
    state.counters["pages"] = double(pages);
    state.counters["fill_pct"] = 100 * area / (double(pages) * page_area);
    if (pages > 1) state.counters["closed_fill_pct"] = 100 * (area - on_last) / (double(pages - 1) * page_area);
    DOzare::DynamicAtlasMgr::Instance().Clear();
    App::get().shutdown();
}
BENCHMARK(BM_PackMixedTextures)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
