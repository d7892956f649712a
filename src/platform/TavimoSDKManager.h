#pragma once
// The account SDK's answers and the scripts' account operations, on a hidden object of its own
// named "TavimoSDKManager", which the platform side sends OnSdkCallback to.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SingletonMono.h"
#include "engine/object/object.h"
#include "engine/reflect/value.h"

// The result of an operation that has already run: whether it failed, and why.
class SdkTask : public engine::Object {
    ENGINE_CLASS(SdkTask)
public:
    bool IsCompleted = true;
    bool IsFaulted = false;
    std::string Exception;
};

class TavimoSDKManager : public SingletonMono<TavimoSDKManager> {
    ENGINE_CLASS(TavimoSDKManager)
public:
    static constexpr int32_t StatusCode_Success = 10010;
    static inline bool isInit = false;

    static constexpr const char* CallbackType_Init = "init";
    static constexpr const char* CallbackType_SdkType = "sdkType";
    static constexpr const char* CallbackType_ChannelId = "channelId";
    static constexpr const char* CallbackType_Fingerprint = "fingerprint";
    static constexpr const char* CallbackType_IsLogin = "isLogin";
    static constexpr const char* CallbackType_Login = "login";
    static constexpr const char* CallbackType_Logout = "logout";
    static constexpr const char* CallbackType_GetUserInfo = "getUserInfo";
    static constexpr const char* CallbackType_AccountProtect = "accountProtect";
    static constexpr const char* CallbackType_AgreementWithLicence = "agreementWithLicence";
    static constexpr const char* CallbackType_AgreementWithPrivacy = "agreementWithPrivacy";
    static constexpr const char* CallbackType_GeetestView = "geetestView";
    static constexpr const char* CallbackType_AccountInvalid = "AccountInvalid";
    static constexpr const char* CallbackType_IsRealNameAuth = "isRealNameAuth";
    static constexpr const char* CallbackType_Exit = "exit";
    static constexpr const char* CallbackType_Quit = "quit";

    bool Init();
    virtual bool Init(engine::GameObject* gameObj);
    virtual void Login();
    virtual void Logout();
    virtual void Register();
    virtual void CallbackOnInit(int32_t code, std::vector<engine::reflect::Value> para);
    virtual void CallbackOnLogin(int32_t code, std::vector<engine::reflect::Value> para);
    virtual void CallbackOnLogout(int32_t code, std::vector<engine::reflect::Value> para);

    // Runs at once; an error on the way is kept in the task, not thrown.
    engine::Ref<SdkTask> getToken(int64_t duration, engine::reflect::Function tokenCB);
    void OnSdkCallback(const std::string& jsonstr);
    void SendEvent(const std::string& evtName, const std::string& param);
};
