#pragma once

#include <cstdint>

#include "display/frame.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"

namespace dravik {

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
