// Cost of the island statistics against the tick they would follow. The
// statistics are cheap enough to take after every tick when one analysis costs
// well under one BM_Tick on the same surface.
#include <benchmark/benchmark.h>

#include <random>

#include "analysis/island_stats.h"
#include "scenarios/scenarios.h"
#include "simulation/driver.h"
#include "simulation/lattice.h"

namespace {

using namespace dravik;

void BM_AnalyseLattice(benchmark::State& state) {
  RestoreGrownSurface(static_cast<int>(state.range(0)));
  IslandStats stats;
  for (auto _ : state) {
    stats = AnalyseLattice(g_lattice);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["atoms"] = stats.atoms;
  state.counters["islands"] = stats.islands;
}

// A tick of the engine on the same surface, the yardstick for the line above.
void BM_Tick(benchmark::State& state) {
  RestoreGrownSurface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    AdvanceTick(RunStep);
    benchmark::ClobberMemory();
  }
}

void BM_TickWithStatistics(benchmark::State& state) {
  RestoreGrownSurface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    AdvanceTick(RunStep);
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(AnalyseLattice(g_lattice));
  }
}

// The worst case for the labelling: half the sites filled at random, right at
// the triangular lattice's percolation threshold, so clusters are huge and tangled.
void BM_AnalyseHalfFilledRandomLattice(benchmark::State& state) {
  static std::int8_t sites[SITE_COUNT];
  std::mt19937 random(SCENARIO_SEED);
  std::bernoulli_distribution occupied(0.5);
  for (std::int8_t& site : sites) site = occupied(random) ? 1 : 0;
  IslandStats stats;
  for (auto _ : state) {
    stats = AnalyseLattice(sites);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["atoms"] = stats.atoms;
  state.counters["largest"] = stats.largestIsland;
}

}  // namespace

// Ticks grown from the scenario seed before timing starts.
BENCHMARK(BM_AnalyseLattice)->Arg(600)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->Arg(600)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWithStatistics)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyseHalfFilledRandomLattice)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
