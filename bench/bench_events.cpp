// The event counter (analysis/event_counts.h) against the engine whose events
// it is told: a 256 x 256 surface, periodic or absorbing, grown by the
// continuous fast engine to a coverage, then EVENTS of its events recorded
// (each found as the sites it changed) and replayed into a counter built from
// the grown surface. BM_EngineEvents times the same events taken by the
// engine from the same surface, so the two figures per event side by side
// are what counting adds to a run. The window's classes (atoms hardly leave
// their islands) and the bond model at 300 K with Eb = 0.1 eV (edge atoms
// detach and run along the edges, which splits and rejoins islands often).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "analysis/event_counts.h"
#include "simulation/continuous.h"

namespace {

using namespace dravik;

constexpr int SIZE = 256;
constexpr std::uint64_t SEED = 4242;
constexpr double COVERAGES[] = {0.05, 0.2, 0.4};
constexpr int EVENTS = 100000;

ContinuousModel Model(int regime, bool periodic) {
  ContinuousModel model;
  model.size = SIZE;
  model.boundary = periodic ? Boundary::PERIODIC : Boundary::ABSORBING;
  model.flux = 1e3;
  if (regime == 1) {
    model.hopModel = HopModelKind::BOND;
    model.temperature = 300;
    model.bondEnergy = 0.1;
    model.diffusionToFlux = 1e3;
  }
  return model;
}

double Coverage(const ContinuousSurface& s) {
  return static_cast<double>(s.deposits - s.lost - s.absorbed) / (static_cast<double>(SIZE) * SIZE);
}

struct Recorded {
  enum class Kind : std::uint8_t { HOP, DEPOSIT, LOST };
  Kind kind;
  int origin;
  int destination;
  bool onRing;  // it landed on the absorbing ring, which took it
};

struct Recording {
  ContinuousSurface grown;
  std::vector<Recorded> events;
};

// The sites where two lattices differ, by blocks compared whole.
void Differences(const std::vector<std::int8_t>& a, const std::vector<std::int8_t>& b,
                 std::vector<int>& out) {
  out.clear();
  constexpr std::size_t BLOCK = 256;
  for (std::size_t begin = 0; begin < a.size(); begin += BLOCK) {
    const std::size_t length = std::min(BLOCK, a.size() - begin);
    if (std::memcmp(a.data() + begin, b.data() + begin, length) == 0) continue;
    for (std::size_t i = begin; i < begin + length; ++i)
      if (a[i] != b[i]) out.push_back(static_cast<int>(i));
  }
}

const Recording& Record(int regime, bool periodic, int coverage) {
  static std::map<std::tuple<int, bool, int>, std::unique_ptr<Recording>> recordings;
  auto& slot = recordings[{regime, periodic, coverage}];
  if (slot) return *slot;
  const ContinuousModel model = Model(regime, periodic);
  ContinuousSurface surface(model, SEED);
  ContinuousFastEngine engine(surface, model);
  while (Coverage(surface) < COVERAGES[coverage]) engine.Step();
  slot = std::make_unique<Recording>(Recording{surface, {}});
  const Geometry geometry(SIZE, model.boundary);
  std::vector<std::int8_t> before = surface.lattice;
  std::vector<int> changed;
  while (static_cast<int>(slot->events.size()) < EVENTS) {
    const EventResult result = engine.Step();
    if (result.halted) break;
    Differences(before, surface.lattice, changed);
    Recorded event{Recorded::Kind::LOST, -1, -1, false};
    if (result.hopClass != NO_HOP_CLASS) {
      event.kind = Recorded::Kind::HOP;
      for (const int site : changed) (surface.lattice[site] ? event.destination : event.origin) = site;
      if (event.destination < 0) {
        // Onto the ring, which took it: any ring neighbour stands for it.
        const int x = geometry.Column(event.origin), y = geometry.Row(event.origin);
        for (const SiteOffset& o : Geometry::NeighbourOffsets(y))
          if (geometry.OnRing(x + o.dx, y + o.dy)) event.destination = geometry.Index(x + o.dx, y + o.dy);
        event.onRing = true;
      }
    } else if (result.deposited && !result.lost) {
      event.kind = Recorded::Kind::DEPOSIT;
      event.destination = changed.empty() ? 0 : changed.front();
      event.onRing = changed.empty();
    }
    for (const int site : changed) before[site] = surface.lattice[site];
    slot->events.push_back(event);
  }
  std::fprintf(stderr, "regime %d %s coverage %.3f: %zu events recorded\n", regime,
               periodic ? "periodic" : "absorbing", Coverage(slot->grown), slot->events.size());
  return *slot;
}

void BM_CounterEvents(benchmark::State& state) {
  const int coverage = static_cast<int>(state.range(0));
  const int regime = static_cast<int>(state.range(1));
  const bool periodic = state.range(2) != 0;
  const Recording& recording = Record(regime, periodic, coverage);
  const Boundary boundary = periodic ? Boundary::PERIODIC : Boundary::ABSORBING;
  EventCounts counts;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto counter = std::make_unique<EventCounter>(SIZE, boundary, recording.grown.lattice);
    state.ResumeTiming();
    for (const Recorded& e : recording.events) {
      const int ring[1] = {e.destination};
      const std::span<const int> removed(ring, e.onRing ? 1 : 0);
      switch (e.kind) {
        case Recorded::Kind::HOP:
          benchmark::DoNotOptimize(counter->Hop(e.origin, e.destination, removed));
          break;
        case Recorded::Kind::DEPOSIT:
          benchmark::DoNotOptimize(counter->Deposit(e.destination, removed));
          break;
        case Recorded::Kind::LOST:
          benchmark::DoNotOptimize(counter->Lost());
          break;
      }
    }
    state.PauseTiming();
    counts = counter->Counts();
    bytes = counter->MemoryBytes();
    counter.reset();
    state.ResumeTiming();
  }
  state.counters["coverage"] = Coverage(recording.grown);
  state.counters["events/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(recording.events.size()),
      benchmark::Counter::kIsRate);
  state.counters["nucleations"] = static_cast<double>(counts.nucleations);
  state.counters["coalescences"] = static_cast<double>(counts.coalescences);
  state.counters["B/site"] = static_cast<double>(bytes) / (static_cast<double>(SIZE) * SIZE);
}

void BM_EngineEvents(benchmark::State& state) {
  const int coverage = static_cast<int>(state.range(0));
  const int regime = static_cast<int>(state.range(1));
  const bool periodic = state.range(2) != 0;
  const Recording& recording = Record(regime, periodic, coverage);
  const ContinuousModel model = Model(regime, periodic);
  ContinuousSurface surface = recording.grown;
  ContinuousFastEngine engine(surface, model);
  for (auto _ : state) {
    state.PauseTiming();
    surface = recording.grown;
    engine.Sync();
    state.ResumeTiming();
    for (std::size_t i = 0; i < recording.events.size(); ++i) benchmark::DoNotOptimize(engine.Step());
  }
  state.counters["coverage"] = Coverage(recording.grown);
  state.counters["events/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(recording.events.size()),
      benchmark::Counter::kIsRate);
}

}  // namespace

// Arguments: the index into COVERAGES, the regime (0 the window's classes, 1
// the bond model at 300 K) and 1 for periodic, 0 for absorbing.
BENCHMARK(BM_CounterEvents)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 0}})
    ->ArgNames({"coverage", "regime", "periodic"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineEvents)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 0}})
    ->ArgNames({"coverage", "regime", "periodic"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
