// Coverage-guided fuzzing of the content manifest reader: any text ends in a manifest or a
// manifest error, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/log/log.h"
#include "resources/ABManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        return true;
    }();
    (void)quiet;
    try {
        ABSystem::ABManifestData m(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
        (void)m.DiffWith(m);
    } catch (const ABSystem::ManifestError&) {
    }
    return 0;
}
