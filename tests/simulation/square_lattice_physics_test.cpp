// The square lattice's physics through the engines: the bond model's walk in
// the Boltzmann weights counted by enumeration, and the island density's
// power law in D/F for bonds that never break.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/island_stats.h"
#include "simulation/continuous.h"

namespace dravik {
namespace {

constexpr int N = 8;

// Bonds among the atoms at `sites` on the N x N torus, four neighbours a site,
// counted here from the lattice's definition: right and below of each atom.
int Bonds(const std::vector<int>& sites) {
  int bonds = 0;
  for (const int a : sites) {
    const int x = a % N, y = a / N;
    for (const int b : sites) {
      if (b == y * N + (x + 1) % N || b == ((y + 1) % N) * N + x) ++bonds;
    }
  }
  return bonds;
}

// Three atoms on an 8 x 8 torus, no flux: the bond model's hops obey
// detailed balance in E = -Eb (bonds), so the walk spends its time in each
// bond count b in proportion to n_b exp(b Eb / kT), n_b the placements with
// b bonds, counted by enumerating all C(64, 3) = 41664 of them (three atoms
// make at most two bonds on this lattice: no triangles).
TEST(SquareLatticeBondModel, ThreeAtomsSpendTheirTimeInTheEnumeratedBoltzmannWeights) {
  double placements[3] = {};
  for (int a = 0; a < N * N; ++a) {
    for (int b = a + 1; b < N * N; ++b) {
      for (int c = b + 1; c < N * N; ++c) placements[Bonds({a, b, c})] += 1;
    }
  }
  ASSERT_EQ(placements[0] + placements[1] + placements[2], 41664);
  // By hand: a straight or bent chain of three is 64 x (2 + 4) = 384 (two
  // straight ways and four bends around each middle atom); one bond and a
  // third atom touching neither is 128 x (64 - 2 - 6) = 7168.
  EXPECT_EQ(placements[2], 384);
  EXPECT_EQ(placements[1], 7168);

  constexpr double TEMPERATURE = 300;
  const double kT = BOLTZMANN_CONSTANT * TEMPERATURE / ELEMENTARY_CHARGE;
  ContinuousModel model;
  model.lattice = LatticeKind::SQUARE;
  model.hopModel = HopModelKind::BOND;
  model.diffusionBarrier = 0.05;
  model.bondEnergy = std::log(4.0) * kT;  // each bond weighs 4
  model.temperature = TEMPERATURE;
  model.size = N;
  model.flux = 0;
  double weights[3], total = 0;
  for (int b = 0; b < 3; ++b) total += weights[b] = placements[b] * std::pow(4.0, b);

  ContinuousSurface surface(model, 91);
  surface.lattice[0] = surface.lattice[20] = surface.lattice[45] = 1;
  ContinuousFastEngine engine(surface, model);
  double time[3] = {};
  std::vector<int> atoms;
  for (int i = 0; i < 600000; ++i) {
    atoms.clear();
    for (int s = 0; s < N * N; ++s) {
      if (surface.lattice[static_cast<std::size_t>(s)] == 1) atoms.push_back(s);
    }
    const int bonds = Bonds(atoms);
    const double before = surface.time;
    ASSERT_FALSE(engine.Step().halted);
    time[bonds] += surface.time - before;
  }
  const double spent = time[0] + time[1] + time[2];
  for (int b = 0; b < 3; ++b) {
    // About 1 % noise in each share over this many events; twice that for
    // the chain, the rarest.
    EXPECT_NEAR(time[b] / spent, weights[b] / total, 0.04 * weights[b] / total) << b << " bonds";
  }
}

// Deposition at D/F with bonds that never break (the critical nucleus a
// single atom): at coverage 0.1 the island density falls as (D/F)^(-1/3).
// Two decades on a 200 x 200 periodic lattice, three seeds each; the slope
// of a least-squares line through the six log-log points. Nucleation theory
// gives -1/3 in the limit; at coverage 0.1 and these ratios measured slopes
// lie within a few hundredths of it, and the tolerance is 0.05.
TEST(SquareLatticeBondModel, IslandDensityFallsAsTheCubeRootOfDOverF) {
  constexpr int SIZE = 200;
  std::vector<double> x, y;
  for (const double ratio : {1e4, 1e5, 1e6}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      ContinuousModel model;
      model.lattice = LatticeKind::SQUARE;
      model.hopModel = HopModelKind::BOND;
      model.temperature = 300;
      model.bondEnergy = 1.0;  // exp(-1 eV / kT) at 300 K: no bond ever breaks
      model.size = SIZE;
      model.diffusionToFlux = ratio;
      ContinuousSurface surface(model, seed);
      ContinuousFastEngine engine(surface, model);
      while (engine.Atoms() < SIZE * SIZE / 10) ASSERT_FALSE(engine.Step().halted);
      IslandAnalyser analyser(SIZE, true, LatticeKind::SQUARE);
      const IslandStats stats = analyser.Analyse(surface.lattice.data());
      ASSERT_GT(stats.islands, 0);
      x.push_back(std::log(ratio));
      y.push_back(std::log(static_cast<double>(stats.islands) / (SIZE * SIZE)));
    }
  }
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    mx += x[i] / static_cast<double>(x.size());
    my += y[i] / static_cast<double>(y.size());
  }
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  EXPECT_NEAR(sxy / sxx, -1.0 / 3.0, 0.05);
}

}  // namespace
}  // namespace dravik
