// The film model's fast engine against the reference engine: the two step in
// lockstep from the same surface and seed, and after every event the surfaces
// (heights, clock, counts, generator) are equal and the fast engine's kept
// state is what a fresh pass over the heights makes of them.
#include "simulation/film/film_fast_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulation/film/film_model.h"
#include "simulation/lattices/offset_rows.h"

namespace dravik {
namespace {

using Shape = OffsetRows;
using Fast = FilmFastEngine<Shape>;
using Reference = FilmReferenceEngine<Shape>;
using Heights = std::vector<std::uint8_t>;

Heights Flat(int size) { return Heights(static_cast<std::size_t>(size) * size, 0); }

std::function<Heights(int)> Rough(int low, int high, unsigned seed) {
  return [=](int size) {
    std::mt19937 chosen(seed);
    std::uniform_int_distribution<int> height(low, high);
    Heights h(static_cast<std::size_t>(size) * size);
    for (std::uint8_t& v : h) v = static_cast<std::uint8_t>(height(chosen));
    return h;
  };
}

// A stepped pyramid of `top` layers in the middle, 0 at the edges.
std::function<Heights(int)> Mound(int top) {
  return [=](int size) {
    Heights h(static_cast<std::size_t>(size) * size);
    const int centre = size / 2;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int d = std::max(std::abs(x - centre), std::abs(y - centre));
        h[static_cast<std::size_t>(y) * size + x] = static_cast<std::uint8_t>(std::max(0, top - d));
      }
    }
    return h;
  };
}

struct LockstepCase {
  const char* name;
  int size;
  Boundary boundary;
  double ed;
  double eb;
  double es;
  double temperature;
  double flux;                  // read unless ratio is given
  std::optional<double> ratio;  // D / F
  std::function<Heights(int)> surface;
  std::uint64_t seed;
  int events;
  bool endsFull;  // the run must end on a full column
};

void PrintTo(const LockstepCase& c, std::ostream* out) { *out << c.name; }

FilmModel ModelOf(const LockstepCase& c) {
  FilmModel model;
  model.size = c.size;
  model.boundary = c.boundary;
  model.diffusionBarrier = c.ed;
  model.bondEnergy = c.eb;
  model.stepBarrier = c.es;
  model.temperature = c.temperature;
  model.flux = c.flux;
  model.diffusionToFlux = c.ratio;
  return model;
}

constexpr Boundary P = Boundary::PERIODIC;
constexpr Boundary A = Boundary::ABSORBING;

std::vector<LockstepCase> LockstepCases() {
  const auto flat = [](int size) { return Flat(size); };
  return {
      {"FlatPeriodicNoStepBarrier", 10, P, 0.04, 0.2, 0.0, 60.0, 1.0, 50.0, flat, 1, 4000, false},
      {"FlatAbsorbingNoStepBarrier", 12, A, 0.04, 0.2, 0.0, 60.0, 1.0, 20.0, flat, 2, 4000, false},
      {"FlatPeriodicStepBarrierHot", 10, P, 0.04, 0.1, 0.08, 250.0, 1.0, 100.0, flat, 3, 4000, false},
      {"FlatAbsorbingStepBarrier", 14, A, 0.04, 0.15, 0.1, 300.0, 1.0, 1000.0, flat, 4, 4000, false},
      {"ManyLayersPeriodic", 8, P, 0.04, 0.1, 0.05, 180.0, 1.0, 0.5, flat, 5, 4000, false},
      {"RoughPeriodicNoFlux", 10, P, 0.04, 0.05, 0.02, 200.0, 0.0, std::nullopt, Rough(0, 6, 11), 6, 4000,
       false},
      {"RoughAbsorbingRingHoldsAtoms", 12, A, 0.04, 0.05, 0.0, 200.0, 0.0, std::nullopt, Rough(0, 4, 12), 7,
       3000, false},
      {"RoughPeriodicFluxGiven", 16, P, 0.04, 0.1, 0.08, 250.0, 3e6, std::nullopt, Rough(1, 5, 13), 8, 3000,
       false},
      {"MoundAbsorbingStepBarrier", 16, A, 0.04, 0.15, 0.2, 400.0, 1.0, 10.0, Mound(5), 9, 3000, false},
      {"MoundPeriodicCold", 14, P, 0.04, 0.2, 0.1, 90.0, 1.0, 2.0, Mound(4), 10, 3000, false},
      {"RandomDepositionOddBlocks", 18, P, 1.5, 0.2, 0.0, 60.0, 1.0, std::nullopt, flat, 11, 2000, false},
      {"FullByDepositsPeriodic", 8, P, 1.5, 0.2, 0.0, 60.0, 1.0, std::nullopt, Rough(254, 255, 14), 12, 400,
       true},
      {"FullByDepositsAbsorbing", 10, A, 1.5, 0.2, 0.0, 60.0, 1.0, std::nullopt, Rough(254, 255, 15), 13, 400,
       true},
      {"FullByHopsPeriodic", 8, P, 0.04, 0.0, 0.05, 300.0, 0.0, std::nullopt, Rough(253, 255, 16), 14, 4000,
       true},
      {"FullByHopsAbsorbing", 10, A, 0.04, 0.0, 0.0, 300.0, 0.0, std::nullopt, Rough(253, 255, 17), 15, 4000,
       true},
      // 4356 sites: a tree of many levels, its last block part full.
      {"DeepTreeRoughAbsorbing", 66, A, 0.04, 0.1, 0.05, 250.0, 1.0, 20.0, Rough(0, 3, 18), 17, 3000, false},
      {"NothingCanHappen", 8, P, 0.04, 0.2, 0.0, 60.0, 0.0, std::nullopt, flat, 16, 10, false},
  };
}

class FilmFastLockstep : public ::testing::TestWithParam<LockstepCase> {};

TEST_P(FilmFastLockstep, TakesTheReferenceEnginesEventsAndKeepsItsState) {
  const LockstepCase& c = GetParam();
  const FilmModel model = ModelOf(c);
  FilmSurface slow(model, c.seed), quick(model, c.seed);
  const Heights start = c.surface(c.size);
  ASSERT_EQ(SetFilmStartingSurface(slow, start), "");
  ASSERT_EQ(SetFilmStartingSurface(quick, start), "");
  Reference reference(slow, model);
  Fast fast(quick, model);
  std::string why;
  ASSERT_TRUE(fast.CheckInvariants(&why)) << why;
  bool full = false, halted = false;
  int hops = 0;
  for (int i = 0; i < c.events && !full && !halted; ++i) {
    std::string slowError, quickError;
    FilmEvent slowEvent, quickEvent;
    try {
      slowEvent = reference.Step();
    } catch (const FilmColumnFull& e) {
      slowError = e.what();
    }
    try {
      quickEvent = fast.Step();
    } catch (const FilmColumnFull& e) {
      quickError = e.what();
    }
    ASSERT_EQ(quickError, slowError) << "event " << i;
    ASSERT_EQ(quickEvent, slowEvent) << "event " << i;
    ASSERT_TRUE(quick == slow) << "event " << i;
    ASSERT_TRUE(fast.CheckInvariants(&why)) << "event " << i << ": " << why;
    full = !slowError.empty();
    halted = slowEvent.halted;
    hops += slowEvent.hopClass >= 0 ? 1 : 0;
  }
  EXPECT_EQ(full, c.endsFull);
  if (c.ed < 1.0) {
    EXPECT_TRUE(halted || hops > 0);  // every case with a live diffusion barrier hops
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FilmFastLockstep, ::testing::ValuesIn(LockstepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every hop of every class, found through the tree, is the reference list's
// hop of that rank: on lattices whose sites fill the last block of the tree
// only in part, too.
TEST(FilmFastEngine, FindsEveryHopOfEveryClassInListOrder) {
  for (const Boundary boundary : {P, A}) {
    for (const int size : {8, 10, 14, 34}) {
      FilmModel model;
      model.size = size;
      model.boundary = boundary;
      FilmSurface surface(model, 1);
      ASSERT_EQ(SetFilmStartingSurface(surface, Rough(0, 5, static_cast<unsigned>(size))(size)), "");
      Fast fast(surface, model);
      const std::vector<FilmHop> hops = ListFilmHops<Shape>(surface);
      std::vector<std::uint64_t> rank(Fast::CLASS_COUNT, 0);
      for (const FilmHop& hop : hops) {
        ASSERT_EQ(fast.NthHop(hop.hopClass, rank[hop.hopClass]), hop)
            << "size " << size << " class " << hop.hopClass << " rank " << rank[hop.hopClass];
        ++rank[hop.hopClass];
      }
      for (int c = 0; c < Fast::CLASS_COUNT; ++c)
        EXPECT_EQ(fast.HopCount(c), static_cast<std::int64_t>(rank[c]));
    }
  }
}

// An engine made from heights alone (a restored run) keeps what one that grew
// them event by event keeps, and so does one told to Sync after its surface
// was written.
TEST(FilmFastEngine, StateFromHeightsEqualsStateGrownStepByStep) {
  struct Case {
    Boundary boundary;
    std::function<Heights(int)> surface;
  };
  for (const Case& c : {Case{P, Flat}, Case{A, Flat}, Case{A, Rough(0, 4, 3)}, Case{P, Mound(4)}}) {
    FilmModel model;
    model.size = 12;
    model.boundary = c.boundary;
    model.temperature = 200.0;
    model.diffusionToFlux = 5.0;
    FilmSurface grown(model, 9);
    ASSERT_EQ(SetFilmStartingSurface(grown, c.surface(model.size)), "");
    Fast growing(grown, model);
    for (int i = 0; i < 3000; ++i) growing.Step();

    FilmSurface restored(model, 1);
    ASSERT_EQ(SetFilmStartingSurface(restored, grown.heights), "");
    Fast fresh(restored, model);
    EXPECT_TRUE(fresh.SameKeptState(growing));

    FilmSurface written(model, 2);
    Fast synced(written, model);
    written.heights = grown.heights;
    EXPECT_FALSE(synced.SameKeptState(growing));
    synced.Sync();
    EXPECT_TRUE(synced.SameKeptState(growing));
  }
}

TEST(FilmFastEngine, RefusesWhatTheReferenceEngineRefuses) {
  FilmModel model;
  model.size = 10;
  FilmSurface surface(model, 1);
  FilmModel other = model;
  other.size = 12;
  EXPECT_THROW(Fast(surface, other), std::invalid_argument);
  other = model;
  other.boundary = Boundary::ABSORBING;
  EXPECT_THROW(Fast(surface, other), std::invalid_argument);
  other = model;
  other.temperature = -1.0;
  EXPECT_THROW(Fast(surface, other), std::invalid_argument);
}

}  // namespace
}  // namespace dravik
