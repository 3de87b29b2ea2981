/*
 * Keeps the window's generator state, which srand sets and rand advances.
 */
#include "simulation/random.h"

namespace dravik {

std::uint32_t g_randomState = 1;

void srand(std::uint32_t seed) { g_randomState = seed; }

int rand() { return NextRandom(g_randomState); }

}  // namespace dravik
