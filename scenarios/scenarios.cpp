#include "scenarios/scenarios.h"

#include "display/frame.h"
#include "simulation/driver.h"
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
}

void GrowSurface(std::uint32_t seed, int ticks) {
  ResetSimulation(seed);
  for (int tick = 0; tick < ticks; ++tick) {
    for (int step = 0; step < STEPS_PER_TICK; ++step) {
      RunStep();
    }
  }
}

}  // namespace dravik
