/*
 * Offers one pair of templates per log level, with and without a scene object, and funnels them
 * into a single body. Each template turns its arguments into FormatArg values and fixes the level.
 * Write and WriteArgs then do the work outside the templates, which keeps formatting code out of
 * every instantiation.
 */
#pragma once
// The framework's logging: composite-format texts written to the engine's log, optionally
// linked to a scene object.
#include <array>
#include <span>
#include <string_view>

#include "core/CompositeFormat.h"
#include "engine/log/log.h"

class OrluneLog {
public:
    template <class... A>
    static void LogFormat(std::string_view format, const A&... args) {
        // With no arguments the braces form an empty list, so plain text also passes through the
        // composite formatter and literal braces in it follow the format's rules.
        Write(engine::LogLevel::info, nullptr, format, {FormatArg(args)...});
    }
    template <class... A>
    static void LogFormat(const engine::Object* context, std::string_view format, const A&... args) {
        // This overload is chosen when the first argument converts to an Object pointer, which a
        // format string does not.
        Write(engine::LogLevel::info, context, format, {FormatArg(args)...});
    }
    template <class... A>
    static void LogWarningFormat(std::string_view format, const A&... args) {
        Write(engine::LogLevel::warning, nullptr, format, {FormatArg(args)...});
    }
    template <class... A>
    static void LogWarningFormat(const engine::Object* context, std::string_view format, const A&... args) {
        Write(engine::LogLevel::warning, context, format, {FormatArg(args)...});
    }
    template <class... A>
    static void LogErrorFormat(std::string_view format, const A&... args) {
        Write(engine::LogLevel::error, nullptr, format, {FormatArg(args)...});
    }
    template <class... A>
    static void LogErrorFormat(const engine::Object* context, std::string_view format, const A&... args) {
        Write(engine::LogLevel::error, context, format, {FormatArg(args)...});
    }

    // The shared body; a bad format throws FormatError to the caller.
    static void Write(engine::LogLevel level, const engine::Object* context, std::string_view format,
                      std::initializer_list<FormatArg> args);
    // Takes a span for callers whose argument count is known only at run time, such as the
    // scripts' list.
    static void WriteArgs(engine::LogLevel level, const engine::Object* context, std::string_view format,
                          std::span<const FormatArg> args);
};
