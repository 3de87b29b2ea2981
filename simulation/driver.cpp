#include "simulation/driver.h"

#include "display/frame.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "snapshot/snapshot.h"

namespace dravik {

int InitSimulation() {
  InitRates();
  ClearFrame();
  SyncFastEngine();
  return TICKS_PER_SECOND;
}

StepResult RunStep() {
  BuildEventList();
  const int index = SelectEvent();
  const int hopClass = index == NO_EVENT ? NO_HOP_CLASS : g_events[index].hopClass;
  const bool deposited = ExecuteEvent(index);
  return {hopClass, deposited};
}

int RunTick() { return RunTickWith(RunStep); }

int RunTickWith(StepFunction step) {
  for (int i = 0; i < STEPS_PER_TICK; ++i) {
    step();
  }
  return SaveLattice(SNAPSHOT_FILE_NAME);
}

}  // namespace dravik
