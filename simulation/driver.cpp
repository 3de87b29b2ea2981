/*
 * Advances the window's kinetics by whole ticks through whichever step function is given, tallying
 * results only when asked.
 */
#include "simulation/driver.h"

#include "display/frame.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"

// Count indexes hopsByClass by hop class, so the array needs a slot for each class.
static_assert(sizeof(dravik::RunTally::hopsByClass) / sizeof(long long) == dravik::MAX_HOP_CLASS_COUNT);

namespace dravik {

StepResult RunStep() { return WindowReferenceEngine().Step(); }

void AdvanceTick(StepFunction step, RunTally* tally) {
  if (tally == nullptr) {
    for (int i = 0; i < STEPS_PER_TICK; ++i) {
      step();
    }
    return;
  }
  for (int i = 0; i < STEPS_PER_TICK; ++i) {
    tally->Count(step());
  }
}

}  // namespace dravik
