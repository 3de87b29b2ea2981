#include "scenarios/scenarios.h"

#include "display/frame.h"
#include "simulation/driver.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"

namespace dravik {

void ResetSimulation(std::uint32_t seed) {
  ClearLattice();
  ClearFrame();
  ComputeRates();
  g_eventCount = 0;
  g_totalRate = 0.0;
  srand(seed);
  SyncFastEngine();
}

void GrowSurface(std::uint32_t seed, int ticks, StepFunction step) {
  ResetSimulation(seed);
  for (int tick = 0; tick < ticks; ++tick) {
    for (int i = 0; i < STEPS_PER_TICK; ++i) {
      step();
    }
  }
  // A surface grown by the straightforward engine leaves the fast one behind.
  SyncFastEngine();
}

}  // namespace dravik
