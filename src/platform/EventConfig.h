/*
 * Names the script events for account results; TavimoSDKManager sends the login and logout ones,
 * and PlatformTypes.cpp exposes every name to scripts.
 */
#pragma once
// Script event names of the account SDK.
class EventConfig {
public:
    static constexpr const char* SDK_LOGIN_SUCCESS = "3rd_party_sdk_login";
    static constexpr const char* SDK_LOGOUT_SUCCESS = "3rd_party_sdk_logout";
    static constexpr const char* SDK_UPDATE_TOKEN = "3rd_party_sdk_update_token";
    static constexpr const char* SDK_LOADING = "sdk_loading";
    static constexpr const char* SDK_LOADING_DONE = "sdk_loading_done";
};
