#include "simulation/driver.h"

#include "display/frame.h"
#include "simulation/kinetics.h"
#include "snapshot/snapshot.h"

namespace dravik {

int InitSimulation() {
  InitRates();
  ClearFrame();
  return TICKS_PER_SECOND;
}

StepResult RunStep() {
  BuildEventList();
  const int index = SelectEvent();
  const int hopClass = index == NO_EVENT ? NO_HOP_CLASS : g_events[index].hopClass;
  const bool deposited = ExecuteEvent(index);
  return {hopClass, deposited};
}

int RunTick() {
  for (int step = 0; step < STEPS_PER_TICK; ++step) {
    RunStep();
  }
  return SaveLattice(SNAPSHOT_FILE_NAME);
}

}  // namespace dravik
