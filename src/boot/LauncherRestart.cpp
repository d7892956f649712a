// The soft restart: everything but the reserved roots and the hidden never-saved objects goes,
// and the first scene starts the game anew.
#include <malloc.h>

#include <algorithm>
#include <string>

#include "boot/GameStart.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "core/OrluneLog.h"
#include "core/RtCoMgr.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"
#include "engine/tween/tween.h"
#include "net/NetMgr.h"
#include "presentation/sound/SoundManager.h"
#include "resources/AssetBundleManager.h"
#include "resources/AtlasManager.h"
#include "resources/PrefabPool.h"
#include "script/GameLuaEnv.h"
#include "ui/UGUIRemoveChildrenEvents.h"
#include "ui/atlas/DynamicAtlas.h"

namespace {

// The whole name must match, case included: a root called "ThinkingAnalytics2" is not reserved.
bool reserved(const engine::GameObject& go) {
    const auto& names = Launcher::reserveObj;
    return std::find(names.begin(), names.end(), go.name()) != names.end();
}

// The roots the restart takes down.
std::vector<engine::Ref<engine::GameObject>> sweepable_roots() {
    // Only roots are judged by name, so the children of a reserved root stay with it whatever they
    // are called.
    auto roots = Launcher::GetAllObjectsInScene(true);
    std::erase_if(roots, [](const engine::Ref<engine::GameObject>& r) { return reserved(*r); });
    return roots;
}

// A host whose state cannot close because native code still holds script functions would leave
// the game in the empty scene: name what holds it and go on with a fresh state.
void dispose_lua_state() {
    auto& host = GameLuaEnv::Instance();
    host.Dispose();
    // No state left means the disposal worked; the rest runs only when script functions are still
    // held.
    if (!host.HasState()) return;
    // The holders must be read before CloseHeldState, while the state they belong to is still
    // there.
    auto places = host.luaEnv->held_delegates();
    int held = 0;
    std::string where;
    for (auto& [place, n] : places) {
        // Adds up the total and the list together: two functions at one place and one at another
        // give 3 and "first x2, second x1".
        held += n;
        where += (where.empty() ? "" : ", ") + place + " x" + std::to_string(n);
    }
    OrluneLog::LogErrorFormat(
        "Launcher.LoadSceneLater, the Lua state cannot be disposed: {0} script functions are still held, defined at "
        "{1}; the restart goes on with a fresh state",
        held, where);
    host.CloseHeldState();
}

}  // namespace

std::vector<engine::Ref<engine::GameObject>> Launcher::GetAllObjectsInScene(bool bOnlyRoot) {
    ENGINE_PATCH_STATIC(&Launcher::GetAllObjectsInScene, bOnlyRoot);
    std::vector<engine::Ref<engine::GameObject>> out;
    for (auto* go : engine::World::get().all_game_objects()) {
        if (bOnlyRoot && go->transform()->parent()) continue;
        auto flags = go->hide_flags();
        // The flags are compared as a whole, not bit by bit, so an object that combines one of
        // these with a further flag is still listed.
        if (flags == engine::hide_flags::not_editable || flags == engine::hide_flags::hide_and_dont_save) continue;
        auto* scene = go->scene();
        if (!scene || scene->name().find("CustomLightsScene") != std::string::npos) continue;
        out.emplace_back(go);
    }
    return out;
}

void Launcher::CleanAndRestart() {
    ENGINE_PATCH_STATIC(&Launcher::CleanAndRestart);
    // The roots are only switched off here; LoadSceneLater destroys them after the empty scene has
    // been requested and a frame has passed.
    for (auto& root : sweepable_roots()) root->set_active(false);
    GameLuaEnv::Instance().GameLogicLuaClear();
    if (auto* sound = SoundManager::_instance.live()) sound->Clear();
    LangMgr::Clear();
    // The pool stays stopped until the last step of LoadSceneLater lifts this again.
    if (PrefabPool::hasInstance) PrefabPool::Instance().isStop = true;
    if (auto* abm = AssetBundleManager::Instance.live()) {
        abm->Clear();
        // From here live() finds no manager until StartGame installs a new one, so LangMgr::Init
        // would throw in between.
        AssetBundleManager::Instance.reset();
    }
    if (auto* net = NetMgr::_.get()) net->Clear();
    DOzare::DynamicAtlasMgr::Instance().Clear();
    if (AtlasManager::hasInstance) AtlasManager::Instance().Clear();
    engine::tween::clear();
    if (PrefabPool::hasInstance) PrefabPool::Instance().Clear();
    // Must come before the Start below, or it would stop the restart's own routine along with the
    // old ones.
    RtCoMgr::_().StopAll();
    if (auto* entry = GameStart::Instance.live())
        if (auto* cleanup = entry->game_object()->get_component<UGUIRemoveChildrenEvents>()) cleanup->Clear();
    RtCoMgr::_().Start(LoadSceneLater());
}

// Each yield hands the frame back, so the work after it runs in a later frame and sees the results
// of the step before. The order is empty scene, Lua state and objects, bundles and memory, first
// scene.
engine::Routine Launcher::LoadSceneLater() {
    auto& world = engine::World::get();
    world.load_scene("Empty");
    co_yield nullptr;

    dispose_lua_state();
    // The roots are collected afresh, since the scene load has changed what exists; objects marked
    // to survive scene loads are among those still found here.
    for (auto& root : sweepable_roots()) world.destroy(root.get());
    co_yield nullptr;

    // Bundles go a frame after the objects that used their assets were destroyed.
    engine::AssetBundle::unload_all(true);
    engine::bundle::unload_unused_assets();
#ifdef __GLIBC__
    // The host's own heap: give what the old game freed back.
    malloc_trim(0);
#endif
    co_yield nullptr;

    world.load_scene_async("UpdateScene");
    // Ends the stop set by CleanAndRestart, so that the new run can use the pool.
    if (PrefabPool::hasInstance) PrefabPool::Instance().isStop = false;
}
