// Coverage-guided fuzzing of scene and template documents: any text must end in detached root
// objects or a document error, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/log/log.h"
#include "engine/scene/document.h"
#include "engine/scene/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        engine::World::get();  // registers the engine's types
        return true;
    }();
    (void)quiet;
    try {
        auto roots = engine::build_document(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
        (void)roots;
    } catch (const engine::DocumentError&) {
    }
    engine::World::get().reset();
    return 0;
}
