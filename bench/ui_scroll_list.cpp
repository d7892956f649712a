// The script-bound list: laying out 1,000 items already under the content (goal: under 1 ms),
// and one frame of a lock-style paging list gliding with 50 visible items (goal: under 20 us).
#include <benchmark/benchmark.h>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/ui.h"
#include "ui/LuaScrollRect.h"
#include "ui/UiTypes.h"

namespace {

using namespace engine;

RectTransform* rect(GameObject* go) { return static_cast<RectTransform*>(go->transform()); }

GameObject* ui(const char* name, Transform* parent, Vector2 size) {
    auto go = GameObject::create(name, true);
    go->transform()->set_parent(parent, false);
    rect(go.get())->set_size_delta(size);
    return go.get();
}

// A 500 x 1000 view whose content holds n items of 500 x 100, each with a look child and a
// canvas group, as a paging list's items have.
LuaScrollRect* build_list(int n, bool lock) {
    register_ui_toolkit_types();
    auto canvas = GameObject::create("Canvas", true);
    canvas->add_component<Canvas>();
    auto* view = ui("View", canvas->transform(), {500, 1000});
    auto* content = ui("Content", view->transform(), {500, 100.f * float(n)});
    rect(content)->set_pivot({0.5f, 1});
    rect(content)->set_anchor_min({0.5f, 1});
    rect(content)->set_anchor_max({0.5f, 1});
    auto* tpl = ui("Template", view->transform(), {500, 100});
    tpl->set_active(false);
    for (int i = 0; i < n; ++i) {
        auto* item = ui("item", content->transform(), {500, 100});
        item->add_component<CanvasGroup>();
        ui("look", item->transform(), {500, 100});
    }
    auto* sr = view->add_component<ScrollRect>();
    sr->content = Ref<RectTransform>(rect(content));
    sr->horizontal = false;
    view->set_active(false);
    auto* list = view->add_component<LuaScrollRect>();
    list->rc = Ref<RectTransform>(rect(view));
    list->scrollRect = Ref<ScrollRect>(sr);
    list->content = sr->content;
    list->template_ = Ref<RectTransform>(rect(tpl));
    list->size = {500, 100};
    list->col = 1;
    list->lockStyle = lock;
    view->set_active(true);
    list->CalcLimit();
    return list;
}

void BM_LayOutItems(benchmark::State& state) {
    App::get().init({});
    auto* list = build_list(int(state.range(0)), false);
    list->col = int(state.range(1));
    // Each pass moves every item (the offset alternates), so no write is skipped as unchanged.
    for (auto _ : state) {
        list->offset.x = list->offset.x == 0 ? 1.f : 0.f;
        list->InitChildrenPosition();
    }
    state.counters["items"] = double(state.range(0));
    App::get().shutdown();
}
BENCHMARK(BM_LayOutItems)->Args({1000, 1})->Args({1000, 4})->Unit(benchmark::kMicrosecond);

// The list's own frame step while it glides: the glide, then scale and alpha of every item.
void BM_GearPagingFrame(benchmark::State& state) {
    App::get().init({});
    auto* list = build_list(50, true);
    App::get().step(0.016f);
    bool down = false;
    for (auto _ : state) {
        if (!list->isAuto()) {
            down = !down;
            list->AutoMove(down ? 2000 : 0);
        }
        list->update();
    }
    App::get().shutdown();
}
BENCHMARK(BM_GearPagingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
