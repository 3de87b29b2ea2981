// The continuous-time fast engine on a 1000 x 1000 periodic surface at 60 K:
// events per second at a range of coverages, and bytes per site. Each
// coverage's surface is grown once, by the fast engine, outside the timing;
// every iteration restores it, so the measured events all start from it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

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

// Atoms on a periodic surface: every deposit stays but the lost ones.
double Coverage(const ContinuousSurface& surface) {
  return static_cast<double>(surface.deposits - surface.lost) / (static_cast<double>(SIZE) * SIZE);
}

// The surfaces at COVERAGES[0 ... i], grown by one run as far as asked.
const ContinuousSurface& GrownSurface(int i) {
  static std::vector<ContinuousSurface> grown;
  static ContinuousSurface run(Model(), SEED);
  static ContinuousFastEngine engine(run, Model());
  while (static_cast<int>(grown.size()) <= i) {
    const auto start = std::chrono::steady_clock::now();
    while (Coverage(run) < COVERAGES[grown.size()]) engine.Step();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "grown to coverage %g in %.1f s more: %llu events, %g s simulated\n", Coverage(run),
                 took.count(), static_cast<unsigned long long>(run.events), run.time);
    grown.push_back(run);
  }
  return grown[i];
}

void BM_ContinuousFast(benchmark::State& state) {
  const ContinuousSurface& grown = GrownSurface(static_cast<int>(state.range(0)));
  ContinuousSurface surface = grown;
  ContinuousFastEngine engine(surface, Model());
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

}  // namespace

// Argument: the index into COVERAGES.
BENCHMARK(BM_ContinuousFast)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContinuousSync)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
