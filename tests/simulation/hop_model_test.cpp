// The continuous kinetics' hop models and landing rule: which hops each
// model lists and at what rate, the checks of their values, the nearest empty
// sites of a deposit, and the bond model's equilibrium.
#include "simulation/hop_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "simulation/continuous.h"

namespace dravik {
namespace {

ContinuousModel Table(std::initializer_list<std::pair<int, double>> barriers) {
  ContinuousModel model;
  model.hopModel = HopModelKind::TABLE;
  for (const auto& [hopClass, eV] : barriers) {
    model.barrier[hopClass] = eV;
    model.barrierGiven |= std::uint64_t{1} << hopClass;
  }
  return model;
}

ContinuousModel Bond(double ed, double eb, double temperature) {
  ContinuousModel model;
  model.hopModel = HopModelKind::BOND;
  model.diffusionBarrier = ed;
  model.bondEnergy = eb;
  model.temperature = temperature;
  return model;
}

// f, h (the destination's neighbours with the atom still at the origin) and
// g = h - 1, as the listing gives them, through every model.
TEST(HopModel, ClassesEachModelsHops) {
  const HopModel window{ContinuousModel{}};
  const HopModel bond{Bond(0.04, 0.2, 60)};
  const HopModel sparse{Table({{TableClass(1, 0), 0.3}, {TableClass(0, 3), 0.1}})};
  const struct {
    int f;
    int h;
    int windowClass;
    int sparseClass;
  } cases[] = {
      {0, 1, 0, NO_HOP_CLASS},
      {1, 1, NO_HOP_CLASS, TableClass(1, 0)},  // detachment: never in the window
      {3, 1, NO_HOP_CLASS, NO_HOP_CLASS},
      {0, 4, NO_HOP_CLASS, TableClass(0, 3)},  // |f - h| >= 4: the window's filter alone
      {3, 2, 8, NO_HOP_CLASS},                 // (3, 1): class 8, never 6
      {1, 2, 3, NO_HOP_CLASS},
      {2, 3, 7, NO_HOP_CLASS},
      {5, 6, NO_HOP_CLASS, NO_HOP_CLASS},
  };
  for (const auto& c : cases) {
    const int g = c.h - 1;
    EXPECT_EQ(window.Classify(c.f, c.h, g), c.windowClass) << c.f << ", " << c.h;
    EXPECT_EQ(bond.Classify(c.f, c.h, g), 6 * c.f + g) << c.f << ", " << c.h;
    EXPECT_EQ(sparse.Classify(c.f, c.h, g), c.sparseClass) << c.f << ", " << c.h;
    for (const HopModel* model : {&window, &bond, &sparse}) {
      EXPECT_EQ(model->Codes()[c.f][c.h], model->Classify(c.f, c.h, g) + 1) << c.f << ", " << c.h;
    }
  }
  EXPECT_EQ(window.ClassCount(), 9);
  EXPECT_EQ(bond.ClassCount(), 36);
  EXPECT_EQ(sparse.Rates()[TableClass(2, 2)], 0.0) << "a class without a barrier has no rate";
}

// A hop and its reverse: the bond model's rates stand in the ratio of the
// Boltzmann weights of E = -Eb x (neighbouring pairs), exp((g - f) Eb / kT).
TEST(HopModel, BondRatesObeyDetailedBalance) {
  for (const double temperature : {60.0, 300.0, 1000.0}) {
    const ContinuousModel model = Bond(0.1, 0.15, temperature);
    const HopModel hops(model);
    const double kT = BOLTZMANN_CONSTANT * temperature / ELEMENTARY_CHARGE;
    for (int f = 0; f < TABLE_SIDE; ++f) {
      for (int g = 0; g < TABLE_SIDE; ++g) {
        const double ratio = hops.Rates()[TableClass(f, g)] / hops.Rates()[TableClass(g, f)];
        EXPECT_NEAR(std::log(ratio), (g - f) * 0.15 / kT, 1e-9) << f << ", " << g << " at " << temperature;
      }
    }
    EXPECT_EQ(LoneAtomHopRate(model), hops.Rates()[0]);
  }
}

TEST(HopModel, LoneAtomRateSetsTheFluxFromDOverF) {
  ContinuousModel window;
  window.diffusionToFlux = 1e5;
  const double d = *LoneAtomHopRate(window);
  EXPECT_EQ(ContinuousFlux(window), d / 1e5);
  EXPECT_EQ(ContinuousDepositionRate(window), d / 1e5 * 150 * 150);
  window.diffusionToFlux.reset();
  EXPECT_EQ(ContinuousFlux(window), window.flux);
  EXPECT_FALSE(LoneAtomHopRate(Table({{TableClass(1, 0), 0.1}})));
  EXPECT_EQ(LoneAtomHopRate(Table({{0, 0.04}})), d) << "the table's 0:0 is the window's class 0";
}

TEST(HopModel, ColumnLabelsTellTheModelsApart) {
  EXPECT_EQ(HopClassLabel(HopModelKind::WINDOW, 3), "class3");
  EXPECT_EQ(HopClassLabel(HopModelKind::TABLE, TableClass(1, 0)), "f1_g0");
  EXPECT_EQ(HopClassLabel(HopModelKind::BOND, 35), "f5_g5");
  for (const HopModelKind kind : {HopModelKind::WINDOW, HopModelKind::BOND, HopModelKind::TABLE}) {
    EXPECT_EQ(ParseHopModelName(HopModelName(kind)), kind);
  }
  EXPECT_FALSE(ParseHopModelName("Bond"));
  EXPECT_EQ(ParseLandingName("nearest"), Landing::NEAREST);
  EXPECT_FALSE(ParseLandingName("near"));
}

TEST(HopModel, ValuesAreCheckedWithTheModel) {
  const struct {
    const char* what;
    ContinuousModel model;
    std::string message;  // "" when fine
  } cases[] = {
      {"bond", Bond(0, 0, 60), ""},
      {"negative Ed", Bond(-0.1, 0.2, 60), "diffusion barrier -0.1 must be a finite number of eV >= 0"},
      {"infinite Eb", Bond(0.04, HUGE_VAL, 60), "bond energy inf must be"},
      {"Eb of the window",
       [] {
         ContinuousModel m;
         m.bondEnergy = 0.3;
         return m;
       }(),
       "the window hop model has no diffusion barrier or bond energy"},
      {"barrier", Table({{7, -1}}), "barrier of 1:1, -1, must be"},
      {"barrier nan", Table({{35, std::nan("")}}), "barrier of 5:5, nan, must be"},
      {"no barrier", Table({}), "the table hop model has no barrier"},
      {"table of the bond",
       [] {
         ContinuousModel m = Table({{0, 0.1}});
         m.hopModel = HopModelKind::BOND;
         return m;
       }(),
       "the bond hop model has no barrier table"},
      {"D/F",
       [] {
         ContinuousModel m = Bond(0.04, 0.2, 60);
         m.diffusionToFlux = 1e6;
         return m;
       }(),
       ""},
      {"D/F of 0",
       [] {
         ContinuousModel m;
         m.diffusionToFlux = 0.0;
         return m;
       }(),
       "diffusion-to-flux ratio 0 must be a finite number above 0"},
      {"D/F without 0:0",
       [] {
         ContinuousModel m = Table({{6, 0.1}});
         m.diffusionToFlux = 1e6;
         return m;
       }(),
       "diffusion-to-flux ratio 1e+06 needs the table's barrier for 0:0"},
      {"D/F overflows",
       [] {
         ContinuousModel m;
         m.diffusionToFlux = 1e-300;
         return m;
       }(),
       "diffusion-to-flux ratio 1e-300 is so small"},
      {"unknown model",
       [] {
         ContinuousModel m;
         m.hopModel = static_cast<HopModelKind>(HopModels().size());
         return m;
       }(),
       "hop model " + std::to_string(HopModels().size()) + " is none of " + HopModelNames()},
      {"landing",
       [] {
         ContinuousModel m;
         m.landing = static_cast<Landing>(4);
         return m;
       }(),
       "landing rule 4"},
  };
  for (const auto& c : cases) {
    const std::string message = ValidateContinuousModel(c.model);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(message, "") << c.what;
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
    }
  }
}

// Layers around (3, 4), an even row, on 8 x 8: (3, 2), (1, 4) and (5, 4) are
// two steps away, (3, 7) three.
TEST(NearestEmpty, TakesTheFirstLayerWithRoomInByteOrder) {
  const auto at = [](int x, int y) { return y * 8 + x; };
  const struct {
    const char* what;
    bool periodic;
    std::vector<int> empty;
    int from;
    std::vector<int> nearest;
  } cases[] = {
      {"second layer",
       true,
       {at(3, 7), at(5, 4), at(1, 4), at(3, 2)},
       at(3, 4),
       {at(3, 2), at(1, 4), at(5, 4)}},
      {"third layer", true, {at(3, 7), at(0, 0)}, at(3, 4), {at(3, 7)}},
      {"across the seam", true, {at(7, 0), at(3, 0)}, at(0, 0), {at(7, 0)}},
      {"no seam when absorbing", false, {at(7, 0), at(3, 0)}, at(0, 0), {at(3, 0)}},
      {"odd row's neighbours", true, {at(4, 4), at(3, 4), at(2, 4)}, at(3, 3), {at(2, 4), at(3, 4)}},
      {"full", true, {}, at(3, 4), {}},
      {"full absorbing", false, {}, at(0, 0), {}},
  };
  NearestEmptySearch search;
  for (const auto& c : cases) {
    std::vector<std::int8_t> lattice(64, 1);
    for (const int site : c.empty) lattice[static_cast<std::size_t>(site)] = 0;
    EXPECT_EQ(search.Find(lattice, 8, c.periodic, c.from), c.nearest) << c.what;
  }
}

// Deposits onto a frozen, nearly full lattice: every one lands, on the k-th
// nearest empty site by a draw between the site's and the time's, and only
// on the full lattice is one lost.
template <typename Engine>
class NearestLanding : public ::testing::Test {};
using Engines = ::testing::Types<ContinuousReferenceEngine, ContinuousFastEngine>;
TYPED_TEST_SUITE(NearestLanding, Engines);

TYPED_TEST(NearestLanding, DrawsAmongTheNearestEmptySitesBeforeTheTime) {
  ContinuousModel model = Bond(30, 30, 60);  // no hop's rate is above 0
  model.size = 8;
  model.landing = Landing::NEAREST;
  ContinuousSurface surface(model, 9);
  std::fill(surface.lattice.begin(), surface.lattice.end(), 1);
  for (const int site : {3, 20, 21, 45, 46, 47, 60}) surface.lattice[static_cast<std::size_t>(site)] = 0;
  TypeParam engine(surface, model);
  NearestEmptySearch search;
  for (int i = 0; i < 8; ++i) {
    std::mt19937_64 draws = surface.generator;
    draws();
    const auto drawn = static_cast<int>(DrawBelow(draws, 64));
    int expected = drawn;
    if (surface.lattice[static_cast<std::size_t>(drawn)] != 0) {
      const std::vector<int> nearest = search.Find(surface.lattice, 8, true, drawn);
      if (!nearest.empty()) expected = nearest[DrawBelow(draws, nearest.size())];
    }
    const double wait = -std::log(1.0 - DrawUnit(draws)) / ContinuousDepositionRate(model);
    const double before = surface.time;
    const std::vector<std::int8_t> lattice = surface.lattice;
    const EventResult result = engine.Step();
    EXPECT_TRUE(result.deposited);
    EXPECT_EQ(result.lost, i == 7) << "event " << i;
    EXPECT_EQ(result.origin, -1) << "event " << i;
    EXPECT_EQ(result.destination, i == 7 ? -1 : expected) << "event " << i;
    EXPECT_EQ(surface.generator, draws) << "event " << i;
    EXPECT_EQ(surface.time, before + wait) << "event " << i;
    if (i < 7) {
      ASSERT_EQ(lattice[static_cast<std::size_t>(expected)], 0) << "event " << i;
      EXPECT_EQ(surface.lattice[static_cast<std::size_t>(expected)], 1) << "event " << i;
    }
  }
  EXPECT_EQ(surface.lost, 1u);
}

// Two atoms on an 8 x 8 torus, no flux: the bond model's walk must spend its
// time in the Boltzmann weights of E = -Eb x (neighbouring pairs). Of the
// C(64, 2) = 2016 placements of two atoms, 64 x 6 / 2 = 192 are neighbours
// (E = -Eb) and 1824 apart (E = 0), so the time as a dimer over the time
// apart is 192 exp(Eb / kT) / 1824. With Eb / kT = ln 10 that is 1920 / 1824
// = 1.0526...
TEST(BondModel, TwoAtomsSpendTheirTimeInTheBoltzmannRatio) {
  constexpr double TEMPERATURE = 300;
  const double kT = BOLTZMANN_CONSTANT * TEMPERATURE / ELEMENTARY_CHARGE;
  ContinuousModel model = Bond(0.05, std::log(10.0) * kT, TEMPERATURE);
  model.size = 8;
  model.flux = 0;
  ContinuousSurface surface(model, 77);
  surface.lattice[0] = surface.lattice[36] = 1;
  ContinuousFastEngine engine(surface, model);
  double together = 0, apart = 0;
  for (int i = 0; i < 400000; ++i) {
    const bool dimer = engine.HopCount(0) == 0;  // apart, each atom has six free hops
    const double before = surface.time;
    engine.Step();
    (dimer ? together : apart) += surface.time - before;
  }
  const double expected = 192.0 * 10.0 / 1824.0;
  EXPECT_NEAR(together / apart, expected, 0.03 * expected);
}

// A lone atom on a periodic lattice, no flux: each hop is one lattice
// spacing in one of six directions at the rate D each, so after n hops the
// mean square displacement is n and the mean time n / (6 D): <r^2> = 6 D <t>.
// Over 2000 walks of 200 hops the ratio has a relative error of about 2 %.
TEST(BondModel, ALoneAtomsMeanSquareDisplacementGrowsAsSixDT) {
  ContinuousModel model = Bond(0.1, 0.2, 300);
  model.size = 16;
  model.flux = 0;
  const double d = *LoneAtomHopRate(model);
  // Cartesian coordinates of a site: even rows sit half a spacing to the right.
  const auto position = [](int index) {
    const int x = index % 16, y = index / 16;
    return std::pair{x + 0.5 * (1 - (y & 1)), y * std::sqrt(3.0) / 2};
  };
  const auto nearest = [](double delta, double period) {
    return delta - period * std::round(delta / period);
  };
  double squares = 0, times = 0;
  constexpr int WALKS = 2000, HOPS = 200;
  for (int walk = 0; walk < WALKS; ++walk) {
    ContinuousSurface surface(model, static_cast<std::uint64_t>(walk) + 1);
    int site = 8 * 16 + 8;
    surface.lattice[static_cast<std::size_t>(site)] = 1;
    ContinuousFastEngine engine(surface, model);
    double dx = 0, dy = 0;
    for (int hop = 0; hop < HOPS; ++hop) {
      ASSERT_EQ(engine.Step().hopClass, 0);
      const int next = static_cast<int>(std::find(surface.lattice.begin(), surface.lattice.end(), 1) -
                                        surface.lattice.begin());
      const auto [x0, y0] = position(site);
      const auto [x1, y1] = position(next);
      dx += nearest(x1 - x0, 16);
      dy += nearest(y1 - y0, 16 * std::sqrt(3.0) / 2);
      site = next;
    }
    squares += dx * dx + dy * dy;
    times += surface.time;
  }
  EXPECT_NEAR(squares / WALKS / HOPS, 1.0, 0.08) << "unit steps in independent directions";
  EXPECT_NEAR((squares / WALKS) / (times / WALKS), 6 * d, 0.08 * 6 * d);
}

// On the square lattice a lone atom takes unit steps along x or y, four
// directions each at D: its mean square displacement is 4 D t.
TEST(BondModel, ALoneAtomsMeanSquareDisplacementOnTheSquareLatticeGrowsAsFourDT) {
  ContinuousModel model = Bond(0.1, 0.2, 300);
  model.lattice = LatticeKind::SQUARE;
  model.size = 15;
  model.flux = 0;
  const double d = *LoneAtomHopRate(model);
  const auto nearest = [](int delta) { return delta > 7 ? delta - 15 : (delta < -7 ? delta + 15 : delta); };
  double squares = 0, times = 0;
  constexpr int WALKS = 2000, HOPS = 200;
  for (int walk = 0; walk < WALKS; ++walk) {
    ContinuousSurface surface(model, static_cast<std::uint64_t>(walk) + 1);
    int site = 7 * 15 + 7;
    surface.lattice[static_cast<std::size_t>(site)] = 1;
    ContinuousFastEngine engine(surface, model);
    int dx = 0, dy = 0;
    for (int hop = 0; hop < HOPS; ++hop) {
      ASSERT_EQ(engine.Step().hopClass, 0);
      const int next = static_cast<int>(std::find(surface.lattice.begin(), surface.lattice.end(), 1) -
                                        surface.lattice.begin());
      const int stepX = nearest(next % 15 - site % 15), stepY = nearest(next / 15 - site / 15);
      ASSERT_EQ(std::abs(stepX) + std::abs(stepY), 1) << "a hop is one step along x or y";
      dx += stepX;
      dy += stepY;
      site = next;
    }
    squares += static_cast<double>(dx * dx + dy * dy);
    times += surface.time;
  }
  EXPECT_NEAR(squares / WALKS / HOPS, 1.0, 0.08) << "unit steps in independent directions";
  EXPECT_NEAR((squares / WALKS) / (times / WALKS), 4 * d, 0.08 * 4 * d);
}

}  // namespace
}  // namespace dravik
