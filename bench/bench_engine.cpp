// Cost of the straightforward engine on realistic surfaces grown from the
// scenario seed. Each iteration continues the run, as the window does.
#include <benchmark/benchmark.h>

#include "scenarios/scenarios.h"
#include "simulation/driver.h"
#include "simulation/lattice.h"

namespace {

using namespace dravik;

void BM_ReferenceStep(benchmark::State& state) {
  RestoreGrownSurface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunStep());
  }
  state.counters["atoms"] = CountAtoms();
  state.SetItemsProcessed(state.iterations());
}

void BM_ReferenceTick(benchmark::State& state) {
  RestoreGrownSurface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    AdvanceTick(RunStep);
    benchmark::ClobberMemory();
  }
  state.counters["atoms"] = CountAtoms();
  state.SetItemsProcessed(state.iterations() * STEPS_PER_TICK);
}

}  // namespace

// Ticks already grown before timing starts.
BENCHMARK(BM_ReferenceStep)->Arg(0)->Arg(600)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceTick)->Arg(600)->Arg(3000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
