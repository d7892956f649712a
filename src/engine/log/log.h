#pragma once
// The engine's log sink: every line has a level and an optional context object.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Object;

enum class LogLevel { info, warning, error };

std::string_view level_name(LogLevel level);

struct LogLine {
    LogLevel level;
    std::string text;
    int context_id = 0;  // instance id of the context object, 0 for none
};

using LogSink = std::function<void(const LogLine&)>;

// Replaces the sink; an empty function restores the default (stderr).
void set_log_sink(LogSink sink);

void log(LogLevel level, std::string_view text, const Object* context = nullptr);
inline void log_info(std::string_view text, const Object* context = nullptr) { log(LogLevel::info, text, context); }
inline void log_warning(std::string_view text, const Object* context = nullptr) { log(LogLevel::warning, text, context); }
inline void log_error(std::string_view text, const Object* context = nullptr) { log(LogLevel::error, text, context); }

// A name or value to quote in a log line: past max bytes it is cut (at a character boundary) and
// its length said, so hostile input cannot flood the log.
std::string clip_for_log(std::string_view text, size_t max = 200);

// Captures every line while alive, then restores the previous sink; for tests and tools.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    bool contains(std::string_view text) const;
    bool contains(LogLevel level, std::string_view text) const;
    size_t count(LogLevel level) const;
    void clear() { lines_.clear(); }
    // Lines are also passed on to the previous sink when set.
    void echo(bool on) { echo_ = on; }

private:
    std::vector<LogLine> lines_;
    LogSink previous_;
    bool echo_ = false;
};

}  // namespace engine
