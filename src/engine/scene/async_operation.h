#pragma once
// An engine operation that finishes in a later frame (scene loads, bundle loads, web requests).
#include <functional>
#include <vector>

#include "engine/object/object.h"

namespace engine {

class AsyncOperation : public Object {
    ENGINE_CLASS(AsyncOperation)
public:
    bool is_done() const noexcept { return done_; }
    float progress() const noexcept { return done_ ? 1.0f : progress_; }
    // Runs at completion, or at once when already done.
    void on_completed(std::function<void(AsyncOperation&)> fn);

    // For the producer.
    void set_progress(float p) noexcept { progress_ = p; }
    void complete();

private:
    bool done_ = false;
    float progress_ = 0;
    std::vector<std::function<void(AsyncOperation&)>> callbacks_;
};

}  // namespace engine
