/*
 * Keeps one process-wide state in which each SDK call is logged and each sent event is built. The
 * setters log first and then store their provider, while track() and fire_auto_event() append an
 * event whose dynamic properties are asked for at that moment, so it holds the values current when
 * it was sent. The recorder class reads the same state back, and its reset() replaces that state
 * whole.
 */
#include "engine/platform/analytics_sdk.h"

#include <fmt/format.h>

namespace engine::analytics {
namespace {

struct State {
    std::vector<AnalyticsCall> calls;
    std::vector<SentEvent> sent;
    DynamicPropertiesProvider dynamic;
    AutoTrackPropertiesProvider auto_provider;
    int32_t auto_events = 0;
};

State& state() {
    static State s;
    return s;
}

void record(std::string method, std::vector<std::string> args, std::optional<Properties> props = std::nullopt) {
    // Without props the entry keeps an empty optional, so the log tells a track() without
    // properties from one given an empty map.
    state().calls.push_back({std::move(method), std::move(args), std::move(props)});
}

Properties ask_dynamic() {
    // A copy: a provider may replace itself while it runs.
    auto fn = state().dynamic;
    return fn ? fn() : Properties{};
}

}  // namespace

void AnalyticsSdk::init(const std::string& app_id, const std::string& server_url) {
    record("init", {app_id, server_url});
}

void AnalyticsSdk::identify(const std::string& distinct_id, const std::string& app_id) {
    record("identify", {distinct_id, app_id});
}

void AnalyticsSdk::clear_super_properties(const std::string& app_id) { record("clear_super_properties", {app_id}); }

void AnalyticsSdk::set_dynamic_super_properties(DynamicPropertiesProvider provider, const std::string& app_id) {
    record("set_dynamic_super_properties", {app_id});
    state().dynamic = std::move(provider);
}

void AnalyticsSdk::enable_auto_track(int32_t events, AutoTrackPropertiesProvider provider, const std::string& app_id) {
    record("enable_auto_track", {std::to_string(events), app_id});
    state().auto_events = events;
    state().auto_provider = std::move(provider);
}

void AnalyticsSdk::track(const std::string& event_name, const std::string& app_id) {
    record("track", {event_name, app_id});
    // The provider runs before push_back does, so an event that it tracks itself lands ahead of
    // this one.
    state().sent.push_back({event_name, 0, std::nullopt, ask_dynamic(), {}});
}

void AnalyticsSdk::track(const std::string& event_name, const Properties& properties, const std::string& app_id) {
    record("track", {event_name, app_id}, properties);
    state().sent.push_back({event_name, 0, properties, ask_dynamic(), {}});
}

void AnalyticsSdk::login(const std::string& account_id, const std::string& app_id) {
    record("login", {account_id, app_id});
}

void AnalyticsSdk::logout(const std::string& app_id) { record("logout", {app_id}); }

const std::vector<AnalyticsCall>& AnalyticsRecorder::calls() { return state().calls; }
const std::vector<SentEvent>& AnalyticsRecorder::sent() { return state().sent; }

bool AnalyticsRecorder::fire_auto_event(int32_t type, const Properties& sdk_properties) {
    auto& s = state();
    // The kinds are bits: with 1 | 32 = 33 enabled, type 32 passes and type 2 gives 0 and sends
    // nothing. Type 0 never passes.
    if ((s.auto_events & type) == 0) return false;
    SentEvent e{fmt::format("auto_{}", type), type, sdk_properties, ask_dynamic(), {}};
    if (auto fn = s.auto_provider) e.auto_properties = fn(type, sdk_properties);
    s.sent.push_back(std::move(e));
    return true;
}

void AnalyticsRecorder::reset() { state() = State{}; }

}  // namespace engine::analytics
