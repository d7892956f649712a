// The street's layout pass over a map of 500 structures on three layers (goal: under 100 us),
// and one frame of the follow that keeps the character centred (goal: under 1 us).
#include <benchmark/benchmark.h>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/ui.h"
#include "street/PositionFollow.h"
#include "street/Street.h"
#include "street/StreetTypes.h"
#include "street/Structure.h"

namespace {

using namespace engine;

void BM_StreetUpdatePos(benchmark::State& state) {
    App::get().init({});
    register_ui_types();
    register_graphic_types();
    register_street_types();
    auto root = GameObject::create("Street", true);
    auto* street = root->add_component<Street>();
    street->groundSize = {4000, 878};
    street->UpdateMapSize();
    RectTransform* layers[] = {street->get_wall(), street->get_land(), street->get_ground()};
    for (int i = 0; i < 500; ++i) {
        auto* s = street->CreateStructure(layers[i % 3], "", true);
        s->collision = {1 + i % 4, 1 + i % 3};
        s->transform()->set_local_position({float(i * 37 % 4000), float(i * 53 % 878), 0});
    }
    street->UpdatePos();  // the grids are made once; the pass then sizes and snaps
    for (auto _ : state) {
        street->UpdatePos();
        benchmark::ClobberMemory();
    }
    App::get().shutdown();
}
BENCHMARK(BM_StreetUpdatePos)->Unit(benchmark::kMicrosecond);

void BM_PositionFollowFrame(benchmark::State& state) {
    App::get().init({});
    register_street_types();
    auto screen = GameObject::create("Screen", true);
    auto map = GameObject::create("Map", true);
    map->transform()->set_parent(screen->transform(), false);
    auto character = GameObject::create("zhujue", true);
    character->transform()->set_parent(map->transform(), false);
    auto* follow = map->add_component<PositionFollow>();
    follow->target = Ref<Transform>(character->transform());
    follow->range = {0, 0, 1500, 1334};
    float x = 0;
    for (auto _ : state) {
        // The character walks, so each frame has a new place to follow.
        x = x > 1500 ? 0 : x + 3;
        character->transform()->set_local_position({x, 400, 0});
        follow->UpdatePos();
        benchmark::DoNotOptimize(map->transform()->local_position());
    }
    App::get().shutdown();
}
BENCHMARK(BM_PositionFollowFrame);

}  // namespace

BENCHMARK_MAIN();
