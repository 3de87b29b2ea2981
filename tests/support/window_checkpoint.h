#pragma once

#include "snapshot/checkpoint.h"

namespace dravik::testing {

// Copies the lattice, the frame, the generator and the model parameters of the
// window's running simulation into `state` and marks it a stepped 150 x 150
// run; the other fields are the test's to fill. Only tests reach the window's
// globals from outside the window, to build and check checkpoints of its state.
void CaptureSimulation(CheckpointState& state);

// Puts a stepped run's simulation back and syncs the fast engine, so that
// either engine continues the run exactly. The state must be a stepped one.
void RestoreSimulation(const CheckpointState& state);

}  // namespace dravik::testing
