// The continuous-time model: its draws, validation, rates, hop listing and
// selection rules, the behaviour of one event in both engines, the fast engine
// against the reference after every event, and golden runs.
#include "simulation/continuous.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace dravik {
namespace {

using Site = std::pair<int, int>;

// The surface's constructor and the engines' validate the model, so an impossible size passes
// through here unnoticed and is refused where it is used. Everything but size and boundary keeps
// its default: the hexagonal lattice, the window's hop rules and a flux above zero.
ContinuousModel MakeModel(int size, Boundary boundary) {
  ContinuousModel model;
  model.size = size;
  model.boundary = boundary;
  return model;
}

// A starting surface with each site occupied with the given chance, from a
// generator of its own so that it does not depend on the run's.
std::vector<std::uint8_t> RandomSurface(int size, double coverage, std::uint64_t seed) {
  // One draw is taken per site, row by row, so the same size, coverage and seed give the same
  // bytes. The comparison is strict and a unit draw stays below 1: a coverage of 1.0 therefore
  // fills every site, which the cases of a full lattice rely on, and 0 fills none.
  std::mt19937_64 generator(seed);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) * size);
  for (std::uint8_t& byte : bytes) byte = DrawUnit(generator) < coverage ? 1 : 0;
  return bytes;
}

// Writes the lattice alone and leaves frame, clock, counters and generator as they were. Call it
// before an engine is built on the surface: the fast engine keeps neighbour counts of its own, and
// a later write needs a Sync. Sites must lie inside the lattice, since nothing here wraps them.
void Occupy(ContinuousSurface& surface, const std::vector<Site>& sites) {
  for (const auto& [x, y] : sites) surface.lattice[static_cast<std::size_t>(y) * surface.size + x] = 1;
}

// Row-major order, the order of the lattice's bytes: site (3, 4) of an 8 x 8 lattice is 4 * 8 + 3
// = 35. Frame offsets are four times this.
int Index(int size, Site site) { return site.second * size + site.first; }

// The inverse of Index, used only for failure messages: on an 8 x 8 lattice 35 gives 35 % 8 = 3
// and 35 / 8 = 4, printed as (3, 4).
std::string Name(const ContinuousSurface& surface, int index) {
  return "(" + std::to_string(index % surface.size) + ", " + std::to_string(index / surface.size) + ")";
}

// Comparing the bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN
// equals itself. The rates and clocks of two implementations are held to this.
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// The unit draw keeps the upper 53 bits of the word and scales them by 2^-53, as many as a double
// holds exactly. 2048 is 2^11, the lowest bit kept, so it gives 2^-53. The largest result is 1 -
// 2^-53, never 1, which keeps the logarithm of 1 - u in the waiting time finite.
TEST(ContinuousDraws, TakeTheTopBitsOfOneWord) {
  constexpr std::uint64_t ALL = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t word;
    double unit;
  } units[] = {
      {0, 0.0},
      {2047, 0.0},  // only the low 11 bits, dropped
      {2048, 0x1.0p-53},
      {std::uint64_t{1} << 63, 0.5},
      {ALL, 1.0 - 0x1.0p-53},
  };
  for (const auto& c : units) EXPECT_EQ(UnitFromWord(c.word), c.unit) << c.word;

  // The bounded draw is the high 64 bits of the 128-bit product of word and m. For the word 2^63
  // and m = 7 the product is 3.5 * 2^64, so the result is 3; for 2^63 - 1 and m = 2 it is 2^64 -
  // 2, whose high half is 0. The result thus stays below m even for the largest word.
  const struct {
    std::uint64_t word;
    std::uint64_t m;
    std::uint64_t below;
  } bounded[] = {
      {0, 10, 0},
      {ALL, 10, 9},
      {std::uint64_t{1} << 63, 10, 5},
      {std::uint64_t{1} << 63, 7, 3},
      {ALL, 1, 0},
      {0x123456789abcdef0, std::uint64_t{1} << 32, 0x12345678},
      {ALL, ALL, ALL - 1},
      {(std::uint64_t{1} << 63) - 1, 2, 0},
  };
  for (const auto& c : bounded) EXPECT_EQ(BelowFromWord(c.word, c.m), c.below) << c.word << " below " << c.m;

  // Each draw takes exactly one output of the generator.
  std::mt19937_64 generator(7), copy(7);
  // The two declarators are evaluated from left to right, so first and second are the copy's
  // outputs in order. Since both generators then compare equal, a draw that rejected a word and
  // took another would fail here, and with it every replay in these tests that counts draws.
  const std::uint64_t first = copy(), second = copy();
  EXPECT_EQ(DrawUnit(generator), UnitFromWord(first));
  EXPECT_EQ(DrawBelow(generator, 1000), BelowFromWord(second, 1000));
  EXPECT_EQ(generator, copy);
}

TEST(ContinuousModelCheck, NamesTheValueAtFault) {
  // The lambdas capture nothing, so that they convert to plain function pointers. The overflow
  // cases rest on the default 150 x 150 = 22500 sites: a flux of 1e305 gives 2.25e309 deposits a
  // second over the lattice, above the largest double of about 1.8e308, though the flux itself is
  // finite.
  const struct {
    const char* what;
    void (*change)(ContinuousModel&);
    const char* message;  // "" when the model is fine
  } cases[] = {
      {"defaults", [](ContinuousModel&) {}, ""},
      {"smallest", [](ContinuousModel& m) { m.size = 8; }, ""},
      {"largest", [](ContinuousModel& m) { m.size = 16384; }, ""},
      {"too small", [](ContinuousModel& m) { m.size = 6; }, "lattice size 6 must be even and 8 ... 16384"},
      {"odd", [](ContinuousModel& m) { m.size = 151; }, "lattice size 151 must be even"},
      {"too large", [](ContinuousModel& m) { m.size = 16386; }, "lattice size 16386"},
      {"boundary", [](ContinuousModel& m) { m.boundary = static_cast<Boundary>(5); }, "boundary 5"},
      {"cold", [](ContinuousModel& m) { m.temperature = 0; }, "temperature 0 must be"},
      {"negative", [](ContinuousModel& m) { m.temperature = -60; }, "temperature -60 must be"},
      {"nan", [](ContinuousModel& m) { m.temperature = std::nan(""); }, "temperature nan must be"},
      {"infinite", [](ContinuousModel& m) { m.temperature = HUGE_VAL; }, "temperature inf must be"},
      {"k T underflows", [](ContinuousModel& m) { m.temperature = 1e-301; },
       "temperature 1e-301 is so small"},
      {"k T subnormal", [](ContinuousModel& m) { m.temperature = 1e-300; }, ""},
      {"free class", [](ContinuousModel& m) { m.hopEnergy[0] = 0; }, ""},
      {"energy", [](ContinuousModel& m) { m.hopEnergy[3] = -0.1; }, "hop energy of class 3, -0.1,"},
      {"energy nan", [](ContinuousModel& m) { m.hopEnergy[8] = std::nan(""); }, "hop energy of class 8, nan"},
      {"energy inf", [](ContinuousModel& m) { m.hopEnergy[0] = HUGE_VAL; }, "hop energy of class 0, inf"},
      {"frequency", [](ContinuousModel& m) { m.attemptFrequency = 0; }, "attempt frequency 0 must be"},
      {"frequency inf", [](ContinuousModel& m) { m.attemptFrequency = HUGE_VAL; }, "attempt frequency inf"},
      {"frequency overflows", [](ContinuousModel& m) { m.attemptFrequency = 1e304; },
       "attempt frequency 1e+304 is so large that the total rate of 150 x 150 sites overflows"},
      {"no flux", [](ContinuousModel& m) { m.flux = 0; }, ""},
      {"flux", [](ContinuousModel& m) { m.flux = -1; }, "flux -1 must be"},
      {"flux nan", [](ContinuousModel& m) { m.flux = std::nan(""); }, "flux nan must be"},
      {"flux overflows", [](ContinuousModel& m) { m.flux = 1e305; }, "flux 1e+305 is so large"},
  };
  for (const auto& c : cases) {
    // A fresh default model for each case, so that one change cannot hide or cause the message of
    // the next.
    ContinuousModel model;
    c.change(model);
    const std::string message = ValidateContinuousModel(model);
    // The fine cases need a branch of their own: every string begins with the empty string, so the
    // prefix test below would pass whatever message came back.
    if (std::string(c.message).empty()) {
      EXPECT_EQ(message, "") << c.what;
      continue;
    }
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the given text. The cases can then leave out the wording that follows the value at
    // fault.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
    // Nothing is built on a model that does not validate.
    try {
      // The constructor has to throw, and with the very text the validation returned, so that a
      // caller who skips the validation still learns which value was wrong.
      const ContinuousSurface surface(model, 1);
      ADD_FAILURE() << c.what << ": a surface was built";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message) << c.what;
    }
  }
}

TEST(ContinuousModelCheck, EnginesRefuseASurfaceOfAnotherModel) {
  ContinuousSurface surface(MakeModel(16, Boundary::PERIODIC), 1);
  // One model differs from the surface in size and one in boundary only; both are valid in
  // themselves, so the refusal comes from the comparison with the surface. The bad flux further
  // down is the reverse: size and boundary agree, and the model's own check has to refuse it.
  for (const ContinuousModel& other :
       {MakeModel(18, Boundary::PERIODIC), MakeModel(16, Boundary::ABSORBING)}) {
    EXPECT_THROW(ContinuousReferenceEngine(surface, other), std::invalid_argument);
    EXPECT_THROW(ContinuousFastEngine(surface, other), std::invalid_argument);
  }
  ContinuousModel bad = MakeModel(16, Boundary::PERIODIC);
  bad.flux = -1;
  EXPECT_THROW(ContinuousFastEngine(surface, bad), std::invalid_argument);
}

class ContinuousRates : public testing::SimulationTest {};

// The window's table with its prefactor is the same computation, bit for bit.
TEST_F(ContinuousRates, AreTheWindowsWithTheAttemptFrequencyAsPrefactor) {
  const struct {
    double temperature;
    double energyOfClass4;
  } cases[] = {
      {DEFAULT_TEMPERATURE, DEFAULT_HOP_ENERGY[4]}, {300, 0.0}, {7.5, 0.9}, {1e6, 1e-3}, {1e-300, 0.0}};
  for (const auto& c : cases) {
    // SetModelParameters refills the process-wide g_rates, so it must run before each comparison,
    // and both sides need the same temperature and class 4 energy. The other energies are the
    // defaults on both sides.
    ModelParameters window;
    window.temperature = c.temperature;
    window.hopEnergy[4] = c.energyOfClass4;
    SetModelParameters(window);
    ContinuousModel model;
    model.temperature = c.temperature;
    model.hopEnergy[4] = c.energyOfClass4;
    // Without this the two tables would differ by the ratio of the prefactors. The comparison is
    // of bits, so the order of the multiplications and the rounding inside the exponent must agree
    // as well, not merely the formula.
    model.attemptFrequency = RATE_PREFACTOR;
    double rates[HOP_CLASS_COUNT];
    ComputeContinuousRates(model, rates);
    for (int k = 0; k < HOP_CLASS_COUNT; ++k) {
      EXPECT_EQ(Bits(rates[k]), Bits(g_rates[k])) << "T " << c.temperature << " class " << k;
    }
  }
  // The deposition rate is flux times sites: 0.5 * 4096 * 4096 = 2^23 = 8388608, a power of two
  // and so exact in a double, which allows plain equality.
  ContinuousModel model = MakeModel(4096, Boundary::PERIODIC);
  model.flux = 0.5;
  EXPECT_EQ(ContinuousDepositionRate(model), 8388608.0);
}

// An expected hop written in coordinates, so that the tables below can be checked by hand; the
// tests turn both ends into lattice indices before they compare.
struct ListedHop {
  Site origin;
  Site destination;
  int hopClass;
};

TEST(ContinuousListing, VisitsOriginsColumnByColumnAndWrapsOrStopsAtTheEdges) {
  // Within an atom the hops go above, above beside, right, below beside, below, left. The beside
  // neighbours lie one column to the right on even rows and one to the left on odd ones: (3, 4)
  // lists (3, 3) then (4, 3), while (0, 7) lists (0, 6) then (7, 6). The order matters as much as
  // the content, because an event picks a hop by its place in the list.
  const struct {
    const char* what;
    int size;
    Boundary boundary;
    std::vector<Site> atoms;
    std::vector<ListedHop> hops;
    // clang-format off
  } cases[] = {
      {"even row", 8, Boundary::PERIODIC, {{3, 4}},
       {{{3, 4}, {3, 3}, 0}, {{3, 4}, {4, 3}, 0}, {{3, 4}, {4, 4}, 0},
        {{3, 4}, {4, 5}, 0}, {{3, 4}, {3, 5}, 0}, {{3, 4}, {2, 4}, 0}}},
      {"corner wraps", 8, Boundary::PERIODIC, {{0, 0}},
       {{{0, 0}, {0, 7}, 0}, {{0, 0}, {1, 7}, 0}, {{0, 0}, {1, 0}, 0},
        {{0, 0}, {1, 1}, 0}, {{0, 0}, {0, 1}, 0}, {{0, 0}, {7, 0}, 0}}},
      {"odd last row wraps to row 0", 8, Boundary::PERIODIC, {{0, 7}},
       {{{0, 7}, {0, 6}, 0}, {{0, 7}, {7, 6}, 0}, {{0, 7}, {1, 7}, 0},
        {{0, 7}, {7, 0}, 0}, {{0, 7}, {0, 0}, 0}, {{0, 7}, {7, 7}, 0}}},
      {"far corner", 8, Boundary::PERIODIC, {{7, 7}},
       {{{7, 7}, {7, 6}, 0}, {{7, 7}, {6, 6}, 0}, {{7, 7}, {0, 7}, 0},
        {{7, 7}, {6, 0}, 0}, {{7, 7}, {7, 0}, 0}, {{7, 7}, {6, 7}, 0}}},
      // Side by side across the seam: only the two shared neighbours, class 3,
      // and the origins in column order (x = 0 before x = 9).
      {"pair across the seam", 10, Boundary::PERIODIC, {{9, 0}, {0, 0}},
       {{{0, 0}, {0, 9}, 3}, {{0, 0}, {0, 1}, 3}, {{9, 0}, {0, 9}, 3}, {{9, 0}, {0, 1}, 3}}},
      {"column order", 10, Boundary::PERIODIC, {{5, 2}, {2, 7}},
       {{{2, 7}, {2, 6}, 0}, {{2, 7}, {1, 6}, 0}, {{2, 7}, {3, 7}, 0}, {{2, 7}, {1, 8}, 0},
        {{2, 7}, {2, 8}, 0}, {{2, 7}, {1, 7}, 0}, {{5, 2}, {5, 1}, 0}, {{5, 2}, {6, 1}, 0},
        {{5, 2}, {6, 2}, 0}, {{5, 2}, {6, 3}, 0}, {{5, 2}, {5, 3}, 0}, {{5, 2}, {4, 2}, 0}}},
      {"ring atoms are no origins", 8, Boundary::ABSORBING, {{0, 3}, {7, 7}, {4, 0}}, {}},
      {"onto the ring", 8, Boundary::ABSORBING, {{1, 1}},
       {{{1, 1}, {1, 0}, 0}, {{1, 1}, {0, 0}, 0}, {{1, 1}, {2, 1}, 0},
        {{1, 1}, {0, 2}, 0}, {{1, 1}, {1, 2}, 0}, {{1, 1}, {0, 1}, 0}}},
      // A ring atom still counts as a neighbour until the event ends.
      {"ring neighbour", 8, Boundary::ABSORBING, {{1, 3}, {0, 3}},
       {{{1, 3}, {0, 2}, 3}, {{1, 3}, {0, 4}, 3}}},
      {"same pair periodic", 8, Boundary::PERIODIC, {{1, 3}, {0, 3}},
       {{{0, 3}, {0, 2}, 3}, {{0, 3}, {0, 4}, 3}, {{1, 3}, {0, 2}, 3}, {{1, 3}, {0, 4}, 3}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ContinuousSurface surface(MakeModel(c.size, c.boundary), 1);
    Occupy(surface, c.atoms);
    // Called with the surface alone, the listing uses the window's rules and the hexagonal
    // lattice; the square lattice's test further down passes both explicitly.
    const std::vector<ContinuousHop> hops = ListContinuousHops(surface);
    std::vector<ContinuousHop> expected;
    for (const ListedHop& hop : c.hops) {
      expected.push_back({Index(c.size, hop.origin), Index(c.size, hop.destination), hop.hopClass});
    }
    // The sizes must agree before the loop, which indexes expected by the positions of hops and
    // would read past its end if more hops came back.
    ASSERT_EQ(hops.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < hops.size(); ++i) {
      EXPECT_EQ(hops[i], expected[i])
          << c.what << ": hop " << i << " from " << Name(surface, hops[i].origin) << " to "
          << Name(surface, hops[i].destination) << " class " << hops[i].hopClass;
    }
  }
}

// One hop's class, or its absence, by the counts at both ends, on both
// boundaries (the origin is well inside).
TEST(ContinuousListing, ClassifiesByTheCountsAtBothEnds) {
  // Let f be the origin's neighbours and g the destination's without the moving atom. The window
  // gives class 0 to f:g 0:0, 1 to 0:1 and 0:2, 3 to 1:1, 4 to 1:2, 5 to 2:1, 7 to 2:2 and 8 to
  // 3:1. Sites (3, 3) and (3, 5) touch both (3, 4) and (2, 4), so an atom there counts at both
  // ends: with both occupied the hop is 2:2, class 7.
  const struct {
    const char* what;
    std::vector<Site> others;  // besides the atom at (3, 4), which hops to (2, 4)
    int hopClass;
  } cases[] = {
      {"free", {}, 0},
      {"joins one", {{2, 3}}, 1},
      {"joins two", {{2, 3}, {1, 4}}, 1},
      {"joins three", {{2, 3}, {1, 4}, {2, 5}}, NO_HOP_CLASS},  // f = 0, h = 4: filtered
      {"slides along one", {{3, 3}}, 3},
      {"from one to two", {{3, 3}, {1, 4}}, 4},
      {"detaches", {{4, 4}}, NO_HOP_CLASS},
      {"from two to one", {{3, 3}, {4, 4}}, 5},
      {"from two to two", {{3, 3}, {3, 5}}, 7},
      {"from three to one is class 8", {{3, 3}, {4, 3}, {4, 4}}, 8},
      {"from three to none", {{4, 3}, {4, 4}, {4, 5}}, NO_HOP_CLASS},
  };
  for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
    for (const auto& c : cases) {
      ContinuousSurface surface(MakeModel(8, boundary), 1);
      Occupy(surface, {{3, 4}});
      Occupy(surface, c.others);
      // Starting from no class makes a hop missing from the list compare as NO_HOP_CLASS, which is
      // how the filtered cases are expressed.
      int found = NO_HOP_CLASS;
      for (const ContinuousHop& hop : ListContinuousHops(surface)) {
        // The other atoms list hops of their own, so both ends are compared to single out the one
        // hop in question.
        if (hop.origin == Index(8, {3, 4}) && hop.destination == Index(8, {2, 4})) found = hop.hopClass;
      }
      EXPECT_EQ(found, c.hopClass) << c.what;
    }
  }
}

TEST(ContinuousSelection, SumsInClassOrderThenAddsTheDeposition) {
  // 1e16 + 1 rounds back to 1e16, so only the class order gives this total.
  const std::int64_t counts[HOP_CLASS_COUNT] = {1, 1, 1};
  const double rates[HOP_CLASS_COUNT] = {1e16, 1, 1};
  EXPECT_EQ(ContinuousTotalRate(counts, rates, 1.0), 1e16);
  // With no hops and no flux the total is exactly 0 however large the rates are, and an engine
  // halts on that.
  const std::int64_t none[HOP_CLASS_COUNT] = {};
  EXPECT_EQ(ContinuousTotalRate(none, rates, 0.0), 0.0);
}

TEST(ContinuousSelection, HopClassesTakeTheFirstSlicesAndTheDepositionTheLast) {
  constexpr double SUB = std::numeric_limits<double>::denorm_min();
  // The choice is the first slice whose running sum is strictly greater than the threshold. With
  // counts 2 and 1 and rates 1 and 4 the sums are 2, 6 and, with the deposition, 9: a threshold of
  // 2.0 is not exceeded by 2 and passes on to class 1, while the double just below 2 still falls
  // in class 0.
  const struct {
    const char* what;
    std::int64_t counts[HOP_CLASS_COUNT];
    double rates[HOP_CLASS_COUNT];
    double deposition;
    double threshold;
    int choice;
  } cases[] = {
      // Slices: class 0 [0, 2), class 1 [2, 6), deposition [6, 9).
      {"first", {2, 1}, {1, 4}, 3, 0.0, 0},
      {"end of first", {2, 1}, {1, 4}, 3, 1.9999999999999998, 0},
      {"strictly greater", {2, 1}, {1, 4}, 3, 2.0, 1},
      {"end of hops", {2, 1}, {1, 4}, 3, 5.999999999999999, 1},
      {"deposition", {2, 1}, {1, 4}, 3, 6.0, DEPOSITION_CHOICE},
      {"end of deposition", {2, 1}, {1, 4}, 3, 8.999999999999998, DEPOSITION_CHOICE},
      {"empty classes are skipped", {0, 1}, {5, 1}, 0, 0.0, 1},
      {"a frozen class never takes a slice", {3, 1}, {0, 1}, 0, 0.0, 1},
      // Nothing exceeds the threshold: the deposition when there is a flux...
      {"beyond with flux", {2, 1}, {1, 4}, 3, 9.0, DEPOSITION_CHOICE},
      {"only deposition", {}, {1, 1}, 3, 0.0, DEPOSITION_CHOICE},
      // ... else the last class that has hops, whatever its rate.
      {"beyond without flux", {2, 0, 0, 0, 1}, {1, 1, 1, 1, 4}, 0, 6.0, 4},
      {"last class frozen", {2, 0, 0, 0, 3}, {1, 1, 1, 1, 0}, 0, 2.0, 4},
      {"subnormal total", {1}, {SUB}, 0, SUB, 0},
      {"nothing at all", {}, {1}, 0, 0.0, NO_HOP_CLASS},
  };
  // The cases beyond the last slice cover rounding, where a unit draw times a total can come out
  // as the total itself. In the subnormal case the total is the smallest positive double and so is
  // the threshold: no sum exceeds it, and the last class with hops, 0, is taken. The answer is no
  // class only when nothing can happen at all.
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseContinuousEvent(c.counts, c.rates, c.deposition, c.threshold), c.choice) << c.what;
  }
}

TEST(ContinuousSurfaceStart, AcceptsOnlyAWholeLatticeOfZerosAndOnes) {
  ContinuousSurface surface(MakeModel(8, Boundary::PERIODIC), 1);
  // The bytes given are unsigned while the lattice holds signed ones, so 255 is tried besides 2:
  // converted before the check it would be -1. The site in the message is the byte's column and
  // row: 19 % 8 = 3 and 19 / 8 = 2.
  std::vector<std::uint8_t> bytes(64, 0);
  bytes[10] = 1;
  EXPECT_EQ(SetStartingSurface(surface, bytes), "");
  EXPECT_EQ(surface.lattice[10], 1);
  // Taken after the accepted start, so that the comparison at the end shows the refusals left even
  // that surface as it was; an input is checked whole before the first byte is written.
  const ContinuousSurface before = surface;

  const std::vector<std::uint8_t> shorter(63, 0);
  EXPECT_EQ(SetStartingSurface(surface, shorter),
            "starting surface has 63 bytes, not the 64 of a 8 x 8 lattice");
  std::vector<std::uint8_t> other(64, 0);
  other[19] = 2;
  EXPECT_EQ(SetStartingSurface(surface, other), "starting surface byte 19 (site 3, 2) is 2, not 0 or 1");
  other[19] = 255;
  EXPECT_EQ(SetStartingSurface(surface, other), "starting surface byte 19 (site 3, 2) is 255, not 0 or 1");
  EXPECT_TRUE(surface == before);
}

TEST(ContinuousGeneratorState, RoundTripsAndRefusesImpossibleStates) {
  std::mt19937_64 generator(99);
  // The saved form has 313 words: 312 of state and, last, the position of the next one to use.
  // Position 312 means the block is used up, so a new generator makes a fresh block at its first
  // draw.
  const GeneratorState fresh = SaveGenerator(generator);
  EXPECT_EQ(fresh[312], 312u);  // a new generator has used none of its words
  // 1000 draws go through three blocks of 312 and 64 words into a fourth, so the state is saved in
  // the middle of a block. The 700 compared afterwards use the 248 words left and cross two block
  // ends, which checks the words as well as the position.
  for (int i = 0; i < 1000; ++i) generator();
  const GeneratorState state = SaveGenerator(generator);
  std::mt19937_64 loaded;
  ASSERT_EQ(LoadGenerator(state, loaded), "");
  EXPECT_EQ(loaded, generator);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(loaded(), generator()) << i;

  const struct {
    const char* what;
    void (*change)(GeneratorState&);
    const char* message;
  } bad[] = {
      {"position", [](GeneratorState& s) { s[312] = 313; },
       "generator position 313 is beyond its 312 state words"},
      {"huge position", [](GeneratorState& s) { s[312] = ~std::uint64_t{0}; },
       "generator position 18446744073709551615"},
      {"zero words", [](GeneratorState& s) { std::fill(s.begin(), s.end() - 1, 0); },
       "generator state words are all 0"},
  };
  for (const auto& c : bad) {
    GeneratorState damaged = state;
    c.change(damaged);
    // The target has a state of its own, seeded differently from the damaged one, and must come
    // out of the refusal with it: a load that wrote its words first and checked afterwards would
    // be caught.
    std::mt19937_64 target(5);
    const std::mt19937_64 untouched = target;
    const std::string message = LoadGenerator(damaged, target);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
    EXPECT_EQ(target, untouched) << c.what;
  }
}

// The behaviour of one event, the same in both engines.
template <typename Engine>
class ContinuousEvent : public ::testing::Test {};
using Engines = ::testing::Types<ContinuousReferenceEngine, ContinuousFastEngine>;
// Every typed test below is compiled once for each engine, with TypeParam as the engine. The
// expectations are therefore the model's, not one engine's, and a new engine is put under all of
// them by adding it to the list of types.
TYPED_TEST_SUITE(ContinuousEvent, Engines);

TYPED_TEST(ContinuousEvent, HaltsWithoutADrawWhenNothingCanHappen) {
  // The frozen model does list hops, for the pair in the middle, but each rate is 0 and so is the
  // total. A halted step is no event: the ring is not emptied, so the atoms at (0, 3) and (9, 9)
  // have to stay too.
  ContinuousModel frozen = MakeModel(10, Boundary::ABSORBING);
  frozen.flux = 0;
  for (double& energy : frozen.hopEnergy) energy = 20.0;  // every rate underflows to 0
  const struct {
    const char* what;
    ContinuousModel model;
    std::vector<Site> atoms;
  } cases[] = {
      {"empty, no flux",
       [] {
         ContinuousModel m = MakeModel(8, Boundary::PERIODIC);
         m.flux = 0;
         return m;
       }(),
       {}},
      {"frozen, ring atoms", frozen, {{0, 3}, {4, 4}, {5, 4}, {9, 9}}},
  };
  for (const auto& c : cases) {
    ContinuousSurface surface(c.model, 3);
    Occupy(surface, c.atoms);
    // Copied after the atoms are placed and before the engine exists, so that the last comparison
    // also covers the engine's constructor, not the steps alone.
    const ContinuousSurface before = surface;
    TypeParam engine(surface, c.model);
    for (int i = 0; i < 3; ++i) {
      EventResult halted;
      halted.halted = true;
      EXPECT_EQ(engine.Step(), halted) << c.what;
    }
    EXPECT_TRUE(surface == before) << c.what << ": the surface, its clock or its generator moved";
  }
}

TYPED_TEST(ContinuousEvent, ALoneAtomHopsToTheNeighbourOfTheSecondDrawAfterTheThirdDrawsTime) {
  ContinuousModel model = MakeModel(8, Boundary::PERIODIC);
  model.flux = 0;
  double rates[HOP_CLASS_COUNT];
  ComputeContinuousRates(model, rates);
  // Eight seeds, so that several of the six directions are tried. The atom starts on the corner
  // (0, 7), where moves to the left and downwards have to wrap.
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    ContinuousSurface surface(model, seed);
    Occupy(surface, {{0, 7}});
    std::fill_n(surface.frame.begin() + 7 * 8 * 4, 3, 255);  // shows the origin painted black
    surface.time = 2.5;
    // A copy taken before the step replays its three draws: the first picks the event and is
    // thrown away, since class 0 is the only choice; the second picks one of the six hops; the
    // third sets the wait.
    std::mt19937_64 draws = surface.generator;
    draws();
    const std::uint64_t k = DrawBelow(draws, 6);
    // An exponential wait with mean 1 / total, where the total is six hops of class 0. The draw is
    // below 1, so the logarithm's argument is above 0. The expression has to keep this form,
    // because the clock is compared by its bits.
    const double wait = -std::log(1.0 - DrawUnit(draws)) / (6.0 * rates[0]);
    TypeParam engine(surface, model);
    // The offsets are those of odd rows, the atom being in row 7. Adding 8 before the remainder
    // keeps it from being negative: from x = 0 a step of -1 gives 7, and from y = 7 a step of +1
    // gives 16 % 8 = 0.
    const HopOffset o = HOP_OFFSETS[1][k];
    const int x = (o.dx + 8) % 8, y = (7 + o.dy + 8) % 8;
    EventResult hop;
    hop.hopClass = 0;
    hop.origin = 7 * 8;
    hop.destination = y * 8 + x;
    EXPECT_EQ(engine.Step(), hop) << "seed " << seed;
    EXPECT_EQ(surface.lattice[y * 8 + x], 1) << "seed " << seed << " k " << k;
    EXPECT_EQ(std::count(surface.lattice.begin(), surface.lattice.end(), 1), 1);
    EXPECT_EQ(Bits(surface.time), Bits(2.5 + wait)) << "seed " << seed;
    EXPECT_EQ(surface.generator, draws) << "three draws";
    // Origin painted black, destination white, the fourth byte untouched.
    const std::uint8_t* pixel = &surface.frame[static_cast<std::size_t>(y * 8 + x) * 4];
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(surface.frame[7 * 8 * 4 + 2], 0);
  }
}

TYPED_TEST(ContinuousEvent, DepositsOntoOccupiedSitesAreLostAndChangeNothing) {
  ContinuousModel model = MakeModel(8, Boundary::PERIODIC);
  ContinuousSurface surface(model, 11);
  std::fill(surface.lattice.begin(), surface.lattice.end(), 1);  // no atom can move
  TypeParam engine(surface, model);
  double previous = 0;
  for (int i = 1; i <= 20; ++i) {
    std::mt19937_64 draws = surface.generator;
    // A lost deposit still takes the three draws of the event, the site and the clock, advances
    // the time and counts as an event. If it returned early, every later event of the run would
    // shift to other draws.
    draws.discard(3);
    EventResult lost;
    lost.deposited = lost.lost = true;
    ASSERT_EQ(engine.Step(), lost);
    EXPECT_EQ(surface.generator, draws);
    EXPECT_GT(surface.time, previous);
    previous = surface.time;
  }
  EXPECT_EQ(surface.deposits, 20u);
  EXPECT_EQ(surface.lost, 20u);
  EXPECT_EQ(surface.events, 20u);
  EXPECT_EQ(std::count(surface.lattice.begin(), surface.lattice.end(), 1), 64);
  // The atoms were written into the lattice directly, so the frame is still all zeros; a lost
  // deposit must not paint the site it was drawn for, although an atom is there.
  EXPECT_EQ(std::count(surface.frame.begin(), surface.frame.end(), 0), 64 * 4) << "a deposit is not painted";
}

TYPED_TEST(ContinuousEvent, EmptiesAndPaintsTheAbsorbingRingAfterEveryEvent) {
  ContinuousModel model = MakeModel(10, Boundary::ABSORBING);
  // The deposits have to be frequent enough to hit the ring within 300 events, and the hops must
  // still occur for the origins to be checked as well.
  model.flux = 1e9;  // deposits as often as hops, the ring's included
  ContinuousSurface surface(model, 5);
  ASSERT_EQ(SetStartingSurface(surface, RandomSurface(10, 0.5, 77)), "");
  TypeParam engine(surface, model);
  int ringDeposits = 0;
  for (int i = 0; i < 300; ++i) {
    // The lattice before the event is the only record of what the event found. The ring is emptied
    // within the step, so a deposit onto it leaves no trace in the lattice afterwards.
    std::vector<std::int8_t> before = surface.lattice;
    const EventResult result = engine.Step();
    ASSERT_FALSE(result.halted);
    for (int t = 0; t < 10; ++t) {
      // The top and bottom rows and the left and right columns of 10 x 10 sites; the corners are
      // visited twice. The pixel's bytes are blue, green, red and an unused one, so the ring is
      // expected to be pure red.
      for (const int site : {t, 90 + t, 10 * t, 10 * t + 9}) {
        ASSERT_EQ(surface.lattice[site], 0) << "event " << i << " site " << site;
        const std::uint8_t* pixel = &surface.frame[static_cast<std::size_t>(site) * 4];
        ASSERT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0, 0, 255, 0})) << "event " << i;
      }
    }
    // A deposit has no origin, marked -1, and no destination when it is lost; a hop always has
    // both. The origin must have held an atom and the destination must have been empty, judged by
    // the copy made before the step.
    if (result.deposited) {
      ASSERT_EQ(result.origin, -1) << "event " << i;
      ASSERT_EQ(result.destination < 0, result.lost) << "event " << i;
    } else {
      ASSERT_GE(result.origin, 0) << "event " << i;
      ASSERT_EQ(before[static_cast<std::size_t>(result.origin)], 1) << "event " << i;
    }
    if (!result.lost) {
      ASSERT_EQ(before[static_cast<std::size_t>(result.destination)], 0) << "event " << i;
    }
    // A deposit that landed and yet left the lattice as it was can only have landed on the ring
    // and been removed in the same event. The first event is not counted here when it also clears
    // ring atoms of the starting surface.
    if (result.deposited && !result.lost && surface.lattice == before) {
      const int x = result.destination % 10, y = result.destination / 10;
      EXPECT_TRUE(x == 0 || y == 0 || x == 9 || y == 9)
          << "event " << i << ": a deposit vanished off the ring";
      ++ringDeposits;
    }
  }
  // Without this the check inside the branch could pass by never being reached.
  EXPECT_GT(ringDeposits, 0) << "no deposit reached the ring";
  EXPECT_EQ(surface.events, 300u);
}

// What the ring removes of a model whose atoms never hop and whose deposits
// stay where they are drawn, replayed from the seed's draws (the event's,
// the site's, the clock's) on a lattice of its own: a deposit onto an
// occupied site is lost, and after every event the ring is emptied.
std::uint64_t RingTakesOfFrozenDeposits(int size, std::vector<std::uint8_t> lattice, std::uint64_t seed,
                                        int events) {
  // The seed must be the one the surface under test was built with, or the two follow different
  // draws. The lattice comes by value, since the replay fills and empties it while the caller
  // still needs its own.
  std::mt19937_64 generator(seed);
  std::uint64_t absorbed = 0;
  const auto sites = static_cast<std::uint64_t>(size) * size;
  for (int i = 0; i < events; ++i) {
    // The event's draw has just one possible outcome here, the hops being frozen, but it is still
    // used up; leaving it out would shift every site after it. The same goes for the clock's draw
    // below.
    generator();
    const std::uint64_t site = DrawBelow(generator, sites);
    if (lattice[site] == 0) lattice[site] = 1;
    generator();
    // The ring is emptied even after a lost deposit, so atoms a starting surface has there go at
    // the first event. A ring site adds its 1 or 0 to the sum before it is cleared.
    for (std::uint64_t s = 0; s < sites; ++s) {
      const auto x = static_cast<int>(s % size), y = static_cast<int>(s / size);
      if (x == 0 || y == 0 || x == size - 1 || y == size - 1) {
        absorbed += lattice[s];
        lattice[s] = 0;
      }
    }
  }
  return absorbed;
}

TYPED_TEST(ContinuousEvent, CountsEveryAtomTheRingRemovesApartFromTheLostDeposits) {
  constexpr int N = 8;
  ContinuousModel frozen = MakeModel(N, Boundary::ABSORBING);
  for (double& energy : frozen.hopEnergy) energy = 20.0;  // every hop's rate underflows to 0
  ContinuousModel walker = MakeModel(N, Boundary::ABSORBING);
  walker.flux = 0;
  walker.temperature = 300;
  ContinuousModel frozenNearest = frozen;
  frozenNearest.landing = Landing::NEAREST;
  std::vector<std::uint8_t> ringFull(N * N, 0), innerFull(N * N, 1), lone(N * N, 0);
  // The ring of an 8 x 8 lattice has 64 - 36 = 28 sites. Started with these full, the first event
  // removes exactly 28: a deposit inside stays where it is, and one onto the ring finds its site
  // occupied and is lost, which is not counted as absorbed.
  for (int i = 0; i < N * N; ++i) {
    const int x = i % N, y = i / N;
    const bool ring = x == 0 || y == 0 || x == N - 1 || y == N - 1;
    ringFull[i] = ring ? 1 : 0;
    innerFull[i] = ring ? 0 : 1;
  }
  lone[Index(N, {3, 4})] = 1;
  // With nearest landing and the inside full, each of the 50 deposits ends on the ring, whether it
  // was drawn there or moved there, and the ring is empty again for the next one: 50 events, 50
  // absorbed.
  const struct {
    const char* what;
    ContinuousModel model;
    std::vector<std::uint8_t> start;
    int events;
    std::uint64_t absorbed;
  } cases[] = {
      {"deposits onto the ring", frozen, std::vector<std::uint8_t>(N * N, 0), 120,
       RingTakesOfFrozenDeposits(N, std::vector<std::uint8_t>(N * N, 0), 11, 120)},
      {"a starting surface's ring atoms, at the first event", frozen, ringFull, 1,
       RingTakesOfFrozenDeposits(N, ringFull, 11, 1)},
      {"a starting surface's ring atoms, then deposits", frozen, ringFull, 80,
       RingTakesOfFrozenDeposits(N, ringFull, 11, 80)},
      // Every deposit onto the full inside lands on the ring, the nearest empty sites.
      {"nearest landing onto the ring", frozenNearest, innerFull, 50, 50},
      // It walks until it reaches the ring; then nothing can happen.
      {"an atom that hops onto the ring", walker, lone, 100000, 1},
      {"periodic edges take nothing",
       [] {
         ContinuousModel m = MakeModel(N, Boundary::PERIODIC);
         m.temperature = 300;
         m.flux = 1e9;
         return m;
       }(),
       lone, 300, 0},
  };
  for (const auto& c : cases) {
    ContinuousSurface surface(c.model, 11);
    ASSERT_EQ(SetStartingSurface(surface, c.start), "") << c.what;
    TypeParam engine(surface, c.model);
    // The count is tested first, so no step beyond the last is taken. The walker's 100000 is only
    // an upper limit: once its atom has left through the ring there is no flux to bring another,
    // and the halt ends the loop.
    for (int i = 0; i < c.events && !engine.Step().halted; ++i) {
    }
    EXPECT_EQ(surface.absorbed, c.absorbed) << c.what;
    // Every atom that came is on the lattice or went through the ring.
    const auto atoms =
        static_cast<std::uint64_t>(std::count(surface.lattice.begin(), surface.lattice.end(), 1));
    const auto started = static_cast<std::uint64_t>(std::count(c.start.begin(), c.start.end(), 1));
    // The balance of atoms: those present at the start plus the deposits that landed are either
    // still on the lattice or were absorbed. It holds after every event, so it catches an atom
    // counted twice or dropped without a count, even where the expected number was itself computed
    // by a replay.
    EXPECT_EQ(started + surface.deposits - surface.lost, atoms + surface.absorbed) << c.what;
  }
}

// Whole state of a run, compared after every event.
::testing::AssertionResult SameSurfaces(const ContinuousSurface& a, const ContinuousSurface& b) {
  // The first difference is named and the rest is not looked at. The clocks are compared by their
  // bits, so a failure may print two times that look alike in decimal.
  if (a.lattice != b.lattice) return ::testing::AssertionFailure() << "lattices differ";
  if (a.frame != b.frame) return ::testing::AssertionFailure() << "frames differ";
  if (Bits(a.time) != Bits(b.time))
    return ::testing::AssertionFailure() << "times " << a.time << " and " << b.time;
  if (a.generator != b.generator) return ::testing::AssertionFailure() << "generators differ";
  if (a.events != b.events || a.deposits != b.deposits || a.lost != b.lost || a.absorbed != b.absorbed) {
    return ::testing::AssertionFailure() << "counters differ";
  }
  return ::testing::AssertionSuccess();
}

// Tallies are added up over all runs handed the same object, here the sizes of one case on one
// boundary. They show that a case went through what it is meant for: two engines that both did
// nothing would agree as well.
struct Seen {
  int hops = 0;
  int deposits = 0;
  int lost = 0;
  int lostWithRoom = 0;  // lost while some site was empty
  int halts = 0;
  // Needs 64 bits: the bond and table models number the pairs up to 5:5, whose class 6 * 5 + 5 =
  // 35 would not fit in a word of 32.
  std::uint64_t hopClasses = 0;  // bit per class taken
};

// Runs `events` events with both engines from copies of one surface and
// compares after each, with the fast engine's own check.
::testing::AssertionResult RunBoth(const ContinuousModel& model, const ContinuousSurface& start, int events,
                                   Seen& seen) {
  // Both engines work on copies that share the generator's state, so from here on any difference
  // comes from an engine. The start is left untouched for the caller, which may count its empty
  // sites afterwards.
  ContinuousSurface reference = start, fast = start;
  ContinuousReferenceEngine slow(reference, model);
  ContinuousFastEngine quick(fast, model);
  std::string why;
  if (!quick.CheckInvariants(&why)) return ::testing::AssertionFailure() << "after the sync: " << why;
  for (int i = 0; i < events; ++i) {
    // Has to be asked before the step: a deposit may fill the last empty site, and looking
    // afterwards would mistake the state the event met. The reference surface can stand for both,
    // as the two were equal after the previous event.
    const bool room =
        std::find(reference.lattice.begin(), reference.lattice.end(), 0) != reference.lattice.end();
    const EventResult expected = slow.Step();
    const EventResult result = quick.Step();
    if (!(result == expected)) {
      return ::testing::AssertionFailure()
             << "event " << i << ": class " << result.hopClass << " deposited " << result.deposited
             << ", expected class " << expected.hopClass << " deposited " << expected.deposited;
    }
    // The surfaces are compared before the fast engine's own check, so a failure first tells
    // whether the result was wrong; the check after it finds tables that have gone wrong without
    // having changed a result yet.
    if (auto same = SameSurfaces(fast, reference); !same) return same << " after event " << i;
    if (!quick.CheckInvariants(&why)) return ::testing::AssertionFailure() << "event " << i << ": " << why;
    // Reached only when the results agreed, so the reference's result speaks for both. The shift
    // is made only for an actual class, since NO_HOP_CLASS names no bit.
    seen.hops += expected.hopClass != NO_HOP_CLASS ? 1 : 0;
    seen.hopClasses |= expected.hopClass != NO_HOP_CLASS ? std::uint64_t{1} << expected.hopClass : 0;
    seen.deposits += expected.deposited ? 1 : 0;
    seen.lost += expected.lost ? 1 : 0;
    seen.lostWithRoom += expected.lost && room ? 1 : 0;
    // A halt changes nothing, so every later step would halt as well and there is nothing more to
    // compare.
    if (expected.halted) {
      ++seen.halts;
      break;
    }
  }
  return ::testing::AssertionSuccess();
}

struct Parameters {
  const char* what;
  ContinuousModel model;    // size and boundary set per run
  double startingCoverage;  // 0: the empty surface
  // What the runs of the case must have gone through, summed over sizes (and,
  // for hops, must not have when false).
  bool hops;
  bool deposits;
  bool lost;
  bool halts;
};

// The change works on a copy of the default model, which keeps each case down to what it alters.
// Nothing is validated here: the surface's constructor does that once size and boundary are set.
ContinuousModel With(void (*change)(ContinuousModel&)) {
  ContinuousModel model;
  change(model);
  return model;
}

// ln(nu) - E q / (k T) between -744 and -708 puts a rate among the subnormals.
void SubnormalRates(ContinuousModel& m) {
  const double energies[HOP_CLASS_COUNT] = {3.85, 3.9, 3.82, 3.95, 3.99, 3.88, 3.86, 3.93, 3.84};
  std::copy(std::begin(energies), std::end(energies), m.hopEnergy);
  // With any ordinary flux the deposition would take practically every event, and the tiny hop
  // rates would never be chosen.
  m.flux = 0;
}

// The four flags stand for hops, deposits, losses and halts, in this order. A true flag demands
// that the event was seen at least once over all sizes; except for hops, a false one demands
// nothing, so it does not say that the event cannot occur.
const Parameters PARAMETERS[] = {
    {"defaults from empty", ContinuousModel{}, 0.0, true, true, false, false},
    {"defaults", ContinuousModel{}, 0.3, true, false, false, false},
    {"no flux", With([](ContinuousModel& m) { m.flux = 0; }), 0.2, true, false, false, false},
    {"frozen classes",
     With([](ContinuousModel& m) { m.hopEnergy[0] = m.hopEnergy[3] = m.hopEnergy[4] = 1e3; }), 0.25, true,
     false, false, false},
    {"subnormal rates", With(SubnormalRates), 0.3, true, false, false, false},
    {"subnormal beside normal", With([](ContinuousModel& m) {
       // Must come before the energy set on the next line, which it would overwrite with 3.9.
       // Class 1 then has an ordinary rate beside subnormal ones, so the sum swallows the small
       // terms wherever class 1 has a hop.
       SubnormalRates(m);
       m.hopEnergy[1] = 0.5;
     }),
     0.3, true, false, false, false},
    {"nothing can happen", With([](ContinuousModel& m) {
       // 30 eV on every class brings all rates to 0, so the run halts at its first step although
       // the atoms do have hops.
       for (double& e : m.hopEnergy) e = 30;
       m.flux = 0;
     }),
     0.3, false, false, false, true},
    {"hot", With([](ContinuousModel& m) {
       m.temperature = 1e6;
       m.flux = 1e12;
     }),
     0.3, true, true, false, false},
    {"very high flux", With([](ContinuousModel& m) { m.flux = 1e14; }), 0.1, true, true, true, false},
};

TEST(ContinuousEngines, FastTakesTheReferencesEventsByteForByte) {
  const struct {
    int size;
    int events;
  } sizes[] = {{8, 1500}, {10, 1500}, {16, 800}, {30, 250}, {150, 25}};
  std::uint64_t classesTaken = 0;
  for (const Parameters& p : PARAMETERS) {
    for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
      // One tally for all sizes of a boundary: a small or short run need not show every kind of
      // event by itself, but together they must.
      Seen seen;
      for (const auto& s : sizes) {
        ContinuousModel model = p.model;
        model.size = s.size;
        model.boundary = boundary;
        // Seeds depend on the size alone, so the periodic and the absorbing runs of a case start
        // from the same surface and generator and differ only at the edges.
        ContinuousSurface start(model, 1000 + s.size);
        if (p.startingCoverage > 0) {
          ASSERT_EQ(SetStartingSurface(start, RandomSurface(s.size, p.startingCoverage, s.size)), "");
        }
        ASSERT_TRUE(RunBoth(model, start, s.events, seen))
            << p.what << ", " << s.size << " x " << s.size
            << (boundary == Boundary::PERIODIC ? " periodic" : " absorbing");
      }
      const char* where = boundary == Boundary::PERIODIC ? " periodic" : " absorbing";
      classesTaken |= seen.hopClasses;
      // Hops are held to both directions, so a case meant to be frozen fails if an atom moves. The
      // other three are only required where the flag is set.
      EXPECT_EQ(seen.hops > 0, p.hops) << p.what << where;
      EXPECT_TRUE(seen.deposits > 0 || !p.deposits) << p.what << where;
      EXPECT_TRUE(seen.lost > 0 || !p.lost) << p.what << where;
      EXPECT_TRUE(seen.halts > 0 || !p.halts) << p.what << where;
    }
  }
  // Every class the rules can produce (all but 2 and 6) was carried out.
  EXPECT_EQ(classesTaken, 0b110111011u);
}

// Every pair's barrier, each other, so that a hop of the wrong class would
// change the rates.
void EveryPair(ContinuousModel& m) {
  m.hopModel = HopModelKind::TABLE;
  // The barriers rise by 0.004 eV a class, from 0.02 for pair 0:0 to 0.02 + 0.004 * 35 = 0.16 for
  // 5:5, close enough that no class is frozen out at 300 K.
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) m.barrier[c] = 0.02 + 0.004 * c;
  // A bit per class tells which barriers count; a pair whose bit is not set has no hop at all,
  // whatever its barrier holds. This sets them all.
  m.barrierGiven = (std::uint64_t{1} << MAX_HOP_CLASS_COUNT) - 1;
  m.temperature = 300;
}

// Detachment and a few edge moves only: most hops are not listed.
void SparseTable(ContinuousModel& m) {
  m.hopModel = HopModelKind::TABLE;
  for (const auto& [f, g, eV] :
       {std::tuple{0, 0, 0.1}, {1, 0, 0.2}, {2, 1, 0.15}, {1, 2, 0.05}, {3, 0, 0.3}}) {
    // The barrier and its bit belong together. Of the pairs not given, 0:1 is an example: a lone
    // atom moves freely by 0:0 but is never listed with a hop that would bring it beside another.
    // The five pairs have the classes 0, 6, 13, 8 and 18.
    m.barrier[TableClass(f, g)] = eV;
    m.barrierGiven |= std::uint64_t{1} << TableClass(f, g);
  }
  m.temperature = 200;
}

// Sets the model, the temperature and the bond energy and leaves flux and landing rule at their
// defaults. A case that wants another bond energy has to set it after this call.
void Bond(ContinuousModel& m) {
  m.hopModel = HopModelKind::BOND;
  m.temperature = 300;
  m.bondEnergy = 0.1;
}

TEST(ContinuousEngines, FastTakesTheReferencesEventsByteForByteInEveryHopModelAndLandingRule) {
  const struct {
    const char* what;
    ContinuousModel model;  // size and boundary set per run
    double startingCoverage;
    bool hops;
    bool lost;  // some deposit stayed nowhere, on the periodic lattice
  } cases[] = {
      {"bond", With(Bond), 0.2, true, false},
      {"bond, nearest, fills up", With([](ContinuousModel& m) {
         Bond(m);
         m.landing = Landing::NEAREST;
         m.flux = 1e9;
       }),
       0.4, true, true},
      {"bond, no flux", With([](ContinuousModel& m) {
         Bond(m);
         m.flux = 0;
       }),
       0.3, true, false},
      {"bond, D/F", With([](ContinuousModel& m) {
         Bond(m);
         m.landing = Landing::NEAREST;
         m.diffusionToFlux = 30;
       }),
       0.0, true, false},
      {"every pair", With(EveryPair), 0.3, true, false},
      {"every pair, nearest", With([](ContinuousModel& m) {
         EveryPair(m);
         m.landing = Landing::NEAREST;
         m.flux = 1e10;
       }),
       0.5, true, false},
      {"sparse table", With(SparseTable), 0.25, true, false},
      {"sparse table, nearest, no flux", With([](ContinuousModel& m) {
         SparseTable(m);
         m.landing = Landing::NEAREST;
         m.flux = 0;
       }),
       0.25, true, false},
      // The last empty sites are far from most deposits, and then there are none.
      {"nearly full, nearest", With([](ContinuousModel& m) {
         // The call comes first because it writes a bond energy of 0.1, which the next line
         // halves.
         Bond(m);
         m.bondEnergy = 0.05;
         m.landing = Landing::NEAREST;
         m.flux = 1e6;
       }),
       0.97, true, false},
      {"full, lost", With([](ContinuousModel& m) {
         Bond(m);
         m.flux = 1e14;
       }),
       1.0, false, true},
  };
  const struct {
    int size;
    int events;
  } sizes[] = {{8, 1000}, {10, 1000}, {16, 600}, {30, 200}};
  for (const auto& c : cases) {
    for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
      const char* where = boundary == Boundary::PERIODIC ? " periodic" : " absorbing";
      Seen seen;
      for (const auto& s : sizes) {
        ContinuousModel model = c.model;
        model.size = s.size;
        model.boundary = boundary;
        // The surface is built from the model with this run's size and boundary, the same one both
        // engines receive; they refuse a surface of any other.
        ContinuousSurface start(model, 500 + s.size);
        if (c.startingCoverage > 0) {
          ASSERT_EQ(SetStartingSurface(start, RandomSurface(s.size, c.startingCoverage, s.size)), "");
        }
        ASSERT_TRUE(RunBoth(model, start, s.events, seen)) << c.what << ", " << s.size << where;
      }
      // For the full lattice this must be false on both boundaries. On the periodic one no atom
      // has an empty neighbour. On the absorbing one the emptied ring does offer places to go, and
      // it is the flux of 1e14 that leaves the hops no turn.
      EXPECT_EQ(seen.hops > 0, c.hops) << c.what << where;
      // Losses are demanded only on the periodic lattice: with absorbing edges the ring is emptied
      // after every event, so the lattice does not stay full.
      EXPECT_TRUE(seen.lost > 0 || !c.lost || boundary == Boundary::ABSORBING) << c.what << where;
      // Nothing is lost with nearest landing until the lattice is full.
      EXPECT_TRUE(seen.lostWithRoom == 0 || c.model.landing == Landing::LOST) << c.what << where;
      if (c.model.hopModel != HopModelKind::WINDOW && c.hops) {
        // Classes are 6 f + g in these models, so the six lowest bits are the hops with f = 0. A
        // bit above them is an atom that had a neighbour and left its site, which the fast engine
        // must follow in its counts. The window numbers its classes differently and is left out.
        EXPECT_NE(seen.hopClasses & ~std::uint64_t{0b111111}, 0u) << c.what << where << ": no atom detached";
      }
    }
  }
}

// Every pair the square lattice has (F and G 0 ... 3), each its own barrier.
void EverySquarePair(ContinuousModel& m) {
  m.lattice = LatticeKind::SQUARE;
  m.hopModel = HopModelKind::TABLE;
  // One of the four neighbours is the other end of the hop, so f and g reach 3 at most. The
  // highest pair, 3:3, has class 21 and the barrier 0.02 + 0.004 * 21 = 0.104. Setting every bit,
  // as on the hexagonal lattice, would be refused by the validation.
  for (int f = 0; f <= 3; ++f) {
    for (int g = 0; g <= 3; ++g) {
      m.barrier[TableClass(f, g)] = 0.02 + 0.004 * TableClass(f, g);
      m.barrierGiven |= std::uint64_t{1} << TableClass(f, g);
    }
  }
  m.temperature = 300;
}

ContinuousModel OnSquare(void (*change)(ContinuousModel&)) {
  ContinuousModel model = With(change);
  // Set after the change has run, so the lattice is square whatever the change did to the model.
  model.lattice = LatticeKind::SQUARE;
  return model;
}

// The square lattice through both engines, odd sizes among them, with the
// fast engine's check after every event.
TEST(ContinuousEngines, FastTakesTheReferencesEventsByteForByteOnTheSquareLattice) {
  const struct {
    const char* what;
    ContinuousModel model;  // size and boundary set per run
    double startingCoverage;
    bool lost;  // some deposit stayed nowhere, on the periodic lattice
  } cases[] = {
      {"window from empty", OnSquare([](ContinuousModel&) {}), 0.0, false},
      {"window", OnSquare([](ContinuousModel&) {}), 0.3, false},
      {"window, hot", OnSquare([](ContinuousModel& m) {
         m.temperature = 1e6;
         m.flux = 1e12;
       }),
       0.3, false},
      {"bond", OnSquare(Bond), 0.2, false},
      {"bond, nearest, fills up", OnSquare([](ContinuousModel& m) {
         Bond(m);
         m.landing = Landing::NEAREST;
         m.flux = 1e9;
       }),
       0.4, true},
      {"bond, D/F", OnSquare([](ContinuousModel& m) {
         Bond(m);
         m.landing = Landing::NEAREST;
         m.diffusionToFlux = 30;
       }),
       0.0, false},
      {"every pair", With(EverySquarePair), 0.3, false},
      {"every pair, nearest", With([](ContinuousModel& m) {
         EverySquarePair(m);
         m.landing = Landing::NEAREST;
         m.flux = 1e10;
       }),
       0.5, false},
      {"sparse table", OnSquare(SparseTable), 0.25, false},
      {"nearly full, nearest", OnSquare([](ContinuousModel& m) {
         Bond(m);
         m.bondEnergy = 0.05;
         m.landing = Landing::NEAREST;
         m.flux = 1e6;
       }),
       0.97, false},
      {"full, lost", OnSquare([](ContinuousModel& m) {
         Bond(m);
         m.flux = 1e14;
       }),
       1.0, true},
  };
  const struct {
    int size;
    int events;
  } sizes[] = {{8, 1000}, {9, 1000}, {13, 600}, {16, 600}, {31, 200}};
  // No class of F or G 4 or 5: a square site has four neighbours.
  std::uint64_t squareClasses = 0;
  for (int f = 0; f <= 3; ++f) {
    for (int g = 0; g <= 3; ++g) squareClasses |= std::uint64_t{1} << TableClass(f, g);
  }
  for (const auto& c : cases) {
    for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
      const char* where = boundary == Boundary::PERIODIC ? " periodic" : " absorbing";
      Seen seen;
      for (const auto& s : sizes) {
        ContinuousModel model = c.model;
        model.size = s.size;
        model.boundary = boundary;
        ContinuousSurface start(model, 700 + s.size);
        if (c.startingCoverage > 0) {
          ASSERT_EQ(SetStartingSurface(start, RandomSurface(s.size, c.startingCoverage, s.size)), "");
        }
        ASSERT_TRUE(RunBoth(model, start, s.events, seen)) << c.what << ", " << s.size << where;
      }
      // Only a lattice full from the start goes without hops: a periodic one has no empty
      // neighbour anywhere, and on an absorbing one the flux of 1e14 takes the turns.
      EXPECT_EQ(seen.hops > 0, c.startingCoverage < 1.0) << c.what << where;
      EXPECT_TRUE(seen.lost > 0 || !c.lost || boundary == Boundary::ABSORBING) << c.what << where;
      EXPECT_TRUE(seen.lostWithRoom == 0 || c.model.landing == Landing::LOST) << c.what << where;
      if (c.model.hopModel != HopModelKind::WINDOW) {
        // Asked of the bond and table models only. The window has numbers of its own, where 4 and
        // 5 are ordinary classes and would look like pairs with g of 4 or 5.
        EXPECT_EQ(seen.hopClasses & ~squareClasses, 0u) << c.what << where;
        if (seen.hops > 0) {
          EXPECT_NE(seen.hopClasses & ~std::uint64_t{0b111111}, 0u)
              << c.what << where << ": no atom detached";
        }
      }
    }
  }
}

// Worked by hand on the square lattice: origins x outer and y inner, each
// atom's hops above, right, below, left, wrapping or stopping at the edges,
// classed 6 f + g by the bond model.
TEST(ContinuousListing, TheSquareLatticeListsFourHopsASiteInItsOrder) {
  // In the corner of three, (3, 4) has both other atoms as neighbours, so f = 2. Below it, at (3,
  // 5), and to its left, at (2, 4), no neighbour is left once it has moved, so g = 0 and both hops
  // are class 6 * 2 + 0 = 12. Above and to the right it is blocked, and these directions are left
  // out rather than listed without a class.
  const struct {
    const char* what;
    int size;
    Boundary boundary;
    std::vector<Site> atoms;
    std::vector<ListedHop> hops;
    // clang-format off
  } cases[] = {
      {"lone atom", 9, Boundary::PERIODIC, {{3, 4}},
       {{{3, 4}, {3, 3}, 0}, {{3, 4}, {4, 4}, 0}, {{3, 4}, {3, 5}, 0}, {{3, 4}, {2, 4}, 0}}},
      {"corner wraps on an odd lattice", 9, Boundary::PERIODIC, {{0, 0}},
       {{{0, 0}, {0, 8}, 0}, {{0, 0}, {1, 0}, 0}, {{0, 0}, {0, 1}, 0}, {{0, 0}, {8, 0}, 0}}},
      {"far corner wraps", 9, Boundary::PERIODIC, {{8, 8}},
       {{{8, 8}, {8, 7}, 0}, {{8, 8}, {0, 8}, 0}, {{8, 8}, {8, 0}, 0}, {{8, 8}, {7, 8}, 0}}},
      // Each of a pair has one neighbour (f = 1), and its destinations none
      // once it has moved (g = 0): class 6. Column order: x = 3 first.
      {"pair in a row", 8, Boundary::PERIODIC, {{4, 3}, {3, 3}},
       {{{3, 3}, {3, 2}, 6}, {{3, 3}, {3, 4}, 6}, {{3, 3}, {2, 3}, 6},
        {{4, 3}, {4, 2}, 6}, {{4, 3}, {5, 3}, 6}, {{4, 3}, {4, 4}, 6}}},
      // (3, 3) and (3, 4) in a column, (4, 4) beside the lower: (3, 3) slides
      // to (4, 3), where (4, 4) stays its neighbour (f = 1, g = 1).
      {"corner of three", 8, Boundary::PERIODIC, {{3, 3}, {3, 4}, {4, 4}},
       {{{3, 3}, {3, 2}, 6}, {{3, 3}, {4, 3}, 7}, {{3, 3}, {2, 3}, 6},
        {{3, 4}, {3, 5}, 12}, {{3, 4}, {2, 4}, 12},
        {{4, 4}, {4, 3}, 7}, {{4, 4}, {5, 4}, 6}, {{4, 4}, {4, 5}, 6}}},
      {"ring atoms are no origins", 8, Boundary::ABSORBING, {{0, 3}, {7, 7}, {4, 0}}, {}},
      {"onto the ring", 8, Boundary::ABSORBING, {{1, 1}},
       {{{1, 1}, {1, 0}, 0}, {{1, 1}, {2, 1}, 0}, {{1, 1}, {1, 2}, 0}, {{1, 1}, {0, 1}, 0}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ContinuousModel model = MakeModel(c.size, c.boundary);
    model.lattice = LatticeKind::SQUARE;
    model.hopModel = HopModelKind::BOND;
    ContinuousSurface surface(model, 1);
    Occupy(surface, c.atoms);
    // The hop rules and the lattice are handed over explicitly; without them the listing falls
    // back to the window and six neighbours, whatever the model says.
    const std::vector<ContinuousHop> hops = ListContinuousHops(surface, HopModel(model), LatticeKind::SQUARE);
    std::vector<ContinuousHop> expected;
    for (const ListedHop& hop : c.hops) {
      expected.push_back({Index(c.size, hop.origin), Index(c.size, hop.destination), hop.hopClass});
    }
    ASSERT_EQ(hops.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < hops.size(); ++i) {
      EXPECT_EQ(hops[i], expected[i])
          << c.what << ": hop " << i << " from " << Name(surface, hops[i].origin) << " to "
          << Name(surface, hops[i].destination) << " class " << hops[i].hopClass;
    }
  }
}

// Marks the pair as given besides storing its barrier. The bit is what the validation sees, so
// pair 4:0, class 24, is refused on the square lattice although 0.1 eV is a fine barrier.
void GiveBarrier(ContinuousModel& m, int f, int g) {
  m.barrier[TableClass(f, g)] = 0.1;
  m.barrierGiven |= std::uint64_t{1} << TableClass(f, g);
}

// The square lattice takes any size from 8, and only the pairs its four
// neighbours allow.
TEST(ContinuousModelCheck, TheSquareLatticeTakesOddSizesAndNoFOrGAbove3) {
  const struct {
    const char* what;
    void (*change)(ContinuousModel&);
    const char* message;  // "" when the model is fine
  } cases[] = {
      {"odd", [](ContinuousModel& m) { m.size = 151; }, ""},
      {"smallest odd", [](ContinuousModel& m) { m.size = 9; }, ""},
      {"largest", [](ContinuousModel& m) { m.size = 16384; }, ""},
      {"too small", [](ContinuousModel& m) { m.size = 7; },
       "lattice size 7 must be 8 ... 16384 on the square lattice"},
      {"too large", [](ContinuousModel& m) { m.size = 16385; }, "lattice size 16385 must be 8 ... 16384"},
      {"pair 3:3", [](ContinuousModel& m) { GiveBarrier(m, 3, 3); }, ""},
      {"F 4", [](ContinuousModel& m) { GiveBarrier(m, 4, 0); },
       "barrier of 4:0 is beyond the square lattice, whose F and G are 0 ... 3"},
      {"G 5", [](ContinuousModel& m) { GiveBarrier(m, 0, 5); },
       "barrier of 0:5 is beyond the square lattice"},
      {"unknown lattice", [](ContinuousModel& m) { m.lattice = static_cast<LatticeKind>(7); },
       "lattice 7 is none of hexagonal or square"},
  };
  for (const auto& c : cases) {
    ContinuousModel model;
    model.lattice = LatticeKind::SQUARE;
    // Every case starts from a valid table with the single pair 0:0, so the message can only come
    // from its change. The text is compared as a prefix, as in the check of the hexagonal models.
    model.hopModel = HopModelKind::TABLE;
    model.barrier[0] = 0.1;
    model.barrierGiven = 1;
    c.change(model);
    const std::string message = ValidateContinuousModel(model);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(message, "") << c.what;
      continue;
    }
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
  }
  // The hexagonal lattice keeps its even sizes and every pair to 5:5.
  ContinuousModel hexagonal;
  hexagonal.size = 151;
  EXPECT_EQ(ValidateContinuousModel(hexagonal).rfind("lattice size 151 must be even", 0), 0u);
  hexagonal.size = 150;
  hexagonal.hopModel = HopModelKind::TABLE;
  GiveBarrier(hexagonal, 5, 5);
  EXPECT_EQ(ValidateContinuousModel(hexagonal), "");
}

// On the square lattice the steps between two sites are the breadth-first
// layers over the four neighbours, and the list of empty sites lands where
// the walk does, on odd and even sizes.
TEST(NearestLanding, OnTheSquareLatticeTheDistanceAndTheListFollowTheFourNeighbours) {
  // The offsets are spelled out here rather than taken from the code under test, so the walk below
  // is an independent measure. Geometry serves only for bounds, wrapping and indices; its
  // neighbour offsets are the hexagonal ones.
  constexpr SiteOffset FOUR[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  // Both searchers are kept over all sizes, boundaries and seeds, so anything left over from an
  // earlier lattice would show as a wrong answer.
  NearestEmptySearch walk;
  NearestEmptyIndex list;
  for (const int size : {8, 9, 13}) {
    for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
      const bool periodic = boundary == Boundary::PERIODIC;
      const Geometry geometry(size, boundary);
      const int sites = size * size;
      for (int from = 0; from < sites; ++from) {
        std::vector<int> layer(static_cast<std::size_t>(sites), -1);
        std::vector<int> queue{from};
        layer[static_cast<std::size_t>(from)] = 0;
        // The vector is the queue and grows inside the loop, hence the index: an iterator would be
        // invalidated by push_back. Sites leave in the order of their layer, so the first layer a
        // site gets is its distance, and -1 marks those not reached yet.
        for (std::size_t at = 0; at < queue.size(); ++at) {
          const int x = queue[at] % size, y = queue[at] / size;
          for (const SiteOffset& o : FOUR) {
            int nx = x + o.dx, ny = y + o.dy;
            if (!geometry.Inside(nx, ny)) {
              // At an absorbing edge there is no neighbour beyond, while a periodic one continues
              // on the other side. On 9 x 9 sites the way from site 0 to site 8 is thus 1 step
              // when periodic and 8 when not.
              if (!periodic) continue;
              nx = geometry.Wrap(nx);
              ny = geometry.Wrap(ny);
            }
            const auto next = static_cast<std::size_t>(geometry.Index(nx, ny));
            if (layer[next] >= 0) continue;
            layer[next] = layer[static_cast<std::size_t>(queue[at])] + 1;
            queue.push_back(geometry.Index(nx, ny));
          }
        }
        for (int to = 0; to < sites; ++to) {
          ASSERT_EQ(LatticeDistance(size, periodic, from, to, LatticeKind::SQUARE),
                    layer[static_cast<std::size_t>(to)])
              << size << (periodic ? " periodic" : " absorbing") << " from " << from << " to " << to;
        }
      }
      for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const std::vector<std::uint8_t> bytes = RandomSurface(size, 0.95, seed * 17 + size);
        const std::vector<std::int8_t> lattice(bytes.begin(), bytes.end());
        list.Build(lattice, size, periodic, LatticeKind::SQUARE);
        for (int site = 0; site < sites; ++site) {
          // A deposit onto an empty site stays there, so the search is asked from occupied sites
          // only.
          if (lattice[static_cast<std::size_t>(site)] == 0) continue;
          const std::vector<int> expected = walk.Find(lattice, size, periodic, site, LatticeKind::SQUARE);
          for (const int empty : expected) EXPECT_EQ(lattice[static_cast<std::size_t>(empty)], 0);
          // The vectors are compared with their order, not as sets. A list that found the same
          // nearest sites in another order would make the same draw land elsewhere.
          ASSERT_EQ(list.Find(lattice, site), expected) << size << " seed " << seed << " from " << site;
        }
      }
    }
  }
}

// Steps between sites are the breadth-first layers: every pair of sites of
// small lattices against a walk of the lattice's own neighbours.
TEST(NearestLanding, TheDistanceIsTheWalksLayer) {
  // Even sizes only: rows are shifted alternately, and with an odd number of them the wrap would
  // put two even rows next to each other.
  for (const int size : {8, 10, 14}) {
    for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
      const Geometry geometry(size, boundary);
      const int sites = size * size;
      for (int from = 0; from < sites; ++from) {
        std::vector<int> layer(static_cast<std::size_t>(sites), -1);
        std::vector<int> queue{from};
        layer[static_cast<std::size_t>(from)] = 0;
        for (std::size_t at = 0; at < queue.size(); ++at) {
          const int x = queue[at] % size, y = queue[at] / size;
          // Looked up for each site taken from the queue, because the two diagonal neighbours
          // above and below change sides with the parity of the row.
          for (const SiteOffset& o : Geometry::NeighbourOffsets(y)) {
            int nx = x + o.dx, ny = y + o.dy;
            if (!geometry.Inside(nx, ny)) {
              if (!geometry.Periodic()) continue;
              nx = geometry.Wrap(nx);
              ny = geometry.Wrap(ny);
            }
            const auto next = static_cast<std::size_t>(geometry.Index(nx, ny));
            if (layer[next] >= 0) continue;
            layer[next] = layer[static_cast<std::size_t>(queue[at])] + 1;
            queue.push_back(geometry.Index(nx, ny));
          }
        }
        for (int to = 0; to < sites; ++to) {
          ASSERT_EQ(LatticeDistance(size, geometry.Periodic(), from, to), layer[static_cast<std::size_t>(to)])
              << size << (geometry.Periodic() ? " periodic" : " absorbing") << " from " << from << " to "
              << to;
        }
      }
    }
  }
}

// The list of empty sites finds what the walk finds, from every occupied
// site of nearly full lattices, the ring's atoms of a starting surface and an
// emptied ring alike.
TEST(NearestLanding, TheListOfEmptySitesFindsWhatTheWalkFinds) {
  NearestEmptySearch walk;
  NearestEmptyIndex list;
  int compared = 0;
  for (const int size : {8, 12, 20, 34}) {
    for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
      const bool periodic = boundary == Boundary::PERIODIC;
      // At 1.0 the lattice has no empty site unless its ring was emptied; both searches then have
      // to come back with nothing, for every site.
      for (const double coverage : {0.9, 0.97, 0.995, 1.0}) {
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
          for (const bool ringEmptied : {false, true}) {
            // A periodic lattice has no ring to empty, so the second round would only repeat the
            // first.
            if (periodic && ringEmptied) continue;
            const std::vector<std::uint8_t> bytes = RandomSurface(size, coverage, seed * 131 + size);
            std::vector<std::int8_t> lattice(bytes.begin(), bytes.end());
            if (ringEmptied) {
              Geometry(size, boundary).ForEachRingSite([&](int x, int y) { lattice[y * size + x] = 0; });
            }
            list.Build(lattice, size, periodic);
            // Checked before any search, so that a list built wrongly is told apart from a search
            // that goes wrong on a correct list.
            ASSERT_TRUE(list.Matches(lattice));
            for (int site = 0; site < size * size; ++site) {
              if (lattice[static_cast<std::size_t>(site)] == 0) continue;
              const std::vector<int> expected = walk.Find(lattice, size, periodic, site);
              ASSERT_EQ(list.Find(lattice, site), expected)
                  << size << (periodic ? " periodic" : " absorbing") << ", coverage " << coverage << ", seed "
                  << seed << (ringEmptied ? ", ring emptied" : "") << ", from site " << site;
              ++compared;
            }
          }
        }
      }
    }
  }
  // Makes sure that the skipped sites and rounds did not leave the comparison nearly empty.
  EXPECT_GT(compared, 10000);
}

// The list follows each change while it is short, and is let go once it
// holds twice the sites it is built at; the engine then walks again.
TEST(NearestLanding, TheListFollowsChangesAndIsLetGoWhenLong) {
  constexpr int N = 64;
  std::vector<std::int8_t> lattice(N * N, 1);
  // Empties even indices only, exactly twice the bound, so the list starts at the most it keeps
  // and the odd sites, such as 1 and 3, are still occupied.
  for (int i = 0; i < static_cast<int>(2 * NearestEmptyIndex::Bound(N)); ++i) lattice[2 * i] = 0;
  NearestEmptyIndex list;
  list.Build(lattice, N, true);
  // The changes build on each other. With L the limit, filling site 0 leaves L - 1, and emptying
  // it again gives L, still kept. The two repeated changes must not alter the number, or the count
  // would drift from the lattice. Emptying site 1 makes L + 1, and the list is let go for good.
  const struct {
    const char* what;
    int site;
    bool empty;
    bool kept;
  } changes[] = {
      {"a site filled", 0, false, true},
      {"an occupied site filled again", 1, false, true},
      {"the site emptied again", 0, true, true},
      {"an empty site emptied again", 2, true, true},
      {"one more empty than it keeps", 1, true, false},
      {"not followed once let go", 3, true, false},
  };
  for (const auto& c : changes) {
    // The lattice is changed along with the list, since Matches compares the two. Once the list is
    // let go it no longer follows, so only Kept is asked then.
    lattice[static_cast<std::size_t>(c.site)] = c.empty ? 0 : 1;
    list.Change(c.site, c.empty);
    EXPECT_EQ(list.Kept(), c.kept) << c.what;
    if (list.Kept()) {
      EXPECT_TRUE(list.Matches(lattice)) << c.what;
    }
  }
}

// Past the list's bound the engine walks; as deposits fill the lattice it
// takes the list, and lands every deposit where the walk would.
TEST(ContinuousEngines, FastLandsWhereTheWalkWouldAcrossTheListsBound) {
  ContinuousModel model = With([](ContinuousModel& m) {
    Bond(m);
    m.bondEnergy = 0.05;
    m.landing = Landing::NEAREST;
    m.flux = 1e13;  // deposits outrun the hops
  });
  model.size = 96;
  for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
    model.boundary = boundary;
    ContinuousSurface start(model, 77);
    // About 4 % of 96 * 96 = 9216 sites are empty, some 369. 400 events that are nearly all
    // deposits therefore fill a periodic lattice before the run ends.
    ASSERT_EQ(SetStartingSurface(start, RandomSurface(96, 0.96, 78)), "");
    Seen seen;
    ASSERT_TRUE(RunBoth(model, start, 400, seen))
        << (boundary == Boundary::PERIODIC ? "periodic" : "absorbing");
    // With absorbing edges each event empties the ring's 4 * 95 = 380 sites again, so the lattice
    // never fills up and neither statement is made there. A loss under nearest landing means that
    // no empty site was left.
    if (boundary == Boundary::PERIODIC) {
      // From more empty sites than the list is built at to fewer, and to none.
      const auto empty = static_cast<long long>(std::count(start.lattice.begin(), start.lattice.end(), 0));
      const auto bound = static_cast<long long>(NearestEmptyIndex::Bound(96));
      EXPECT_GT(empty, bound);
      EXPECT_GT(seen.lost, 0);
    }
  }
}

TEST(ContinuousEngines, FastTakesTheReferencesEventsOnTheLargestLattice) {
  // 16384 x 16384 is 2^28 sites. A surface takes a byte a site for the lattice and four for the
  // frame, 1.25 GiB, and the start and the two copies of RunBoth are alive together, besides the
  // engines' own tables. Hence three events only, on a thin coverage.
  const ContinuousModel model = MakeModel(MAX_CONTINUOUS_SIZE, Boundary::ABSORBING);
  ContinuousSurface start(model, 4096);
  ASSERT_EQ(SetStartingSurface(start, RandomSurface(MAX_CONTINUOUS_SIZE, 0.002, 1)), "");
  Seen seen;
  ASSERT_TRUE(RunBoth(model, start, 3, seen));
  EXPECT_EQ(seen.hops, 3);
}

TEST(ContinuousEngines, ARestoredSurfaceContinuesTheRun) {
  ContinuousModel model = MakeModel(30, Boundary::ABSORBING);
  model.flux = 1e7;
  ContinuousSurface surface(model, 8);
  ContinuousFastEngine engine(surface, model);
  for (int i = 0; i < 500; ++i) engine.Step();
  // The surface and the generator's saved form are taken at the same moment, between two events.
  // The first engine then goes on, and its result after 1000 events is the measure for both ways
  // of resuming.
  const ContinuousSurface saved = surface;
  const GeneratorState generator = SaveGenerator(surface.generator);
  for (int i = 0; i < 500; ++i) engine.Step();
  const ContinuousSurface uninterrupted = surface;

  // Restored into another surface, through the generator's saved form.
  ContinuousSurface resumed = saved;
  // Spoils the copied generator on purpose, so that the run can continue correctly only if
  // LoadGenerator brings back the whole state.
  resumed.generator.seed(1);
  ASSERT_EQ(LoadGenerator(generator, resumed.generator), "");
  // The new engine knows nothing but the surface. It has to choose the same hops as one that has
  // followed 500 events, so its tables may depend on the surface alone and not on the order in
  // which they were filled.
  ContinuousFastEngine again(resumed, model);
  for (int i = 0; i < 500; ++i) again.Step();
  EXPECT_TRUE(SameSurfaces(resumed, uninterrupted));

  // And assigned back under the same engine, which is synced to it.
  surface = saved;
  engine.Sync();
  for (int i = 0; i < 500; ++i) engine.Step();
  EXPECT_TRUE(SameSurfaces(surface, uninterrupted));
}

TEST(ContinuousEngines, TheFastEnginesCheckFindsAChangeBehindItsBack) {
  const ContinuousModel model = MakeModel(16, Boundary::PERIODIC);
  ContinuousSurface surface(model, 2);
  ASSERT_EQ(SetStartingSurface(surface, RandomSurface(16, 0.3, 2)), "");
  ContinuousFastEngine engine(surface, model);
  std::string why;
  ASSERT_TRUE(engine.CheckInvariants(&why)) << why;
  // The first empty site, as an offset into the lattice; at a coverage of 0.3 there is one.
  // Occupying it by hand leaves the neighbour counts around it one too low, which is the message
  // looked for.
  const int site = static_cast<int>(std::find(surface.lattice.begin(), surface.lattice.end(), 0) -
                                    surface.lattice.begin());
  surface.lattice[site] = 1;
  EXPECT_FALSE(engine.CheckInvariants(&why));
  EXPECT_NE(why.find("neighbour count"), std::string::npos) << why;
  engine.Sync();
  EXPECT_TRUE(engine.CheckInvariants(&why)) << why;
  // A rebuild takes the lattice as it finds it, so it has to refuse a value other than 0 and 1: 3
  // would be added into the neighbour counts as if it were three atoms.
  surface.lattice[site] = 3;
  EXPECT_THROW(engine.Sync(), std::invalid_argument);
}

// Once the absorbing ring is settled the check walks it: a pixel of it that
// lost its red, at a corner, on an edge or on the last site, is found.
TEST(ContinuousEngines, TheFastEnginesCheckFindsARingPixelThatIsNotRed) {
  const ContinuousModel model = MakeModel(16, Boundary::ABSORBING);
  // Two corners on the left and right ends of the diagonal, one at the lower left, and a site on
  // the top and on the right edge: indices 0, 255, 240, 7 and 143 of 256.
  for (const int site : {0, 7, 15 * 16, 8 * 16 + 15, 16 * 16 - 1}) {
    ContinuousSurface surface(model, 2);
    ASSERT_EQ(SetStartingSurface(surface, RandomSurface(16, 0.3, 2)), "");
    ContinuousFastEngine engine(surface, model);
    // The ring is painted as part of an event, so one step has to pass before its pixels are red
    // and the check covers them.
    engine.Step();
    std::string why;
    ASSERT_TRUE(engine.CheckInvariants(&why)) << why;
    // Byte 2 of a pixel is its red. The lattice and the counts stay correct, so nothing but the
    // check of the ring's pixels can notice.
    surface.frame[static_cast<std::size_t>(site) * 4 + 2] = 0;
    EXPECT_FALSE(engine.CheckInvariants(&why)) << site;
    EXPECT_EQ(why, "ring pixel " + std::to_string(site) + " is not red") << site;
  }
}

// Runs whose every byte is fixed. Other implementations of this model are
// compared with this one byte for byte, so a change of these values is a
// change of the model, never a refactoring: find the fault rather than
// updating them.
TEST(ContinuousGolden, RunsNeverChange) {
  // The reference engine alone is run here; the fast one is bound to it by the comparisons above.
  // The checksum fixes each site, the clock's bits fix every rate, sum and logarithm on the way,
  // and the two counters help to tell where a run has left its course.
  const struct {
    int size;
    Boundary boundary;
    int events;
    std::uint32_t latticeCrc;
    std::uint64_t timeBits;
    std::uint64_t deposits;
    std::uint64_t lost;
  } cases[] = {
      {16, Boundary::PERIODIC, 400, 668667488u, 0x3e74e9f3d7146289ull, 23, 1},
      {16, Boundary::ABSORBING, 400, 1430103401u, 0x3e8caab4f4a998e0ull, 62, 5},
      {40, Boundary::PERIODIC, 3000, 3057148877u, 0x3e5f56031d8f3903ull, 59, 0},
      {40, Boundary::ABSORBING, 3000, 3347284190u, 0x3e6ef9cbfea59435ull, 102, 2},
  };
  for (const auto& c : cases) {
    ContinuousModel model = MakeModel(c.size, c.boundary);
    model.flux = 1e6;
    ContinuousSurface surface(model, 20240601);
    ContinuousReferenceEngine engine(surface, model);
    for (int i = 0; i < c.events; ++i) engine.Step();
    // The checksum runs over the lattice's bytes in row order, starting from 0 as zlib asks, and
    // not over the frame: a change of colours alone does not show here.
    const auto crc =
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(surface.lattice.data()),
                                         static_cast<uInt>(surface.lattice.size())));
    const char* where = c.boundary == Boundary::PERIODIC ? " periodic" : " absorbing";
    EXPECT_EQ(crc, c.latticeCrc) << c.size << where;
    // The bits decide, and the decimal time is printed only as a help: two clocks that differ in
    // the last place can look the same there.
    EXPECT_EQ(Bits(surface.time), c.timeBits) << c.size << where << " time " << surface.time;
    EXPECT_EQ(surface.deposits, c.deposits) << c.size << where;
    EXPECT_EQ(surface.lost, c.lost) << c.size << where;
  }
}

}  // namespace
}  // namespace dravik
