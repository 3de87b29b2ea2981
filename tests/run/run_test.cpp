// A run of the continuous kinetics through its checkpoint state: what it
// captures reads back as the model it runs and goes on exactly, whatever its
// hop model, landing rule and way of setting the flux.
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/checkpoint.h"

namespace dravik {
namespace {

ContinuousModel With(void (*change)(ContinuousModel&)) {
  ContinuousModel model;
  model.size = 16;
  model.temperature = 300;
  change(model);
  return model;
}

TEST(ContinuousRunCapture, ReadsBackAsItsModelAndGoesOnExactly) {
  const struct {
    const char* what;
    ContinuousModel model;
  } cases[] = {
      {"window", With([](ContinuousModel& m) { m.flux = 1e6; })},
      {"bond, D/F", With([](ContinuousModel& m) {
         m.hopModel = HopModelKind::BOND;
         m.bondEnergy = 0.1;
         m.diffusionToFlux = 1e3;
       })},
      {"table, nearest", With([](ContinuousModel& m) {
         m.hopModel = HopModelKind::TABLE;
         m.barrierGiven = 0b1000011;  // 0:0, 0:1 and 1:0
         m.barrier[0] = 0.1;
         m.barrier[1] = 0.05;
         m.barrier[6] = 0.2;
         m.landing = Landing::NEAREST;
         m.flux = 1e9;
       })},
  };
  for (const auto& c : cases) {
    dravik::Run run(5, c.model, EngineKind::FAST);
    for (int i = 0; i < 30; ++i) run.AdvanceTick();
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 60;  // the owner's to fill, as the recorders' part is
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeCheckpoint(*state, bytes).problem, CheckpointProblem::NONE) << c.what;
    auto decoded = std::make_unique<CheckpointState>();
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
    EXPECT_TRUE(ContinuousModelOf(*decoded) == c.model) << c.what;
    EXPECT_EQ(decoded->flux, ContinuousFlux(c.model)) << c.what << ": the flux it came to, for readers";

    dravik::Run resumed(*decoded, EngineKind::REFERENCE);
    for (int i = 0; i < 30; ++i) {
      run.AdvanceTick();
      resumed.AdvanceTick();
    }
    EXPECT_TRUE(resumed.ContinuousState() == run.ContinuousState()) << c.what;
    EXPECT_TRUE(resumed.Tally() == run.Tally()) << c.what;
  }
}

// An absorbing lattice of a hot, fast-growing run: deposits land on the ring
// and atoms hop onto it.
ContinuousModel AbsorbingHot() {
  ContinuousModel model;
  model.size = 12;
  model.boundary = Boundary::ABSORBING;
  model.temperature = 300;
  model.flux = 1e9;
  return model;
}

// The lattice's ring full and a few atoms inside: the first event empties it.
std::vector<std::uint8_t> RingAndCentre(int size) {
  std::vector<std::uint8_t> start(static_cast<std::size_t>(size) * size, 0);
  for (int i = 0; i < size * size; ++i) {
    const int x = i % size, y = i / size;
    start[i] = x == 0 || y == 0 || x == size - 1 || y == size - 1 || (x == size / 2 && y > 3 && y < 7);
  }
  return start;
}

TEST(ContinuousRunCapture, TheRingsCountGoesOnAcrossACheckpoint) {
  const std::vector<std::uint8_t> start = RingAndCentre(12);
  const struct {
    const char* what;
    std::vector<std::uint8_t> start;
    int ticksBefore;
  } cases[] = {
      {"from an empty surface", {}, 7},
      {"from a surface with ring atoms", start, 7},
      {"from a surface, before the first event", start, 0},
  };
  for (const auto& c : cases) {
    dravik::Run run(9, AbsorbingHot(), EngineKind::FAST, c.start);
    for (int i = 0; i < c.ticksBefore; ++i) run.AdvanceTick();
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 40;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeCheckpoint(*state, bytes).problem, CheckpointProblem::NONE) << c.what;
    auto decoded = std::make_unique<CheckpointState>();
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
    EXPECT_EQ(decoded->startAtoms, state->startAtoms) << c.what;

    dravik::Run resumed(*decoded, EngineKind::REFERENCE);
    EXPECT_EQ(resumed.Absorbed(), run.Absorbed()) << c.what << ": at the checkpoint";
    for (int i = 0; i < 20; ++i) {
      run.AdvanceTick();
      resumed.AdvanceTick();
    }
    EXPECT_GT(run.Absorbed(), 0) << c.what << ": the case no longer reaches the ring";
    EXPECT_EQ(resumed.Absorbed(), run.Absorbed()) << c.what;
    EXPECT_TRUE(resumed.ContinuousState() == run.ContinuousState()) << c.what;
    // A copy goes through the same state.
    const dravik::Run copy(run);
    EXPECT_EQ(copy.Absorbed(), run.Absorbed()) << c.what;
  }
}

TEST(ContinuousRunCapture, AStartingSurfaceIsRecordedOnlyWhenItHadAtoms) {
  for (const bool fromSurface : {false, true}) {
    dravik::Run run(9, AbsorbingHot(), EngineKind::FAST,
                    fromSurface ? RingAndCentre(12) : std::vector<std::uint8_t>{});
    run.AdvanceTick();
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 2;
    EXPECT_EQ(state->startAtoms, fromSurface ? 4 * 11 + 3 : 0);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeCheckpoint(*state, bytes).problem, CheckpointProblem::NONE);
    // A run from an empty surface writes the file it always did.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("strt") != std::string::npos, fromSurface);
  }
}

// A checkpoint of a run from a surface, written before the starting atoms
// were recorded, shows what its lattice and deposits can: the atoms the ring
// took beyond the starting ones, never fewer than 0, and from then on each
// atom it takes.
TEST(ContinuousRunCapture, AnEarlierCheckpointOfARunFromASurfaceCountsWhatItShows) {
  const std::vector<std::uint8_t> start = RingAndCentre(12);
  const long long started = std::count(start.begin(), start.end(), std::uint8_t{1});
  for (const int ticks : {0, 1, 12}) {
    dravik::Run run(9, AbsorbingHot(), EngineKind::FAST, start);
    for (int i = 0; i < ticks; ++i) run.AdvanceTick();
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 40;
    state->startAtoms = 0;
    dravik::Run resumed(*state, EngineKind::FAST);
    const long long before = run.Absorbed();
    EXPECT_EQ(resumed.Absorbed(), std::max(0LL, before - started)) << ticks << " ticks";
    const long long shown = resumed.Absorbed();
    for (int i = 0; i < 10; ++i) {
      run.AdvanceTick();
      resumed.AdvanceTick();
    }
    EXPECT_EQ(resumed.Absorbed() - shown, run.Absorbed() - before) << ticks << " ticks";
  }
}

// The monomers' time integral is every event's wait weighed by the
// monomers the island analysis finds on the surface it was waited in, on
// either engine, lattice and boundary, from an empty surface and from one
// with islands whose atoms the ring takes; a copy and a checkpoint carry it
// on exactly.
TEST(ContinuousRunMonomers, TheIntegralWeighsEveryWaitByTheMonomersItWasWaitedIn) {
  const struct {
    const char* what;
    ContinuousModel model;
    EngineKind engine;
    bool fromSurface;
  } cases[] = {
      {"fast, hexagonal, periodic", With([](ContinuousModel& m) { m.flux = 1e6; }), EngineKind::FAST, false},
      {"reference, hexagonal, periodic", With([](ContinuousModel& m) { m.flux = 1e6; }),
       EngineKind::REFERENCE, false},
      {"fast, square, periodic", With([](ContinuousModel& m) {
         m.flux = 1e6;
         m.lattice = LatticeKind::SQUARE;
       }),
       EngineKind::FAST, false},
      {"fast, hexagonal, absorbing, from a surface", AbsorbingHot(), EngineKind::FAST, true},
      {"reference, square, absorbing, from a surface",
       [] {
         ContinuousModel m = AbsorbingHot();
         m.lattice = LatticeKind::SQUARE;
         return m;
       }(),
       EngineKind::REFERENCE, true},
  };
  for (const auto& c : cases) {
    dravik::Run run(3, c.model, c.engine,
                    c.fromSurface ? RingAndCentre(c.model.size) : std::vector<std::uint8_t>{});
    ASSERT_EQ(run.MonomerIntegral(), 0.0) << c.what;
    double expected = 0.0;
    long long weighed = 0;
    for (int event = 0; event < 3000 && !run.Ended(); ++event) {
      const int monomers = run.Analyse().monomers;
      const double before = run.Time();
      run.Step();
      expected += static_cast<double>(monomers) * (run.Time() - before);
      weighed += monomers > 0 ? 1 : 0;
      ASSERT_EQ(run.MonomerIntegral(), expected) << c.what << ", event " << event;
    }
    EXPECT_GT(weighed, 100) << c.what << ": the case no longer has monomers to weigh";

    const dravik::Run copy(run);
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 1000;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeCheckpoint(*state, bytes).problem, CheckpointProblem::NONE) << c.what;
    auto decoded = std::make_unique<CheckpointState>();
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
    dravik::Run resumed(*decoded, std::nullopt);
    for (const dravik::Run* other : std::initializer_list<const dravik::Run*>{&resumed, &copy}) {
      EXPECT_EQ(other->MonomerIntegral(), run.MonomerIntegral()) << c.what;
    }
    for (int i = 0; i < 5; ++i) {
      run.AdvanceTick();
      resumed.AdvanceTick();
    }
    EXPECT_EQ(resumed.MonomerIntegral(), run.MonomerIntegral()) << c.what;
  }
}

// The integral is known from a run's start: a checkpoint before the first
// wait needs none and writes the file it always did, one of a run past its
// start written before the integral was kept leaves it unknown, and the
// window's kinetics, without a clock, has none.
TEST(ContinuousRunMonomers, TheIntegralIsKnownOnlyFromTheRunsStart) {
  for (const int ticks : {0, 3}) {
    dravik::Run run(9, AbsorbingHot(), EngineKind::FAST);
    for (int i = 0; i < ticks; ++i) run.AdvanceTick();
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 10;
    EXPECT_EQ(state->monomerIntegral.has_value(), ticks > 0) << ticks << " ticks";
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeCheckpoint(*state, bytes).problem, CheckpointProblem::NONE);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("mono") != std::string::npos, ticks > 0);
    state->monomerIntegral.reset();
    const dravik::Run earlier(*state, std::nullopt);
    EXPECT_EQ(earlier.MonomerIntegral(), ticks > 0 ? std::nullopt : std::optional<double>(0.0))
        << ticks << " ticks";
  }
  dravik::Run stepped(1, ModelParameters{}, EngineKind::FAST);
  stepped.AdvanceTick();
  EXPECT_EQ(stepped.MonomerIntegral(), std::nullopt);
}

TEST(ContinuousRunSummary, NamesTheRingsAtomsApartFromTheLostDeposits) {
  for (const Boundary boundary : {Boundary::ABSORBING, Boundary::PERIODIC}) {
    ContinuousModel model = AbsorbingHot();
    model.boundary = boundary;
    dravik::Run run(9, model, EngineKind::FAST);
    for (int i = 0; i < 10; ++i) run.AdvanceTick();
    const std::string line = RunSummaryText(run, 1.0, 0.5);
    const std::string lost = ", " + std::to_string(run.Lost()) + " lost";
    const std::string absorbed = lost + ", " + std::to_string(run.Absorbed()) + " absorbed by the ring";
    if (boundary == Boundary::ABSORBING) {
      EXPECT_GT(run.Absorbed(), 0);
      EXPECT_TRUE(line.ends_with(absorbed)) << line;
    } else {
      EXPECT_EQ(run.Absorbed(), 0);
      EXPECT_TRUE(line.ends_with(lost)) << line << ": periodic edges' line stays as it was";
    }
  }
}

// A film's run copied between the steps of a tick goes on exactly as the
// original, on either lattice and engine: no checkpoint holds a film, so the
// copy is its own.
TEST(FilmRun, ACopyGoesOnExactlyAsTheOriginal) {
  for (const LatticeKind lattice : {LatticeKind::HEXAGONAL, LatticeKind::SQUARE}) {
    for (const EngineKind engine : {EngineKind::FAST, EngineKind::REFERENCE}) {
      ContinuousModel model;
      model.layers = Layers::MANY;
      model.hopModel = HopModelKind::BOND;
      model.lattice = lattice;
      model.size = 10;
      model.boundary = Boundary::ABSORBING;
      model.temperature = 250;
      model.stepBarrier = 0.05;
      model.diffusionToFlux = 30;
      dravik::Run original(7, model, engine);
      for (int i = 0; i < 100; ++i) (void)original.Step();
      original.AdvanceTick();
      for (int i = 0; i < 25; ++i) (void)original.Step();
      dravik::Run copy(original);
      for (int i = 0; i < 400; ++i) {
        (void)original.Step();
        (void)copy.Step();
      }
      const std::string where = std::string(LatticeName(lattice)) + " " + EngineName(engine);
      EXPECT_EQ(copy.FilmState(), original.FilmState()) << where;
      EXPECT_EQ(copy.Tally(), original.Tally()) << where;
      EXPECT_EQ(copy.Tick(), original.Tick()) << where;
      EXPECT_EQ(copy.Atoms(), original.Atoms()) << where;
      // The atoms are every column's, deposits less what the ring took.
      long long atoms = 0;
      for (const std::uint8_t h : original.FilmState().heights) atoms += h;
      EXPECT_EQ(original.Atoms(), atoms) << where;
      EXPECT_EQ(atoms, original.Tally().deposits - original.Absorbed()) << where;
    }
  }
}

}  // namespace
}  // namespace dravik
