// A phone-sized frame (750 x 1334) through the blur feature: copied out at a quarter of each
// side, blurred in four material passes (two iterations of both directions), copied back. The
// camera draws nothing else, so the figure is the pipeline's own cost. The temporaries pool's
// live count must be back at its start after every frame.
#include <benchmark/benchmark.h>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline.h"
#include "engine/render/raster.h"
#include "engine/scene/world.h"
#include "presentation/render/BlurFeatures.h"

namespace {

using namespace engine;

void BM_BlurFeatureFrame(benchmark::State& state) {
    App::get().init({});
    App::get().screen().set_size(750, 1334);
    World::get().create_scene("fx");
    auto cam_go = GameObject::create("cam");
    cam_go->transform()->set_position({0, 0, -10});
    auto* cam = cam_go->add_component<Camera>();
    cam->clear_flags = CameraClearFlags::solid_color;
    cam->background_color = {0.2f, 0.4f, 0.6f, 1};
    auto asset = make_object<RendererAsset>();
    auto blur = make_object<BlurPassFeature>();
    blur->settings.blurMaterial = make_object<Material>(Shader::find("Hidden/Pipeline/Blur"));
    blur->settings.downSample = 2;
    blur->settings.blurCount = 2;
    blur->settings.indensity = 1;
    asset->features.push_back(blur);
    render_pipeline::set_renderer_asset(asset);
    App::get().step(1.0f / 30);

    RasterTarget target(750, 1334);
    render_frame(target);
    int start = RenderTexture::live_temporary_count();
    for (auto _ : state) {
        render_frame(target);
        render_pipeline::clear_trace();
        if (RenderTexture::live_temporary_count() != start) {
            state.SkipWithError("temporaries left live after the frame");
            break;
        }
        benchmark::DoNotOptimize(target.pixel(375, 667));
    }
    render_pipeline::set_renderer_asset({});
    World::get().reset();
    App::get().shutdown();
}
BENCHMARK(BM_BlurFeatureFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
