// The film model's reference engine on small hand-made surfaces: how each hop
// is classed, the list order, the draws of one event, the absorbing ring, the
// limit of a column, and the values a model refuses.
#include "simulation/film/film_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "simulation/continuous.h"
#include "simulation/hop_model.h"
#include "simulation/kinetics.h"
#include "simulation/lattices/offset_rows.h"

namespace dravik {
namespace {

using Shape = OffsetRows;
using Engine = FilmReferenceEngine<Shape>;

// Gives a model with this size and boundary and the struct's defaults for everything else, so a
// test sets only the values its expectations depend on. Nothing is checked here; a bad value first
// shows when ValidateFilmModel or the FilmSurface constructor sees the model.
FilmModel MakeModel(int size, Boundary boundary) {
  FilmModel model;
  model.size = size;
  model.boundary = boundary;
  return model;
}

// One column to set on the bare lattice. A case's columns are written in order, so a later entry
// for the same (x, y) replaces an earlier one; some cases lay a whole ring and then change single
// columns of it this way.
struct Column {
  int x;
  int y;
  int height;
};

// The classes of the hops of origin (x, y), in its hop order.
struct ClassCase {
  // Also the name of the generated test, so it has to be unique in the list and made of characters
  // GoogleTest accepts in a test name.
  const char* name;
  Boundary boundary;
  std::vector<Column> columns;  // on a bare 8 x 8 lattice
  int x;
  int y;
  // One class for each hop of the origin, in the order Shape::Hops(y) gives for its row. That
  // order differs between even and odd rows, so a case moved to a row of other parity needs its
  // classes reordered.
  std::vector<int> classes;
};

// Cases print as their names.
void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

// The expected classes follow one rule: twice the number of neighbours at least as high as the
// origin, plus 1 if the atom changes level. An atom leaving height h lands at d + 1 on a column of
// height d, so it stays on its level only where d = h - 1. With one bond, a hop onto an equally
// high neighbour is 2 * 1 + 1 = 3 and a hop to a column one lower is 2.
std::vector<ClassCase> ClassCases() {
  // Puts every neighbour of (x, y) at height h and leaves (x, y) itself out, so the caller adds
  // the origin. The offsets depend on the row, which is why y goes to Neighbours.
  const auto ring = [](int x, int y, int h) {
    std::vector<Column> c;
    for (const SiteOffset& o : Shape::Neighbours(y)) c.push_back({x + o.dx, y + o.dy, h});
    return c;
  };
  std::vector<ClassCase> cases;
  cases.push_back({"LoneAdatomOnTheTerrace", Boundary::PERIODIC, {{4, 4, 1}}, 4, 4, {0, 0, 0, 0, 0, 0}});
  // f = 1: the neighbour at its own height bonds; the hop onto it goes up a step.
  cases.push_back({"DimerEvenRow", Boundary::PERIODIC, {{4, 4, 1}, {5, 4, 1}}, 4, 4, {2, 2, 3, 2, 2, 2}});
  // Odd rows visit (-1, 1) fourth.
  cases.push_back({"DimerOddRow", Boundary::PERIODIC, {{3, 5, 1}, {2, 6, 1}}, 3, 5, {2, 2, 2, 3, 2, 2}});
  {
    // On top of an island: lower neighbours do not bond, and a hop to a
    // column one lower stays on the terrace.
    std::vector<Column> c = ring(4, 4, 1);
    c.push_back({4, 4, 2});
    cases.push_back({"AdatomOnAnIsland", Boundary::PERIODIC, c, 4, 4, {0, 0, 0, 0, 0, 0}});
    c.push_back({3, 4, 0});  // (-1, 0), visited last: down the island's edge
    cases.push_back({"AdatomAtAnIslandsEdge", Boundary::PERIODIC, c, 4, 4, {0, 0, 0, 0, 0, 1}});
  }
  {
    // One neighbour as high bonds; up one, or down two, are both interlayer.
    std::vector<Column> c = ring(4, 4, 2);
    // The origin is 3 high and only (4, 3), raised from 2 to 3, bonds with it, so the classes are
    // 2 or 3. The hop onto (4, 3) lands at 4 and the hop onto (5, 3) lands at 1, both off level 3;
    // the other four land at 3 and stay class 2.
    c.push_back({4, 4, 3});
    c.push_back({4, 3, 3});
    c.push_back({5, 3, 0});
    cases.push_back({"UpAndDownTwoLevels", Boundary::PERIODIC, c, 4, 4, {3, 3, 2, 2, 2, 2}});
  }
  {
    std::vector<Column> c = ring(4, 4, 1);
    c.push_back({4, 4, 1});
    // Six bonds and a step up give 2 * 6 + 1 = 13, the highest class. The tall ring below must
    // give the same: a bond counts once however far the neighbour rises above the origin.
    cases.push_back({"SixBondsAllUp", Boundary::PERIODIC, c, 4, 4, {13, 13, 13, 13, 13, 13}});
    std::vector<Column> tall = ring(4, 4, 5);
    tall.push_back({4, 4, 1});
    cases.push_back({"TallerNeighboursBondToo", Boundary::PERIODIC, tall, 4, 4, {13, 13, 13, 13, 13, 13}});
  }
  {
    // Heights by hop direction around (4, 4) at 2: four at least as high
    // bond; only the hop to the column of 1 stays on its level.
    const auto around = [](int h, std::vector<int> by) {
      std::vector<Column> c = {{4, 4, h}};
      // Entry k of by is the height of the column that hop k leads to, so the heights line up one
      // to one with the expected classes. The offsets are those of row 4, matching the fixed
      // origin (4, 4).
      for (std::size_t k = 0; k < by.size(); ++k)
        c.push_back({4 + Shape::Hops(4)[k].dx, 4 + Shape::Hops(4)[k].dy, by[k]});
      return c;
    };
    cases.push_back({"FourBondsMixedLevels",
                     Boundary::PERIODIC,
                     around(2, {2, 3, 2, 1, 0, 5}),
                     4,
                     4,
                     {9, 9, 9, 8, 9, 9}});
    // The origin is 4 high and five neighbours are 4 or more, so the base is 10. Only the third
    // hop, onto the column of 3, lands at 4 and stays 10; the rest climb and are 11.
    cases.push_back({"FiveBondsOneTerraceHop",
                     Boundary::PERIODIC,
                     around(4, {4, 4, 3, 4, 9, 4}),
                     4,
                     4,
                     {11, 11, 10, 11, 11, 11}});
    // The origin is 1 high, and the neighbours of 1 and 2 bond: 2 * 2 = 4. Hops onto those two
    // climb and are 5, while the four onto bare columns land at 1 and stay 4.
    cases.push_back(
        {"TwoBondsFromBelow", Boundary::PERIODIC, around(1, {0, 1, 0, 2, 0, 0}), 4, 4, {4, 5, 4, 5, 4, 4}});
  }
  // Across the edge: (7, 0) is (0, 0)'s neighbour (-1, 0).
  cases.push_back(
      {"WrapsWhenPeriodic", Boundary::PERIODIC, {{0, 0, 1}, {7, 0, 1}}, 0, 0, {2, 2, 2, 2, 2, 3}});
  // The ring's heights bond although the ring is never an origin.
  cases.push_back({"RingColumnBonds", Boundary::ABSORBING, {{1, 1, 1}, {0, 1, 1}}, 1, 1, {2, 2, 2, 2, 2, 3}});
  return cases;
}

class FilmClassTest : public testing::TestWithParam<ClassCase> {};

TEST_P(FilmClassTest, ClassesEachHopOfTheOrigin) {
  const ClassCase& c = GetParam();
  FilmSurface surface(MakeModel(8, c.boundary), 1);
  for (const Column& column : c.columns) {
    // Heights are stored row by row, y * 8 + x. Adding 8 before the remainder keeps a coordinate
    // of -1 from giving a negative index: (-1 + 8) % 8 = 7.
    surface.heights[static_cast<std::size_t>(((column.y + 8) % 8) * 8 + (column.x + 8) % 8)] =
        static_cast<std::uint8_t>(column.height);
  }
  std::vector<int> classes;
  std::vector<int> destinations;
  for (const FilmHop& hop : ListFilmHops<Shape>(surface)) {
    // Occupied neighbours have hops of their own in the list, so only those of the case's origin
    // are kept, in list order.
    if (hop.origin != c.y * 8 + c.x) continue;
    classes.push_back(hop.hopClass);
    destinations.push_back(hop.destination);
  }
  EXPECT_EQ(classes, c.classes);
  // The destinations are compared as well, since matching classes alone would not show two hops of
  // equal class swapped.
  std::vector<int> expected;
  for (const HopOffset& o : Shape::Hops(c.y))
    expected.push_back(((c.y + o.dy + 8) % 8) * 8 + (c.x + o.dx + 8) % 8);
  EXPECT_EQ(destinations, expected);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, FilmClassTest, testing::ValuesIn(ClassCases()),
                         [](const testing::TestParamInfo<ClassCase>& info) {
                           return std::string(info.param.name);
                         });

// Heights are drawn evenly from 0 to top inclusive, hence top + 1 as the bound. The same seed
// gives the same surface, so a test can rely on what it contains.
std::vector<std::uint8_t> RoughHeights(int size, int top, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::uint8_t> heights(static_cast<std::size_t>(size) * size);
  for (std::uint8_t& h : heights) h = static_cast<std::uint8_t>(DrawBelow(generator, top + 1));
  return heights;
}

TEST(FilmHops, ListedColumnMajorWithSixHopsPerOccupiedColumnOffTheRing) {
  for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
    FilmSurface surface(MakeModel(10, boundary), 1);
    surface.heights = RoughHeights(10, 3, 5);
    const std::vector<FilmHop> hops = ListFilmHops<Shape>(surface);
    std::vector<int> expected;  // origins in list order, each six times
    // x runs in the outer loop although heights are stored by row, so the origins to expect start
    // 0, 10, 20 and so on where those columns are occupied. A drawn rank picks a hop by its place
    // in this order, so changing it changes which event a seed produces.
    for (int x = 0; x < 10; ++x) {
      for (int y = 0; y < 10; ++y) {
        const bool ring = x == 0 || y == 0 || x == 9 || y == 9;
        // Edge columns are skipped only on an absorbing lattice; on a periodic one they are
        // origins like the others.
        if (surface.heights[y * 10 + x] == 0 || (ring && boundary == Boundary::ABSORBING)) continue;
        expected.insert(expected.end(), 6, y * 10 + x);
      }
    }
    std::vector<int> origins;
    for (const FilmHop& hop : hops) origins.push_back(hop.origin);
    EXPECT_EQ(origins, expected);
  }
}

TEST(FilmRates, EachClassIsBondsAndWhetherItCrossesAStep) {
  FilmModel model = MakeModel(8, Boundary::PERIODIC);
  model.diffusionBarrier = 0.1;
  model.bondEnergy = 0.25;
  model.stepBarrier = 0.07;
  model.temperature = 230;
  model.attemptFrequency = 3e12;
  // The energies are summed in a set order, bonds first and the step barrier last, because the
  // comparison below is exact and another order of floating-point additions can differ in the last
  // bit. Class 7 is 2 * 3 + 1: three bonds and a step.
  const struct {
    int hopClass;
    double energy;
  } cases[] = {{0, 0.1},
               {1, 0.1 + 0.07},
               {4, 0.1 + 2 * 0.25},
               {7, (0.1 + 3 * 0.25) + 0.07},
               {13, (0.1 + 6 * 0.25) + 0.07}};
  double rates[FILM_CLASS_COUNT<Shape>];
  FilmRates(model, FILM_CLASS_COUNT<Shape>, rates);
  for (const auto& c : cases) {
    EXPECT_EQ(FilmClassEnergy(model, c.hopClass), c.energy) << c.hopClass;
    EXPECT_EQ(rates[c.hopClass], ArrheniusRate(c.energy, 230, 3e12)) << c.hopClass;
  }
  EXPECT_EQ(FilmDiffusionRate(model), rates[0]);
  EXPECT_EQ(FilmDepositionRate(model), model.flux * 64.0);
  // Once a ratio is set it replaces the model's flux: the flux becomes the class 0 rate over the
  // ratio. The deposition rate is that flux times the 64 sites of the 8 x 8 lattice.
  model.diffusionToFlux = 250.0;
  EXPECT_EQ(FilmFlux(model), rates[0] / 250.0);
  EXPECT_EQ(FilmDepositionRate(model), rates[0] / 250.0 * 64.0);
}

// One event's draws, from a copy of the run's generator: the threshold, the
// hop or the column, then the clock.
TEST(FilmStep, ALoneAdatomHopsTheDrawnDirection) {
  FilmModel model = MakeModel(8, Boundary::PERIODIC);
  model.flux = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    FilmSurface surface(model, seed);
    surface.heights[3 * 8 + 4] = 1;  // (4, 3), an odd row
    // The copy is taken before the step and then drawn from in the same order as the engine, so
    // each expected value comes from the very numbers the engine used.
    std::mt19937_64 copy = surface.generator;
    const FilmEvent event = Engine(surface, model).Step();
    // With no flux and one bare adatom, the only events are its six class 0 hops.
    const double total = 6.0 * FilmDiffusionRate(model);
    (void)DrawUnit(copy);
    const auto k = static_cast<int>(DrawBelow(copy, 6));
    const HopOffset& o = Shape::Hops(3)[k];
    // No wrapping is needed, as all six neighbours of (4, 3) lie inside the lattice. For k = 3 on
    // this odd row the offset is (-1, 1), so the destination is 4 * 8 + 3 = 35.
    const int destination = (3 + o.dy) * 8 + 4 + o.dx;
    EXPECT_EQ(event, (FilmEvent{0, false, false, destination})) << seed;
    EXPECT_EQ(surface.heights[static_cast<std::size_t>(destination)], 1);
    EXPECT_EQ(surface.heights[3 * 8 + 4], 0);
    // The clock starts at 0 and moves by an exponential waiting time: a draw of 0.5 adds about
    // 0.693 / total.
    EXPECT_EQ(surface.time, -std::log(1.0 - DrawUnit(copy)) / total);
    EXPECT_EQ(surface.generator, copy);
    EXPECT_EQ(surface.events, 1u);
  }
}

TEST(FilmStep, ADepositLandsOnTheDrawnColumnWhateverItsHeight) {
  FilmModel model = MakeModel(8, Boundary::PERIODIC);
  model.diffusionBarrier = 1.5;  // hops that never happen within the run
  FilmSurface surface(model, 3);
  surface.heights = RoughHeights(8, 6, 2);
  Engine engine(surface, model);
  for (int i = 0; i < 50; ++i) {
    std::vector<std::uint8_t> before = surface.heights;
    std::mt19937_64 copy = surface.generator;
    const double start = surface.time;
    std::int64_t counts[Engine::CLASS_COUNT] = {};
    // The counts must come from the surface before the step, because the waiting time uses the
    // total rate of the state being left. Hops are counted too: they are rare here, but their
    // rates are still part of the total.
    for (const FilmHop& hop : ListFilmHops<Shape>(surface)) ++counts[hop.hopClass];
    const double total = TotalEventRate(counts, engine.Rates(), Engine::CLASS_COUNT, engine.DepositionRate());
    const FilmEvent event = engine.Step();
    (void)DrawUnit(copy);
    const auto column = static_cast<int>(DrawBelow(copy, 64));
    ASSERT_EQ(event, (FilmEvent{-1, true, false, column}));
    ++before[static_cast<std::size_t>(column)];
    EXPECT_EQ(surface.heights, before);
    EXPECT_EQ(surface.time, start + -std::log(1.0 - DrawUnit(copy)) / total);
    EXPECT_EQ(surface.generator, copy);
  }
  EXPECT_EQ(surface.deposits, 50u);
}

TEST(FilmStep, NothingToDoHaltsWithoutADraw) {
  FilmModel model = MakeModel(8, Boundary::ABSORBING);
  model.flux = 0;
  FilmSurface surface(model, 3);
  surface.heights[0] = 4;  // on the ring: not an origin, and kept until an event
  const FilmSurface before = surface;
  EXPECT_TRUE(Engine(surface, model).Step().halted);
  // The comparison covers the generator and the clock as well as the heights, so a halted step may
  // neither use up a draw nor empty the ring.
  EXPECT_EQ(surface, before);
}

TEST(FilmStep, TheRingKeepsAStartingSurfaceUntilTheFirstEventThenEmptiesAfterEach) {
  FilmModel model = MakeModel(10, Boundary::ABSORBING);
  model.bondEnergy = 0.05;
  model.temperature = 200;
  model.diffusionToFlux = 5.0;
  FilmSurface surface(model, 9);
  surface.heights = RoughHeights(10, 4, 7);
  // Counts the atoms of the whole starting surface and those on its ring, the outermost 36 of the
  // 100 columns. Both are needed later to account for every atom.
  std::uint64_t ring = 0, atoms = 0;
  for (int i = 0; i < 100; ++i) {
    atoms += surface.heights[static_cast<std::size_t>(i)];
    if (i % 10 == 0 || i % 10 == 9 || i < 10 || i >= 90) ring += surface.heights[static_cast<std::size_t>(i)];
  }
  ASSERT_GT(ring, 0u);
  const std::vector<std::uint8_t> start = surface.heights;
  Engine engine(surface, model);
  EXPECT_EQ(surface.heights, start) << "emptied before the first event";
  std::uint64_t deposits = 0;
  for (int step = 0; step < 400; ++step) {
    std::vector<std::uint8_t> before = surface.heights;
    const std::uint64_t absorbedBefore = surface.absorbed;
    const FilmEvent event = engine.Step();
    deposits += event.deposited ? 1 : 0;
    // The event's own change, then the ring emptied: what it took is what
    // the ring held then (a hop's origin is never on it).
    std::uint64_t taken = 0, total = 0;
    for (int i = 0; i < 100; ++i) {
      if (i % 10 == 0 || i % 10 == 9 || i < 10 || i >= 90) {
        // A deposit or hop that lands on the ring is absorbed in the same step, hence the extra 1.
        // In the first step this sum also holds the ring's starting atoms; afterwards the ring is
        // empty before each event, so it is 0 or 1.
        taken += before[static_cast<std::size_t>(i)] + (i == event.destination ? 1u : 0u);
        ASSERT_EQ(surface.heights[static_cast<std::size_t>(i)], 0) << step;
      }
      total += surface.heights[static_cast<std::size_t>(i)];
    }
    ASSERT_EQ(surface.absorbed - absorbedBefore, taken) << step;
    // Atoms are conserved: those on the surface plus those absorbed equal the starting atoms plus
    // the deposits so far. Hops change neither side.
    ASSERT_EQ(total + surface.absorbed, atoms + deposits) << step;
  }
  EXPECT_GE(surface.absorbed, ring);
}

// A full column refuses the event's atom after the event's draws, with the
// heights and the clock as they were and the column named.
struct FullCase {
  const char* name;
  double flux;
  // Says which second draw to expect, a column or a hop. The flux has to agree with it: with a
  // flux of 0 only hops are possible.
  bool deposit;
};

// Cases print as their names.
void PrintTo(const FullCase& c, std::ostream* out) { *out << c.name; }

class FilmFullColumnTest : public testing::TestWithParam<FullCase> {};

TEST_P(FilmFullColumnTest, NamesTheColumnAndChangesNothing) {
  const FullCase& c = GetParam();
  for (const Boundary boundary : {Boundary::PERIODIC, Boundary::ABSORBING}) {
    FilmModel model = MakeModel(8, boundary);
    model.diffusionBarrier = 1.5;
    model.flux = c.flux;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      FilmSurface surface(model, seed);
      surface.heights.assign(64, FILM_MAX_HEIGHT);
      std::mt19937_64 copy = surface.generator;
      const std::vector<FilmHop> hops = ListFilmHops<Shape>(surface);
      (void)DrawUnit(copy);
      // With every column equally high, each hop has six bonds and goes up, so all are class 13
      // and a rank within the class is also an index into the whole list. That list has 64 * 6 =
      // 384 hops when periodic and 36 * 6 = 216 when absorbing.
      const int destination =
          c.deposit ? static_cast<int>(DrawBelow(copy, 64)) : hops[DrawBelow(copy, hops.size())].destination;
      const FilmSurface before = surface;
      try {
        (void)Engine(surface, model).Step();
        ADD_FAILURE() << "no error";
      } catch (const FilmColumnFull& full) {
        EXPECT_EQ(std::pair(full.x, full.y), std::pair(destination % 8, destination / 8));
        EXPECT_EQ(std::string(full.what()), "column (" + std::to_string(destination % 8) + ", " +
                                                std::to_string(destination / 8) +
                                                ") already holds 255 atoms, as many as a column can");
      }
      // The generator stands after the two draws that chose the event, with no draw made for the
      // clock. It is then set back so that one comparison can cover everything else in the
      // surface.
      EXPECT_EQ(surface.generator, copy);
      surface.generator = before.generator;
      EXPECT_EQ(surface, before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Events, FilmFullColumnTest,
                         testing::Values(FullCase{"Deposit", 1.0, true}, FullCase{"Hop", 0.0, false}),
                         [](const testing::TestParamInfo<FullCase>& info) {
                           return std::string(info.param.name);
                         });

// The limit itself is a legal height: from 254 a deposit must reach 255 without an error, and only
// the next atom is refused.
TEST(FilmStep, AColumnOneShortOfFullTakesItsLastAtom) {
  FilmModel model = MakeModel(8, Boundary::PERIODIC);
  model.diffusionBarrier = 1.5;
  FilmSurface surface(model, 4);
  surface.heights.assign(64, FILM_MAX_HEIGHT - 1);
  const FilmEvent event = Engine(surface, model).Step();
  ASSERT_TRUE(event.deposited);
  EXPECT_EQ(surface.heights[static_cast<std::size_t>(event.destination)], FILM_MAX_HEIGHT);
}

TEST(FilmModelValues, RefusedWithTheValueNamed) {
  const struct {
    const char* name;
    void (*set)(FilmModel&);
    const char* message;
  } cases[] = {
      {"OddSize", [](FilmModel& m) { m.size = 9; }, "lattice size 9 must be even and 8 ... 16384"},
      {"SmallSize", [](FilmModel& m) { m.size = 6; }, "lattice size 6 must be even and 8 ... 16384"},
      {"ColdTemperature", [](FilmModel& m) { m.temperature = 0; },
       "temperature 0 must be a finite number of kelvin above 0"},
      {"NegativeStepBarrier", [](FilmModel& m) { m.stepBarrier = -0.1; },
       "step barrier -0.1 must be a finite number of eV >= 0"},
      {"InfiniteStepBarrier", [](FilmModel& m) { m.stepBarrier = INFINITY; },
       "step barrier inf must be a finite number of eV >= 0"},
      {"NegativeBond", [](FilmModel& m) { m.bondEnergy = -1; },
       "bond energy -1 must be a finite number of eV >= 0"},
      {"NaNDiffusion", [](FilmModel& m) { m.diffusionBarrier = NAN; },
       "diffusion barrier nan must be a finite number of eV >= 0"},
      {"ZeroNu", [](FilmModel& m) { m.attemptFrequency = 0; },
       "attempt frequency 0 must be a finite number above 0"},
      {"NegativeFlux", [](FilmModel& m) { m.flux = -1; },
       "flux -1 must be a finite number of monolayers per second >= 0"},
      {"ZeroRatio", [](FilmModel& m) { m.diffusionToFlux = 0.0; },
       "diffusion-to-flux ratio 0 must be a finite number above 0"},
  };
  EXPECT_EQ(ValidateFilmModel(FilmModel{}), "");
  // Each case changes one value of a default model, so the message can only be about that value.
  // The surface constructor has to refuse the same model by throwing.
  for (const auto& c : cases) {
    FilmModel model;
    c.set(model);
    EXPECT_EQ(ValidateFilmModel(model), c.message) << c.name;
    EXPECT_THROW(FilmSurface(model, 1), std::invalid_argument) << c.name;
  }
}

// Size and boundary are each varied alone, so a check of only one of them would fail this test.
TEST(FilmModelValues, AnEngineRefusesASurfaceOfAnotherLattice) {
  const FilmModel model = MakeModel(8, Boundary::PERIODIC);
  FilmSurface other(MakeModel(10, Boundary::PERIODIC), 1);
  EXPECT_THROW(Engine(other, model), std::invalid_argument);
  FilmSurface absorbing(MakeModel(8, Boundary::ABSORBING), 1);
  EXPECT_THROW(Engine(absorbing, model), std::invalid_argument);
}

TEST(FilmModelValues, AStartingSurfaceOfTheWrongLengthLeavesTheSurfaceAsItWas) {
  FilmSurface surface(MakeModel(8, Boundary::PERIODIC), 1);
  const std::vector<std::uint8_t> shorter(63, 2);
  // The length is checked before anything is written, so the heights stay all 0 after the refusal.
  // A full-length surface of 255s is then accepted, since columns may start at the limit.
  EXPECT_EQ(SetFilmStartingSurface(surface, shorter),
            "starting surface has 63 bytes, not the 64 of a 8 x 8 lattice");
  EXPECT_EQ(surface.heights, std::vector<std::uint8_t>(64, 0));
  const std::vector<std::uint8_t> tall(64, 255);
  EXPECT_EQ(SetFilmStartingSurface(surface, tall), "");
  EXPECT_EQ(surface.heights, tall);
}

}  // namespace
}  // namespace dravik
