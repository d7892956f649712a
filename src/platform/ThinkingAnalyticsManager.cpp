/*
 * Starts the analytics SDK and passes events and account changes to it. awake must run first: it
 * publishes Instance, fills the app id and server address from build settings and initialises the
 * SDK; start then sets the identity, installs the property providers and sends the first event.
 * Each SDK call carries _appID, so a change to that field after awake would send later calls to a
 * different id. The providers stay with the SDK and call back into this object.
 */
#include "platform/ThinkingAnalyticsManager.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/UtilForMacro.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"

#ifndef ORL_ANALYTICS_APP_ID
#error "ORL_ANALYTICS_APP_ID is a setting of the build"
#endif
#ifndef ORL_ANALYTICS_SERVER_URL
#error "ORL_ANALYTICS_SERVER_URL is a setting of the build"
#endif

using engine::analytics::AnalyticsSdk;

namespace {

// Local date and time, to the millisecond.
std::string local_now() {
    // The clock is read once and used for both the seconds and the milliseconds; two reads could
    // straddle a second and give a time that never was.
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Keeps the part below one second: 1700000000123 % 1000 is 123, printed as ".123", and 7 is
    // padded to ".007".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm counts years from 1900 and months from 0, so March 2024 is held as 124 and 2 and needs
    // both corrections.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

}  // namespace

// Returns what awake stored and never creates a manager, unlike TavimoSDKManager::Instance.
ThinkingAnalyticsManager* ThinkingAnalyticsManager::GetInstance() {
    ENGINE_PATCH_STATIC(&ThinkingAnalyticsManager::GetInstance);
    return Instance.get();
}

// Keeps the whole game object across scene loads, so anything else attached to it stays as well.
void ThinkingAnalyticsManager::awake() {
    ENGINE_PATCH(&ThinkingAnalyticsManager::awake);
    Instance = engine::Ref<ThinkingAnalyticsManager>(this);
    engine::World::get().dont_destroy_on_load(game_object());
    // The build settings overwrite whatever the two fields held before, and they must be in place
    // before init reads them.
    _appID = ORL_ANALYTICS_APP_ID;
    _serverUrl = ORL_ANALYTICS_SERVER_URL;
    AnalyticsSdk::init(_appID, _serverUrl);
}

// Order matters here. Old super properties are cleared before anything new is installed, and the
// dynamic provider is set before auto tracking and the start event, so that both can carry its
// properties.
void ThinkingAnalyticsManager::start() {
    ENGINE_PATCH(&ThinkingAnalyticsManager::start);
    AnalyticsSdk::identify(UtilForMacro::UnityID(), _appID);
    AnalyticsSdk::clear_super_properties(_appID);
    // The SDK keeps the providers beyond this object's life; a dead manager adds nothing.
    engine::Ref<ThinkingAnalyticsManager> self(this);
    AnalyticsSdk::set_dynamic_super_properties(
        [self] {
            auto* m = self.live();
            return m ? m->GetDynamicSuperProperties() : Properties{};
        },
        _appID);
    AnalyticsSdk::enable_auto_track(
        AutoTrackEvents,
        [self](int32_t type, const Properties& properties) {
            auto* m = self.live();
            return m ? m->GetAutoTrackEventProperties(type, properties) : Properties{};
        },
        _appID);
    // Goes through Instance, which awake has set, and passes no properties, so the event is
    // tracked by name alone.
    Instance->TrackCustom(StartEventName, std::nullopt);
}

std::string ThinkingAnalyticsManager::AppID() const {
    ENGINE_PATCH(&ThinkingAnalyticsManager::AppID);
    return _appID;
}

std::string ThinkingAnalyticsManager::ServerUrl() const {
    ENGINE_PATCH(&ThinkingAnalyticsManager::ServerUrl);
    return _serverUrl;
}

void ThinkingAnalyticsManager::TrackCustom(const std::string& eventName, std::optional<Properties> properties) {
    ENGINE_PATCH(&ThinkingAnalyticsManager::TrackCustom, eventName, properties);
    // None and an empty set differ: an empty set still takes the call with properties.
    if (properties)
        AnalyticsSdk::track(eventName, *properties, _appID);
    else
        AnalyticsSdk::track(eventName, _appID);
}

void ThinkingAnalyticsManager::LoginSdk(const std::string& account) {
    ENGINE_PATCH(&ThinkingAnalyticsManager::LoginSdk, account);
    AnalyticsSdk::login(account, _appID);
}

// The SDK's logout needs only the app id; the account goes no further than the patch point.
void ThinkingAnalyticsManager::LogoutSdk(const std::string& account) {
    ENGINE_PATCH(&ThinkingAnalyticsManager::LogoutSdk, account);
    AnalyticsSdk::logout(_appID);
}

// Built anew on each call, so UploadTime is the moment the SDK asks, not the moment the provider
// was installed.
ThinkingAnalyticsManager::Properties ThinkingAnalyticsManager::GetDynamicSuperProperties() {
    ENGINE_PATCH(&ThinkingAnalyticsManager::GetDynamicSuperProperties);
    return Properties{{"UploadTime", engine::reflect::Value(local_now())}};
}

// Returns just the one added entry, not the properties passed in. An override that wants those in
// its result must copy them itself.
ThinkingAnalyticsManager::Properties ThinkingAnalyticsManager::GetAutoTrackEventProperties(int32_t type,
                                                                                          Properties properties) {
    ENGINE_PATCH(&ThinkingAnalyticsManager::GetAutoTrackEventProperties, type, properties);
    return Properties{{"AutoTrackEventProperty", engine::reflect::Value(local_now())}};
}
