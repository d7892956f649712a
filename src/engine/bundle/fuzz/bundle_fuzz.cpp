// Coverage-guided fuzzing of bundle opening and asset loading: any input must end in a bundle
// or an error line, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/bundle/asset_bundle.h"
#include "engine/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        return true;
    }();
    (void)quiet;
    auto b = engine::AssetBundle::load_from_memory(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    if (b) {
        b->load_all_assets();
        b->unload(true);
    }
    engine::bundle::unload_unused_assets();
    return 0;
}
