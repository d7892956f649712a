#pragma once
// Sets up the analytics SDK and forwards the scripts' analytics calls to it; kept across scene
// loads and the soft restart.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/object/component.h"
#include "engine/platform/analytics_sdk.h"

class ThinkingAnalyticsManager : public engine::Behaviour {
    ENGINE_CLASS(ThinkingAnalyticsManager)
public:
    using Properties = engine::analytics::Properties;

    static constexpr const char* StartEventName = "orlune_startApp";
    // App start, end, crash and install.
    static constexpr int32_t AutoTrackEvents = engine::analytics::auto_track::app_start |
                                               engine::analytics::auto_track::app_end |
                                               engine::analytics::auto_track::app_crash |
                                               engine::analytics::auto_track::app_install;

    static inline engine::Ref<ThinkingAnalyticsManager> Instance{};
    static ThinkingAnalyticsManager* GetInstance();

    void awake() override;
    void start() override;

    // Without properties (none) the event is tracked by its name alone.
    void TrackCustom(const std::string& eventName, std::optional<Properties> properties);
    void LoginSdk(const std::string& account);
    void LogoutSdk(const std::string& account);
    virtual Properties GetDynamicSuperProperties();
    virtual Properties GetAutoTrackEventProperties(int32_t type, Properties properties);

    std::string AppID() const;
    std::string ServerUrl() const;

    std::string _appID;
    std::string _serverUrl;
};
