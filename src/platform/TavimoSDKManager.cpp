/*
 * Links the account SDK with the scripts in both directions. Requests go out through
 * GameApiInterface; answers come back as JSON text in OnSdkCallback, which checks them and passes
 * a login on to CallbackOnLogin, and that raises a script event through SendEvent. getToken works
 * differently: it gets its value within the call and reports through a callback and a task. The
 * isInit flag is static, so it outlives any one manager object.
 */
#include "platform/TavimoSDKManager.h"

#include <fmt/format.h>

#include <exception>

#include "core/OrluneLog.h"
#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "platform/EventConfig.h"
#include "platform/GameApiInterface.h"
#include "script/GameLuaEnv.h"

using engine::reflect::Value;

namespace {

// Script events carry text, so the value is flattened: a string stays as it is, none becomes
// empty, 42 becomes "42", true becomes "true". Other kinds fall back to their description.
std::string text_of(const Value& v) {
    if (auto s = v.get_if<std::string>()) return *s;
    if (v.is_none()) return {};
    if (auto i = v.get_if<int64_t>()) return std::to_string(*i);
    if (auto d = v.get_if<double>()) return fmt::format("{}", *d);
    if (auto b = v.get_if<bool>()) return *b ? "true" : "false";
    return v.describe();
}

}  // namespace

bool TavimoSDKManager::Init() {
    // The cast names the overload; with two Init methods, a bare &TavimoSDKManager::Init would be
    // ambiguous.
    ENGINE_PATCH(static_cast<bool (TavimoSDKManager::*)()>(&TavimoSDKManager::Init));
    isInit = true;
    return true;
}

bool TavimoSDKManager::Init(engine::GameObject* gameObj) {
    ENGINE_PATCH(static_cast<bool (TavimoSDKManager::*)(engine::GameObject*)>(&TavimoSDKManager::Init), gameObj);
    isInit = true;
    return true;
}

void TavimoSDKManager::Login() {
    ENGINE_PATCH(&TavimoSDKManager::Login);
    GameApiInterface::login();
}

void TavimoSDKManager::Logout() {
    ENGINE_PATCH(&TavimoSDKManager::Logout);
    GameApiInterface::logout();
}

void TavimoSDKManager::Register() { ENGINE_PATCH(&TavimoSDKManager::Register); }

// Success starts a login at once, with isInit set first so that code reached from Login already
// sees it. Failure leaves isInit as it was, asks for no login and logs the code, adding the first
// parameter as a message if there is one.
void TavimoSDKManager::CallbackOnInit(int32_t code, std::vector<Value> para) {
    ENGINE_PATCH(&TavimoSDKManager::CallbackOnInit, code, para);
    if (code == StatusCode_Success) {
        isInit = true;
        Login();
        return;
    }
    if (para.empty())
        engine::log_error(fmt::format("TavimoSDKManager.CallbackOnInit, code: {}", code));
    else
        engine::log_error(fmt::format("TavimoSDKManager.CallbackOnInit, code: {}, msg: {}", code, text_of(para[0])));
}

void TavimoSDKManager::CallbackOnLogin(int32_t code, std::vector<Value> para) {
    ENGINE_PATCH(&TavimoSDKManager::CallbackOnLogin, code, para);
    // A failed login raises no script event. When the call comes from OnSdkCallback, the code is
    // already in the log by now.
    if (code != StatusCode_Success) return;
    // Guards para[0]: OnSdkCallback passes an empty list when the answer has no string data.
    if (para.empty()) {
        engine::log_error("TavimoSDKManager.CallbackOnLogin, a successful login without data");
        return;
    }
    SendEvent(EventConfig::SDK_LOGIN_SUCCESS, text_of(para[0]));
}

// Failure is logged with its message, or with empty text when there is none. Success needs at
// least one parameter, since its text becomes the event's argument.
void TavimoSDKManager::CallbackOnLogout(int32_t code, std::vector<Value> para) {
    ENGINE_PATCH(&TavimoSDKManager::CallbackOnLogout, code, para);
    if (code != StatusCode_Success) {
        OrluneLog::LogErrorFormat("TavimoSDKManager.OnLogoutCallback, error code {0}, msg {1} ", code,
                                  para.empty() ? std::string() : text_of(para[0]));
        return;
    }
    if (para.empty()) {
        engine::log_error("TavimoSDKManager.CallbackOnLogout, a successful logout without data");
        return;
    }
    SendEvent(EventConfig::SDK_LOGOUT_SUCCESS, text_of(para[0]));
}

// Everything happens before the return: the platform call, then the callback, then the task is
// handed back. IsCompleted is therefore true from the start, and callers tell success from failure
// by IsFaulted.
engine::Ref<SdkTask> TavimoSDKManager::getToken(int64_t duration, engine::reflect::Function tokenCB) {
    ENGINE_PATCH(&TavimoSDKManager::getToken, duration, tokenCB);
    auto task = engine::make_object<SdkTask>();
    try {
        engine::log_error("start getToken");
        std::string token = GameApiInterface::getToken(duration);
        // The token is a credential: only the fact that it came back is logged.
        engine::log_error("getToken end");
        // An empty callback is skipped. The call sits inside the try, so an error thrown by the
        // callback marks the task as faulted just as a platform error does.
        if (tokenCB) tokenCB->call(std::vector<Value>{Value(std::move(token))});
    } catch (const std::exception& e) {
        task->IsFaulted = true;
        task->Exception = e.what();
        engine::log_error(fmt::format("TavimoSDKManager.getToken, error: {}", e.what()));
    }
    return task;
}

// Works through the answer step by step, and each failed check logs and stops. For example,
// {"callbackType":"login","code":10010,"data":"abc"} ends as the event 3rd_party_sdk_login with
// "abc".
void TavimoSDKManager::OnSdkCallback(const std::string& jsonstr) {
    ENGINE_PATCH(&TavimoSDKManager::OnSdkCallback, jsonstr);
    // Parsed before anything is read; the answer's data (a login credential) is never logged.
    rapidjson::Document doc;
    auto parsed = engine::json::parse(doc, jsonstr);
    if (!parsed || !doc.IsObject()) {
        engine::log_error("TavimoSDKManager.OnSdkCallback, the answer is not a JSON object" +
                          (parsed ? std::string() : " (" + parsed.describe() + ")"));
        return;
    }
    // Stays empty when callbackType is absent or not a string; the code is still checked and
    // logged, but the answer then matches no type.
    std::string type;
    if (auto it = doc.FindMember("callbackType"); it != doc.MemberEnd() && it->value.IsString())
        type.assign(it->value.GetString(), it->value.GetStringLength());
    auto code = doc.FindMember("code");
    // IsInt accepts only a number that fits 32 bits: 10010 passes, while "10010" in quotes,
    // 10010.0 and 3000000000 are refused.
    if (code == doc.MemberEnd() || !code->value.IsInt()) {
        engine::log_error(fmt::format("TavimoSDKManager.OnSdkCallback, callbackType: {}, no integer code", type));
        return;
    }
    engine::log_error(fmt::format("TavimoSDKManager.OnSdkCallback, callbackType: {}, code: {}", type, code->value.GetInt()));
    // Only login answers go further; other types end with the log line above.
    if (type != CallbackType_Login) return;
    std::vector<Value> para;
    // Copied by length, so a zero byte inside the text does not cut it short. Missing or
    // non-string data leaves para empty, which CallbackOnLogin reports if the code means success.
    if (auto data = doc.FindMember("data"); data != doc.MemberEnd() && data->value.IsString())
        para.emplace_back(std::string(data->value.GetString(), data->value.GetStringLength()));
    CallbackOnLogin(code->value.GetInt(), std::move(para));
}

// Both account events leave through this method, so it is the one place to watch or patch what the
// scripts receive.
void TavimoSDKManager::SendEvent(const std::string& evtName, const std::string& param) {
    ENGINE_PATCH(&TavimoSDKManager::SendEvent, evtName, param);
    GameLuaEnv::Instance().SendLuaEvent(evtName, param);
}
