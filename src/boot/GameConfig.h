#pragma once
// The start-up configuration, read once from the built-in INI text "GameConfig", with the URL
// builders over the templates it holds. Server addresses live only in that text.
#include <stdexcept>
#include <string>

#include "engine/object/object.h"

// A missing or malformed start-up configuration.
struct GameConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GameConfig {
public:
    static constexpr const char* CONFIG_PATH = "GameConfig";

    // Reads the configuration unless it is read already and force is off; throws GameConfigError.
    static void Init(const std::string& server, bool force);

    static std::string GetServerListURL(const std::string& account, const std::string& areaId);
    static std::string GetGatewayURL(const std::string& ip, int port, const std::string& guid);
    static std::string GetUpdateURL(const std::string& platform);
    static std::string StartupURL();
    static std::string NoticeURL();

    // The scripts' read access to the properties below.
    static bool get_IsHotUpdate();
    static bool get_IsGuide();
    static std::string get_ServerName();
    static std::string get_ServIP();
    static std::string get_PlatformID();
    static std::string get_AppVersion();
    static int get_ResVersion();
    static std::string get_RootABName();

    static inline bool HasInited = false;
    static inline bool IsHotUpdate = false;
    static inline bool IsGuide = false;
    static inline std::string ServerName;
    static inline std::string ServIP;
    static inline std::string PlatformID;
    static inline std::string AppVersion;
    static inline int ResVersion = 0;
    static inline std::string RootABName;

    static inline std::string _serverListAPI;
    static inline std::string _gatewayAPI;
    static inline std::string _startupAPI;
    static inline std::string _updateURL;
    static inline std::string _noticeURL;
};
