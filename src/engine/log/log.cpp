/*
 * Sends log lines to one process-wide sink, or to stderr while that sink is empty. log builds the
 * line, then calls the sink under a recursive mutex that set_log_sink and LogCapture also take
 * when they swap it. A LogCapture puts itself in the sink's place and keeps the old one to echo to
 * and to put back, so captures have to end in the reverse order of their start.
 */
#include "engine/log/log.h"

#include <cstdio>
#include <mutex>

#include "engine/object/object.h"

namespace engine {
namespace {

// Recursive: a sink may itself log. Held while the sink runs so lines from other threads never interleave.
std::recursive_mutex& sink_mutex() {
    static std::recursive_mutex m;
    return m;
}

LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

void write_stderr(const LogLine& line) {
    std::string out;
    // 12 spare bytes cover the longest prefix: the bracket, "warning", the closing bracket with
    // its space and the newline make 11.
    out.reserve(line.text.size() + 12);
    out += '[';
    out += level_name(line.level);
    out += "] ";
    out += line.text;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

std::string clip_for_log(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    // Steps back over UTF-8 continuation bytes. With max 200 and a 3-byte character at bytes 199
    // to 201, byte 200 is a continuation, so the cut moves to 199 and drops the character whole.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
    }
    return "info";
}

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex());
    current_sink() = std::move(sink);
}

void log(LogLevel level, std::string_view text, const Object* context) {
    LogLine line{level, std::string(text), context ? context->instance_id() : 0};
    std::lock_guard lock(sink_mutex());
    if (auto& sink = current_sink())
        sink(line);
    else
        write_stderr(line);
}

LogCapture::LogCapture() {
    std::lock_guard lock(sink_mutex());
    previous_ = current_sink();
    current_sink() = [this](const LogLine& line) {
        lines_.push_back(line);
        if (echo_) {
            if (previous_)
                previous_(line);
            else
                write_stderr(line);
        }
    };
}

LogCapture::~LogCapture() {
    std::lock_guard lock(sink_mutex());
    current_sink() = std::move(previous_);
}

bool LogCapture::contains(std::string_view text) const {
    for (auto& l : lines_)
        if (l.text == text) return true;
    return false;
}

bool LogCapture::contains(LogLevel level, std::string_view text) const {
    for (auto& l : lines_)
        if (l.level == level && l.text == text) return true;
    return false;
}

size_t LogCapture::count(LogLevel level) const {
    size_t n = 0;
    for (auto& l : lines_) n += l.level == level;
    return n;
}

}  // namespace engine
