// Taking an instance of a 50-object template from a warm pool and handing it back, with the
// hand-back's whole reset: named children released, the subtree's listeners removed and the
// scripts' clean-up called in a real Lua state (goal: under 5 us).
#include <benchmark/benchmark.h>

#include "boot/StartupTypes.h"
#include "engine/app/app.h"
#include "engine/lua/lua_env.h"
#include "engine/object/game_object.h"
#include "engine/ui/controls.h"
#include "engine/ui/image.h"
#include "resources/PrefabPool.h"

namespace {

using namespace engine;

// A root with 7 rows of 7 children: 50 objects, one button and one image per row.
Ref<GameObject> build_template() {
    auto root = GameObject::create("Item", true);
    for (int r = 0; r < 7; ++r) {
        auto row = GameObject::create("Row" + std::to_string(r), true);
        row->transform()->set_parent(root->transform(), false);
        row->add_component<Image>();
        row->add_component<Button>();
        for (int c = 0; c < 6; ++c) {
            auto cell = GameObject::create("Cell" + std::to_string(c), true);
            cell->transform()->set_parent(row->transform(), false);
        }
    }
    return root;
}

void BM_PoolGetAndRecycle(benchmark::State& state) {
    App::get().init({});
    register_startup_types();
    lua::LuaEnv lua;
    lua.run("cleaned = 0; compUtil = {cleanPoolCache = function(o) cleaned = cleaned + 1 end}");
    auto clean = lua.function("compUtil.cleanPoolCache");
    auto keep = PoolHooks::cleanPoolCache;
    PoolHooks::cleanPoolCache = [&](GameObject* obj) {
        const reflect::Value args[] = {reflect::Value(Ref<Object>(obj))};
        clean->call_into(args, {});
        return true;
    };
    auto tpl = build_template();
    auto& pool = PrefabPool::Instance();
    auto* item = pool.Add2Pool("ui/item", tpl.get());
    item->AddReleaseChildPath("Row3");
    pool.Cache("ui/item", 2);
    for (auto _ : state) {
        auto* obj = pool.Instantiate("ui/item");
        pool.Recycle(obj);
    }
    state.counters["objects"] = 50;
    pool.Clear();
    PoolHooks::cleanPoolCache = keep;
    clean.reset();
    App::get().shutdown();
}
BENCHMARK(BM_PoolGetAndRecycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
