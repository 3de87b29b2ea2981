#pragma once

#include <cstdint>

namespace dravik {

// Resets the whole simulation state (lattice, frame, rates, generator) to what
// it is right after start-up, with the generator at `seed` instead of the clock.
void ResetSimulation(std::uint32_t seed);

// A realistic surface: the state after `ticks` ticks of the straightforward
// engine from `seed`. Tests and benchmarks start from the same lattices.
void GrowSurface(std::uint32_t seed, int ticks);

// Well-known starting points used across tests and benchmarks.
inline constexpr std::uint32_t SCENARIO_SEED = 12345;

}  // namespace dravik
