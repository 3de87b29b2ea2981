#pragma once

#include <cstdint>

namespace dravik {

// The 15-bit linear congruential generator every run draws from. The exact
// recurrence is part of the model: the deposition threshold and the selection
// divisor assume its 0 ... 32767 range, and a run is only repeatable on another
// build if that build draws the same numbers. The C library's rand() uses a
// different recurrence on this platform and must never stand in for it.
inline constexpr std::uint32_t RANDOM_MAX = 32767;

// State before the first srand(), as the recurrence defines it.
extern std::uint32_t g_randomState;

// One draw of the recurrence from `state`, for engines that keep a generator of
// their own; rand() is this on the window's state.
inline int NextRandom(std::uint32_t& state) {
  // Unsigned arithmetic wraps modulo 2^32, which is the recurrence's modulus.
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

void srand(std::uint32_t seed);
int rand();

}  // namespace dravik
