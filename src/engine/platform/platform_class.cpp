/*
 * Answers platform calls from a shared in-memory script. Both call forms go through record(),
 * which logs the call and then throws if a failure is preset for that method; only the text form
 * goes on to look up a result. Handles merely carry the class name and keep the open and made
 * counts.
 */
#include "engine/platform/platform_class.h"

#include "engine/scene/world.h"

namespace engine::platform {
namespace {

struct State {
    std::vector<PlatformCall> calls;
    std::map<std::string, std::string, std::less<>> results;
    std::map<std::string, std::string, std::less<>> failures;
    int open = 0;
    int made = 0;
};

State& state() {
    static State s;
    return s;
}

void record(const std::string& cls, std::string_view method, std::vector<reflect::Value> args) {
    auto& s = state();
    s.calls.push_back({cls, std::string(method), std::move(args)});
    // Failures and results are keyed by method name alone, whatever the class, and stay in force
    // until reset().
    if (auto it = s.failures.find(method); it != s.failures.end()) throw PlatformError(it->second);
}

}  // namespace

PlatformClass::PlatformClass(std::string class_name) : class_name_(std::move(class_name)) {
    ++state().open;
    ++state().made;
}

PlatformClass::~PlatformClass() { --state().open; }

void PlatformClass::call_static(std::string_view method, std::vector<reflect::Value> args) {
    record(class_name_, method, std::move(args));
}

std::string PlatformClass::call_static_string(std::string_view method, std::vector<reflect::Value> args) {
    // A preset failure wins over a preset result, because record() throws before the lookup.
    record(class_name_, method, std::move(args));
    auto& r = state().results;
    auto it = r.find(method);
    return it == r.end() ? std::string() : it->second;
}

const std::vector<PlatformCall>& PlatformRecorder::calls() { return state().calls; }
int PlatformRecorder::open_handles() { return state().open; }
int PlatformRecorder::handles_made() { return state().made; }

void PlatformRecorder::set_result(std::string method, std::string text) {
    state().results[std::move(method)] = std::move(text);
}

void PlatformRecorder::set_failure(std::string method, std::string message) {
    state().failures[std::move(method)] = std::move(message);
}

void PlatformRecorder::reset() {
    // The open count is kept, since live handles still decrement it: zeroing it with one alive
    // would end at -1.
    auto& s = state();
    s.calls.clear();
    s.results.clear();
    s.failures.clear();
    s.made = 0;
}

void PlatformRecorder::deliver(std::string_view object_name, std::string_view method, std::string_view text) {
    World::get().send_message(object_name, method, text);
}

}  // namespace engine::platform
