#pragma once

#include <cstdint>

#include "simulation/driver.h"

namespace dravik {

// Resets the whole simulation state (lattice, frame, rates, generator) to what
// it is right after start-up, with the generator at `seed` instead of the clock.
// The fast engine is synced to it.
void ResetSimulation(std::uint32_t seed);

// A realistic surface: the state after `ticks` ticks from `seed`, by default
// of the straightforward engine; the fast engine grows the same surface sooner.
// Tests and benchmarks start from the same lattices.
void GrowSurface(std::uint32_t seed, int ticks, StepFunction step = RunStep);

// Puts back the state after `ticks` ticks from SCENARIO_SEED (lattice, frame,
// generator; the fast engine synced to it). Each length is grown once, by the
// fast engine, whose surfaces are the straightforward engine's bit for bit, and
// kept: benchmarks restore the same surface many times.
void RestoreGrownSurface(int ticks);

// Well-known starting points used across tests and benchmarks.
inline constexpr std::uint32_t SCENARIO_SEED = 12345;

}  // namespace dravik
