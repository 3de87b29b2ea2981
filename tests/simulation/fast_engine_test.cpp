// The fast engine against the straightforward one: the same lattice, frame and
// generator state after every step, from grown surfaces, crafted lattices and
// generator states that force the rare paths.
#include "simulation/fast_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "display/frame.h"
#include "scenarios/scenarios.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::SimulationTest;

// Whole simulation state; kept in static storage since a run copies it twice a
// step.
struct Snapshot {
  std::int8_t lattice[SITE_COUNT];
  std::uint8_t frame[FRAME_BYTES];
  std::uint32_t randomState;
};

void Capture(Snapshot& s) {
  std::memcpy(s.lattice, g_lattice, sizeof g_lattice);
  std::memcpy(s.frame, g_frame, sizeof g_frame);
  s.randomState = g_randomState;
}

void Restore(const Snapshot& s) {
  std::memcpy(g_lattice, s.lattice, sizeof g_lattice);
  std::memcpy(g_frame, s.frame, sizeof g_frame);
  g_randomState = s.randomState;
}

// What the straightforward steps of a run went through, so that a test can show
// it reached the path it is about.
struct Coverage {
  int hops = 0;
  int ringHops = 0;
  int lastEventDraws = 0;  // r = 32767 with a non-empty list
  int emptyLists = 0;
  int deposits = 0;
  int depositsOnOccupied = 0;
  int depositsOnRing = 0;
  int depositsOffLattice = 0;
};

int NextDraw(std::uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

// Runs `steps` steps with both engines from the current state, which the fast
// engine must be synced to, and compares after each; the fast engine's own
// bookkeeping is checked too. Leaves the common result.
::testing::AssertionResult RunBothEngines(int steps, Coverage* coverage = nullptr) {
  Coverage unused;
  Coverage& seen = coverage ? *coverage : unused;
  std::string why;
  if (!CheckFastEngineInvariants(&why)) return ::testing::AssertionFailure() << "after the sync: " << why;
  for (int step = 0; step < steps; ++step) {
    static Snapshot before, expected;
    Capture(before);

    std::uint32_t draws = g_randomState;
    const int r = NextDraw(draws);
    BuildEventList();
    const int index = SelectEvent();
    const HopEvent event = index == NO_EVENT ? HopEvent{0, 0, 0, 0, NO_HOP_CLASS} : g_events[index];
    if (NextDraw(draws) < g_depositChance) {
      const int column = NextDraw(draws) * LATTICE_SIZE / 32767, row = NextDraw(draws) * LATTICE_SIZE / 32767;
      if (column >= LATTICE_SIZE || row >= LATTICE_SIZE) {
        ++seen.depositsOffLattice;
      } else if (OnBorderRing(column, row)) {
        ++seen.depositsOnRing;
      } else if (g_lattice[SiteIndex(column, row)] == 1 && !(column == event.x0 && row == event.y0)) {
        ++seen.depositsOnOccupied;
      }
    }
    const bool deposited = ExecuteEvent(index);
    seen.emptyLists += index == NO_EVENT;
    seen.hops += index != NO_EVENT;
    seen.ringHops += index != NO_EVENT && OnBorderRing(event.x1, event.y1);
    seen.lastEventDraws += index != NO_EVENT && r == 32767;
    seen.deposits += deposited;
    Capture(expected);

    Restore(before);
    const StepResult result = FastStep();
    if (result.hopClass != event.hopClass || result.deposited != deposited) {
      return ::testing::AssertionFailure()
             << "step " << step << ": hop class " << result.hopClass << " vs " << event.hopClass
             << ", deposited " << result.deposited << " vs " << deposited;
    }
    if (g_randomState != expected.randomState) {
      return ::testing::AssertionFailure() << "step " << step << ": generator state differs";
    }
    if (!CheckFastEngineInvariants(&why)) return ::testing::AssertionFailure() << "step " << step << ": " << why;
    for (int site = 0; site < SITE_COUNT; ++site) {
      if (g_lattice[site] != expected.lattice[site]) {
        return ::testing::AssertionFailure()
               << "step " << step << ": site (" << site % LATTICE_SIZE << ", " << site / LATTICE_SIZE
               << ") is " << int{g_lattice[site]} << ", expected " << int{expected.lattice[site]};
      }
    }
    for (int byte = 0; byte < FRAME_BYTES; ++byte) {
      if (g_frame[byte] != expected.frame[byte]) {
        const int pixel = byte / FRAME_BYTES_PER_PIXEL;
        return ::testing::AssertionFailure() << "step " << step << ": pixel (" << pixel % FRAME_SIZE << ", "
                                             << pixel / FRAME_SIZE << ") differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Grown surfaces: the fast engine grows them (its growth is itself checked by
// the golden runs below) and both engines continue from there.
struct GrownCase {
  std::uint32_t seed;
  int grownTicks;
  int comparedSteps;
};

class GrownSurfaceTest : public ::testing::TestWithParam<GrownCase> {};

TEST_P(GrownSurfaceTest, BothEnginesTakeTheSameSteps) {
  const GrownCase& c = GetParam();
  GrowSurface(c.seed, c.grownTicks, FastStep);
  EXPECT_TRUE(RunBothEngines(c.comparedSteps));
}

INSTANTIATE_TEST_SUITE_P(SeedsAndLengths, GrownSurfaceTest,
                         ::testing::Values(GrownCase{1, 0, 2400}, GrownCase{2, 40, 600},
                                           GrownCase{777, 150, 600}, GrownCase{4242, 400, 600},
                                           GrownCase{SCENARIO_SEED, 600, 600},
                                           GrownCase{0xFFFFFFFFu, 1000, 300}, GrownCase{31337, 2000, 300},
                                           GrownCase{SCENARIO_SEED, 3000, 300},
                                           GrownCase{SCENARIO_SEED, 6000, 120}),
                         [](const auto& info) {
                           return "Seed" + std::to_string(info.param.seed) + "After" +
                                  std::to_string(info.param.grownTicks) + "Ticks";
                         });

// Long runs of the fast engine alone, against the straightforward engine's
// results for the same seed and length, recorded from it.
struct GoldenCase {
  int ticks;
  std::uint64_t latticeHash;
  std::uint64_t frameHash;
  std::uint32_t randomState;
};

class FastGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FastGoldenTest, GrowsTheStraightforwardEnginesSurface) {
  const GoldenCase& c = GetParam();
  GrowSurface(SCENARIO_SEED, c.ticks, FastStep);
  EXPECT_EQ(testing::Fnv1a(g_lattice, sizeof g_lattice), c.latticeHash);
  EXPECT_EQ(testing::Fnv1a(g_frame, sizeof g_frame), c.frameHash);
  EXPECT_EQ(g_randomState, c.randomState);
}

INSTANTIATE_TEST_SUITE_P(
    ScenarioSeed, FastGoldenTest,
    ::testing::Values(GoldenCase{600, 16840057472807478412ULL, 3995797466817756533ULL, 3614387411u},
                      GoldenCase{3000, 4167114475501641262ULL, 3880841032316373560ULL, 3494932661u},
                      GoldenCase{10000, 10445824193630208948ULL, 16577943668736389304ULL, 4062830831u}),
    [](const auto& info) { return std::to_string(info.param.ticks) + "Ticks"; });

// Crafted lattices, loaded as a file would load them: the engine is synced, the
// frame holds whatever it held.
struct CraftedCase {
  const char* name;
  std::function<void()> build;
  int comparedSteps;
};

class CraftedLatticeTest : public testing::SimulationTest,
                           public ::testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedLatticeTest, BothEnginesTakeTheSameSteps) {
  // A picture that is not the engine's own, so that nothing may assume it.
  std::fill(std::begin(g_frame), std::end(g_frame), 0x5A);
  GetParam().build();
  SyncFastEngine();
  srand(20240);
  Coverage seen;
  EXPECT_TRUE(RunBothEngines(GetParam().comparedSteps, &seen));
  EXPECT_GT(seen.hops, 0);
  EXPECT_EQ(FastEngineFallingBack(), std::any_of(std::begin(g_lattice), std::end(g_lattice),
                                                 [](std::int8_t v) { return v != 0 && v != 1; }));
}

void Fill(int x0, int y0, int x1, int y1, std::int8_t value) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) g_lattice[SiteIndex(x, y)] = value;
}

void Scatter(double density, std::uint32_t seed, int first, int last) {
  std::mt19937 generator(seed);
  std::bernoulli_distribution occupied(density);
  for (int y = first; y <= last; ++y)
    for (int x = first; x <= last; ++x) g_lattice[SiteIndex(x, y)] = occupied(generator) ? 1 : 0;
}

void DenseIslands() {
  Fill(60, 60, 75, 72, 1);
  Fill(100, 30, 103, 33, 1);
  Scatter(0.7, 5, 20, 40);
  g_lattice[SiteIndex(66, 66)] = 0;
  g_lattice[SiteIndex(50, 50)] = 1;
}

void AtomsNextToTheRing() {
  for (int t = 1; t <= 148; t += 3) {
    g_lattice[SiteIndex(1, t)] = g_lattice[SiteIndex(148, t)] = 1;
    g_lattice[SiteIndex(t, 1)] = g_lattice[SiteIndex(t, 148)] = 1;
  }
}

void HalfFilledNoise() { Scatter(0.5, 11, 0, 149); }

INSTANTIATE_TEST_SUITE_P(
    Lattices, CraftedLatticeTest,
    ::testing::Values(CraftedCase{"DenseIslands", DenseIslands, 600},
                      CraftedCase{"AtomsNextToTheRing", AtomsNextToTheRing, 600},
                      CraftedCase{"FullLatticeRingIncluded", [] { Fill(0, 0, 149, 149, 1); }, 300},
                      CraftedCase{"FullInterior", [] { Fill(1, 1, 148, 148, 1); }, 300},
                      CraftedCase{"HalfFilledNoise", HalfFilledNoise, 200},
                      CraftedCase{"OddValuesThatVanish",
                                  [] {
                                    g_lattice[SiteIndex(40, 40)] = 2;
                                    g_lattice[SiteIndex(41, 40)] = 1;
                                    g_lattice[SiteIndex(90, 91)] = -1;
                                    g_lattice[SiteIndex(0, 33)] = 127;
                                    g_lattice[SiteIndex(149, 7)] = -128;
                                    g_lattice[SiteIndex(70, 70)] = 1;
                                  },
                                  300},
                      CraftedCase{"OddValuesThatStay",
                                  [] {
                                    // Buried in an island: no empty neighbour, never an origin with a hop.
                                    Fill(50, 50, 60, 60, 1);
                                    g_lattice[SiteIndex(55, 55)] = 3;
                                    g_lattice[SiteIndex(54, 56)] = -7;
                                    g_lattice[SiteIndex(20, 20)] = 1;
                                  },
                                  300}),
    [](const auto& info) { return info.param.name; });

// Generator states that force the rare paths of one step, then a tick more.
struct RareCase {
  const char* name;
  std::function<void()> build;
  std::function<bool(const std::function<int()>&)> draws;
  int Coverage::*reached;
};

class RarePathTest : public testing::SimulationTest, public ::testing::WithParamInterface<RareCase> {};

TEST_P(RarePathTest, BothEnginesTakeTheSameSteps) {
  const RareCase& c = GetParam();
  c.build();
  const std::uint32_t state = testing::FindState(c.draws);
  // A deposit onto an occupied site needs the site occupied first.
  std::uint32_t probe = state;
  NextDraw(probe);
  if (c.reached == &Coverage::depositsOnOccupied && NextDraw(probe) < DEPOSIT_CHANCE) {
    const int column = NextDraw(probe) * 150 / 32767, row = NextDraw(probe) * 150 / 32767;
    g_lattice[SiteIndex(column, row)] = 1;
  }
  SyncFastEngine();
  srand(state);
  Coverage seen;
  EXPECT_TRUE(RunBothEngines(1 + STEPS_PER_TICK, &seen));
  EXPECT_GT(seen.*(c.reached), 0);
}

bool LastEvent(const std::function<int()>& draw) { return draw() == 32767; }
bool DepositWhere(const std::function<int()>& draw, bool (*where)(int column, int row)) {
  draw();
  if (draw() >= DEPOSIT_CHANCE) return false;
  const int column = draw() * 150 / 32767;
  return where(column, draw() * 150 / 32767);
}

void GrownSurface() {
  GrowSurface(SCENARIO_SEED, 300, FastStep);
  ClearFrame();
}

INSTANTIATE_TEST_SUITE_P(
    Draws, RarePathTest,
    ::testing::Values(RareCase{"LastEventOfASingleAtom", [] { g_lattice[SiteIndex(70, 70)] = 1; }, LastEvent,
                               &Coverage::lastEventDraws},
                      RareCase{"LastEventOfAGrownSurface", GrownSurface, LastEvent,
                               &Coverage::lastEventDraws},
                      // (1, 70) lists its hop onto the ring last: the list's only atom leaves
                      // and the next steps find an empty list.
                      RareCase{"LastAtomLeavesThroughTheRing", [] { g_lattice[SiteIndex(1, 70)] = 1; },
                               LastEvent, &Coverage::emptyLists},
                      // Two atoms in column 1: the later one's hop onto the ring ends the list.
                      RareCase{"LastEventOntoTheRing",
                               [] { g_lattice[SiteIndex(1, 40)] = g_lattice[SiteIndex(1, 70)] = 1; },
                               LastEvent, &Coverage::ringHops},
                      RareCase{"DepositOntoAnOccupiedSite", GrownSurface,
                               [](const std::function<int()>& draw) {
                                 return DepositWhere(
                                     draw, [](int c, int r) { return c > 0 && c < 149 && r > 0 && r < 149; });
                               },
                               &Coverage::depositsOnOccupied},
                      RareCase{"DepositOntoTheRing", GrownSurface,
                               [](const std::function<int()>& draw) {
                                 return DepositWhere(draw, [](int c, int r) { return r == 0 || c == 149; });
                               },
                               &Coverage::depositsOnRing},
                      RareCase{"DepositColumnOutsideTheLattice", GrownSurface,
                               [](const std::function<int()>& draw) {
                                 return DepositWhere(draw, [](int c, int) { return c == 150; });
                               },
                               &Coverage::depositsOffLattice},
                      RareCase{"DepositRowOutsideTheLattice", GrownSurface,
                               [](const std::function<int()>& draw) {
                                 return DepositWhere(draw, [](int c, int r) { return c < 150 && r == 150; });
                               },
                               &Coverage::depositsOffLattice}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimulationTest, FastEngineOnAnEmptyLatticeOnlyDepositsAndPaintsTheRing) {
  srand(3);
  Coverage seen;
  EXPECT_TRUE(RunBothEngines(4 * STEPS_PER_TICK, &seen));
  EXPECT_GT(seen.emptyLists, 0);
}

TEST_F(SimulationTest, FastEngineFollowsTheLatticeAfterASync) {
  // Grown by the fast engine, then changed behind its back and synced again.
  GrowSurface(777, 200, FastStep);
  Fill(30, 30, 34, 34, 1);
  g_lattice[SiteIndex(1, 1)] = 1;
  SyncFastEngine();
  EXPECT_TRUE(RunBothEngines(STEPS_PER_TICK));
}

// Model parameters that change which hops dominate, and the extremes of the
// accepted range. Each names the regime it is about and checks its rates are in
// it, so that a change of the constants cannot quietly move it elsewhere.
struct ModelCase {
  const char* name;
  ModelParameters parameters;
  std::function<bool()> inRegime;
};

ModelParameters WithTemperature(double temperature) {
  ModelParameters p;
  p.temperature = temperature;
  return p;
}

ModelParameters WithEnergy(int hopClass, double energy, ModelParameters p = {}) {
  p.hopEnergy[hopClass] = energy;
  return p;
}

ModelParameters WithDepositChance(int chance) {
  ModelParameters p;
  p.depositChance = chance;
  return p;
}

ModelParameters AllEnergies(double first, double step, double temperature) {
  ModelParameters p;
  p.temperature = temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) p.hopEnergy[i] = first + step * i;
  return p;
}

bool RatesAre(bool (*property)(double)) { return std::all_of(std::begin(g_rates), std::end(g_rates), property); }
bool IsSubnormal(double v) { return std::fpclassify(v) == FP_SUBNORMAL; }

const ModelCase MODEL_CASES[] = {
    {"Window", ModelParameters{}, [] { return RatesAre([](double r) { return r > 0.0; }); }},
    // Normal, subnormal and zero rates side by side.
    {"Cold", WithTemperature(5.0),
     [] { return g_rates[1] > 1e-100 && IsSubnormal(g_rates[7]) && g_rates[6] == 0.0; }},
    {"Hot", WithTemperature(3000.0), [] { return RatesAre([](double r) { return r > 0.5 && r < 7.0; }); }},
    {"HugeTemperature", WithTemperature(1e300),
     [] { return RatesAre([](double r) { return r == RATE_PREFACTOR; }); }},
    {"AllFree", AllEnergies(0.0, 0.0, 60.0), [] { return RatesAre([](double r) { return r == RATE_PREFACTOR; }); }},
    // Everything underflows to 0: every walk runs off the end of the list.
    {"Frozen", WithTemperature(1e-300), [] { return RatesAre([](double r) { return r == 0.0; }); }},
    // Every rate subnormal and different: the sums live where ties are common.
    {"SubnormalRates", AllEnergies(3.70, 0.015, 60.0), [] { return RatesAre(IsSubnormal); }},
    // Edge diffusion free: class 3 dominates once islands form.
    {"EdgeHopsFree", WithEnergy(3, 0.0), [] { return g_rates[3] == RATE_PREFACTOR && g_rates[1] < 2.0; }},
    // Monomers stuck, everything else as the window has it.
    {"MonomersSlow", WithEnergy(0, 0.3, WithEnergy(1, 0.3)), [] { return g_rates[0] < 1e-20; }},
    // k T underflows to 0: the free class's rate is 0/0, the others 0.
    {"NaNRate", WithEnergy(0, 0.0, WithTemperature(1e-310)),
     [] { return std::isnan(g_rates[0]) && g_rates[1] == 0.0; }},
    {"DepositionOff", WithDepositChance(0), [] { return g_depositChance == 0; }},
    {"DepositionAlways", WithDepositChance(MAX_DEPOSIT_CHANCE), [] { return g_depositChance == 32768; }},
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// Starting surfaces for the model cases; the grown one is grown with the
// window's model, then continued with the case's.
struct SurfaceCase {
  const char* name;
  void (*build)();
  int comparedSteps;
};

void EmptySurface() {}
void GrownWithTheWindowsModel() { GrowSurface(SCENARIO_SEED, 300, FastStep); }

const SurfaceCase SURFACE_CASES[] = {
    {"Empty", EmptySurface, 600},        {"Grown", GrownWithTheWindowsModel, 200},
    {"Dense", DenseIslands, 200},        {"Noise", HalfFilledNoise, 40},
    {"NextToTheRing", AtomsNextToTheRing, 200},
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

// Puts the window's model back, whatever a test set.
class ModelTest : public testing::SimulationTest {
 protected:
  void TearDown() override { SetModelParameters(ModelParameters{}); }
};

class ModelParametersTest : public ModelTest,
                            public ::testing::WithParamInterface<std::tuple<ModelCase, SurfaceCase>> {};

TEST_P(ModelParametersTest, BothEnginesTakeTheSameSteps) {
  const auto& [model, surface] = GetParam();
  surface.build();
  SetModelParameters(model.parameters);
  ASSERT_TRUE(model.inRegime()) << model.name;
  ASSERT_EQ(CurrentModelParameters(), model.parameters);
  // The rates changed under the engine: without a sync it keeps the old ones.
  SyncFastEngine();
  srand(4711);
  Coverage seen;
  EXPECT_TRUE(RunBothEngines(surface.comparedSteps, &seen));
  if (surface.build != EmptySurface) {
    EXPECT_GT(seen.hops, 0);
  }
  if (model.parameters.depositChance == 0) {
    EXPECT_EQ(seen.deposits, 0);
  }
  if (model.parameters.depositChance == MAX_DEPOSIT_CHANCE) {
    EXPECT_EQ(seen.deposits + seen.depositsOffLattice, surface.comparedSteps);
  }
}

INSTANTIATE_TEST_SUITE_P(RegimesAndSurfaces, ModelParametersTest,
                         ::testing::Combine(::testing::ValuesIn(MODEL_CASES), ::testing::ValuesIn(SURFACE_CASES)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "From" + std::get<1>(info.param).name;
                         });

// Changes behind the engine's back, which a sync would have absorbed: the
// check names each, and a sync makes the state whole again.
struct StaleCase {
  const char* name;
  void (*change)();
  const char* reason;  // part of the reason given
};

class StaleStateTest : public ModelTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleStateTest, CheckNamesTheDifferenceUntilASync) {
  GrowSurface(SCENARIO_SEED, 100, FastStep);
  FastStep();
  std::string why;
  ASSERT_TRUE(CheckFastEngineInvariants(&why)) << why;
  GetParam().change();
  EXPECT_FALSE(CheckFastEngineInvariants(&why));
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  SyncFastEngine();
  EXPECT_TRUE(CheckFastEngineInvariants(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StaleStateTest,
    ::testing::Values(StaleCase{"NewModelParameters", [] { SetModelParameters(WithTemperature(90.0)); }, "rate"},
                      StaleCase{"AtomWritten", [] { g_lattice[SiteIndex(75, 20)] = 1; }, "neighbour count"},
                      StaleCase{"RingRepainted", [] { SetFramePixel(0, 40, 0, 0, 0); }, "ring"},
                      StaleCase{"OddValueLoaded", [] { g_lattice[SiteIndex(75, 20)] = 5; }, "fallback"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shortcut's premise, checked by brute force for every binade a rate can be
// added in without leaving it: two sums of opposite parity move by the same
// amount for every rate exactly when SumsRoundAlike says so.
class TieBinadeTest : public ModelTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(TieBinadeTest, SumsRoundAlikeExactlyWhereNoRateTies) {
  SetModelParameters(GetParam().parameters);
  SyncFastEngine();
  auto binadeOf = [](double v) { return static_cast<int>(std::bit_cast<std::uint64_t>(v) >> 52); };
  auto sumIn = [](int binade, std::uint64_t significand) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(binade) << 52 | significand);
  };
  int ties = 0;
  bool anyPositive = false;
  for (const double rate : g_rates) {
    // Zero moves no sum, and a NaN rate leaves no sum to compare.
    if (!(rate > 0.0)) continue;
    anyPositive = true;
    for (int binade = binadeOf(rate) + 1; binade <= binadeOf(rate) + 56 && binade < 2047; ++binade) {
      const double even = sumIn(binade, 0x10), odd = sumIn(binade, 0x11);
      bool tie = false;
      for (const double other : g_rates) {
        // Only rates that keep such a sum in its binade.
        if (!(other > 0.0) || binadeOf(other) >= binade) continue;
        tie = tie || (even + other) - even != (odd + other) - odd;
      }
      ties += tie;
      EXPECT_EQ(SumsRoundAlike(even, odd), !tie) << "binade " << binade;
      EXPECT_EQ(SumsRoundAlike(odd, even), !tie) << "binade " << binade;
      EXPECT_FALSE(SumsRoundAlike(even, sumIn(binade + 1, 0x10)));
    }
  }
  EXPECT_EQ(ties > 0, anyPositive);
  // Sums that are NaN never take the shortcut.
  EXPECT_FALSE(SumsRoundAlike(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(SumsRoundAlike(-std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()));
}

INSTANTIATE_TEST_SUITE_P(Regimes, TieBinadeTest, ::testing::ValuesIn(MODEL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
