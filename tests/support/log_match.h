#pragma once
// Matching captured log lines by a part of their text.
#include <string_view>

#include "engine/log/log.h"

namespace test_support {

inline bool has_error(const engine::LogCapture& log, std::string_view part) {
    for (auto& l : log.lines())
        if (l.level == engine::LogLevel::error && l.text.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace test_support
