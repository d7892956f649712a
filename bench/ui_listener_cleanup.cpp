// The listener clean-up over a 500-object panel subtree as a pool hands it back: rows of
// images, texts, buttons and toggles with listeners, some inside inactive groups. The listeners
// are hung again (untimed) before each reset.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/text/text_components.h"
#include "engine/ui/image.h"
#include "engine/ui/selectable.h"
#include "ui/LongPressListener.h"
#include "ui/ScriptBoundComponents.h"
#include "ui/UGUIRemoveChildrenEvents.h"

namespace {

using namespace engine;

struct Panel {
    Ref<GameObject> root;
    std::vector<Button*> buttons;
    std::vector<Toggle*> toggles;
    std::vector<LongPressListener*> presses;
    int objects = 1;
};

GameObject* child(Panel& p, GameObject* parent, const char* name) {
    auto go = GameObject::create(name, true);
    go->transform()->set_parent(parent->transform(), false);
    ++p.objects;
    return go.get();
}

// 500 objects with the root: 20 groups of 4 rows, each row a frame with an icon, a label, a
// button and a toggle (the odd groups inactive), and plain images to make up the count.
Panel make_panel() {
    Panel p;
    p.root = GameObject::create("Panel", true);
    p.root->add_component<PanelInfo>();
    for (int g = 0; g < 20; ++g) {
        auto* group = child(p, p.root.get(), "group");
        for (int r = 0; r < 4; ++r) {
            auto* row = child(p, group, "row");
            row->add_component<Image>();
            row->add_component<LuaObj>();
            child(p, row, "icon")->add_component<Image>();
            child(p, row, "label")->add_component<Text>();
            p.buttons.push_back(child(p, row, "button")->add_component<Button>());
            p.toggles.push_back(child(p, row, "toggle")->add_component<Toggle>());
        }
        p.presses.push_back(child(p, group, "more")->add_component<LongPressListener>());
        if (g % 2) group->set_active(false);
    }
    for (int i = p.objects; i < 500; ++i) child(p, p.root.get(), "spare")->add_component<Image>();
    return p;
}

void hang(Panel& p) {
    for (auto* b : p.buttons) b->on_click->add_listener([] {});
    for (auto* t : p.toggles) t->on_value_changed->add_listener([](bool) {});
    for (auto* l : p.presses) {
        l->onClick->add_listener([] {});
        l->onLongPress->add_listener([] {});
    }
}

void BM_ResetEvents500(benchmark::State& state) {
    App::get().init({});
    register_script_bound_types();
    Panel p = make_panel();
    App::get().step(0.02f);
    for (auto _ : state) {
        state.PauseTiming();
        hang(p);
        state.ResumeTiming();
        UGUIRemoveChildrenEvents::ResetEvents(p.root.get());
    }
    state.counters["objects"] = double(p.objects);
    if (p.buttons.front()->on_click->listener_count() != 0) state.SkipWithError("listeners left");
    App::get().shutdown();
}
BENCHMARK(BM_ResetEvents500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
