// Dravik's fast continuous engine beside the minimal engine of the same model
// (bench/yardstick/), on the same surfaces, in one run: events per second of
// each, their ratio (Dravik's over the yardstick's: 1 is as fast) and the
// bytes a site of each, its lattice included (Dravik's also its picture).
//
// With deposition, at 1000 x 1000 periodic: the window's model at 60 K, the
// bond model at 60 K with Eb = 0.2 eV and at 300 K with Eb = 0.1 eV, and a
// full table, each from its surfaces at coverage 0.01 and 0.1. Hop-only (no
// flux): the bond model at 300 K with Eb = 0.1 eV at coverage 0.1, at 256,
// 1000 and 4096, where the state outgrows the cache.
//
// Every surface is grown once by Dravik's fast engine, untimed. Each
// iteration restores it into both engines and times a stretch of events of
// each, the two in turn and the first of them alternating, so that a busy
// spell of a shared machine falls on both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "bench/yardstick/minimal_engines.h"
#include "simulation/continuous.h"
#include "simulation/engine.h"
#include "simulation/film/film_model.h"

namespace {

using namespace dravik;
using namespace dravik::yardstick;

constexpr std::uint64_t SEED = 12345;
constexpr double COVERAGES[] = {0.01, 0.1};

enum Regime { WINDOW_60K, BOND_60K, BOND_300K, FULL_TABLE, REGIME_COUNT };
const char* const REGIME_NAMES[] = {"window 60 K", "bond 60 K Eb 0.2", "bond 300 K Eb 0.1",
                                    "full table 150 K"};

// The models of bench_continuous for the window's and the bond model's
// regimes; the table's rises with the bonds an atom breaks and falls with
// those it makes.
ContinuousModel RegimeModel(int regime, int size) {
  ContinuousModel model;
  model.size = size;
  model.boundary = Boundary::PERIODIC;
  model.flux = 1e3;
  switch (regime) {
    case BOND_60K:
      model.hopModel = HopModelKind::BOND;
      model.temperature = 60;
      model.bondEnergy = 0.2;
      break;
    case BOND_300K:
      model.hopModel = HopModelKind::BOND;
      model.temperature = 300;
      model.bondEnergy = 0.1;
      model.diffusionToFlux = 1e3;
      break;
    case FULL_TABLE:
      model.hopModel = HopModelKind::TABLE;
      model.temperature = 150;
      model.diffusionToFlux = 1e5;
      for (int f = 0; f < TABLE_SIDE; ++f) {
        for (int g = 0; g < TABLE_SIDE; ++g) {
          model.barrierGiven |= std::uint64_t{1} << TableClass(f, g);
          model.barrier[TableClass(f, g)] = std::max(0.0, 0.04 + 0.12 * f - 0.015 * g);
        }
      }
      break;
    default:
      break;
  }
  return model;
}

// The same model with no flux: hops alone.
ContinuousModel HopOnly(ContinuousModel model) {
  model.diffusionToFlux.reset();
  model.flux = 0;
  return model;
}

double Coverage(const ContinuousSurface& surface) {
  return static_cast<double>(surface.deposits - surface.lost) /
         (static_cast<double>(surface.size) * surface.size);
}

// The lattice of a regime and size at COVERAGES[i], grown by one run per
// regime and size as far as asked.
const std::vector<std::int8_t>& GrownLattice(int regime, int size, int i) {
  struct Growth {
    explicit Growth(const ContinuousModel& model) : surface(model, SEED), engine(surface, model) {}
    std::vector<std::vector<std::int8_t>> grown;
    ContinuousSurface surface;
    ContinuousFastEngine engine;
  };
  static std::map<std::pair<int, int>, std::unique_ptr<Growth>> growths;
  std::unique_ptr<Growth>& g = growths[{regime, size}];
  if (!g) g = std::make_unique<Growth>(RegimeModel(regime, size));
  while (static_cast<int>(g->grown.size()) <= i) {
    const auto start = std::chrono::steady_clock::now();
    while (Coverage(g->surface) < COVERAGES[g->grown.size()]) g->engine.Step();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%s at %d grown to coverage %g in %.1f s more: %llu events\n", REGIME_NAMES[regime],
                 size, Coverage(g->surface), took.count(),
                 static_cast<unsigned long long>(g->surface.events));
    g->grown.push_back(g->surface.lattice);
  }
  return g->grown[static_cast<std::size_t>(i)];
}

// Events per timed stretch: enough that a stretch at 4096 x 4096 leaves the
// cache behind, few enough that a run stays short.
int StretchEvents(int size) { return size >= 4096 ? 1000000 : 200000; }

template <typename Minimal>
void Compare(benchmark::State& state, int regime, int size, int coverage, bool hopOnly) {
  const ContinuousModel model = hopOnly ? HopOnly(RegimeModel(regime, size)) : RegimeModel(regime, size);
  const std::vector<std::int8_t>& grown = GrownLattice(regime, size, coverage);
  const int events = StretchEvents(size);
  ContinuousSurface surface(model, SEED);
  surface.lattice = grown;
  const std::unique_ptr<Engine> dravik = MakeEngine(EngineKind::FAST, surface, model);
  std::unique_ptr<Minimal> minimal;
  double dravikSeconds = 0, minimalSeconds = 0;
  std::size_t minimalBytes = 0;
  bool dravikFirst = true;
  for (auto _ : state) {
    surface.lattice = grown;
    surface.generator.seed(SEED);
    dravik->Sync();
    minimal.reset();
    minimal = std::make_unique<Minimal>(model, grown, SEED);
    const auto timeDravik = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < events; ++i) benchmark::DoNotOptimize(dravik->Step());
      dravikSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto timeMinimal = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < events; ++i) benchmark::DoNotOptimize(minimal->Step());
      minimalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (dravikFirst) {
      timeDravik();
      timeMinimal();
    } else {
      timeMinimal();
      timeDravik();
    }
    dravikFirst = !dravikFirst;
    minimalBytes = std::max(minimalBytes, minimal->MemoryBytes());
  }
  const double sites = static_cast<double>(size) * size;
  const double counted = static_cast<double>(state.iterations()) * events;
  const std::size_t surfaceBytes = surface.lattice.capacity() + surface.frame.capacity();
  state.counters["coverage"] = COVERAGES[coverage];
  state.counters["dravik_ev/s"] = counted / dravikSeconds;
  state.counters["minimal_ev/s"] = counted / minimalSeconds;
  state.counters["ratio"] = minimalSeconds / dravikSeconds;
  state.counters["dravik_B/site"] = static_cast<double>(dravik->MemoryBytes() + surfaceBytes) / sites;
  state.counters["minimal_B/site"] = static_cast<double>(minimalBytes) / sites;
}

// The bond model's atom lists; the window's and the table's hop lists.
void BM_WithDeposition(benchmark::State& state) {
  const int regime = static_cast<int>(state.range(0));
  const int coverage = static_cast<int>(state.range(1));
  state.SetLabel(REGIME_NAMES[regime]);
  if (regime == BOND_60K || regime == BOND_300K) {
    Compare<MinimalAtomEngine>(state, regime, 1000, coverage, false);
  } else {
    Compare<MinimalHopEngine>(state, regime, 1000, coverage, false);
  }
}

void BM_HopOnly(benchmark::State& state) {
  state.SetLabel(REGIME_NAMES[BOND_300K]);
  Compare<MinimalAtomEngine>(state, BOND_300K, static_cast<int>(state.range(0)), 1, true);
}

// Thin films at 300 K with Eb = 0.1 eV and D/F = 10^3: layer by layer (no
// step barrier) and rough (Es = 0.1 eV), from FILM_LAYERS monolayers grown by
// the minimal engine (Dravik's film engine lists every hop for every event:
// beside it, at FILM_SMALL, far fewer events are timed).
constexpr double FILM_LAYERS = 1.0;
constexpr int FILM_SMALL = 64;
constexpr int FILM_SMALL_EVENTS = 200;

FilmModel Film(int size, int rough) {
  FilmModel model;
  model.size = size;
  model.temperature = 300;
  model.bondEnergy = 0.1;
  model.stepBarrier = rough != 0 ? 0.1 : 0.0;
  model.diffusionToFlux = 1e3;
  return model;
}

const std::vector<std::uint8_t>& GrownFilm(int size, int rough) {
  static std::map<std::pair<int, int>, std::vector<std::uint8_t>> grown;
  std::vector<std::uint8_t>& heights = grown[{size, rough}];
  if (heights.empty()) {
    const auto start = std::chrono::steady_clock::now();
    MinimalFilmEngine engine(Film(size, rough),
                             std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size), SEED);
    const auto target = static_cast<std::uint64_t>(FILM_LAYERS * size * size);
    while (engine.Tally().deposits < target) engine.Step();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "film %s at %d grown to %g layers in %.1f s: %llu events\n",
                 rough != 0 ? "rough" : "layer by layer", size, FILM_LAYERS, took.count(),
                 static_cast<unsigned long long>(engine.Tally().events));
    heights = engine.Heights();
  }
  return heights;
}

double TimeFilmEvents(const FilmModel& model, const std::vector<std::uint8_t>& heights, int events,
                      std::size_t& bytes) {
  MinimalFilmEngine engine(model, heights, SEED);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < events; ++i) benchmark::DoNotOptimize(engine.Step());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bytes = std::max(bytes, engine.MemoryBytes());
  return seconds;
}

// range(0): 0 layer by layer, 1 rough; range(1): N. Beside Dravik's engine at
// FILM_SMALL only.
void BM_Film(benchmark::State& state) {
  const int rough = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  state.SetLabel(rough != 0 ? "film rough" : "film layer by layer");
  const FilmModel model = Film(size, rough);
  const std::vector<std::uint8_t>& grown = GrownFilm(size, rough);
  const bool beside = size <= FILM_SMALL;
  const int events = beside ? FILM_SMALL_EVENTS : 200000;
  double dravikSeconds = 0, minimalSeconds = 0;
  std::size_t minimalBytes = 0;
  for (auto _ : state) {
    minimalSeconds += TimeFilmEvents(model, grown, events, minimalBytes);
    if (!beside) continue;
    FilmSurface surface(model, SEED);
    surface.heights = grown;
    FilmReferenceEngine<Geometry::Shape> dravik(surface, model);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < events; ++i) benchmark::DoNotOptimize(dravik.Step());
    dravikSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double counted = static_cast<double>(state.iterations()) * events;
  state.counters["layers"] = FILM_LAYERS;
  state.counters["minimal_ev/s"] = counted / minimalSeconds;
  state.counters["minimal_B/site"] = static_cast<double>(minimalBytes) / (static_cast<double>(size) * size);
  if (beside) {
    state.counters["dravik_ev/s"] = counted / dravikSeconds;
    state.counters["ratio"] = minimalSeconds / dravikSeconds;
  }
}

}  // namespace

BENCHMARK(BM_Film)
    ->ArgsProduct({{0, 1}, {FILM_SMALL, 1000}})
    ->ArgNames({"rough", "size"})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
// Arguments: the regime and the index into COVERAGES.
BENCHMARK(BM_WithDeposition)
    ->ArgsProduct({{WINDOW_60K, BOND_60K, BOND_300K, FULL_TABLE}, {0, 1}})
    ->ArgNames({"model", "coverage"})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
// Argument: N.
BENCHMARK(BM_HopOnly)
    ->Arg(256)
    ->Arg(1000)
    ->Arg(4096)
    ->ArgName("size")
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
