#pragma once
// The engine's one random generator, shared by every component that draws numbers; seeded from
// the device at start, and by tests for repeatable draws.
#include <cstdint>

namespace engine::random {

void init_state(uint32_t seed);
// Uniform in [min, max] (the bounds swapped when given the wrong way round).
float range(float min, float max);
// Uniform in [min, max - 1]; min when the range is empty.
int range(int min, int max_exclusive);

}  // namespace engine::random
