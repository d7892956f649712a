/*
 * Draws floats and integers from one Mersenne Twister, built on first use.
 */
#include "engine/math/random.h"

#include <random>
#include <utility>

namespace engine::random {

namespace {

std::mt19937& generator() {
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

}  // namespace

void init_state(uint32_t seed) { generator().seed(seed); }

float range(float min, float max) {
    if (max < min) std::swap(min, max);
    if (min == max) return min;
    // Closed at both ends, as the engine's float range is.
    float u = float(std::generate_canonical<double, 32>(generator()));
    // The largest 32-bit draw rounds to 1.0 as a float, which makes max reachable.
    float v = min + (max - min) * u;
    return v > max ? max : v;
}

int range(int min, int max_exclusive) {
    if (max_exclusive <= min) return min;
    // The distribution includes both its bounds, hence the minus one: range(0, 3) gives 0, 1 or 2.
    return std::uniform_int_distribution<int>(min, max_exclusive - 1)(generator());
}

}  // namespace engine::random
