#pragma once

// What a hop model reads: which rule classes the hops, the energies of every
// rule, and the temperature and attempt frequency its rates are taken at.
// The continuous model is these and its surface, flux and landing
// (ContinuousModel in simulation/continuous.h), so that the hop models, which
// sit below it, never see the rest.

#include <array>
#include <cstdint>

#include "simulation/kinetics.h"

namespace dravik {

// window: the window's nine classes, rules and filter. table: a class per
// (f, g), f the origin's occupied neighbours and g the destination's once the
// atom has moved, each with a barrier of its own or none (its hops not
// listed). bond: the table with E(f, g) = Ed + f * Eb for every pair.
enum class HopModelKind { WINDOW, BOND, TABLE };

inline constexpr int TABLE_SIDE = 6;  // f and g are each 0 ... 5
inline constexpr int MAX_HOP_CLASS_COUNT = TABLE_SIDE * TABLE_SIDE;
constexpr int TableClass(int f, int g) { return TABLE_SIDE * f + g; }

inline constexpr double DEFAULT_ATTEMPT_FREQUENCY = 1e13;  // s^-1
inline constexpr double DEFAULT_DIFFUSION_BARRIER = 0.04;  // eV, the window's lone-atom barrier
inline constexpr double DEFAULT_BOND_ENERGY = 0.2;         // eV

// Room for the own values of hop models registered with no field here (a
// rule's value kept in a slot the registry gives it, see registry.h).
inline constexpr int MAX_SLOT_VALUES = 8;
using SlotValues = std::array<double, MAX_SLOT_VALUES>;
// Each slot's registered default, 0 for a slot no value holds.
SlotValues SlotDefaults();

struct HopParameters {
  double temperature = DEFAULT_TEMPERATURE;
  double hopEnergy[HOP_CLASS_COUNT] = {DEFAULT_HOP_ENERGY[0], DEFAULT_HOP_ENERGY[1], DEFAULT_HOP_ENERGY[2],
                                       DEFAULT_HOP_ENERGY[3], DEFAULT_HOP_ENERGY[4], DEFAULT_HOP_ENERGY[5],
                                       DEFAULT_HOP_ENERGY[6], DEFAULT_HOP_ENERGY[7], DEFAULT_HOP_ENERGY[8]};
  double attemptFrequency = DEFAULT_ATTEMPT_FREQUENCY;  // nu

  HopModelKind hopModel = HopModelKind::WINDOW;         // hopEnergy is the window's alone
  double diffusionBarrier = DEFAULT_DIFFUSION_BARRIER;  // Ed, bond only
  double bondEnergy = DEFAULT_BOND_ENERGY;              // Eb, bond only
  // Table only: bit c set when class c = 6 f + g has the barrier barrier[c];
  // the others have none and are 0.
  std::uint64_t barrierGiven = 0;
  double barrier[MAX_HOP_CLASS_COUNT] = {};
  // The registered own values without a field of their own, by slot.
  SlotValues slotValues = SlotDefaults();

  bool operator==(const HopParameters&) const = default;
};

}  // namespace dravik
