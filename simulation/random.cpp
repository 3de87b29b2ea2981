#include "simulation/random.h"

namespace dravik {

std::uint32_t g_randomState = 1;

void srand(std::uint32_t seed) { g_randomState = seed; }

int rand() {
  // Unsigned arithmetic wraps modulo 2^32, which is the recurrence's modulus.
  g_randomState = g_randomState * 214013u + 2531011u;
  return static_cast<int>((g_randomState >> 16) & 0x7FFFu);
}

}  // namespace dravik
