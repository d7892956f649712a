// Rasterising a phone-sized UI frame (750 x 1334) of 200 textured, partly transparent graphics
// in 4 canvases (panels, buttons and icons of 40..200 x 40..160 pixels, a third of them
// 9-sliced: about twice the screen's pixels drawn). It runs only when a picture is asked for.
#include <benchmark/benchmark.h>

#include "engine/app/app.h"
#include "engine/object/rect_transform.h"
#include "engine/render/raster.h"
#include "engine/render/sprite.h"
#include "engine/scene/world.h"
#include "engine/ui/canvas.h"
#include "engine/ui/ui.h"

namespace {

using namespace engine;

void BM_RasteriseUIFrame(benchmark::State& state) {
    App::get().init({});
    App::get().screen().set_size(750, 1334);
    World::get().create_scene("ui");
    auto tex = make_object<Texture2D>(64, 64);
    std::vector<Color> px(64 * 64);
    for (size_t i = 0; i < px.size(); ++i) px[i] = {float(i % 64) / 63, float(i / 64) / 63, 0.5f, 0.8f};
    tex->set_pixels(px);
    auto sprite = Sprite::create(tex, {0, 0, 64, 64}, {0.5f, 0.5f}, 100, {16, 16, 16, 16});
    std::vector<Ref<GameObject>> roots;
    const int canvases = 4, per_canvas = 50;
    for (int c = 0; c < canvases; ++c) {
        auto root = GameObject::create("Canvas", true);
        root->add_component<Canvas>()->sorting_order = c;
        for (int i = 0; i < per_canvas; ++i) {
            int n = c * per_canvas + i;
            auto go = GameObject::create("Image", true);
            go->transform()->set_parent(root->transform(), false);
            auto* rt = static_cast<RectTransform*>(go->transform());
            // Panels, buttons and icons: a mix of sizes spread over the screen.
            float w = float(40 + (n * 37) % 160), h = float(40 + (n * 53) % 120);
            rt->set_size_delta({w, h});
            rt->set_anchored_position({float((n * 97) % 700) - 350, float((n * 131) % 1300) - 650});
            auto* img = go->add_component<Image>();
            img->set_sprite(sprite.get());
            if (n % 3 == 0) img->set_type(Image::Type::sliced);
            img->color = {1, 1, 1, n % 4 == 0 ? 0.6f : 1.0f};
        }
        roots.push_back(root);
    }
    App::get().step(1.0f / 30);
    RasterTarget target(750, 1334);
    for (auto _ : state) {
        render_frame(target);
        benchmark::DoNotOptimize(target.pixel(375, 667));
    }
    roots.clear();
    World::get().reset();
    App::get().shutdown();
}
BENCHMARK(BM_RasteriseUIFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
