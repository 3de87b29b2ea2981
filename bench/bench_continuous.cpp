// The continuous-time fast engine on a 1000 x 1000 periodic surface: the
// window's classes at 60 K, and the bond model at 60 K with Eb = 0.2 eV (no
// atom detaches) and at 300 K with Eb = 0.1 eV (edge atoms detach and run
// along the edges): events per second at a range of coverages, and bytes per
// site. Each coverage's surface is grown once, by the fast engine, outside
// the timing; every iteration restores it, so the measured events all start
// from it. The same events through a whole run (run/run.h) show what the run
// adds to each: its tally, its stops and its checks of the clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "run/run.h"
#include "simulation/continuous.h"

namespace {

using namespace dravik;

constexpr int SIZE = 1000;
// Monolayers per second: at 60 K the islands hardly move, so a run reaches
// coverage 0.5 in about 5.6e7 events, under a minute on a quiet machine.
constexpr double FLUX = 1e3;
constexpr std::uint64_t SEED = 12345;
constexpr double COVERAGES[] = {0.01, 0.1, 0.3, 0.5};
constexpr int MEASURED_EVENTS = 200000;

ContinuousModel Model() {
  ContinuousModel model;
  model.size = SIZE;
  model.boundary = Boundary::PERIODIC;
  model.flux = FLUX;
  return model;
}

// The window's model, then the bond model in its two regimes. At 300 K the
// lone atom hops 2e12 times a second: D/F = 1e3 keeps the growth to coverage
// 0.5 to a few times 1e7 events.
ContinuousModel RegimeModel(int regime) {
  ContinuousModel model = Model();
  if (regime == 0) return model;
  model.hopModel = HopModelKind::BOND;
  if (regime == 1) {
    model.temperature = 60;
    model.bondEnergy = 0.2;
  } else {
    model.temperature = 300;
    model.bondEnergy = 0.1;
    model.diffusionToFlux = 1e3;
  }
  return model;
}
constexpr int REGIME_COUNT = 3;

// Atoms on a periodic surface: every deposit stays but the lost ones.
double Coverage(const ContinuousSurface& surface) {
  return static_cast<double>(surface.deposits - surface.lost) / (static_cast<double>(SIZE) * SIZE);
}

// The surfaces of a regime at COVERAGES[0 ... i], grown by one run as far as asked.
const ContinuousSurface& GrownSurface(int i, int regime = 0) {
  struct Growth {
    explicit Growth(const ContinuousModel& model) : run(model, SEED), engine(run, model) {}
    std::vector<ContinuousSurface> grown;
    ContinuousSurface run;
    ContinuousFastEngine engine;
  };
  static std::vector<std::unique_ptr<Growth>> growths(REGIME_COUNT);
  if (!growths[regime]) growths[regime] = std::make_unique<Growth>(RegimeModel(regime));
  Growth& g = *growths[regime];
  while (static_cast<int>(g.grown.size()) <= i) {
    const auto start = std::chrono::steady_clock::now();
    while (Coverage(g.run) < COVERAGES[g.grown.size()]) g.engine.Step();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "regime %d grown to coverage %g in %.1f s more: %llu events, %g s simulated\n",
                 regime, Coverage(g.run), took.count(), static_cast<unsigned long long>(g.run.events),
                 g.run.time);
    g.grown.push_back(g.run);
  }
  return g.grown[i];
}

void MeasureEvents(benchmark::State& state, int regime) {
  const ContinuousModel model = RegimeModel(regime);
  const ContinuousSurface& grown = GrownSurface(static_cast<int>(state.range(0)), regime);
  ContinuousSurface surface = grown;
  ContinuousFastEngine engine(surface, model);
  for (auto _ : state) {
    state.PauseTiming();
    surface = grown;
    engine.Sync();
    state.ResumeTiming();
    for (int i = 0; i < MEASURED_EVENTS; ++i) benchmark::DoNotOptimize(engine.Step());
  }
  const double sites = static_cast<double>(SIZE) * SIZE;
  const std::size_t surfaceBytes =
      sizeof surface + surface.lattice.capacity() + surface.frame.capacity() * sizeof surface.frame[0];
  state.counters["coverage"] = Coverage(grown);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * MEASURED_EVENTS,
                                                  benchmark::Counter::kIsRate);
  state.counters["engine_B/site"] = static_cast<double>(engine.MemoryBytes()) / sites;
  state.counters["total_B/site"] = static_cast<double>(engine.MemoryBytes() + surfaceBytes) / sites;
}

void BM_ContinuousFast(benchmark::State& state) { MeasureEvents(state, 0); }

// The bond model: range(1) is 1 for 60 K, Eb = 0.2 eV and 2 for 300 K, Eb = 0.1 eV.
void BM_ContinuousBond(benchmark::State& state) { MeasureEvents(state, static_cast<int>(state.range(1))); }

// A sync rebuilds the engine from the surface: the cost of every start and
// restore.
void BM_ContinuousSync(benchmark::State& state) {
  ContinuousSurface surface = GrownSurface(static_cast<int>(state.range(0)));
  ContinuousFastEngine engine(surface, Model());
  for (auto _ : state) {
    engine.Sync();
    benchmark::ClobberMemory();
  }
  state.counters["coverage"] = Coverage(surface);
}

// The window's model through Run::Step, from the surface grown to a coverage
// (the run's generator is its own seed's, not the growth's).
void BM_ContinuousRun(benchmark::State& state) {
  const ContinuousModel model = Model();
  const ContinuousSurface& grown = GrownSurface(static_cast<int>(state.range(0)));
  const std::span<const std::uint8_t> start(reinterpret_cast<const std::uint8_t*>(grown.lattice.data()),
                                            grown.lattice.size());
  std::optional<Run> run;
  for (auto _ : state) {
    state.PauseTiming();
    run.reset();
    run.emplace(static_cast<std::uint32_t>(SEED), model, EngineKind::FAST, start);
    state.ResumeTiming();
    for (int i = 0; i < MEASURED_EVENTS; ++i) benchmark::DoNotOptimize(run->Step());
  }
  state.counters["coverage"] = Coverage(grown);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * MEASURED_EVENTS,
                                                  benchmark::Counter::kIsRate);
}

// Nearest landing: a periodic N x N surface with a number of empty sites at
// random (none: a full lattice) and atoms that cannot hop
// (the window's classes have no hop from an atom with five neighbours or
// more), so that every event is a deposit onto a mostly occupied lattice and
// looks for the nearest empty sites; then, for the ordinary case, the same on
// a tenth of a lattice of 1000 x 1000. Each iteration takes LANDINGS events
// from the surface as it was made.
constexpr int LANDINGS = 512;

void BM_NearestLanding(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const long long sites = static_cast<long long>(size) * size;
  const long long empties = state.range(1);
  ContinuousModel model;
  model.size = size;
  model.boundary = Boundary::PERIODIC;
  model.landing = Landing::NEAREST;
  model.flux = 1e6;
  ContinuousSurface made(model, SEED);
  std::mt19937_64 layout(SEED + 1);  // not the run's draws, which would find the empty sites
  std::fill(made.lattice.begin(), made.lattice.end(), std::int8_t{1});
  for (long long left = empties; left > 0;) {
    std::int8_t& site = made.lattice[DrawBelow(layout, static_cast<std::uint64_t>(sites))];
    if (site == 0) continue;
    site = 0;
    --left;
  }
  ContinuousSurface surface = made;
  ContinuousFastEngine engine(surface, model);
  for (auto _ : state) {
    state.PauseTiming();
    surface = made;
    engine.Sync();
    state.ResumeTiming();
    for (int i = 0; i < LANDINGS; ++i) benchmark::DoNotOptimize(engine.Step());
  }
  state.counters["empty"] = static_cast<double>(std::count(made.lattice.begin(), made.lattice.end(), 0));
  state.counters["sites"] = static_cast<double>(sites);
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * LANDINGS, benchmark::Counter::kIsRate);
}

}  // namespace

// Argument: the index into COVERAGES.
BENCHMARK(BM_ContinuousFast)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContinuousRun)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Arguments: the index into COVERAGES and the regime.
BENCHMARK(BM_ContinuousBond)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}})
    ->ArgNames({"coverage", "regime"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContinuousSync)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
// Arguments: N and the empty sites; the last, nine in ten sites empty, is the
// ordinary sparse case.
BENCHMARK(BM_NearestLanding)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({64, 64})
    ->Args({1024, 0})
    ->Args({1024, 256})
    ->Args({1024, 4096})
    ->Args({1024, 65536})
    ->Args({1000, 900000})
    ->ArgNames({"size", "empty"})
    // Each iteration restores and syncs the surface untimed, 20 ms on the
    // largest: a fixed count keeps the cases with fast landings short.
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
