// Coverage-guided fuzzing of the unzip helper: any archive ends in its files under the target
// folder or a failure, and nothing is ever written outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/OrluneUtil.h"
#include "engine/log/log.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        fs::path p = fs::temp_directory_path() / ("unpack-fuzz-" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    const fs::path zip = root / "in.zip", out = root / "out";
    {
        std::ofstream f(zip, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    OrluneUtil::Unpack(zip.string(), out.string());
    for (auto& e : fs::directory_iterator(root))
        if (e.path() != zip && e.path() != out) std::abort();
    fs::remove_all(out);
    return 0;
}
