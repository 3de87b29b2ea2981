#pragma once

#include <cstdint>

#include "display/frame.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"

namespace dravik {

// What an engine's steps read and write: a lattice, its picture, a generator
// and the model's rate table. Engines hold one of these rather than naming the
// window's globals, so that any number of runs can live side by side; the
// window's engines are bound to the globals through GlobalSurface().
struct SurfaceRef {
  std::int8_t* lattice;        // SITE_COUNT sites, as g_lattice
  std::uint8_t* frame;         // FRAME_BYTES, as g_frame
  std::uint32_t* randomState;  // the 15-bit generator's state
  const double* rates;         // HOP_CLASS_COUNT rates, read-only while steps are taken
  const int* depositChance;
};

// g_lattice, g_frame, g_randomState, g_rates and g_depositChance.
SurfaceRef GlobalSurface();

// One run's surface, owned: the state a run carries from step to step besides
// its engine's bookkeeping. A plain value, so it can be copied and compared.
struct Surface {
  std::int8_t lattice[SITE_COUNT] = {};
  std::uint8_t frame[FRAME_BYTES] = {};
  std::uint32_t randomState = 1;  // as the recurrence defines it before seeding
  ModelParameters parameters;
  double rates[HOP_CLASS_COUNT] = {};

  Surface() { ComputeRates(parameters, rates); }

  // Sets the model and recomputes the rates; an engine over this surface must
  // be synced afterwards, as after SetModelParameters.
  void SetModel(const ModelParameters& model) {
    parameters = model;
    ComputeRates(parameters, rates);
  }

  SurfaceRef Ref() { return {lattice, frame, &randomState, rates, &parameters.depositChance}; }
};

}  // namespace dravik
