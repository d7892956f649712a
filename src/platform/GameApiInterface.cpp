/*
 * Turns each account operation into a static call by method name on the SDK's platform class.
 * Nearly all operations go through callSdkApi, which gives no result back, so a caller learns the
 * outcome separately: a login answer, for example, comes in later through
 * TavimoSDKManager::OnSdkCallback. getToken is the exception and returns its string directly. The
 * class keeps no state, and a patch point with the method's own arguments stands ahead of the work
 * in each body.
 */
#include "platform/GameApiInterface.h"

#include "engine/platform/platform_class.h"
#include "engine/reflect/patch.h"

using engine::reflect::Value;

// Arguments reach the platform method by position, so their order and types in the list must match
// what that method declares. The handle is a local made afresh for each call, which is why it is
// released even when call_static throws.
void GameApiInterface::callSdkApi(const std::string& apiName, const std::vector<Value>& args) {
    ENGINE_PATCH_STATIC(&GameApiInterface::callSdkApi, apiName, args);
    engine::platform::PlatformClass sdk(SdkClassName);
    sdk.call_static(apiName, args);
}

void GameApiInterface::init() {
    ENGINE_PATCH_STATIC(&GameApiInterface::init);
    callSdkApi("init", {});
}

void GameApiInterface::login() {
    ENGINE_PATCH_STATIC(&GameApiInterface::login);
    callSdkApi("login", {});
}

void GameApiInterface::logout() {
    ENGINE_PATCH_STATIC(&GameApiInterface::logout);
    callSdkApi("logout", {});
}

// The platform name differs from the C++ name here and in several methods below (getFingerprint,
// checkLogin, exit, stop, start). Renaming a method here must leave the string alone, because the
// string is what selects the platform method.
void GameApiInterface::androidFingerprint() {
    ENGINE_PATCH_STATIC(&GameApiInterface::androidFingerprint);
    callSdkApi("getFingerprint", {});
}

void GameApiInterface::androidCheckLogin() {
    ENGINE_PATCH_STATIC(&GameApiInterface::androidCheckLogin);
    callSdkApi("checkLogin", {});
}

void GameApiInterface::androidExit() {
    ENGINE_PATCH_STATIC(&GameApiInterface::androidExit);
    callSdkApi("exit", {});
}

// This build targets the other platform; the call has no counterpart here.
void GameApiInterface::iOSSdkVersion() { ENGINE_PATCH_STATIC(&GameApiInterface::iOSSdkVersion); }

void GameApiInterface::notifyZone(const std::string& server_id, const std::string& server_name,
                                  const std::string& role_id, const std::string& role_name) {
    ENGINE_PATCH_STATIC(&GameApiInterface::notifyZone, server_id, server_name, role_id, role_name);
    // All four values travel as strings, ids included, in the same order as the parameters.
    callSdkApi("notifyZone", {Value(server_id), Value(server_name), Value(role_id), Value(role_name)});
}

// The platform method takes the id first.
void GameApiInterface::createRole(const std::string& role_name, const std::string& role_id) {
    // The patch point gets the C++ order, name then id, while the platform call below swaps them.
    // A patch that forwards to the platform itself has to do the same swap.
    ENGINE_PATCH_STATIC(&GameApiInterface::createRole, role_name, role_id);
    callSdkApi("createRole", {Value(role_id), Value(role_name)});
}

// Together with startHeartbeat this drives the SDK's own heartbeat through the platform class; the
// game connection's heartbeat in TcpNet is separate.
void GameApiInterface::stopHeartbeat() {
    ENGINE_PATCH_STATIC(&GameApiInterface::stopHeartbeat);
    callSdkApi("stop", {});
}

void GameApiInterface::startHeartbeat() {
    ENGINE_PATCH_STATIC(&GameApiInterface::startHeartbeat);
    callSdkApi("start", {});
}

void GameApiInterface::getSdkType() {
    ENGINE_PATCH_STATIC(&GameApiInterface::getSdkType);
    callSdkApi("getSdkType", {});
}

void GameApiInterface::getChannelId() {
    ENGINE_PATCH_STATIC(&GameApiInterface::getChannelId);
    callSdkApi("getChannelId", {});
}

void GameApiInterface::isRealNameAuth() {
    ENGINE_PATCH_STATIC(&GameApiInterface::isRealNameAuth);
    callSdkApi("isRealNameAuth", {});
}

// The platform method takes no key; the SDK holds the session itself.
void GameApiInterface::getUserInfo(const std::string& accesskey) {
    ENGINE_PATCH_STATIC(&GameApiInterface::getUserInfo, accesskey);
    callSdkApi("getUserInfo", {});
}

void GameApiInterface::accountProtect() {
    ENGINE_PATCH_STATIC(&GameApiInterface::accountProtect);
    callSdkApi("accountProtect", {});
}

void GameApiInterface::showAgreementWithLicence() {
    ENGINE_PATCH_STATIC(&GameApiInterface::showAgreementWithLicence);
    callSdkApi("showAgreementWithLicence", {});
}

void GameApiInterface::showAgreementWithPrivacy() {
    ENGINE_PATCH_STATIC(&GameApiInterface::showAgreementWithPrivacy);
    callSdkApi("showAgreementWithPrivacy", {});
}

void GameApiInterface::showGeetestView() {
    ENGINE_PATCH_STATIC(&GameApiInterface::showGeetestView);
    callSdkApi("showGeetestView", {});
}

void GameApiInterface::showToast(const std::string& content) {
    ENGINE_PATCH_STATIC(&GameApiInterface::showToast, content);
    callSdkApi("showToast", {Value(content)});
}

// Makes its own handle because callSdkApi returns nothing and the token is needed here. The caller
// waits for the platform method to return, and a platform error leaves as an exception, which
// TavimoSDKManager::getToken turns into a faulted task.
std::string GameApiInterface::getToken(int64_t duration) {
    ENGINE_PATCH_STATIC(&GameApiInterface::getToken, duration);
    engine::platform::PlatformClass sdk(SdkClassName);
    return sdk.call_static_string("getToken", {Value(duration)});
}
