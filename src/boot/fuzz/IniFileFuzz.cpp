// Coverage-guided fuzzing of the INI parser: any text must parse without a crash, and every
// section it keeps must answer its own keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "boot/IniFile.h"
#include "engine/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        return true;
    }();
    (void)quiet;
    IniFile ini(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    for (auto& [name, section] : ini.sections) {
        if (name.empty() || section->tag != name) std::abort();
        for (auto& [k, v] : section->keyValuePairs)
            if (!k.empty() && section->GetValue(k) != v) std::abort();
        if (ini.GetSection(name).get() != section.get()) std::abort();
    }
    return 0;
}
