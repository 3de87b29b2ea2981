// Both engines side by side on the same realistic surfaces. Every iteration
// starts from the grown surface and runs ten ticks, so a fast engine that
// manages millions of steps does not drift to a later, larger surface than the
// straightforward one is measured on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "display/frame.h"
#include "scenarios/scenarios.h"
#include "simulation/driver.h"
#include "simulation/fast_engine.h"
#include "simulation/lattice.h"
#include "simulation/random.h"

namespace {

using namespace dravik;

constexpr int MEASURED_STEPS = 10 * STEPS_PER_TICK;

struct Surface {
  std::int8_t lattice[SITE_COUNT];
  std::uint8_t frame[FRAME_BYTES];
  std::uint32_t randomState;
  int atoms;
};

// Grown once per length, by the fast engine: its surfaces are the
// straightforward engine's, bit for bit, and 10,000 ticks take it a second.
const Surface& GrownSurface(int ticks) {
  static std::map<int, Surface> surfaces;
  auto [it, fresh] = surfaces.try_emplace(ticks);
  if (fresh) {
    GrowSurface(SCENARIO_SEED, ticks, FastStep);
    std::memcpy(it->second.lattice, g_lattice, sizeof g_lattice);
    std::memcpy(it->second.frame, g_frame, sizeof g_frame);
    it->second.randomState = g_randomState;
    it->second.atoms = 0;
    for (std::int8_t site : g_lattice) it->second.atoms += site == 1;
  }
  return it->second;
}

void Restore(const Surface& surface) {
  std::memcpy(g_lattice, surface.lattice, sizeof g_lattice);
  std::memcpy(g_frame, surface.frame, sizeof g_frame);
  g_randomState = surface.randomState;
  SyncFastEngine();
}

void RunEngine(benchmark::State& state, StepFunction step) {
  const Surface& surface = GrownSurface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Restore(surface);
    state.ResumeTiming();
    for (int i = 0; i < MEASURED_STEPS; ++i) {
      benchmark::DoNotOptimize(step());
    }
  }
  state.counters["atoms"] = surface.atoms;
  // Seconds per step, printed with its own unit prefix.
  state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations()) * MEASURED_STEPS,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineReference(benchmark::State& state) { RunEngine(state, RunStep); }
void BM_EngineFast(benchmark::State& state) { RunEngine(state, FastStep); }

}  // namespace

// Ticks grown from the scenario seed before the ten measured ticks.
BENCHMARK(BM_EngineReference)->Arg(0)->Arg(600)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFast)->Arg(0)->Arg(600)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);
