/*
 * Completion happens once: the first complete or fail sets the state before the callbacks run, so
 * one added from inside a callback runs at once instead of queueing.
 */
#include "engine/scene/async_operation.h"

namespace engine {

void AsyncOperation::on_completed(std::function<void(AsyncOperation&)> fn) {
    if (done_)
        fn(*this);
    else
        callbacks_.push_back(std::move(fn));
}

void AsyncOperation::complete() {
    if (done_) return;
    done_ = true;
    progress_ = 1;
    auto cbs = std::move(callbacks_);
    for (auto& cb : cbs) cb(*this);
}

void AsyncOperation::fail(std::string error) {
    if (done_) return;
    error_ = error.empty() ? "failed" : std::move(error);
    complete();
}

}  // namespace engine
