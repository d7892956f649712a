/*
 * Loads the start-up settings from an INI text into static fields and builds service addresses
 * from them. Init reads the shared [base] section first, then the [serv|name] section of the
 * chosen server, and the URL builders later fill the stored templates by position. Init has to
 * succeed before the builders or getters give useful results. Until then the fields hold false, 0
 * or empty text.
 */
#include "boot/GameConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "boot/IniFile.h"
#include "core/CompositeFormat.h"
#include "core/OrluneLog.h"
#include "core/UtilForMacro.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Arguments fill the placeholders by position, the first as {0}. At least one is needed, since
// standard C++ has no zero-length array.
template <class... A>
std::string format(std::string_view f, const A&... args) {
    const FormatArg list[] = {FormatArg(args)...};
    return CompositeFormat(f, list);
}

// A decimal integer with an optional sign; anything else (the empty text of a missing key too) fails.
int parse_int(const IniSection& s, const char* key) {
    std::string v = s.GetValue(key);
    std::string_view t = v;
    // std::from_chars accepts a leading minus but not a plus, so "+5" has its sign removed here
    // while "-5" passes as it is.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int out = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // Comparing end with the end of the text rejects trailing characters: "12a" parses 12 but
    // stops at the "a" and throws. A number too large for int is reported through ec.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw GameConfigError(format("GameConfig.Init, [{0}] {1} is not a decimal integer: \"{2}\"", s.tag, key, v));
    return out;
}

}  // namespace

void GameConfig::Init(const std::string& server, bool force) {
    ENGINE_PATCH_STATIC(&GameConfig::Init, server, force);
    // HasInited is set on the last line, so an Init that threw is tried again by the next call
    // even without force. Fields assigned before the throw keep their new values.
    if (HasInited && !force) return;
    auto text = engine::app().load_text_resource(CONFIG_PATH);
    if (!text) throw GameConfigError("GameConfig.Init, NOT found the built-in text GameConfig");
    IniFile ini(*text, CONFIG_PATH);

    auto base = ini.GetSection("base");
    if (!base) throw GameConfigError("GameConfig.Init, NOT found section [base]");
    IsHotUpdate = parse_int(*base, "isHotUpdate") != 0;
    IsGuide = parse_int(*base, "isGuide") != 0;
    _serverListAPI = base->GetValue("serverListAPI");
    _gatewayAPI = base->GetValue("gatewayAPI");
    _startupAPI = base->GetValue("startupAPI");

    // An explicit server wins over the file's curServ. The name becomes part of the section name,
    // so "dev" selects [serv|dev], and an unknown name throws below.
    ServerName = server.empty() ? base->GetValue("curServ") : server;
    auto serv = ini.GetSection("serv|" + ServerName);
    if (!serv) throw GameConfigError(format("GameConfig.Init, NOT found section [serv|{0}]", ServerName));
    ServIP = serv->GetValue("servIP");
    PlatformID = serv->GetValue("platformID");
    AppVersion = serv->GetValue("appVersion");
    _updateURL = serv->GetValue("updateURL");
    _noticeURL = serv->GetValue("noticeURL");
    ResVersion = parse_int(*serv, "resVersion");
    // Needs ServerName from above. A server "Dev" on a system reported as "Android" gives
    // "dev_android".
    RootABName = lower(ServerName + "_" + UtilForMacro::GetRuntimeOSStr());

    OrluneLog::LogFormat(
        "GameConfig.Init, isHotUpdate={0}, isGuide={1}, serverListAPI={2}, gatewayAPI={3}, startupAPI={4}, "
        "servName={5}, servIP={6}, platformID={7}, appVersion={8}, updateURL={9}, srcVersion={10}, "
        "rootABName={11}, noticeURL={12}",
        IsHotUpdate, IsGuide, _serverListAPI, _gatewayAPI, _startupAPI, ServerName, ServIP, PlatformID, AppVersion,
        _updateURL, ResVersion, RootABName, _noticeURL);
    HasInited = true;
}

std::string GameConfig::GetServerListURL(const std::string& account, const std::string& areaId) {
    ENGINE_PATCH_STATIC(&GameConfig::GetServerListURL, account, areaId);
    // Formatting takes two steps: the template receives the server's address, platform and
    // version, then the account fields are appended. They begin with "&", so the template must
    // already contain a query string.
    std::string api = format(_serverListAPI, ServIP, PlatformID, AppVersion);
    return format("{0}&account={1}&areaid={2}&os={3}", api, account, areaId, UtilForMacro::GetRuntimeOS());
}

std::string GameConfig::GetGatewayURL(const std::string& ip, int port, const std::string& guid) {
    ENGINE_PATCH_STATIC(&GameConfig::GetGatewayURL, ip, port, guid);
    return format(_gatewayAPI, ip, port, guid);
}

std::string GameConfig::GetUpdateURL(const std::string& platform) {
    ENGINE_PATCH_STATIC(&GameConfig::GetUpdateURL, platform);
    // An empty platform means the running one. Either way the name is put in lower case before it
    // replaces {0}.
    return format(_updateURL, lower(platform.empty() ? UtilForMacro::GetRuntimeOSStr() : platform));
}

std::string GameConfig::StartupURL() {
    ENGINE_PATCH_STATIC(&GameConfig::StartupURL);
    return format(_startupAPI, ServIP, PlatformID);
}

std::string GameConfig::NoticeURL() {
    ENGINE_PATCH_STATIC(&GameConfig::NoticeURL);
    // Returned exactly as configured, so any placeholder in this address would stay unfilled.
    return _noticeURL;
}

// This getter and those below give scripts a function for each field, with a patch point on the
// read; Init uses the fields directly.
bool GameConfig::get_IsHotUpdate() {
    ENGINE_PATCH_STATIC(&GameConfig::get_IsHotUpdate);
    return IsHotUpdate;
}

bool GameConfig::get_IsGuide() {
    ENGINE_PATCH_STATIC(&GameConfig::get_IsGuide);
    return IsGuide;
}

std::string GameConfig::get_ServerName() {
    ENGINE_PATCH_STATIC(&GameConfig::get_ServerName);
    return ServerName;
}

std::string GameConfig::get_ServIP() {
    ENGINE_PATCH_STATIC(&GameConfig::get_ServIP);
    return ServIP;
}

std::string GameConfig::get_PlatformID() {
    ENGINE_PATCH_STATIC(&GameConfig::get_PlatformID);
    return PlatformID;
}

std::string GameConfig::get_AppVersion() {
    ENGINE_PATCH_STATIC(&GameConfig::get_AppVersion);
    return AppVersion;
}

int GameConfig::get_ResVersion() {
    ENGINE_PATCH_STATIC(&GameConfig::get_ResVersion);
    return ResVersion;
}

std::string GameConfig::get_RootABName() {
    ENGINE_PATCH_STATIC(&GameConfig::get_RootABName);
    return RootABName;
}
