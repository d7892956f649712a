#pragma once
// An exception escaping an engine callback is logged at that callback's boundary; the loop goes on.
#include <exception>
#include <string>

#include "engine/log/log.h"

namespace engine {

void log_callback_exception(const Object* context, std::exception_ptr e);
// How many exceptions escaped engine callbacks since start (the player's exit code reads it).
size_t callback_exception_count() noexcept;

template <class F>
inline void guarded(const Object* context, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        log_callback_exception(context, std::current_exception());
    }
}

}  // namespace engine
