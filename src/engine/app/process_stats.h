#pragma once
// What the process occupies, as the system reports it.
#include <cstddef>

namespace engine {

// Resident memory in bytes; 0 where the system does not tell.
size_t resident_memory_bytes();

}  // namespace engine
