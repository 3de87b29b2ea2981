#include "simulation/driver.h"

#include "display/frame.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "snapshot/snapshot.h"

static_assert(sizeof(dravik::RunTally::hopsByClass) / sizeof(long long) == dravik::MAX_HOP_CLASS_COUNT);

namespace dravik {

int InitSimulation() {
  InitRates();
  ClearFrame();
  SyncFastEngine();
  return TICKS_PER_SECOND;
}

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

int RunTick() {
  AdvanceTick(RunStep);
  return SaveLattice(SNAPSHOT_FILE_NAME);
}

}  // namespace dravik
