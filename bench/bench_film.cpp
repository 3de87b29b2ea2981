// The film model's fast engine on a 1000 x 1000 periodic surface grown from
// flat to 10 monolayers, in two settings: layer by layer (300 K, Eb = 0.2
// eV, no step barrier, D/F = 1e4: the anti-Bragg intensity comes back near its
// peak at every whole monolayer) and rough (the same with a step barrier of
// 0.15 eV and D/F = 1e3: mounds, the intensity gone after a monolayer). The
// growth is one timed iteration, its events per second those of the whole
// climb; the trace of the row quantities every half monolayer goes to
// stderr, outside the timing. Then events per second from the 10-monolayer
// surface, bytes per site, the cost of a sync and of the row and layer
// measures at 10 monolayers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "analysis/film_stats.h"
#include "simulation/film/film_fast_engine.h"
#include "simulation/film/film_model.h"
#include "simulation/lattices/offset_rows.h"

namespace {

using namespace dravik;
using Shape = OffsetRows;
using Engine = FilmFastEngine<Shape>;

constexpr int SIZE = 1000;
constexpr int MONOLAYERS = 10;
constexpr std::uint64_t SEED = 12345;
constexpr int MEASURED_EVENTS = 1000000;
constexpr double SITES = static_cast<double>(SIZE) * SIZE;

// Setting 0: layer by layer; 1: rough, with a step barrier.
FilmModel SettingModel(int setting) {
  FilmModel model;
  model.size = SIZE;
  model.boundary = Boundary::PERIODIC;
  model.temperature = 300.0;
  model.bondEnergy = 0.2;
  model.stepBarrier = setting == 0 ? 0.0 : 0.15;
  model.diffusionToFlux = setting == 0 ? 1e4 : 1e3;
  return model;
}
constexpr int SETTING_COUNT = 2;

double SurfaceBytesPerSite(const FilmSurface& surface) {
  return static_cast<double>(sizeof surface + surface.heights.capacity()) / SITES;
}

// The 10-monolayer surface of a setting, grown by BM_FilmGrowth (or here, the
// first time another benchmark asks).
struct Grown {
  std::unique_ptr<FilmSurface> surface;
  double seconds = 0.0;
};
std::vector<Grown>& GrownSurfaces() {
  static std::vector<Grown> grown(SETTING_COUNT);
  return grown;
}

// Grows a setting from flat; `state`, when given, is paused around each trace line.
const FilmSurface& Grow(int setting, benchmark::State* state) {
  Grown& g = GrownSurfaces()[setting];
  if (g.surface) return *g.surface;
  const FilmModel model = SettingModel(setting);
  g.surface = std::make_unique<FilmSurface>(model, SEED);
  FilmSurface& s = *g.surface;
  Engine engine(s, model);
  for (int half = 1; half <= 2 * MONOLAYERS; ++half) {
    const std::uint64_t target = static_cast<std::uint64_t>(half) * (SIZE * SIZE / 2);
    while (s.deposits < target) engine.Step();
    if (state != nullptr) state->PauseTiming();
    const FilmRowStats row = MeasureFilm<Shape>(s.heights, SIZE, model.boundary);
    std::fprintf(stderr,
                 "setting %d: %4.1f ML, %11llu events, anti-Bragg %.4f, w %.3f, step density %.3f, top %d\n",
                 setting, half / 2.0, static_cast<unsigned long long>(s.events), row.antiBragg, row.roughness,
                 row.stepDensity, row.highestLayer);
    if (state != nullptr) state->ResumeTiming();
  }
  return s;
}

// The climb from flat to 10 monolayers, once.
void BM_FilmGrowth(benchmark::State& state) {
  const int setting = static_cast<int>(state.range(0));
  GrownSurfaces()[setting].surface.reset();
  std::uint64_t events = 0;
  for (auto _ : state) events = Grow(setting, &state).events;
  const FilmSurface& s = *GrownSurfaces()[setting].surface;
  Engine engine(*GrownSurfaces()[setting].surface, SettingModel(setting));
  state.counters["events"] = static_cast<double>(events);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["engine_B/site"] = static_cast<double>(engine.MemoryBytes()) / SITES;
  state.counters["surface_B/site"] = SurfaceBytesPerSite(s);
  state.counters["total_B/site"] = static_cast<double>(engine.MemoryBytes()) / SITES + SurfaceBytesPerSite(s);
}

// Events from the 10-monolayer surface, restored untimed before each iteration.
void BM_FilmAtTenMonolayers(benchmark::State& state) {
  const int setting = static_cast<int>(state.range(0));
  const FilmModel model = SettingModel(setting);
  const FilmSurface& grown = Grow(setting, nullptr);
  FilmSurface surface = grown;
  Engine engine(surface, model);
  for (auto _ : state) {
    state.PauseTiming();
    surface = grown;
    engine.Sync();
    state.ResumeTiming();
    for (int i = 0; i < MEASURED_EVENTS; ++i) benchmark::DoNotOptimize(engine.Step());
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * MEASURED_EVENTS,
                                                  benchmark::Counter::kIsRate);
  state.counters["engine_B/site"] = static_cast<double>(engine.MemoryBytes()) / SITES;
  state.counters["total_B/site"] =
      static_cast<double>(engine.MemoryBytes()) / SITES + SurfaceBytesPerSite(surface);
}

// A sync rebuilds the engine from the heights: the cost of every start and restore.
void BM_FilmSync(benchmark::State& state) {
  const int setting = static_cast<int>(state.range(0));
  FilmSurface surface = Grow(setting, nullptr);
  Engine engine(surface, SettingModel(setting));
  for (auto _ : state) {
    engine.Sync();
    benchmark::ClobberMemory();
  }
}

// The row quantities and the per-layer islands of the 10-monolayer surface.
void BM_FilmRowStats(benchmark::State& state) {
  const FilmSurface& s = Grow(static_cast<int>(state.range(0)), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(MeasureFilm<Shape>(s.heights, SIZE, s.boundary));
}
void BM_FilmLayers(benchmark::State& state) {
  const FilmSurface& s = Grow(static_cast<int>(state.range(0)), nullptr);
  std::size_t layers = 0;
  for (auto _ : state) {
    const std::vector<FilmLayer> measured = MeasureFilmLayers<Shape>(s.heights, SIZE, s.boundary);
    layers = measured.size();
    benchmark::DoNotOptimize(measured.data());
  }
  state.counters["layers"] = static_cast<double>(layers);
}

}  // namespace

// Argument: the setting, 0 layer by layer, 1 rough with a step barrier.
BENCHMARK(BM_FilmGrowth)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FilmAtTenMonolayers)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilmSync)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilmRowStats)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilmLayers)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
