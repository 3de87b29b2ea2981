/*
 * Checks hop rates, classification, event listing, selection and step execution through the global
 * lattice, event list, rates, generator state and frame. Most cases place atoms with Occupy, list
 * their hops with BuildEventList, then pick one with SelectEvent or carry one out with
 * ExecuteEvent. The list has to be built after the atoms are placed, because the later calls work
 * from g_events and g_eventCount. Where chance matters, the generator is seeded with a state known
 * to give the wanted draws, so that the outcome and the number of draws used can be compared
 * exactly.
 */
#include "simulation/kinetics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "display/frame.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "support/test_support.h"

namespace dravik {

// Lives in dravik rather than in the unnamed namespace so that argument-dependent lookup finds it
// when googletest compares vectors of events. PrintTo stands beside it for the same reason and
// makes a failed comparison readable.
bool operator==(const HopEvent& a, const HopEvent& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.hopClass == b.hopClass;
}
void PrintTo(const HopEvent& e, std::ostream* os) {
  *os << "{(" << e.x0 << "," << e.y0 << ")->(" << e.x1 << "," << e.y1 << ") class " << e.hopClass
      << "}";
}

namespace {

using testing::SimulationTest;

// The braces select the iterator-range constructor, since a pointer cannot become a HopEvent. The
// result is a copy of the first g_eventCount entries.
std::vector<HopEvent> EventList() { return {g_events, g_events + g_eventCount}; }

std::vector<HopEvent> EventsFrom(int x, int y) {
  std::vector<HopEvent> events;
  for (const HopEvent& e : EventList())
    if (e.x0 == x && e.y0 == y) events.push_back(e);
  return events;
}

TEST(Rates, FollowArrheniusWithTheGivenConstants) {
  ComputeRates();
  const double expected[HOP_CLASS_COUNT] = {3.0568e-3, 1.0119,   8.43e-11, 5.32e-15, 4.419e-4,
                                            1.34e-27,  1.94e-49, 6.40e-26, 3.69e-35};
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    // The ratio is compared because the rates run from about 1 down to 1e-49, where a single
    // absolute tolerance would accept nearly anything for the small ones.
    EXPECT_NEAR(g_rates[i] / expected[i], 1.0, 2e-3) << "class " << i;
    // The exact expression, evaluated in this order, is what every build shares.
    EXPECT_EQ(g_rates[i], std::exp(-(g_hopEnergy[i] * 1.60217733e-19) / (1.380658e-23 * 60.0)) * 7.0);
  }
}

TEST(Rates, InitRatesSeedsFromTheClock) {
  // Sets the state to 0, far below the present clock value, so that a call which did not reseed
  // would fail. The clock is read on both sides because the second may change during the call.
  srand(0);
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  InitRates();
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_GE(g_randomState, before);
  EXPECT_LE(g_randomState, after);
}

TEST(ClassifyHop, LastMatchingRuleWinsAndUnlistedPairsAreImpossible) {
  // expected[f][g] for f, g = 0 ... 6; -1 means no such hop.
  const int expected[7][7] = {
      {0, 1, 1, 1, 1, 1, 1},          {-1, 3, 4, 4, 4, 4, 4},     {-1, 5, 7, -1, -1, -1, -1},
      {-1, 8, 8, 8, 8, 8, 8},         {-1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1},
  };
  // Examples from the table: (0, 0) is class 0, (2, 0) is class 5, (2, 1) is class 7 and (2, 2) is
  // no hop. Classes 2 and 6 do not occur in it.
  for (int f = 0; f <= 6; ++f)
    for (int g = 0; g <= 6; ++g) EXPECT_EQ(ClassifyHop(f, g), expected[f][g]) << f << "," << g;
}

struct SingleAtomCase {
  const char* name;
  int x;
  int y;
  std::vector<std::pair<int, int>> destinations;
  friend std::ostream& operator<<(std::ostream& os, const SingleAtomCase& c) { return os << c.name; }
};

class SingleAtomTest : public SimulationTest, public ::testing::WithParamInterface<SingleAtomCase> {};

TEST_P(SingleAtomTest, ListsSixClassZeroHopsInVisitingOrder) {
  const SingleAtomCase& c = GetParam();
  Occupy({{c.x, c.y}});
  BuildEventList();
  std::vector<HopEvent> expected;
  for (const auto& [x1, y1] : c.destinations) expected.push_back({c.x, c.y, x1, y1, 0});
  EXPECT_EQ(EventList(), expected);
  // Called for the sum it leaves in g_totalRate; the index it picks does not matter here.
  SelectEvent();
  EXPECT_EQ(g_totalRate, 6 * g_rates[0]);
}

// From an even row the diagonal neighbours lie at x and x + 1, from an odd row at x - 1 and x, so
// each parity needs its own list. The case at (1, 1) shows that border sites are listed as
// destinations.
INSTANTIATE_TEST_SUITE_P(
    Parity, SingleAtomTest,
    ::testing::Values(
        SingleAtomCase{"EvenRow", 70, 70, {{70, 69}, {71, 69}, {71, 70}, {71, 71}, {70, 71}, {69, 70}}},
        SingleAtomCase{"OddRow", 70, 71, {{70, 70}, {69, 70}, {71, 71}, {69, 72}, {70, 72}, {69, 71}}},
        SingleAtomCase{"NextToBorder", 1, 1, {{1, 0}, {0, 0}, {2, 1}, {0, 2}, {1, 2}, {0, 1}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimulationTest, EmptyLatticeHasNoEvents) {
  // A stale count, which the call must reset even when it finds no atom.
  g_eventCount = 123;
  BuildEventList();
  EXPECT_EQ(g_eventCount, 0);
}

TEST_F(SimulationTest, BorderSitesAreNeverOrigins) {
  Occupy({{0, 50}, {149, 50}, {50, 0}, {50, 149}});
  BuildEventList();
  EXPECT_EQ(g_eventCount, 0);
}

TEST_F(SimulationTest, EnumerationIsColumnMajor) {
  // (10, 20) comes before (11, 5) although its row is later.
  Occupy({{11, 5}, {10, 20}});
  BuildEventList();
  ASSERT_EQ(g_eventCount, 12);
  EXPECT_EQ(g_events[0].x0, 10);
  EXPECT_EQ(g_events[6].x0, 11);
}

TEST_F(SimulationTest, DimerHopsOnlyAlongItsPartner) {
  Occupy({{70, 70}, {71, 70}});
  BuildEventList();
  // The two sites both atoms touch are (71, 69) and (71, 71); hops away from the
  // partner would leave g = 0 from f = 1, which no rule allows.
  EXPECT_EQ(EventsFrom(70, 70), (std::vector<HopEvent>{{70, 70, 71, 69, 3}, {70, 70, 71, 71, 3}}));
  EXPECT_EQ(EventsFrom(71, 70), (std::vector<HopEvent>{{71, 70, 71, 69, 3}, {71, 70, 71, 71, 3}}));
}

TEST_F(SimulationTest, ThreeNeighboursToOneIsClassEightNotSix) {
  // With the origin emptied, (69, 70) touches only (70, 69), so this hop goes from three
  // neighbours to one: (f, g) = (3, 1).
  Occupy({{70, 70}, {70, 69}, {71, 69}, {71, 70}});
  BuildEventList();
  bool found = false;
  for (const HopEvent& e : EventsFrom(70, 70)) {
    if (e.x1 == 69 && e.y1 == 70) {
      EXPECT_EQ(e.hopClass, 8);
      found = true;
    }
    EXPECT_NE(e.hopClass, 6);
  }
  EXPECT_TRUE(found);
}

TEST_F(SimulationTest, LargeNeighbourJumpsAreFilteredBeforeClassification) {
  // (70, 70) alone (f = 0) next to (69, 70), which has three other neighbours:
  // h = 4, so the hop is dropped although (f, g) = (0, 3) would be class 1.
  Occupy({{70, 70}, {69, 69}, {68, 70}, {69, 71}});
  BuildEventList();
  const std::vector<HopEvent> events = EventsFrom(70, 70);
  EXPECT_EQ(events.size(), 5u);
  for (const HopEvent& e : events) EXPECT_FALSE(e.x1 == 69 && e.y1 == 70);
}

TEST_F(SimulationTest, TentativeMoveLeavesTheLatticeAsItWas) {
  Occupy({{70, 70}, {71, 70}, {70, 71}, {30, 30}});
  std::int8_t before[SITE_COUNT];
  std::copy(std::begin(g_lattice), std::end(g_lattice), before);
  BuildEventList();
  EXPECT_TRUE(std::equal(std::begin(g_lattice), std::end(g_lattice), before));
}

TEST_F(SimulationTest, TentativeMoveRestoresALoadedOriginToOne) {
  // Each reader has its own test for odd values; the hop's tentative move puts
  // a plain 1 back, so an origin that passed the filter holds 1 afterwards.
  g_lattice[SiteIndex(70, 70)] = 5;
  // A negative value does not count as a neighbour, yet its site is still an origin: two lone
  // sites with six hops each give the 12 events.
  g_lattice[SiteIndex(40, 40)] = -3;
  BuildEventList();
  EXPECT_EQ(g_lattice[SiteIndex(70, 70)], 1);
  EXPECT_EQ(g_lattice[SiteIndex(40, 40)], 1);
  EXPECT_EQ(g_eventCount, 12);
}

class SelectionTest : public SimulationTest {
 protected:
  // A list of `count` events of class 0 and the rates made exact in binary so
  // that thresholds land exactly on partial sums.
  void MakeList(int count, int lastClass = 0) {
    // Unit rates keep the partial sums whole and free of rounding. The rate of class 8 is so small
    // that adding it to 2.0 leaves 2.0. The count must be at least 1, as the last entry is written
    // below.
    for (double& rate : g_rates) rate = 1.0;
    g_rates[8] = 1e-300;
    g_eventCount = count;
    for (int i = 0; i < count; ++i) g_events[i] = {10, 10 + i, 11, 10 + i, 0};
    g_events[count - 1].hopClass = lastClass;
  }
};

TEST_F(SelectionTest, DrawZeroChoosesTheFirstEvent) {
  MakeList(7);
  srand(testing::StateBeforeDraw(0));
  EXPECT_EQ(SelectEvent(), 0);
}

TEST_F(SelectionTest, PartialSumEqualToThresholdIsPassedOver) {
  // 4681 * 7 = 32767, so the threshold is exactly 1.0: the first sum equals it
  // and the walk must go on to the second event.
  MakeList(7);
  srand(testing::StateBeforeDraw(4681));
  EXPECT_EQ(SelectEvent(), 1);
  EXPECT_EQ(g_totalRate, 7.0);
}

TEST_F(SelectionTest, TopDrawFallsBackToTheLastEventWhateverItsRate) {
  MakeList(3, 8);
  // The top draw puts the threshold at the total, 2.0. The partial sums are 1.0, 2.0 and 2.0, none
  // of them above it, so the walk finds no event and index 2 is returned.
  srand(testing::StateBeforeDraw(32767));
  EXPECT_EQ(SelectEvent(), 2);
}

TEST_F(SimulationTest, TopDrawOnASingleAtomChoosesTheSixthHop) {
  Occupy({{70, 70}});
  BuildEventList();
  srand(testing::StateBeforeDraw(32767));
  const int index = SelectEvent();
  ASSERT_EQ(index, 5);
  EXPECT_EQ(g_events[index].x1, 69);
  EXPECT_EQ(g_events[index].y1, 70);
}

TEST_F(SimulationTest, EmptyListStillDrawsOnce) {
  BuildEventList();
  srand(99);
  EXPECT_EQ(SelectEvent(), NO_EVENT);
  srand(99);
  rand();
  const std::uint32_t afterOneDraw = g_randomState;
  srand(99);
  SelectEvent();
  EXPECT_EQ(g_randomState, afterOneDraw);
  EXPECT_EQ(g_totalRate, 0.0);
}

// Draw sequences for the deposition: a test value, then column, then row.
std::uint32_t StateForDeposit(bool (*column)(int), bool (*row)(int)) {
  // The && operators fix the order of the draws and stop at the first that does not suit. The
  // scaling gives 0 for draws up to 218 and reaches 150 only for the draw 32767.
  return testing::FindState([&](const std::function<int()>& draw) {
    return draw() < DEPOSIT_CHANCE && column(draw() * 150 / 32767) && row(draw() * 150 / 32767);
  });
}

TEST_F(SimulationTest, DepositLandsInsideAndIsNotPainted) {
  srand(StateForDeposit([](int c) { return c > 0 && c < 149; }, [](int r) { return r > 0 && r < 149; }));
  EXPECT_TRUE(ExecuteEvent(NO_EVENT));
  EXPECT_EQ(CountAtoms(), 1);
  // The border is left out because the border pass paints it red. The three channels add up as
  // int, so the sum cannot wrap round to 0.
  for (int y = 1; y < 149; ++y)
    for (int x = 1; x < 149; ++x) {
      std::uint8_t r, g, b;
      GetFramePixel(x, y, r, g, b);
      ASSERT_EQ(r + g + b, 0) << x << "," << y;
    }
}

TEST_F(SimulationTest, DepositOnTheBorderIsEmptiedInTheSameStep) {
  srand(StateForDeposit([](int c) { return c == 0; }, [](int r) { return r > 0 && r < 149; }));
  EXPECT_TRUE(ExecuteEvent(NO_EVENT));
  EXPECT_EQ(CountAtoms(), 0);
}

TEST_F(SimulationTest, DepositCoordinateOf150IsDiscarded) {
  srand(StateForDeposit([](int c) { return c == 150; }, [](int) { return true; }));
  // srand stores its argument as the state, so seeding with this saved value replays the same
  // draws.
  const std::uint32_t start = g_randomState;
  EXPECT_FALSE(ExecuteEvent(NO_EVENT));
  EXPECT_EQ(CountAtoms(), 0);
  // The row is still drawn: three draws for the deposit.
  srand(start);
  for (int i = 0; i < 3; ++i) rand();
  const std::uint32_t afterThree = g_randomState;
  srand(start);
  ExecuteEvent(NO_EVENT);
  EXPECT_EQ(g_randomState, afterThree);
}

TEST_F(SimulationTest, DepositOntoAnOccupiedSiteKeepsTheAtomCount) {
  const std::uint32_t state =
      StateForDeposit([](int c) { return c > 0 && c < 149; }, [](int r) { return r > 0 && r < 149; });
  srand(state);
  ExecuteEvent(NO_EVENT);
  ASSERT_EQ(CountAtoms(), 1);
  srand(state);
  EXPECT_TRUE(ExecuteEvent(NO_EVENT));
  EXPECT_EQ(CountAtoms(), 1);
}

TEST_F(SimulationTest, StepWithoutDepositDrawsOnceAfterSelection) {
  srand(testing::FindState([](const std::function<int()>& draw) { return draw() >= DEPOSIT_CHANCE; }));
  const std::uint32_t start = g_randomState;
  EXPECT_FALSE(ExecuteEvent(NO_EVENT));
  srand(start);
  rand();
  const std::uint32_t afterOne = g_randomState;
  srand(start);
  ExecuteEvent(NO_EVENT);
  EXPECT_EQ(g_randomState, afterOne);
}

TEST_F(SimulationTest, ExecutionMovesTheAtomAndPaintsOriginThenDestination) {
  Occupy({{70, 70}});
  BuildEventList();
  srand(testing::FindState([](const std::function<int()>& draw) { return draw() >= DEPOSIT_CHANCE; }));
  ExecuteEvent(2);  // (70, 70) -> (71, 70)
  EXPECT_EQ(g_lattice[SiteIndex(70, 70)], 0);
  EXPECT_EQ(g_lattice[SiteIndex(71, 70)], 1);
  std::uint8_t r, g, b;
  GetFramePixel(70, 70, r, g, b);
  EXPECT_EQ(r + g + b, 0);
  GetFramePixel(71, 70, r, g, b);
  // The bitwise and is 255 only when all three channels are 255, that is for white.
  EXPECT_EQ(r & g & b, 255);
}

TEST_F(SimulationTest, HopOntoTheBorderIsSwallowedAndPaintedRed) {
  Occupy({{1, 60}});
  BuildEventList();
  int toBorder = -1;
  for (int i = 0; i < g_eventCount; ++i)
    if (g_events[i].x1 == 0 && g_events[i].y1 == 60) toBorder = i;
  ASSERT_NE(toBorder, -1);
  srand(testing::FindState([](const std::function<int()>& draw) { return draw() >= DEPOSIT_CHANCE; }));
  // The border pass follows the move, so the atom is gone afterwards and its destination shows red
  // instead of the white of a moved atom.
  ExecuteEvent(toBorder);
  EXPECT_EQ(CountAtoms(), 0);
  std::uint8_t r, g, b;
  GetFramePixel(0, 60, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));
  GetFramePixel(1, 60, r, g, b);
  EXPECT_EQ(r + g + b, 0);
}

TEST_F(SimulationTest, BorderPassesEmptyAndPaintTheWholeRing) {
  for (int t = 0; t < LATTICE_SIZE; ++t) Occupy({{0, t}, {149, t}, {t, 0}, {t, 149}});
  Occupy({{1, 1}});
  ClearBorderRing();
  EXPECT_EQ(CountAtoms(), 1);
  for (int y = 0; y < LATTICE_SIZE; ++y)
    for (int x = 0; x < LATTICE_SIZE; ++x) {
      std::uint8_t r, g, b;
      GetFramePixel(x, y, r, g, b);
      const bool red = r == 255 && g == 0 && b == 0;
      ASSERT_EQ(red, OnBorderRing(x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace dravik
