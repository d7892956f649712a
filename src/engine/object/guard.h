#pragma once
// An exception escaping an engine callback is logged at that callback's boundary; the loop goes on.
#include <exception>
#include <string>

#include "engine/log/log.h"

namespace engine {

void log_callback_exception(const Object* context, std::exception_ptr e);

template <class F>
inline void guarded(const Object* context, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        log_callback_exception(context, std::current_exception());
    }
}

}  // namespace engine
