#include "engine/app/process_stats.h"

#include <unistd.h>

#include <fstream>

namespace engine {

size_t resident_memory_bytes() {
    // statm: total and resident size, in pages.
    std::ifstream in("/proc/self/statm");
    size_t total = 0, resident = 0;
    if (!(in >> total >> resident)) return 0;
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? resident * size_t(page) : 0;
}

}  // namespace engine
