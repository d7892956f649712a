/*
 * Describes the account bridge, its event names, the task result, the account manager and the
 * analytics manager to the reflection registry, so that scripts can reach them by name. Small
 * getter functions in the unnamed namespace adapt constants and the singleton to the form a static
 * property takes. Registration runs once per process, after the core types. The strings given here
 * are the names scripts use, so changing one breaks scripts even when the C++ still builds.
 */
#include "platform/PlatformTypes.h"

#include "core/CoreTypes.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "platform/EventConfig.h"
#include "platform/GameApiInterface.h"
#include "platform/TavimoSDKManager.h"
#include "platform/ThinkingAnalyticsManager.h"

namespace {
// A static property is read through a function, so each constant gets a getter that builds a fresh
// string. These getters carry no patch point, in keeping with the no_patch() on the EventConfig
// registration.
std::string login_success() { return EventConfig::SDK_LOGIN_SUCCESS; }
std::string logout_success() { return EventConfig::SDK_LOGOUT_SUCCESS; }
std::string update_token() { return EventConfig::SDK_UPDATE_TOKEN; }
std::string loading() { return EventConfig::SDK_LOADING; }
std::string loading_done() { return EventConfig::SDK_LOADING_DONE; }
// Has a patch point, unlike the event name getters, because it is registered on TavimoSDKManager,
// which is not marked no_patch(). Scripts compare SDK codes with this value, 10010.
int32_t status_success() {
    ENGINE_PATCH_STATIC(&status_success);
    return TavimoSDKManager::StatusCode_Success;
}
// The scripts ask for the manager this way, which also makes its object.
TavimoSDKManager* tavimo_instance() {
    ENGINE_PATCH_STATIC(&tavimo_instance);
    return TavimoSDKManager::Instance();
}
}  // namespace

// Calling again is harmless: the flag is set before any registration, so a second call, even one
// made from inside register_core_types, returns at once. It also means that a registration which
// throws is not tried again.
void register_platform_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Core types go in first, so they are already known when the classes below are described.
    register_core_types();
    using engine::reflect::Class;

    using G = GameApiInterface;
    // Each entry pairs the C++ function with its script name. A new operation in GameApiInterface
    // stays invisible to scripts until it is added here; callSdkApi is listed too, so scripts can
    // also call a platform method that has no wrapper.
    Class<G>("GameApiInterface")
        .exported(false)
        .static_method<&G::init>("init")
        .static_method<&G::login>("login")
        .static_method<&G::logout>("logout")
        .static_method<&G::androidFingerprint>("androidFingerprint")
        .static_method<&G::androidCheckLogin>("androidCheckLogin")
        .static_method<&G::androidExit>("androidExit")
        .static_method<&G::iOSSdkVersion>("iOSSdkVersion")
        .static_method<&G::notifyZone>("notifyZone")
        .static_method<&G::createRole>("createRole")
        .static_method<&G::stopHeartbeat>("stopHeartbeat")
        .static_method<&G::startHeartbeat>("startHeartbeat")
        .static_method<&G::getSdkType>("getSdkType")
        .static_method<&G::getChannelId>("getChannelId")
        .static_method<&G::isRealNameAuth>("isRealNameAuth")
        .static_method<&G::getUserInfo>("getUserInfo")
        .static_method<&G::accountProtect>("accountProtect")
        .static_method<&G::showAgreementWithLicence>("showAgreementWithLicence")
        .static_method<&G::showAgreementWithPrivacy>("showAgreementWithPrivacy")
        .static_method<&G::showGeetestView>("showGeetestView")
        .static_method<&G::showToast>("showToast")
        .static_method<&G::getToken>("getToken")
        .static_method<&G::callSdkApi>("callSdkApi");

    // The values are read-only to scripts, and the property names match the C++ constants, not the
    // event strings they return.
    Class<EventConfig>("EventConfig")
        .exported(false)
        .no_patch()
        .static_property<&login_success>("SDK_LOGIN_SUCCESS")
        .static_property<&logout_success>("SDK_LOGOUT_SUCCESS")
        .static_property<&update_token>("SDK_UPDATE_TOKEN")
        .static_property<&loading>("SDK_LOADING")
        .static_property<&loading_done>("SDK_LOADING_DONE");

    // Fields are read-only because the task is a finished result: scripts look at IsFaulted and
    // Exception after getToken returns and have nothing to set.
    Class<SdkTask>("SdkTask")
        .exported(false)
        .no_patch()
        .readonly_field<&SdkTask::IsCompleted>("IsCompleted")
        .readonly_field<&SdkTask::IsFaulted>("IsFaulted")
        .readonly_field<&SdkTask::Exception>("Exception");

    using T = TavimoSDKManager;
    // The base is given as Behaviour, leaving out the SingletonMono template in between. Init is
    // registered twice under one name, and the casts choose the overload: a call without arguments
    // fits the first, a call with a GameObject the second. Reading Instance runs tavimo_instance,
    // so even a first read from a script creates the manager's object.
    Class<T>::make<engine::Behaviour>("TavimoSDKManager")
        .exported(false)
        .static_property<&tavimo_instance>("Instance")
        .static_property<&status_success>("StatusCode_Success")
        .static_field<&T::isInit>("isInit")
        .method<static_cast<bool (T::*)()>(&T::Init)>("Init")
        .method<static_cast<bool (T::*)(engine::GameObject*)>(&T::Init)>("Init")
        .method<&T::Login>("Login")
        .method<&T::Logout>("Logout")
        .method<&T::Register>("Register")
        .method<&T::CallbackOnInit>("CallbackOnInit")
        .method<&T::CallbackOnLogin>("CallbackOnLogin")
        .method<&T::CallbackOnLogout>("CallbackOnLogout")
        .method<&T::getToken>("getToken")
        .method<&T::OnSdkCallback>("OnSdkCallback")
        .method<&T::SendEvent>("SendEvent");

    using A = ThinkingAnalyticsManager;
    // Instance here is the plain static field that awake fills, so reading it creates nothing.
    // AppID and ServerUrl are getters over the two fields registered just above them, and the
    // lifecycle methods take capitalised script names.
    Class<A>::make<engine::Behaviour>("ThinkingAnalyticsManager")
        .static_field<&A::Instance>("Instance")
        .static_method<&A::GetInstance>("GetInstance")
        .field<&A::_appID>("_appID")
        .field<&A::_serverUrl>("_serverUrl")
        .property<&A::AppID>("AppID")
        .property<&A::ServerUrl>("ServerUrl")
        .method<&A::awake>("Awake")
        .method<&A::start>("Start")
        .method<&A::TrackCustom>("TrackCustom")
        .method<&A::LoginSdk>("LoginSdk")
        .method<&A::LogoutSdk>("LogoutSdk")
        .method<&A::GetDynamicSuperProperties>("GetDynamicSuperProperties")
        .method<&A::GetAutoTrackEventProperties>("GetAutoTrackEventProperties");
}
