#pragma once

// What a continuous run carries forward besides its model (the surface, its
// generator, its clock and tallies), the draws both engines take from the
// generator, and what an event did.

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simulation/continuous_model.h"

namespace dravik {

// The two draws of the model from one 64-bit output: a double in [0, 1) from
// its top 53 bits, and a whole number below m from the high half of its
// 128-bit product with m.
constexpr double UnitFromWord(std::uint64_t word) { return static_cast<double>(word >> 11) * 0x1.0p-53; }
__extension__ typedef unsigned __int128 UnsignedWide;  // g++ and clang both have it
constexpr std::uint64_t BelowFromWord(std::uint64_t word, std::uint64_t m) {
  return static_cast<std::uint64_t>((static_cast<UnsignedWide>(word) * m) >> 64);
}
inline double DrawUnit(std::mt19937_64& generator) { return UnitFromWord(generator()); }
inline std::uint64_t DrawBelow(std::mt19937_64& generator, std::uint64_t m) {
  return BelowFromWord(generator(), m);
}

// The generator's state as the standard stream operators write it on this
// library: the 312 state words followed by the position in them.
inline constexpr int GENERATOR_STATE_WORDS = 313;
using GeneratorState = std::array<std::uint64_t, GENERATOR_STATE_WORDS>;
GeneratorState SaveGenerator(const std::mt19937_64& generator);
// Sets `generator` from a saved state; "" on success, else the reason, and the
// generator is left as it was.
[[nodiscard]] std::string LoadGenerator(const GeneratorState& state, std::mt19937_64& generator);

// Everything a run carries forward besides its model: a plain value, copied to
// save a run and assigned to restore it (an engine bound to it then needs
// Sync). lattice: byte y * size + x, 0 empty / 1 occupied. frame: pixel
// (x, y) at byte (y * size + x) * 4, blue, green, red, 0.
struct ContinuousSurface {
  ContinuousSurface(const ContinuousModel& model, std::uint64_t seed);

  int size;
  Boundary boundary;
  std::vector<std::int8_t> lattice;
  std::vector<std::uint8_t> frame;
  std::mt19937_64 generator;
  double time = 0.0;           // seconds
  std::uint64_t events = 0;    // events carried out (a halt is none)
  std::uint64_t deposits = 0;  // every deposition, lost ones included
  std::uint64_t lost = 0;      // depositions that stayed nowhere
  // Atoms the absorbing ring's emptying removed: deposits onto the ring,
  // atoms that hopped onto it and those a starting surface had on it.
  std::uint64_t absorbed = 0;

  bool operator==(const ContinuousSurface&) const = default;
};

// Replaces the lattice with a starting surface of size x size bytes of 0 and
// 1. "" on success, else the reason, and the surface is left as it was.
[[nodiscard]] std::string SetStartingSurface(ContinuousSurface& surface, std::span<const std::uint8_t> bytes);

// Atoms of `lattice` (size x size bytes, 1 an atom) none of whose neighbours
// holds one, across the edges when periodic: the monomers, the groups of one
// IslandStats counts.
long long CountMonomers(const std::vector<std::int8_t>& lattice, int size, bool periodic,
                        LatticeKind shape = DEFAULT_LATTICE);

struct EventResult {
  int hopClass = NO_HOP_CLASS;  // the class of the hop carried out, or none
  bool deposited = false;       // a deposition, lost or not
  bool lost = false;            // it stayed nowhere: nothing changed
  bool halted = false;          // the total rate was 0: nothing happened, no draw
  // Sites as y * size + x, -1 where there is none: a deposit has no origin,
  // and one lost no destination. An atom that lands on or hops onto the
  // absorbing ring has the ring site as its destination, emptied at once.
  int origin = -1;
  int destination = -1;

  bool operator==(const EventResult&) const = default;
};

// TotalEventRate and ChooseEvent over the window's nine classes.
inline double ContinuousTotalRate(const std::int64_t counts[HOP_CLASS_COUNT],
                                  const double rates[HOP_CLASS_COUNT], double depositionRate) {
  return TotalEventRate(counts, rates, HOP_CLASS_COUNT, depositionRate);
}
inline int ChooseContinuousEvent(const std::int64_t counts[HOP_CLASS_COUNT],
                                 const double rates[HOP_CLASS_COUNT], double depositionRate,
                                 double threshold) {
  return ChooseEvent(counts, rates, HOP_CLASS_COUNT, depositionRate, threshold);
}

namespace continuous_detail {

// Throws std::invalid_argument for a model that does not validate or whose
// size and boundary are not the surface's.
void CheckBinding(const ContinuousSurface& surface, const ContinuousModel& model);
// The model, checked against the surface before anything is made of it.
const ContinuousModel& CheckedModel(const ContinuousSurface& surface, const ContinuousModel& model);

}  // namespace continuous_detail

}  // namespace dravik
