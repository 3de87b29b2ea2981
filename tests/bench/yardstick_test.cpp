// The minimal engines of bench/yardstick/: their lists kept right event by
// event, the same run from the same seed, what they refuse, and Dravik's
// island density at coverage 0.1 within error for every continuous model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/film_stats.h"
#include "analysis/island_stats.h"
#include "bench/yardstick/minimal_engines.h"
#include "simulation/continuous.h"
#include "simulation/engine.h"
#include "simulation/film/film_model.h"

namespace dravik::yardstick {
namespace {

enum class Kind { ATOM, HOP };

ContinuousModel Window60(int size, double diffusionToFlux) {
  ContinuousModel model;
  model.size = size;
  model.diffusionToFlux = diffusionToFlux;
  return model;
}

ContinuousModel Bond(int size, double temperature, double bondEnergy, double diffusionToFlux) {
  ContinuousModel model = Window60(size, diffusionToFlux);
  model.hopModel = HopModelKind::BOND;
  model.temperature = temperature;
  model.bondEnergy = bondEnergy;
  return model;
}

// Every pair given, the barrier rising with the bonds broken and falling
// with those made, so that the destination matters as much as the origin.
ContinuousModel FullTable(int size, double diffusionToFlux) {
  ContinuousModel model = Window60(size, diffusionToFlux);
  model.hopModel = HopModelKind::TABLE;
  model.temperature = 150;
  for (int f = 0; f < TABLE_SIDE; ++f) {
    for (int g = 0; g < TABLE_SIDE; ++g) {
      model.barrierGiven |= std::uint64_t{1} << TableClass(f, g);
      model.barrier[TableClass(f, g)] = std::max(0.0, 0.04 + 0.12 * f - 0.015 * g);
    }
  }
  return model;
}

// Either minimal engine behind one face.
struct Minimal {
  Minimal(Kind kind, const ContinuousModel& model, const std::vector<std::int8_t>& lattice,
          std::uint64_t seed) {
    if (kind == Kind::ATOM) {
      atom = std::make_unique<MinimalAtomEngine>(model, lattice, seed);
    } else {
      hop = std::make_unique<MinimalHopEngine>(model, lattice, seed);
    }
  }
  bool Step() { return atom ? atom->Step() : hop->Step(); }
  const MinimalTally& Tally() const { return atom ? atom->Tally() : hop->Tally(); }
  std::vector<std::int8_t> Lattice() const { return atom ? atom->Lattice() : hop->Lattice(); }
  bool CheckInvariants(std::string* why) const {
    return atom ? atom->CheckInvariants(why) : hop->CheckInvariants(why);
  }
  std::unique_ptr<MinimalAtomEngine> atom;
  std::unique_ptr<MinimalHopEngine> hop;
};

std::vector<std::int8_t> Empty(int size) {
  return std::vector<std::int8_t>(static_cast<std::size_t>(size) * size, 0);
}

struct EngineCase {
  const char* name;
  Kind kind;
  ContinuousModel model;
};

const EngineCase ENGINE_CASES[] = {
    {"AtomBond60", Kind::ATOM, Bond(16, 60, 0.2, 1e2)}, {"AtomBond300", Kind::ATOM, Bond(16, 300, 0.1, 1e2)},
    {"HopWindow", Kind::HOP, Window60(16, 1e2)},        {"HopBond300", Kind::HOP, Bond(16, 300, 0.1, 1e2)},
    {"HopTable", Kind::HOP, FullTable(16, 1e2)},
};

// Every event on a small lattice filling up: a swap-remove that left a
// member behind, a count not moved with its atom or a class not
// reclassified shows at the event that did it.
TEST(MinimalEngines, KeepTheirListsEventByEvent) {
  for (const EngineCase& c : ENGINE_CASES) {
    SCOPED_TRACE(c.name);
    Minimal engine(c.kind, c.model, Empty(16), 7);
    for (int i = 0; i < 4000; ++i) {
      ASSERT_TRUE(engine.Step());
      std::string why;
      ASSERT_TRUE(engine.CheckInvariants(&why)) << "event " << i << ": " << why;
    }
    EXPECT_GT(engine.Tally().atoms, 100);  // it grew, so the hops ran among neighbours
    EXPECT_EQ(engine.Tally().atoms + static_cast<std::int64_t>(engine.Tally().lost),
              static_cast<std::int64_t>(engine.Tally().deposits));
  }
}

TEST(MinimalEngines, SameSeedSameRunFromAStartingLattice) {
  std::vector<std::int8_t> start = Empty(16);
  for (std::size_t i = 0; i < start.size(); i += 5) start[i] = 1;
  for (const EngineCase& c : ENGINE_CASES) {
    SCOPED_TRACE(c.name);
    Minimal a(c.kind, c.model, start, 3), b(c.kind, c.model, start, 3), other(c.kind, c.model, start, 4);
    std::string why;
    ASSERT_TRUE(a.CheckInvariants(&why)) << why;
    // Short of full: a full lattice is the same from every seed.
    for (int i = 0; i < 300; ++i) {
      a.Step();
      b.Step();
      other.Step();
    }
    EXPECT_EQ(a.Lattice(), b.Lattice());
    EXPECT_EQ(a.Tally().time, b.Tally().time);
    EXPECT_NE(a.Lattice(), other.Lattice());
  }
}

TEST(MinimalEngines, StopWhenNothingCanHappen) {
  ContinuousModel model = Bond(16, 60, 0.2, 1e2);
  model.diffusionToFlux.reset();
  model.flux = 0;
  std::vector<std::int8_t> full(16 * 16, 1);
  for (const Kind kind : {Kind::ATOM, Kind::HOP}) {
    Minimal engine(kind, model, full, 1);
    EXPECT_FALSE(engine.Step());
    EXPECT_EQ(engine.Tally().events, 0u);
  }
}

TEST(MinimalEngines, RefuseWhatTheyLeaveOut) {
  ContinuousModel absorbing = Bond(16, 60, 0.2, 1e2);
  absorbing.boundary = Boundary::ABSORBING;
  ContinuousModel nearest = Bond(16, 60, 0.2, 1e2);
  nearest.landing = Landing::NEAREST;
  ContinuousModel odd = Bond(16, 60, 0.2, 1e2);
  odd.size = 15;
  std::vector<std::int8_t> two = Empty(16);
  two[9] = 2;
  const struct {
    const char* name;
    Kind kind;
    ContinuousModel model;
    std::vector<std::int8_t> lattice;
    const char* message;
  } cases[] = {
      {"absorbing", Kind::HOP, absorbing, Empty(16), "minimal engines need periodic edges"},
      {"nearest", Kind::ATOM, nearest, Empty(16), "minimal engines need lost landing"},
      {"window on atom lists", Kind::ATOM, Window60(16, 1e2), Empty(16),
       "the atom lists need the bond model, not window"},
      {"table on atom lists", Kind::ATOM, FullTable(16, 1e2), Empty(16),
       "the atom lists need the bond model, not table"},
      {"short lattice", Kind::HOP, Window60(16, 1e2), Empty(14), "starting lattice has 196 sites, not 256"},
      {"value 2", Kind::ATOM, Bond(16, 60, 0.2, 1e2), two, "starting lattice holds a value not 0 or 1"},
      {"odd size", Kind::HOP, odd, Empty(16), "lattice size 15 must be even and 8 ... 16384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Minimal engine(c.kind, c.model, c.lattice, 1);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Island density at a coverage: mean and standard error over seeds.
constexpr int DENSITY_SIZE = 192;
constexpr double DENSITY_COVERAGE = 0.1;
constexpr int DENSITY_SEEDS = 16;
// Five comparisons of deterministic runs: a real difference of a few errors
// shows, chance alone stays far below.
constexpr double Z_BOUND = 4.0;

struct Estimate {
  double mean;
  double error;
};

// A measure's mean and standard error over the seeds 1 ... DENSITY_SEEDS.
Estimate OverSeeds(const std::function<double(std::uint64_t)>& measure) {
  double sum = 0, squares = 0;
  for (int s = 1; s <= DENSITY_SEEDS; ++s) {
    const double n = measure(static_cast<std::uint64_t>(s));
    sum += n;
    squares += n * n;
  }
  const double mean = sum / DENSITY_SEEDS;
  const double variance = (squares - DENSITY_SEEDS * mean * mean) / (DENSITY_SEEDS - 1);
  return {mean, std::sqrt(std::max(variance, 0.0) / DENSITY_SEEDS)};
}

std::int64_t TargetAtoms() {
  return static_cast<std::int64_t>(std::ceil(DENSITY_COVERAGE * DENSITY_SIZE * DENSITY_SIZE));
}

Estimate DravikDensity(const ContinuousModel& model) {
  return OverSeeds([&](std::uint64_t seed) {
    ContinuousSurface surface(model, seed);
    const std::unique_ptr<Engine> engine = MakeEngine(EngineKind::FAST, surface, model);
    while (engine->Atoms() < TargetAtoms()) {
      if (engine->Step().halted) throw std::logic_error("Dravik's run halted");
    }
    IslandAnalyser analyser(model.size, true);
    return analyser.Analyse(surface.lattice.data()).islands /
           (static_cast<double>(DENSITY_SIZE) * DENSITY_SIZE);
  });
}

Estimate MinimalDensity(Kind kind, const ContinuousModel& model) {
  return OverSeeds([&](std::uint64_t seed) {
    // Other seeds than Dravik's: the runs are independent either way.
    Minimal engine(kind, model, Empty(model.size), 1000 + seed);
    while (engine.Tally().atoms < TargetAtoms()) {
      if (!engine.Step()) throw std::logic_error("the minimal run halted");
    }
    IslandAnalyser analyser(model.size, true);
    return analyser.Analyse(engine.Lattice().data()).islands /
           (static_cast<double>(DENSITY_SIZE) * DENSITY_SIZE);
  });
}

double ZScore(const Estimate& a, const Estimate& b) {
  return (a.mean - b.mean) / std::sqrt(a.error * a.error + b.error * b.error);
}

struct DensityCase {
  const char* name;
  Kind kind;
  ContinuousModel model;
};

void PrintTo(const DensityCase& c, std::ostream* out) { *out << c.name; }

class DensityAgainstDravik : public testing::TestWithParam<DensityCase> {};

TEST_P(DensityAgainstDravik, IsDravikIslandDensityWithinError) {
  const DensityCase& c = GetParam();
  const Estimate dravik = DravikDensity(c.model);
  const Estimate minimal = MinimalDensity(c.kind, c.model);
  const double z = ZScore(minimal, dravik);
  RecordProperty("z", std::to_string(z));
  EXPECT_LT(std::abs(z), Z_BOUND) << "minimal " << minimal.mean << " +- " << minimal.error << ", Dravik "
                                  << dravik.mean << " +- " << dravik.error;
  // Enough islands that the density is measured, not a handful.
  EXPECT_GT(dravik.mean * DENSITY_SIZE * DENSITY_SIZE, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Models, DensityAgainstDravik,
    testing::Values(DensityCase{"Window60K", Kind::HOP, Window60(DENSITY_SIZE, 1e4)},
                    DensityCase{"Bond60KEb02", Kind::ATOM, Bond(DENSITY_SIZE, 60, 0.2, 1e4)},
                    DensityCase{"Bond300KEb01", Kind::ATOM, Bond(DENSITY_SIZE, 300, 0.1, 1e3)},
                    DensityCase{"Bond300KEb01OnHopLists", Kind::HOP, Bond(DENSITY_SIZE, 300, 0.1, 1e3)},
                    DensityCase{"FullTable", Kind::HOP, FullTable(DENSITY_SIZE, 1e4)}),
    [](const testing::TestParamInfo<DensityCase>& info) { return std::string(info.param.name); });

// The bound is no wider than a modest error in the rates: a minimal engine
// whose atoms diffused four times as fast (density 4^(-1/3) = 0.63 of
// Dravik's) would fail the comparison.
TEST(MinimalDensityBound, TellsAFourfoldDiffusionApart) {
  const ContinuousModel model = Window60(DENSITY_SIZE, 1e4);
  const Estimate dravik = DravikDensity(model);
  const Estimate faster = MinimalDensity(Kind::HOP, Window60(DENSITY_SIZE, 4e4));
  EXPECT_GT(std::abs(ZScore(faster, dravik)), Z_BOUND);
}

// Thin films: smooth (no step barrier) and rough (a step barrier that keeps
// atoms on the layer they land on). Small, since Dravik's film engine to
// compare with lists every hop for every event.
FilmModel Film(int size, double stepBarrier) {
  FilmModel model;
  model.size = size;
  model.temperature = 300;
  model.bondEnergy = 0.1;
  model.stepBarrier = stepBarrier;
  model.diffusionToFlux = 1e2;
  return model;
}

TEST(MinimalFilmEngine, KeepsItsListsEventByEvent) {
  for (const double es : {0.0, 0.1}) {
    SCOPED_TRACE(es);
    std::vector<std::uint8_t> start(16 * 16, 0);
    start[0] = 254;  // a column about to fill
    start[40] = 3;
    MinimalFilmEngine engine(Film(16, es), start, 5);
    std::string why;
    for (int i = 0; i < 3000; ++i) {
      try {
        ASSERT_TRUE(engine.Step());
      } catch (const std::length_error&) {
        // The tall column filled: refused with the film as it was.
      }
      ASSERT_TRUE(engine.CheckInvariants(&why)) << "event " << i << ": " << why;
    }
    EXPECT_GT(engine.Tally().deposits, 50u);
  }
}

TEST(MinimalFilmEngine, RefusesWhatItLeavesOut) {
  FilmModel absorbing = Film(16, 0);
  absorbing.boundary = Boundary::ABSORBING;
  EXPECT_THROW(MinimalFilmEngine(absorbing, std::vector<std::uint8_t>(256), 1), std::invalid_argument);
  EXPECT_THROW(MinimalFilmEngine(Film(16, 0), std::vector<std::uint8_t>(255), 1), std::invalid_argument);
  FilmModel cold = Film(16, 0);
  cold.temperature = -1;
  EXPECT_THROW(MinimalFilmEngine(cold, std::vector<std::uint8_t>(256), 1), std::invalid_argument);
}

constexpr int FILM_SIZE = 16;
constexpr double FILM_LAYERS = 1.5;

double Roughness(const std::vector<std::uint8_t>& heights) {
  return MeasureFilm<Geometry::Shape>(heights, FILM_SIZE, Boundary::PERIODIC).roughness;
}

struct FilmCase {
  const char* name;
  double stepBarrier;
};

void PrintTo(const FilmCase& c, std::ostream* out) { *out << c.name; }

class FilmRoughnessAgainstDravik : public testing::TestWithParam<FilmCase> {};

TEST_P(FilmRoughnessAgainstDravik, IsWithinError) {
  const FilmModel model = Film(FILM_SIZE, GetParam().stepBarrier);
  const auto target = static_cast<std::uint64_t>(FILM_LAYERS * FILM_SIZE * FILM_SIZE);
  const Estimate dravik = OverSeeds([&](std::uint64_t seed) {
    FilmSurface surface(model, seed);
    FilmReferenceEngine<Geometry::Shape> engine(surface, model);
    while (surface.deposits < target) engine.Step();
    return Roughness(surface.heights);
  });
  const Estimate minimal = OverSeeds([&](std::uint64_t seed) {
    MinimalFilmEngine engine(model, std::vector<std::uint8_t>(FILM_SIZE * FILM_SIZE, 0), 1000 + seed);
    while (engine.Tally().deposits < target) engine.Step();
    return Roughness(engine.Heights());
  });
  EXPECT_LT(std::abs(ZScore(minimal, dravik)), Z_BOUND)
      << "minimal " << minimal.mean << " +- " << minimal.error << ", Dravik " << dravik.mean << " +- "
      << dravik.error;
}

// The comparison tells the two regimes apart: a step barrier the minimal
// engine left out would fail it.
TEST(FilmRoughnessBound, TellsTheStepBarrierApart) {
  const auto target = static_cast<std::uint64_t>(FILM_LAYERS * FILM_SIZE * FILM_SIZE);
  const auto minimal = [&](double es) {
    return OverSeeds([&](std::uint64_t seed) {
      MinimalFilmEngine engine(Film(FILM_SIZE, es), std::vector<std::uint8_t>(FILM_SIZE * FILM_SIZE, 0),
                               seed);
      while (engine.Tally().deposits < target) engine.Step();
      return Roughness(engine.Heights());
    });
  };
  const Estimate smooth = minimal(0.0), rough = minimal(0.1);
  EXPECT_GT(rough.mean - smooth.mean,
            Z_BOUND * std::sqrt(smooth.error * smooth.error + rough.error * rough.error));
}

INSTANTIATE_TEST_SUITE_P(Films, FilmRoughnessAgainstDravik,
                         testing::Values(FilmCase{"Smooth", 0.0}, FilmCase{"StepBarrier", 0.1}),
                         [](const testing::TestParamInfo<FilmCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dravik::yardstick
