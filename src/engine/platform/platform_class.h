#pragma once
// Static calls on a named platform class. This headless engine has no platform side: the stand-in
// records every call (class, method, arguments in order), answers with preset results or errors,
// and lets a test play the platform's answer message to a named scene object.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reflect/value.h"

namespace engine::platform {

struct PlatformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PlatformCall {
    std::string class_name;
    std::string method;
    std::vector<reflect::Value> args;
};

// A handle on one platform class; released when it goes out of scope.
class PlatformClass {
public:
    explicit PlatformClass(std::string class_name);
    ~PlatformClass();
    PlatformClass(const PlatformClass&) = delete;
    PlatformClass& operator=(const PlatformClass&) = delete;

    const std::string& class_name() const noexcept { return class_name_; }
    void call_static(std::string_view method, std::vector<reflect::Value> args);
    // A call whose result is text (empty when the platform answers nothing).
    std::string call_static_string(std::string_view method, std::vector<reflect::Value> args);

private:
    std::string class_name_;
};

// The stand-in's record and script, for tests and tools.
class PlatformRecorder {
public:
    static const std::vector<PlatformCall>& calls();
    // Handles made and not yet released.
    static int open_handles();
    static int handles_made();
    // The next calls of this method return this text.
    static void set_result(std::string method, std::string text);
    // The next calls of this method fail with this message (after being recorded).
    static void set_failure(std::string method, std::string message);
    // Forgets calls, results and failures.
    static void reset();
    // The platform's answer: the message to the named scene object, as the engine delivers it.
    static void deliver(std::string_view object_name, std::string_view method, std::string_view text);
};

}  // namespace engine::platform
