/*
 * Describes the start-up classes to the reflection registry and connects the object pools to the
 * layers above them. register_startup_types sets the pool hooks, lets the other layers register
 * their types and then adds the classes of this layer, with the names their members are known by.
 * shutdown_framework belongs to the other end of the run: it clears the network manager first and
 * disposes the Lua host second, because the first may still hold functions of the second.
 */
#include "boot/StartupTypes.h"

#include "boot/BootTypes.h"
#include "boot/DevComponents.h"
#include "boot/GameStart.h"
#include "boot/LangMgr.h"
#include "boot/Launcher.h"
#include "boot/NotDestroyOnLoad.h"
#include "boot/Splash2PrivacyPop.h"
#include "engine/object/game_object.h"
#include "engine/object/guard.h"
#include "engine/reflect/registry.h"
#include "resources/AssetBundleManager.h"
#include "net/NetMgr.h"
#include "net/SendPacketPool.h"
#include "platform/PlatformTypes.h"
#include "presentation/PresentationTypes.h"
#include "presentation/sound/SoundTrigger.h"
#include "resources/PrefabPool.h"
#include "script/GameLuaEnv.h"
#include "ui/UGUIRemoveChildrenEvents.h"
#include "street/StreetTypes.h"
#include "ui/UiTypes.h"
#include "update/ResUpdatePanel.h"

namespace {

// The pools live below the layers whose clean-up a hand-back runs; they reach them through these.
void set_pool_hooks() {
    // The hooks look up their targets when called, not now, so they can be set before any main
    // scene or Lua host exists.
    PoolHooks::resetEvents = &UGUIRemoveChildrenEvents::ResetEvents;
    // The result tells the pool whether the scripts were asked to clean up. It is false without a
    // live GameStart, without a host or once the Lua state is closed, as in the middle of a soft
    // restart.
    PoolHooks::cleanPoolCache = [](engine::GameObject* obj) {
        auto* start = GameStart::Instance.live();
        if (!start || !start->luaEnv || !start->luaEnv->HasState()) return false;
        start->luaEnv->CleanPoolCache(obj);
        return true;
    };
    PoolHooks::checkInstantiateObj = [](engine::GameObject* newObj, engine::GameObject* oldObj) {
        // Taken by reference from the class-wide slot at each call, so a check set or removed
        // later takes effect at once; an empty slot means no check.
        auto& check = GameLuaEnv::checkInstantiateObj;
        if (!check) return;
        // The order is part of the contract with the check: the new object comes first, the one it
        // was made from second.
        const engine::reflect::Value args[] = {engine::reflect::Value(engine::Ref<engine::Object>(newObj)),
                                               engine::reflect::Value(engine::Ref<engine::Object>(oldObj))};
        check->call_into(args, {});
    };
    PoolHooks::enableSoundEffect = [](engine::GameObject* obj, bool on) {
        // Objects without a SoundEffect are passed over, so the pool may call this for whatever it
        // holds.
        if (auto* effect = obj->get_component<SoundEffect>()) effect->set_enabled(on);
    };
}

}  // namespace

void register_startup_types() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a repeated call, even one made from inside a register function,
    // returns at once. A registration that throws is not tried again.
    done = true;
    set_pool_hooks();
    register_boot_types();
    register_resources_types();
    register_ui_toolkit_types();
    register_presentation_types();
    register_street_types();
    register_script_types();
    register_platform_types();
    register_net_types();
    Orlune::ResUpdate::register_update_types();
    register_dev_types();
    using engine::reflect::Class;
    // The strings are the names a lookup must use: awake is found as "Awake". mainScene and
    // LoadSceneLater have no entry and cannot be found by name, so a renamed member needs its
    // pointer changed here but may keep its string.
    Class<Launcher>::make<engine::Behaviour>("Launcher")
        .field<&Launcher::thinkingSdk>("thinkingSdk", true)
        .static_field<&Launcher::skipResUpdate>("skipResUpdate")
        .static_field<&Launcher::openAbMode>("openAbMode")
        .static_field<&Launcher::readLuaFromStreaming>("readLuaFromStreaming")
        .static_field<&Launcher::isNormalLaunch>("isNormalLaunch")
        .static_field<&Launcher::reserveObj>("reserveObj")
        .method<&Launcher::awake>("Awake")
        .method<&Launcher::start>("Start")
        .static_method<&Launcher::StartGame>("StartGame")
        .static_method<&Launcher::InitContinue>("InitContinue")
        .static_method<&Launcher::CleanAndRestart>("CleanAndRestart")
        .static_method<&Launcher::GetAllObjectsInScene>("GetAllObjectsInScene");
    using S = Splash2PrivacyPop;
    // The launcher, prompt and button references may stay empty, as the methods test them before
    // use; each one missing costs only its own action.
    Class<S>::make<engine::Behaviour>("Splash2PrivacyPop")
        .field<&S::splash>("splash", true)
        .field<&S::launcher>("launcher", true)
        .field<&S::privacyPop>("privacyPop", true)
        .field<&S::btnNo>("btnNo", true)
        .field<&S::btnYes>("btnYes", true)
        .field<&S::btnProtocol>("btnProtocol", true)
        .field<&S::btnPrivacy>("btnPrivacy", true)
        .method<&S::start>("Start")
        .method<&S::ShowPrivacy>("ShowPrivacy")
        .method<&S::OnClickBtnNo>("OnClickBtnNo")
        .method<&S::OnClickBtnYes>("OnClickBtnYes")
        .method<&S::OnClickBtnPrivacy>("OnClickBtnPrivacy")
        .method<&S::OnClickBtnProtocol>("OnClickBtnProtocol");
    // UIRootRt and UiCamera are registered as properties because they are computed by a getter,
    // while the others are stored fields. luaEnv has no entry, so it is reached from C++ alone.
    Class<GameStart>::make<engine::Behaviour>("GameStart")
        .static_field<&GameStart::Instance>("Instance")
        .field<&GameStart::_inited>("_inited")
        .field<&GameStart::cameras>("cameras", true)
        .field<&GameStart::UIRootCanvas>("UIRootCanvas", true)
        .field<&GameStart::commonPreload>("commonPreload", true)
        .field<&GameStart::streetMode>("streetMode", true)
        .field<&GameStart::btnConsole>("btnConsole", true)
        .property<&GameStart::UIRootRt>("UIRootRt")
        .property<&GameStart::UiCamera>("UiCamera")
        .method<&GameStart::start>("Start")
        .method<&GameStart::InitContinue>("InitContinue")
        .method<&GameStart::fixed_update>("FixedUpdate")
        .method<&GameStart::on_application_focus>("OnApplicationFocus")
        .method<&GameStart::on_application_pause>("OnApplicationPause")
        .method<&GameStart::on_application_quit>("OnApplicationQuit")
        .method<&GameStart::on_destroy>("OnDestroy");
    Class<NotDestroyOnLoad>::make<engine::Behaviour>("NotDestroyOnLoad").method<&NotDestroyOnLoad::awake>("Awake");
    // Registered without a base class: LangMgr has only static members and is not a component
    // placed on an object.
    Class<LangMgr>("LangMgr")
        .static_method<&LangMgr::Init>("Init")
        .static_method<&LangMgr::InitFromAB>("InitFromAB")
        .static_method<&LangMgr::FillMap>("FillMap")
        .static_method<&LangMgr::Get>("Get")
        .static_method<&LangMgr::Clear>("Clear");
}

void shutdown_framework() {
    // Each step runs whatever the one before did; an error is logged and counted as a callback's.
    engine::guarded(nullptr, [] {
        if (auto* net = NetMgr::_.get()) net->Clear();
    });
    engine::guarded(nullptr, [] {
        // hasInstance is tested first, so a run without a host never calls Instance() here;
        // HasState passes over a host whose state is already closed.
        if (GameLuaEnv::hasInstance && GameLuaEnv::Instance().HasState()) GameLuaEnv::Instance().Dispose();
    });
}
