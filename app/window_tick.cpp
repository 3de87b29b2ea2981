/*
 * Prepares and advances the window's simulation: InitSimulation comes before the first RunTick,
 * which steps first so that the snapshot holds the surface after the tick.
 */
#include "app/window_tick.h"

#include "display/frame.h"
#include "simulation/driver.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "snapshot/snapshot.h"

namespace dravik {

int InitSimulation() {
  InitRates();
  ClearFrame();
  SyncFastEngine();
  return TICKS_PER_SECOND;
}

std::optional<std::string> RunTick() {
  AdvanceTick(RunStep);
  return ReplaceSnapshot(SNAPSHOT_FILE_NAME, g_lattice);
}

}  // namespace dravik
