#pragma once
// Answers about the build and the device; all fixed by the build configuration except the device id.
#include <cstdint>
#include <string>

#include "engine/reflect/value.h"

class UtilForMacro {
public:
    static int16_t GetRuntimeOS();
    static std::string GetRuntimeOSStr();
    static bool IsEditor();
    static std::string LanguageName();
    // Reads the class-wide field, which nothing assigns; writing is ignored.
    static engine::reflect::Value DebugChannel();
    static void set_DebugChannel(const engine::reflect::Value& value);
    static std::string AccountChannel();
    static std::string GetUpLoadChannel();
    static bool IsQaMode();
    static bool IsOpenLog();
    static bool IsSandbox();
    static bool IsStoryEditor();
    static bool IsEnableAIHelp();
    static bool IsUseSdk();
    // The engine's device identifier, asked anew at each read.
    static std::string UnityID();
    static void Test();

    // No value at start (nil for the scripts).
    static inline engine::reflect::Value _debugChannel{};
};
