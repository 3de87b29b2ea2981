// Both engines side by side on the same realistic surfaces. Every iteration
// starts from the grown surface and runs ten ticks, so a fast engine that
// manages millions of steps does not drift to a later, larger surface than the
// straightforward one is measured on.
#include <benchmark/benchmark.h>

#include "scenarios/scenarios.h"
#include "simulation/driver.h"
#include "simulation/fast_engine.h"
#include "simulation/lattice.h"

namespace {

using namespace dravik;

constexpr int MEASURED_STEPS = 10 * STEPS_PER_TICK;

void RunEngine(benchmark::State& state, StepFunction step) {
  const int ticks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    RestoreGrownSurface(ticks);
    state.ResumeTiming();
    for (int i = 0; i < MEASURED_STEPS; ++i) {
      benchmark::DoNotOptimize(step());
    }
  }
  RestoreGrownSurface(ticks);
  state.counters["atoms"] = CountAtoms();
  // Seconds per step, printed with its own unit prefix.
  state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations()) * MEASURED_STEPS,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineReference(benchmark::State& state) { RunEngine(state, RunStep); }
void BM_EngineFast(benchmark::State& state) { RunEngine(state, FastStep); }

}  // namespace

// A sync rebuilds the engine from the lattice: what every start, load and
// change of the model parameters costs before the first step.
void BM_SyncFastEngine(benchmark::State& state) {
  RestoreGrownSurface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SyncFastEngine();
    benchmark::ClobberMemory();
  }
  state.counters["atoms"] = CountAtoms();
}

// Ticks grown from the scenario seed before the ten measured ticks.
BENCHMARK(BM_EngineReference)->Arg(0)->Arg(600)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFast)->Arg(0)->Arg(600)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// Ticks grown from the scenario seed: the empty start-up lattice and grown ones.
BENCHMARK(BM_SyncFastEngine)->Arg(0)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);
