/*
 * Expands the composite format into finished text and only then calls the engine's log, so a
 * format that throws leaves no line behind.
 */
#include "core/OrluneLog.h"

void OrluneLog::Write(engine::LogLevel level, const engine::Object* context, std::string_view format,
                      std::initializer_list<FormatArg> args) {
    // The span borrows the list's array, which lives until the caller's statement ends.
    WriteArgs(level, context, format, std::span<const FormatArg>(args.begin(), args.size()));
}

void OrluneLog::WriteArgs(engine::LogLevel level, const engine::Object* context, std::string_view format,
                          std::span<const FormatArg> args) {
    engine::log(level, CompositeFormat(format, args), context);
}
