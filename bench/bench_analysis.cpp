// Cost of the island statistics against the tick they would follow. The
// statistics are cheap enough to take after every tick when one analysis costs
// well under one BM_Tick on the same surface.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "analysis/capture_zones.h"
#include "analysis/island_stats.h"
#include "analysis/voronoi_zones.h"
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

// A large periodic lattice as continuous runs leave it, at coverage 0.1 (atoms
// dropped at random, so most groups are small and many cross no edge): the
// cost per site of one analysis, and the bytes per site it keeps.
void BM_AnalyseLargePeriodicLattice(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool periodic = state.range(1) != 0;
  std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size);
  std::mt19937 random(SCENARIO_SEED);
  std::bernoulli_distribution occupied(0.1);
  for (std::int8_t& site : sites) site = occupied(random) ? 1 : 0;
  IslandAnalyser analyser(size, periodic);
  IslandStats stats;
  for (auto _ : state) {
    stats = analyser.Analyse(sites.data());
    benchmark::DoNotOptimize(stats);
  }
  const double siteCount = static_cast<double>(sites.size());
  state.counters["atoms"] = stats.atoms;
  state.counters["islands"] = stats.islands;
  state.counters["bytes_per_site"] = static_cast<double>(analyser.MemoryBytes()) / siteCount;
  state.counters["time_per_site"] =
      benchmark::Counter(siteCount * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Capture zones on a periodic lattice with an island every thousand sites (a
// run's density near coverage 0.1 at D/F ~ 10^6), dimers dropped at random:
// one search over every site, against one analysis of the same lattice.
std::vector<std::int8_t> DimersEveryThousandSites(int size) {
  std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size, 0);
  std::mt19937 random(SCENARIO_SEED);
  std::uniform_int_distribution<int> place(0, size - 2);
  for (std::size_t dimer = 0; dimer < sites.size() / 1000; ++dimer) {
    const auto at = static_cast<std::size_t>(place(random)) * static_cast<std::size_t>(size) +
                    static_cast<std::size_t>(place(random));
    sites[at] = sites[at + 1] = 1;
  }
  return sites;
}

void BM_CaptureZones(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::int8_t> sites = DimersEveryThousandSites(size);
  IslandAnalyser analyser(size, true);
  const IslandStats stats = analyser.Analyse(sites.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(CaptureZoneAreas(analyser, sites.data()));
  }
  state.counters["islands"] = stats.islands;
  state.counters["time_per_site"] =
      benchmark::Counter(static_cast<double>(sites.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The Voronoi zones of the same lattice's island centres: each site compared
// exactly with the centres of the cells around it.
void BM_VoronoiZones(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::int8_t> sites = DimersEveryThousandSites(size);
  IslandAnalyser analyser(size, true);
  const IslandStats stats = analyser.Analyse(sites.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(VoronoiZoneAreas(analyser, sites.data()));
  }
  state.counters["islands"] = stats.islands;
  state.counters["time_per_site"] =
      benchmark::Counter(static_cast<double>(sites.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Ticks grown from the scenario seed before timing starts.
BENCHMARK(BM_AnalyseLattice)->Arg(600)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->Arg(600)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWithStatistics)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyseHalfFilledRandomLattice)->Unit(benchmark::kMicrosecond);
// Side, periodic (1) or absorbing (0) for comparison.
BENCHMARK(BM_AnalyseLargePeriodicLattice)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CaptureZones)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoronoiZones)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
