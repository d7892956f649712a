#pragma once
// The account SDK's platform side: every operation is one static call on the SDK's platform class.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/reflect/value.h"

class GameApiInterface {
public:
    static constexpr const char* SdkClassName = "com.orlunecn.moss.SDKCenter";

    static void init();
    static void login();
    static void logout();
    static void androidFingerprint();
    static void androidCheckLogin();
    static void androidExit();
    static void iOSSdkVersion();
    static void notifyZone(const std::string& server_id, const std::string& server_name, const std::string& role_id,
                           const std::string& role_name);
    static void createRole(const std::string& role_name, const std::string& role_id);
    static void stopHeartbeat();
    static void startHeartbeat();
    static void getSdkType();
    static void getChannelId();
    static void isRealNameAuth();
    static void getUserInfo(const std::string& accesskey);
    static void accountProtect();
    static void showAgreementWithLicence();
    static void showAgreementWithPrivacy();
    static void showGeetestView();
    static void showToast(const std::string& content);
    static std::string getToken(int64_t duration);

    // One static call; a platform error reaches the caller after the handle is released.
    static void callSdkApi(const std::string& apiName, const std::vector<engine::reflect::Value>& args);
};
