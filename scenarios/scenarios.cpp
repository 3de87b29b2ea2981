/*
 * Puts the global simulation into a known state, either freshly reset or grown for a number of
 * ticks. RestoreGrownSurface builds on GrowSurface, which builds on ResetSimulation, and keeps a
 * copy of each grown length in memory. Every path ends in SyncFastEngine, since lattice and
 * generator were written behind the fast engine's back.
 */
#include "scenarios/scenarios.h"

#include <cstring>
#include <map>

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
  SetModelParameters(ModelParameters{});
  g_eventCount = 0;
  g_totalRate = 0.0;
  srand(seed);
  SyncFastEngine();
}

void GrowSurface(std::uint32_t seed, int ticks, StepFunction step) {
  ResetSimulation(seed);
  for (int tick = 0; tick < ticks; ++tick) {
    AdvanceTick(step);
  }
  // A surface grown by the straightforward engine leaves the fast one behind.
  SyncFastEngine();
}

void RestoreGrownSurface(int ticks) {
  struct Surface {
    std::int8_t lattice[SITE_COUNT];
    std::uint8_t frame[FRAME_BYTES];
    std::uint32_t randomState;
  };
  static std::map<int, Surface> grown;
  auto [it, fresh] = grown.try_emplace(ticks);
  Surface& surface = it->second;
  // Only the first request for a length pays for growing it; later ones copy the stored bytes
  // back.
  if (fresh) {
    GrowSurface(SCENARIO_SEED, ticks, FastStep);
    std::memcpy(surface.lattice, g_lattice, sizeof g_lattice);
    std::memcpy(surface.frame, g_frame, sizeof g_frame);
    surface.randomState = g_randomState;
  }
  std::memcpy(g_lattice, surface.lattice, sizeof g_lattice);
  std::memcpy(g_frame, surface.frame, sizeof g_frame);
  g_randomState = surface.randomState;
  SyncFastEngine();
}

}  // namespace dravik
