// The one engine interface: both engines of each kinetics, reached through it
// alone, take the same steps byte for byte, count a tick alike, continue a
// restored surface, halt where nothing can happen and refuse a surface their
// model does not fit.
#include "simulation/engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/event_counts.h"

namespace dravik {
namespace {

// Occupies each site with the given chance, from a generator of its own.
std::vector<std::uint8_t> Noise(int size, double coverage, std::uint64_t seed) {
  // The generator is local and seeded by the argument, so two Steppers built from one case start
  // from identical bytes, whatever other tests have drawn.
  std::mt19937_64 generator(seed);
  std::bernoulli_distribution occupied(coverage);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) * size);
  for (std::uint8_t& byte : bytes) byte = occupied(generator) ? 1 : 0;
  return bytes;
}

// A kinetics, its model (continuous only), the start's coverage and the
// steps to take.
struct EngineCase {
  const char* name;
  bool continuous;
  ContinuousModel model;
  double startCoverage;
  int steps;
};

ContinuousModel Continuous(int size, Boundary boundary, HopModelKind hopModel, Landing landing) {
  ContinuousModel model;
  model.size = size;
  model.boundary = boundary;
  model.hopModel = hopModel;
  model.landing = landing;
  model.flux = 50.0;
  if (hopModel == HopModelKind::TABLE) {
    // Gives each class a barrier that repeats every seven classes: class 0 gets 0.10, class 6 gets
    // 0.22 and class 7 gets 0.10 again. The matching bit in barrierGiven marks the entry as
    // supplied; the 64-bit one keeps the shift defined beyond bit 31.
    for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
      model.barrier[c] = 0.10 + 0.02 * (c % 7);
      model.barrierGiven |= std::uint64_t{1} << c;
    }
  }
  return model;
}

// A case's surface, always from the same start and seed, and an engine over
// it, which does not own it.
struct Stepper {
  // Exactly one of the two surfaces is set, chosen by the case's continuous flag, and the other
  // stays null. The engine is declared last so that it is destroyed first, while the surface it
  // works on still exists.
  std::unique_ptr<Surface> stepped;
  std::unique_ptr<ContinuousSurface> continuous;
  std::unique_ptr<Engine> engine;

  Stepper(const EngineCase& c, EngineKind kind) {
    const std::vector<std::uint8_t> start =
        Noise(c.continuous ? c.model.size : LATTICE_SIZE, c.startCoverage, 11);
    if (c.continuous) {
      continuous = std::make_unique<ContinuousSurface>(c.model, 7);
      // An empty string means the start was accepted. A failure here is recorded but does not stop
      // the constructor, so the engine is still built.
      EXPECT_EQ(SetStartingSurface(*continuous, start), "");
      engine = MakeEngine(kind, *continuous, c.model);
    } else {
      stepped = std::make_unique<Surface>();
      stepped->randomState = 7;
      // Copies one byte per site, which works because start holds LATTICE_SIZE squared bytes and
      // the values 0 and 1 read the same signed or unsigned.
      std::memcpy(stepped->lattice, start.data(), SITE_COUNT);
      engine = MakeEngine(kind, *stepped);
    }
  }
  std::vector<std::int8_t> Lattice() const {
    const long long sites = static_cast<long long>(engine->Size()) * engine->Size();
    return {engine->Lattice(), engine->Lattice() + sites};
  }
  std::vector<std::uint8_t> Frame() const {
    // Four bytes for each pixel and one pixel for each site: a side of 32 gives 4096 bytes. The
    // leading 4LL makes the whole product 64-bit.
    const long long bytes = 4LL * engine->Size() * engine->Size();
    return {engine->Frame(), engine->Frame() + bytes};
  }
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

class EngineInterfaceTest : public ::testing::TestWithParam<EngineCase> {};
// Only the window's steps, which never halt, are taken a tick at once.
class SteppedEngineTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineInterfaceTest, BothEnginesTakeTheSameSteps) {
  const EngineCase& c = GetParam();
  Stepper fast(c, EngineKind::FAST);
  Stepper reference(c, EngineKind::REFERENCE);
  int hops = 0;
  int deposits = 0;
  for (int i = 0; i < c.steps; ++i) {
    const EventResult a = fast.engine->Step();
    const EventResult b = reference.engine->Step();
    ASSERT_EQ(a, b) << "step " << i;
    // Checking one result is enough, since the line above has already shown the two equal.
    ASSERT_FALSE(a.halted) << "step " << i;
    // Hops and deposits are counted separately because a step of the stepped kinetics can do both;
    // a negative hop class means no hop.
    hops += a.hopClass >= 0 ? 1 : 0;
    deposits += a.deposited ? 1 : 0;
  }
  // A run that neither hops nor deposits would compare nothing.
  EXPECT_GT(hops, 0);
  EXPECT_GT(deposits, 0);
  EXPECT_EQ(fast.Lattice(), reference.Lattice());
  EXPECT_EQ(fast.Frame(), reference.Frame());
  EXPECT_EQ(fast.engine->Atoms(), reference.engine->Atoms());
  std::string why;
  EXPECT_TRUE(fast.engine->CheckInvariants(&why)) << why;
  EXPECT_TRUE(reference.engine->CheckInvariants(&why)) << why;
}

// What an event reports of its sites, told to an island counter that keeps its
// own occupancy, keeps that occupancy the engine's lattice: the hop's origin
// and destination, the deposit's landing site, the ring's removals (an atom
// arriving there, and a starting surface's ring atoms at the first event).
template <typename Shape>
::testing::AssertionResult ReplaySites(const EngineCase& c, EngineKind kind) {
  Stepper stepper(c, kind);
  const int size = c.model.size;
  const std::vector<std::int8_t> start = stepper.Lattice();
  // Starts from the engine's lattice before any event, ring atoms included, and from then on
  // changes only through the calls below.
  EventCounterOf<Shape> counter(size, c.model.boundary, start);
  std::vector<int> ring;
  if (c.model.boundary == Boundary::ABSORBING) {
    for (int site = 0; site < size * size; ++site) {
      // Sites are numbered row by row: with a side of 24, site 47 is x = 23, y = 1 and so lies on
      // the ring. With a periodic boundary the list stays empty and nothing is ever reported as
      // removed.
      const int x = site % size, y = site / size;
      if (x == 0 || y == 0 || x == size - 1 || y == size - 1) ring.push_back(site);
    }
  }
  for (int i = 0; i < c.steps; ++i) {
    const EventResult event = stepper.engine->Step();
    if (event.halted) return ::testing::AssertionFailure() << "event " << i << " halted";
    std::vector<int> removed;
    for (const int site : ring) {
      // The counter has not been told of this event yet, so Occupied still shows ring atoms left
      // from the start, while the destination test adds an atom arriving now. A lost deposit's
      // destination of -1 matches no ring site.
      if (counter.Occupied(site) || site == event.destination) removed.push_back(site);
    }
    try {
      if (!event.deposited) {
        counter.Hop(event.origin, event.destination, removed);
      } else if (event.lost) {
        if (event.origin != -1 || event.destination != -1)
          return ::testing::AssertionFailure() << "event " << i << ": a lost deposit names a site";
        counter.Lost(removed);
      } else {
        if (event.origin != -1)
          return ::testing::AssertionFailure() << "event " << i << ": a deposit's origin";
        counter.Deposit(event.destination, removed);
      }
    } catch (const std::invalid_argument& e) {
      // Turns the counter's rejection of an event into a failure that names the event, rather than
      // an exception that ends the test without it.
      return ::testing::AssertionFailure() << "event " << i << ": " << e.what();
    }
    const std::vector<std::int8_t> lattice = stepper.Lattice();
    for (int site = 0; site < size * size; ++site) {
      // Compared after each event, so a failure points to the first event whose report disagrees
      // with the lattice and not to a later consequence.
      if (counter.Occupied(site) != (lattice[static_cast<std::size_t>(site)] != 0))
        return ::testing::AssertionFailure() << "event " << i << ": site " << site << " differs";
    }
  }
  if (std::string why; !counter.CheckInvariants(&why)) return ::testing::AssertionFailure() << why;
  // Lost deposits must be counted as well, because the total has to equal the number of steps
  // taken.
  if (counter.Counts().events != static_cast<std::uint64_t>(c.steps))
    return ::testing::AssertionFailure() << "events told " << counter.Counts().events;
  return ::testing::AssertionSuccess();
}

// Only the continuous kinetics reports an event's sites.
class EventSitesTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EventSitesTest, ReplayTheEventOnTheLattice) {
  for (const LatticeKind lattice : {LatticeKind::HEXAGONAL, LatticeKind::SQUARE}) {
    EngineCase c = GetParam();
    c.model.lattice = lattice;
    for (int k = 0; k < MAX_HOP_CLASS_COUNT; ++k) {
      // A table gives barriers only to the classes the lattice has.
      if (!HopClassOccurs(c.model.hopModel, lattice, k)) {
        c.model.barrierGiven &= ~(std::uint64_t{1} << k);
        c.model.barrier[k] = 0;
      }
    }
    for (const EngineKind kind : {EngineKind::FAST, EngineKind::REFERENCE}) {
      const char* what = kind == EngineKind::FAST ? "fast" : "reference";
      // The counter's geometry is a template argument, so the lattice kind known at run time has
      // to be turned into a type here, and the two must match.
      if (lattice == LatticeKind::SQUARE) {
        EXPECT_TRUE(ReplaySites<SquareLattice>(c, kind)) << what << ", square";
      } else {
        EXPECT_TRUE(ReplaySites<OffsetRows>(c, kind)) << what << ", hexagonal";
      }
    }
  }
}

TEST_P(SteppedEngineTest, ATickAtOnceCountsAsItsSteps) {
  const EngineCase& c = GetParam();
  for (const EngineKind kind : {EngineKind::FAST, EngineKind::REFERENCE}) {
    Stepper once(c, kind);
    Stepper each(c, kind);
    RunTally tallyOnce;
    RunTally tallyEach;
    // The counter advances by a full tick even after the 17-step call, so slightly fewer than a
    // whole number of ticks is taken. Each later call therefore starts 17 steps past a tick
    // boundary, and both engines take the same count.
    for (int taken = 0; taken < c.steps; taken += STEPS_PER_TICK) {
      // A part tick first, as a run resumed between steps takes.
      const int count = taken == 0 ? 17 : STEPS_PER_TICK;
      once.engine->StepsInto(count, tallyOnce);
      for (int i = 0; i < count; ++i) {
        const EventResult event = each.engine->Step();
        tallyEach.Count({event.hopClass, event.deposited});
      }
    }
    EXPECT_EQ(tallyOnce, tallyEach);
    EXPECT_EQ(once.Lattice(), each.Lattice());
    EXPECT_EQ(once.Frame(), each.Frame());
  }
}

TEST_P(EngineInterfaceTest, ARestoredSurfaceContinuesTheRun) {
  const EngineCase& c = GetParam();
  for (const EngineKind kind : {EngineKind::FAST, EngineKind::REFERENCE}) {
    Stepper run(c, kind);
    for (int i = 0; i < c.steps / 2; ++i) (void)run.engine->Step();
    // Only the surface is saved, not the engine's own bookkeeping, so the replay shows that the
    // surface alone is enough to continue a run.
    const std::unique_ptr<Surface> savedStepped =
        run.stepped ? std::make_unique<Surface>(*run.stepped) : nullptr;
    const std::unique_ptr<ContinuousSurface> savedContinuous =
        run.continuous ? std::make_unique<ContinuousSurface>(*run.continuous) : nullptr;
    std::vector<EventResult> first;
    for (int i = 0; i < c.steps / 2; ++i) first.push_back(run.engine->Step());
    const std::vector<std::int8_t> lattice = run.Lattice();
    // Assigned in place because the engine keeps working on this same object; replacing the
    // pointer would leave it with a destroyed surface.
    if (run.stepped) {
      *run.stepped = *savedStepped;
    } else {
      *run.continuous = *savedContinuous;
    }
    // Must follow the assignment: whatever the engine derived from the surface still describes the
    // later state until it is synced.
    run.engine->Sync();
    for (int i = 0; i < c.steps / 2; ++i) ASSERT_EQ(run.engine->Step(), first[i]) << "step " << i;
    EXPECT_EQ(run.Lattice(), lattice);
    std::string why;
    EXPECT_TRUE(run.engine->CheckInvariants(&why)) << why;
  }
}

const EngineCase STEPPED_CASES[] = {
    {"SteppedFromEmpty", false, {}, 0.0, 3000},
    {"SteppedFromNoise", false, {}, 0.15, 600},
};
// Between them the continuous cases use both boundaries, all three hop models and both landings.
// This array copies from STEPPED_CASES and so has to be defined after it.
const EngineCase ENGINE_CASES[] = {
    STEPPED_CASES[0],
    STEPPED_CASES[1],
    {"ContinuousPeriodic", true, Continuous(32, Boundary::PERIODIC, HopModelKind::WINDOW, Landing::LOST), 0.1,
     3000},
    {"ContinuousAbsorbingNearest", true,
     Continuous(24, Boundary::ABSORBING, HopModelKind::WINDOW, Landing::NEAREST), 0.4, 3000},
    {"ContinuousBond", true, Continuous(16, Boundary::PERIODIC, HopModelKind::BOND, Landing::NEAREST), 0.2,
     2000},
    {"ContinuousTable", true, Continuous(20, Boundary::ABSORBING, HopModelKind::TABLE, Landing::LOST), 0.3,
     2000},
};

// The names become part of the test names, so they must be unique within a suite and free of
// spaces and punctuation.
std::string CaseName(const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Kinetics, EngineInterfaceTest, ::testing::ValuesIn(ENGINE_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Kinetics, SteppedEngineTest, ::testing::ValuesIn(STEPPED_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Kinetics, EventSitesTest, ::testing::ValuesIn([] {
                           std::vector<EngineCase> continuous;
                           for (const EngineCase& c : ENGINE_CASES) {
                             // The stepped cases are left out because ReplaySites takes its size
                             // and boundary from the model, which they leave at its defaults.
                             if (c.continuous) continuous.push_back(c);
                           }
                           return continuous;
                         }()),
                         CaseName);

TEST(EngineInterface, HaltsWithoutADrawWhereNothingCanHappen) {
  ContinuousModel model = Continuous(16, Boundary::PERIODIC, HopModelKind::WINDOW, Landing::LOST);
  // With no flux nothing lands, and on an empty surface nothing can hop, so no event is possible.
  model.flux = 0.0;
  for (const EngineKind kind : {EngineKind::FAST, EngineKind::REFERENCE}) {
    ContinuousSurface surface(model, 3);
    const ContinuousSurface before = surface;
    const std::unique_ptr<Engine> engine = MakeEngine(kind, surface, model);
    const EventResult event = engine->Step();
    EXPECT_TRUE(event.halted);
    EXPECT_EQ(event.hopClass, NO_HOP_CLASS);
    EXPECT_FALSE(event.deposited);
    // Equality with the copy made before the step shows that halting left the surface unchanged.
    EXPECT_EQ(surface, before);
  }
}

TEST(EngineInterface, RefusesAModelThatDoesNotFitTheSurface) {
  const ContinuousModel small = Continuous(16, Boundary::PERIODIC, HopModelKind::WINDOW, Landing::LOST);
  const ContinuousModel large = Continuous(32, Boundary::PERIODIC, HopModelKind::WINDOW, Landing::LOST);
  ContinuousModel hot = small;
  // Keeps the right size, so this refusal can only come from the temperature, while the large
  // model is refused for its size.
  hot.temperature = -1.0;
  for (const EngineKind kind : {EngineKind::FAST, EngineKind::REFERENCE}) {
    ContinuousSurface surface(small, 3);
    EXPECT_THROW((void)MakeEngine(kind, surface, large), std::invalid_argument);
    EXPECT_THROW((void)MakeEngine(kind, surface, hot), std::invalid_argument);
  }
}

TEST(EngineInterface, TheFastContinuousEngineMeasuresItsState) {
  const ContinuousModel model = Continuous(64, Boundary::PERIODIC, HopModelKind::WINDOW, Landing::NEAREST);
  ContinuousSurface surface(model, 3);
  // A second surface with the same model and seed, so that the two engines compared do not share
  // one.
  ContinuousSurface twin(model, 3);
  const std::unique_ptr<Engine> engine = MakeEngine(EngineKind::FAST, surface, model);
  ContinuousFastEngine direct(twin, model);
  // An engine from MakeEngine is ready to step at once, as the tests above rely on; the one built
  // directly is synced first so that both are measured in the same state.
  direct.Sync();
  EXPECT_GT(engine->MemoryBytes(), 0u);
  EXPECT_EQ(engine->MemoryBytes(), direct.MemoryBytes());
}

}  // namespace
}  // namespace dravik
