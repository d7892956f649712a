#pragma once
// The analytics SDK, a platform library. This headless engine has none: the stand-in records every
// call (method name, arguments in order, with the app id last), keeps the providers it is given and
// asks them for properties as the SDK would, at every event it sends.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/reflect/registry.h"

namespace engine::analytics {

using Properties = std::map<std::string, reflect::Value>;
// Asked at every event.
using DynamicPropertiesProvider = std::function<Properties()>;
// Asked at every automatically tracked event, with the event's kind and the SDK's own properties.
using AutoTrackPropertiesProvider = std::function<Properties(int32_t type, const Properties& properties)>;

// Kinds of automatically tracked events (a set of flags).
namespace auto_track {
inline constexpr int32_t app_start = 1;
inline constexpr int32_t app_end = 2;
inline constexpr int32_t app_crash = 16;
inline constexpr int32_t app_install = 32;
}  // namespace auto_track

class AnalyticsSdk {
public:
    static void init(const std::string& app_id, const std::string& server_url);
    static void identify(const std::string& distinct_id, const std::string& app_id);
    static void clear_super_properties(const std::string& app_id);
    static void set_dynamic_super_properties(DynamicPropertiesProvider provider, const std::string& app_id);
    static void enable_auto_track(int32_t events, AutoTrackPropertiesProvider provider, const std::string& app_id);
    static void track(const std::string& event_name, const std::string& app_id);
    static void track(const std::string& event_name, const Properties& properties, const std::string& app_id);
    static void login(const std::string& account_id, const std::string& app_id);
    static void logout(const std::string& app_id);
};

struct AnalyticsCall {
    std::string method;
    std::vector<std::string> args;          // texts and numbers in order, the app id last
    std::optional<Properties> properties;   // the properties passed, when the call takes them
};

// An event as the SDK would send it.
struct SentEvent {
    std::string name;
    int32_t auto_type = 0;                 // 0 for a tracked event
    std::optional<Properties> properties;  // as tracked (none when tracked without)
    Properties dynamic;                    // from the dynamic super-properties provider
    Properties auto_properties;            // from the auto-track provider
};

class AnalyticsRecorder {
public:
    static const std::vector<AnalyticsCall>& calls();
    static const std::vector<SentEvent>& sent();
    // The SDK noticing an automatic event of one kind; sent only when that kind is enabled.
    static bool fire_auto_event(int32_t type, const Properties& sdk_properties = {});
    // Forgets calls, events and providers.
    static void reset();
};

}  // namespace engine::analytics
