// The window's simulation into a checkpoint's state and back, for tests.

#include "support/window_checkpoint.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "display/frame.h"
#include "simulation/fast_engine.h"
#include "simulation/random.h"

namespace dravik::testing {

void CaptureSimulation(CheckpointState& state) {
  state.kinetics = KINETICS_STEPPED;
  state.boundary = BOUNDARY_ABSORBING;
  state.size = LATTICE_SIZE;
  state.lattice.assign(std::begin(g_lattice), std::end(g_lattice));
  state.frame.assign(std::begin(g_frame), std::end(g_frame));
  state.randomState = g_randomState;
  state.generatorWords = {};
  state.parameters = CurrentModelParameters();
}

void RestoreSimulation(const CheckpointState& state) {
  if (state.kinetics != KINETICS_STEPPED || state.lattice.size() != sizeof g_lattice ||
      state.frame.size() != sizeof g_frame) {
    // A caller's mistake, not a file's: files are checked before they get here.
    std::abort();
  }
  std::memcpy(g_lattice, state.lattice.data(), sizeof g_lattice);
  std::memcpy(g_frame, state.frame.data(), sizeof g_frame);
  g_randomState = state.randomState;
  SetModelParameters(state.parameters);
  SyncFastEngine();
}

}  // namespace dravik::testing
