/*
 * Brings the game up from its first scene and then passes engine events on to the scripts and the
 * network. start() loads the configuration and makes sure the asset bundle manager is ready, which
 * may finish later through a callback. InitContinue() then attaches the shared panels, starts the
 * Lua host and, outside street mode, the network manager. The _inited flag is set only at the end
 * of that path, and the per-step and application callbacks do nothing before it.
 */
#include "boot/GameStart.h"

#include "boot/GameConfig.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "core/CUtil.h"
#include "engine/log/log.h"
#include "engine/app/app.h"
#include "engine/bundle/naming.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"
#include "net/NetMgr.h"
#include "resources/AssetBundleManager.h"
#include "script/GameLuaEnv.h"
#include "street/Street.h"
#include "core/UtilForMacro.h"
#include "ui/CanvasAdjust.h"
#include "ui/LogicWaitPanel.h"
#include "ui/NetWaitPanel.h"
#include "ui/PopTipsPanel.h"

// Gives null when the canvas is gone or its transform is not a RectTransform, so callers have to
// check.
engine::RectTransform* GameStart::UIRootRt() const {
    ENGINE_PATCH(&GameStart::UIRootRt);
    auto* canvas = UIRootCanvas.live();
    return canvas ? dynamic_cast<engine::RectTransform*>(canvas->transform()) : nullptr;
}

engine::Camera* GameStart::UiCamera() const {
    ENGINE_PATCH(&GameStart::UiCamera);
    int ui = engine::GameObject::name_to_layer("UI");
    // The first camera on the UI layer wins; empty entries in the list are skipped.
    for (auto& c : cameras)
        if (c && c->game_object()->layer() == ui) return c.get();
    return nullptr;
}

void GameStart::start() {
    ENGINE_PATCH(&GameStart::start);
    auto& world = engine::World::get();
    if (auto* scene = world.active_scene()) {
        // The roots are collected before the loop, because keeping an object across scene loads
        // can change the scene's own list.
        auto roots = scene->root_objects();
        for (auto& r : roots)
            if (engine::bundle::to_lower(r->name()).find(MediaRootFragment) == std::string::npos)
                world.dont_destroy_on_load(r.get());
    }
    Instance = engine::Ref<GameStart>(this);
    // A canvas assigned beforehand is kept; the one on this object is only the fallback.
    if (!UIRootCanvas) UIRootCanvas = engine::Ref<engine::Canvas>(game_object()->get_component<engine::Canvas>());
    GameConfig::Init("", false);
    auto* mgr = AssetBundleManager::Instance.live();
    // A manager that is already initialised lets start-up go on within this call, without a
    // callback.
    if (mgr && mgr->HasInit()) {
        InitContinue();
        return;
    }
    if (!mgr) {
        auto* go = CUtil::CreateGameObject<AssetBundleManager>("AssetBundleManager");
        world.dont_destroy_on_load(go);
        AssetBundleManager::Instance = engine::Ref<AssetBundleManager>(go->get_component<AssetBundleManager>());
    }
    // The callback holds a reference and not a bare this, so if this object is destroyed before
    // the bundles are ready, the test fails and nothing runs.
    engine::Ref<GameStart> self(this);
    AssetBundleManager::Instance->Init([self] {
        if (self) self->InitContinue();
    });
}

void GameStart::InitContinue() {
    ENGINE_PATCH(&GameStart::InitContinue);
    // Panels and language are set up here only outside street mode and when the launcher did not
    // do a normal launch. The parenting below happens in every case, so it has to follow this
    // block.
    if (!streetMode && !Launcher::isNormalLaunch) {
        LangMgr::Init();
        NetWaitPanel::InitInAb();
        LogicWaitPanel::InitInAb();
        PopTipsPanel::InitInAb();
    }
    NetWaitPanel::SetParentInAb(transform());
    LogicWaitPanel::SetParentInAb(transform());
    PopTipsPanel::SetParentInAb(transform());
    luaEnv = &GameLuaEnv::Instance();
    try {
        luaEnv->Init();
    } catch (const std::exception& e) {
        // The game is its scripts: a host that did not start leaves nothing to run.
        engine::app().fail(std::string("GameStart, start-up stopped: the Lua host did not start: ") + e.what());
        // Leaving here keeps _inited false, so the later callbacks never reach a host that failed
        // to start.
        return;
    }
    if (!streetMode) {
        if (!UtilForMacro::IsStoryEditor()) {
            if (auto* adapter = CanvasAdjust::UiCanvasAdjust.live())
                adapter->Adjust(true);
            else
                engine::log_error("GameStart.InitContinue, NOT find the canvas adapter: the canvas stays as it is");
        }
        // The network manager resolves the scripts' network functions, so it follows the host.
        NetMgr::_ = engine::make_object<NetMgr>();
        NetMgr::_->Init();
        if (auto* preload = commonPreload.live()) preload->Prewarm();
    } else if (game_object()->get_component_in_children<Street>()) {
        // Loaded afresh, so an edited layout script takes effect on the next start.
        GameLuaEnv::DoString(
            "package.loaded['street/StreetUtil'] = nil\n"
            "require('street/StreetUtil')\n"
            "StreetUtil.genMap()");
    }
    _inited = true;
}

void GameStart::fixed_update() {
    ENGINE_PATCH(&GameStart::fixed_update);
    // Fixed steps can arrive while the bundles are still loading, when luaEnv has not been set by
    // InitContinue() yet.
    if (!_inited) return;
    luaEnv->Tick();
    if (!streetMode && NetMgr::_) NetMgr::_->Update();
}

void GameStart::on_application_focus(bool focus) {
    ENGINE_PATCH(&GameStart::on_application_focus, focus);
    if (!_inited) return;
    // The flag is written into the source as a Lua literal, giving for example
    // Events.SendEvent('OnApplicationFocus', true).
    GameLuaEnv::DoString(std::string("Events.SendEvent('OnApplicationFocus', ") + (focus ? "true" : "false") + ")");
}

void GameStart::on_application_pause(bool pause) {
    ENGINE_PATCH(&GameStart::on_application_pause, pause);
    if (!_inited) return;
    GameLuaEnv::DoString(std::string("Events.SendEvent('OnApplicationPause', ") + (pause ? "true" : "false") + ")");
    // Scripts hear of the pause before the network manager does. In street mode no manager is
    // created here, hence the check.
    if (NetMgr::_) NetMgr::_->OnApplicationPause(pause);
}

void GameStart::on_application_quit() {
    ENGINE_PATCH(&GameStart::on_application_quit);
    if (!_inited) return;
    GameLuaEnv::DoString("Events.SendEvent('OnApplicationQuit')");
}

void GameStart::on_destroy() {
    ENGINE_PATCH(&GameStart::on_destroy);
    // Cleared only if it still points here: a newer GameStart may have put itself in Instance, and
    // destroying the old one must not remove it.
    if (Instance.get() == this) Instance.reset();
}
