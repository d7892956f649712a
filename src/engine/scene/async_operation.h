#pragma once
// An engine operation that finishes in a later frame (scene loads, bundle loads, web requests).
#include <functional>
#include <string>
#include <vector>

#include "engine/object/object.h"

namespace engine {

class AsyncOperation : public Object {
    ENGINE_CLASS(AsyncOperation)
public:
    bool is_done() const noexcept { return done_; }
    float progress() const noexcept { return done_ ? 1.0f : progress_; }
    // Empty unless the operation completed without its result (a scene that could not be loaded).
    const std::string& error() const noexcept { return error_; }
    // Runs at completion, or at once when already done.
    void on_completed(std::function<void(AsyncOperation&)> fn);

    // For the producer.
    void set_progress(float p) noexcept { progress_ = p; }
    void complete();
    void fail(std::string error);

private:
    bool done_ = false;
    std::string error_;
    float progress_ = 0;
    std::vector<std::function<void(AsyncOperation&)>> callbacks_;
};

}  // namespace engine
