/*
 * Leads the game from the first scene to the main scene through a chain of callbacks. start
 * prepares the configuration and the early panels, then reaches StartGame directly or at the end
 * of the resource update. StartGame creates the bundle manager, whose initialisation calls back
 * InitContinue for the texts, the bundled panels and the main scene. The class-wide flags tell
 * other code how far this has come.
 */
#include "boot/Launcher.h"

#include "boot/GameConfig.h"
#include "boot/LangMgr.h"
#include "core/CUtil.h"
#include "engine/log/log.h"
#include "core/OrluneLog.h"
#include "core/UtilForMacro.h"
#include "engine/app/app.h"
#include "engine/bundle/naming.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"
#include "platform/ThinkingAnalyticsManager.h"
#include "resources/AssetBundleManager.h"
#include "ui/CanvasAdjust.h"
#include "ui/LogicWaitPanel.h"
#include "ui/NetWaitPanel.h"
#include "ui/PopTipsPanel.h"
#include "update/ResUpdateHelper.h"

void Launcher::awake() {
    ENGINE_PATCH(&Launcher::awake);
    // The flag is class-wide and outlives the scene, so after a soft restart it would still be
    // true from the previous run.
    isNormalLaunch = false;
    OrluneLog::LogFormat("Launcher.Awake, account channel {0}", UtilForMacro::AccountChannel());
    engine::app().screen().set_sleep_timeout(engine::sleep_timeout::never_sleep);
    openAbMode = true;
    readLuaFromStreaming = true;
}

void Launcher::start() {
    ENGINE_PATCH(&Launcher::start);
    engine::app().input().set_multi_touch_enabled(false);
    // After a soft restart the kept analytics object stays; the scene's fresh copy goes.
    if (auto* sdk = thinkingSdk.live()) {
        if (!ThinkingAnalyticsManager::Instance.alive())
            sdk->set_active(true);
        else
            engine::World::get().destroy(sdk);
    }
    GameConfig::Init("", false);
    LogicWaitPanel::InitInResources(transform());
    PopTipsPanel::InitInResources(transform());
    if (skipResUpdate)
        StartGame();
    else
        Orlune::ResUpdate::ResUpdateHelper::Start(transform(), &Launcher::StartGame);
    if (auto* adapter = CanvasAdjust::UiCanvasAdjust.live())
        adapter->changeLandscape1(false);
    else
        engine::log_error("Launcher.Start, NOT find the canvas adapter: the canvas stays as it is");
}

void Launcher::StartGame() {
    ENGINE_PATCH_STATIC(&Launcher::StartGame);
    GameConfig::Init("", false);
    auto* go = CUtil::CreateGameObject<AssetBundleManager>("AssetBundleManager");
    engine::World::get().dont_destroy_on_load(go);
    // Instance must be set before Init: InitContinue and LangMgr::InitFromAB both reach the
    // manager through it.
    AssetBundleManager::Instance = engine::Ref<AssetBundleManager>(go->get_component<AssetBundleManager>());
    AssetBundleManager::Instance->Init(&Launcher::InitContinue);
}

void Launcher::InitContinue() {
    ENGINE_PATCH_STATIC(&Launcher::InitContinue);
    // A LangError thrown here leaves the function, so no panel is made, isNormalLaunch stays false
    // and the main scene is not requested.
    LangMgr::Init();
    auto& world = engine::World::get();
    NetWaitPanel::InitInAb();
    // The panel has to outlast the scene it was made in, which the main scene replaces; the same
    // holds for the two below.
    if (auto* p = NetWaitPanel::_.live()) world.dont_destroy_on_load(p->game_object());
    LogicWaitPanel::InitInAb();
    if (auto* p = LogicWaitPanel::_.live()) world.dont_destroy_on_load(p->game_object());
    PopTipsPanel::InitInAb();
    if (auto* p = PopTipsPanel::_.live()) world.dont_destroy_on_load(p->game_object());
    isNormalLaunch = true;
    // In bundle mode the scene's bundle is requested before the scene itself; "MainScene" is
    // looked for as "mainscene" plus the bundle extension.
    if (openAbMode)
        AssetBundleManager::Instance->LoadAssetBundle(engine::bundle::with_bundle_extension(engine::bundle::to_lower(mainScene)),
                                                      true, "");
    // Nothing else would follow a main scene that cannot be loaded.
    world.load_scene_async(mainScene)->on_completed([](engine::AsyncOperation& op) {
        if (!op.error().empty()) engine::app().fail("Launcher, start-up stopped: " + op.error());
    });
}
