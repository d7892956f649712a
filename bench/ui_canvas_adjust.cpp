// The canvas adapter's full adaptation of the main scene's UI root: canvas, camera, four mask
// bars and a few compensated elements, the scale computed again each time (goal: under 5 us).
#include <benchmark/benchmark.h>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "ui/CanvasAdjust.h"
#include "ui/ImageAdjustor.h"
#include "ui/UiTypes.h"

namespace {

using namespace engine;

void BM_CanvasAdjust(benchmark::State& state) {
    App::get().init({});
    register_ui_toolkit_types();
    App::get().screen().set_size(1080, 2340);
    auto cam = GameObject::create("UICamera");
    auto* camera = cam->add_component<Camera>();
    camera->orthographic = true;
    auto root = GameObject::create("UIRoot", true);
    root->set_active(false);
    root->add_component<Canvas>()->set_world_camera(camera);
    auto* adapter = root->add_component<CanvasAdjust>();
    Ref<RectTransform>* bars[] = {&adapter->imgTop, &adapter->imgBottom, &adapter->imgLeft, &adapter->imgRight};
    for (auto* bar : bars) {
        auto go = GameObject::create("bar", true);
        go->transform()->set_parent(root->transform(), false);
        *bar = Ref<RectTransform>(static_cast<RectTransform*>(go->transform()));
    }
    // A background, a full-height panel and a scaled element, as screens carry them.
    for (auto mode : {ImageAdjustor::Adjustor::NoChange, ImageAdjustor::Adjustor::EqualHeight,
                      ImageAdjustor::Adjustor::EqualScale}) {
        auto go = GameObject::create("element", true);
        go->transform()->set_parent(root->transform(), false);
        auto* e = go->add_component<ImageAdjustor>();
        e->adjustor = mode;
        e->isBg = mode == ImageAdjustor::Adjustor::NoChange;
    }
    root->set_active(true);
    for (auto _ : state) {
        adapter->Adjust(true);
        benchmark::DoNotOptimize(adapter->h);
    }
    CanvasAdjust::UiCanvasAdjust.reset();
    App::get().shutdown();
}
BENCHMARK(BM_CanvasAdjust);

}  // namespace

BENCHMARK_MAIN();
