// Coverage-guided fuzzing of PNG decoding: any input must end in a texture or an error line,
// never in a crash, and a decoded texture must encode again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/log/log.h"
#include "engine/render/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        return true;
    }();
    (void)quiet;
    auto t = engine::Texture2D::from_png(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    if (t && engine::encode_png(*t).empty()) __builtin_trap();
    return 0;
}
