// The film model against what can be worked out without it: random
// deposition's binomial heights, the Boltzmann weights of the bond energy in
// equilibrium with and without a step barrier, a lone adatom's diffusion on
// the hexagonal terrace, and an adatom kept on an island by the step barrier.
// Each comparison allows a few standard errors of its own estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "analysis/film_stats.h"
#include "simulation/film/film_model.h"
#include "simulation/kinetics.h"
#include "simulation/lattices/offset_rows.h"

namespace dravik {
namespace {

using Shape = OffsetRows;
using Engine = FilmReferenceEngine<Shape>;

double PoissonTail(double mean, int k) {
  double term = std::exp(-mean), below = 0.0;
  for (int j = 0; j < k; ++j) {
    below += term;
    term *= mean / (j + 1);
  }
  return 1.0 - below;
}

TEST(FilmPhysics, RandomDepositionGivesBinomialHeights) {
  // Hops over 1.5 eV at 60 K: about 1e-113 per second, none within the run.
  constexpr int SIZE = 80;
  constexpr double SITES = SIZE * SIZE;
  FilmModel model;
  model.size = SIZE;
  model.diffusionBarrier = 1.5;
  FilmSurface surface(model, 2027);
  Engine engine(surface, model);
  for (const double theta : {0.25, 0.5, 1.0, 2.0}) {
    while (static_cast<double>(surface.deposits) < theta * SITES) ASSERT_TRUE(engine.Step().deposited);
    const FilmRowStats stats = MeasureFilm<Shape>(surface.heights, SIZE, model.boundary);
    ASSERT_EQ(static_cast<double>(stats.atoms), theta * SITES);
    // E[w^2] = theta (1 - 1/N^2); Var of one lattice's w^2 about
    // (4 theta^3 + 6 theta^2 + theta) / N^2, Poisson's.
    const double w2 = stats.roughness * stats.roughness;
    const double w2Error = std::sqrt(4 * theta * theta * theta + 6 * theta * theta + theta) / SIZE;
    EXPECT_NEAR(w2, theta * (1 - 1 / SITES), 4 * w2Error) << theta;
    // theta_k against the Poisson tail, within the binomial noise of N^2 columns.
    const std::vector<FilmLayer> layers = MeasureFilmLayers<Shape>(surface.heights, SIZE, model.boundary);
    for (int k = 1; k <= 3; ++k) {
      const double tail = PoissonTail(theta, k);
      const double covered =
          k <= static_cast<int>(layers.size()) ? layers[static_cast<std::size_t>(k - 1)].coverage : 0;
      EXPECT_NEAR(covered, tail, 4 * std::sqrt(tail * (1 - tail) / SITES) + 1e-4) << theta << " layer " << k;
    }
    // The amplitude sum (-1)^h / N^2 has mean (1 - 2/N^2)^M, near e^(-2 theta),
    // and variance about (1 - e^(-4 theta)) / N^2, the intensity's floor.
    const double mean = std::pow(1 - 2 / SITES, theta * SITES);
    const double variance = (1 - std::exp(-4 * theta)) / SITES;
    const double error = 2 * mean * std::sqrt(variance) + std::sqrt(2.0) * variance;
    EXPECT_NEAR(stats.antiBragg, mean * mean + variance, 4 * error) << theta;
  }
}

// Bonds -E / Eb = sum over neighbouring pairs of min(h, h'), each pair once.
int BondSum(const std::vector<std::uint8_t>& heights, int size) {
  int bonds = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      for (const SiteOffset& o : Shape::Neighbours(y)) {
        const int n = ((y + o.dy + size) % size) * size + (x + o.dx + size) % size;
        bonds +=
            std::min(heights[static_cast<std::size_t>(y * size + x)], heights[static_cast<std::size_t>(n)]);
      }
    }
  }
  return bonds / 2;  // every pair was met from both ends
}

// Every height map of `atoms` atoms on a periodic size x size lattice, as
// the number of maps with each bond sum.
std::map<int, double> CountMaps(int size, int atoms) {
  std::map<int, double> count;
  const int sites = size * size;
  std::vector<std::uint8_t> heights(static_cast<std::size_t>(sites));
  std::vector<int> at(static_cast<std::size_t>(atoms), 0);  // a multiset of columns, non-decreasing
  for (;;) {
    std::fill(heights.begin(), heights.end(), 0);
    for (const int column : at) ++heights[static_cast<std::size_t>(column)];
    count[BondSum(heights, size)] += 1;
    int i = atoms - 1;
    while (i >= 0 && at[static_cast<std::size_t>(i)] == sites - 1) --i;
    if (i < 0) break;
    const int next = at[static_cast<std::size_t>(i)] + 1;
    for (int j = i; j < atoms; ++j) at[static_cast<std::size_t>(j)] = next;
  }
  return count;
}

struct Occupation {
  std::map<int, double> fraction;  // of the time, by bond sum
  std::map<int, double> error;     // its standard error, from batch means
  double interlayerPerHop = 0;
};

Occupation Equilibrate(const FilmModel& model, const std::vector<std::uint8_t>& start, int batches,
                       int perBatch) {
  FilmSurface surface(model, 77);
  surface.heights = start;
  Engine engine(surface, model);
  for (int i = 0; i < perBatch; ++i) (void)engine.Step();  // forget the start
  std::vector<std::map<int, double>> batch(static_cast<std::size_t>(batches));
  std::int64_t interlayer = 0, hops = 0;
  for (auto& times : batch) {
    const double begin = surface.time;
    for (int i = 0; i < perBatch; ++i) {
      const int bonds = BondSum(surface.heights, model.size);
      const double before = surface.time;
      const FilmEvent event = engine.Step();
      times[bonds] += surface.time - before;
      ++hops;
      interlayer += event.hopClass % 2;
    }
    for (auto& [bonds, time] : times) time /= surface.time - begin;
  }
  Occupation result;
  std::map<int, double> squares;
  for (const auto& times : batch) {
    for (const auto& [bonds, share] : times) {
      result.fraction[bonds] += share / batches;
      squares[bonds] += share * share / batches;
    }
  }
  for (const auto& [bonds, mean] : result.fraction) {
    const double variance = (squares[bonds] - mean * mean) * batches / (batches - 1);
    result.error[bonds] = std::sqrt(std::max(variance, 0.0) / batches);
  }
  result.interlayerPerHop = static_cast<double>(interlayer) / static_cast<double>(hops);
  return result;
}

TEST(FilmPhysics, EquilibriumIsTheBoltzmannWeightOfTheBondsWhateverTheStepBarrier) {
  constexpr int SIZE = 8;
  FilmModel model;
  model.size = SIZE;
  model.flux = 0;
  model.diffusionBarrier = 0.05;
  model.bondEnergy = 0.05;
  model.temperature = 300;  // Eb / kT about 1.93
  const double beta = model.bondEnergy * ELEMENTARY_CHARGE / (BOLTZMANN_CONSTANT * model.temperature);
  for (const int atoms : {3, 4}) {
    std::map<int, double> exact = CountMaps(SIZE, atoms);
    double z = 0;
    for (auto& [bonds, maps] : exact) z += maps * std::exp(beta * bonds);
    for (auto& [bonds, maps] : exact) maps = maps * std::exp(beta * bonds) / z;
    // A stacked start, so that the step barrier's hops are needed to reach the rest.
    std::vector<std::uint8_t> start(SIZE * SIZE, 0);
    start[3 * SIZE + 3] = static_cast<std::uint8_t>(atoms);
    double interlayer[2] = {};
    for (const double es : {0.0, 0.05}) {
      model.stepBarrier = es;
      const Occupation seen = Equilibrate(model, start, 20, 40000);
      for (const auto& [bonds, weight] : exact) {
        const double fraction = seen.fraction.count(bonds) ? seen.fraction.at(bonds) : 0.0;
        const double error = seen.error.count(bonds) ? seen.error.at(bonds) : 0.0;
        EXPECT_NEAR(fraction, weight, 5 * error + 1e-3)
            << atoms << " atoms, Es " << es << ", bond sum " << bonds << " (exact " << weight << ")";
      }
      interlayer[es > 0 ? 1 : 0] = seen.interlayerPerHop;
    }
    // The same equilibrium, reached by fewer hops across steps.
    EXPECT_LT(interlayer[1], 0.6 * interlayer[0]) << atoms << " atoms";
  }
}

TEST(FilmPhysics, ALoneAdatomSpreadsAsSixDtInRealPositions) {
  constexpr int SIZE = 32, WALKERS = 1500;
  FilmModel model;
  model.size = SIZE;
  model.flux = 0;
  model.diffusionBarrier = 0.1;
  model.temperature = 300;
  const double d = FilmDiffusionRate(model);
  const double t = 20 / (6 * d);  // twenty hops on average
  double sum = 0, squares = 0;
  for (int walker = 0; walker < WALKERS; ++walker) {
    FilmSurface surface(model, static_cast<std::uint64_t>(walker) + 1);
    int x = SIZE / 2, y = SIZE / 2;
    surface.heights[static_cast<std::size_t>(y * SIZE + x)] = 1;
    Engine engine(surface, model);
    double dx = 0, dy = 0;  // unwrapped, in site spacings
    for (;;) {
      const FilmEvent event = engine.Step();
      if (surface.time > t) break;  // the atom sat where it was at time t
      ASSERT_EQ(event.hopClass, 0);
      const int x1 = event.destination % SIZE, y1 = event.destination / SIZE;
      long long across = Shape::HalfX(x1, y1) - Shape::HalfX(x, y);
      int rows = y1 - y;
      if (across > SIZE) across -= 2 * SIZE;
      if (across < -SIZE) across += 2 * SIZE;
      if (rows > SIZE / 2) rows -= SIZE;
      if (rows < -SIZE / 2) rows += SIZE;
      const double stepX = static_cast<double>(across) / 2, stepY = rows * Shape::RowHeight();
      ASSERT_NEAR(stepX * stepX + stepY * stepY, 1.0, 1e-12) << "a hop is one spacing long";
      dx += stepX;
      dy += stepY;
      x = x1;
      y = y1;
    }
    const double r2 = dx * dx + dy * dy;
    sum += r2;
    squares += r2 * r2;
  }
  const double mean = sum / WALKERS;
  const double error = std::sqrt((squares / WALKERS - mean * mean) / (WALKERS - 1));
  EXPECT_NEAR(mean, 6 * d * t, 4 * error);
}

TEST(FilmPhysics, TheStepBarrierKeepsAnAdatomOnItsIslandLonger) {
  constexpr int SIZE = 16, RUNS = 300;
  FilmModel model;
  model.size = SIZE;
  model.flux = 0;
  model.diffusionBarrier = 0.1;
  model.bondEnergy = 0.4;  // the island's own atoms stay put
  model.temperature = 300;
  // An island of 19 columns (two rings around its centre) with an adatom on top.
  std::vector<std::uint8_t> start(SIZE * SIZE, 0);
  const int cx = 8, cy = 8;
  for (const SiteOffset& o : Shape::Neighbours(cy)) {
    const int x = cx + o.dx, y = cy + o.dy;
    for (const SiteOffset& p : Shape::Neighbours(y))
      start[static_cast<std::size_t>((y + p.dy) * SIZE + x + p.dx)] = 1;
  }
  int island = 0;
  for (const std::uint8_t h : start) island += h;
  ASSERT_EQ(island, 19);
  start[static_cast<std::size_t>(cy * SIZE + cx)] = 2;
  double previousMean = 0, previousError = 0;
  for (const double es : {0.0, 0.05, 0.1}) {
    model.stepBarrier = es;
    double sum = 0, squares = 0;
    for (int run = 0; run < RUNS; ++run) {
      FilmSurface surface(model, static_cast<std::uint64_t>(run) + 100);
      surface.heights = start;
      Engine engine(surface, model);
      for (bool onTop = true; onTop;) {
        (void)engine.Step();
        onTop = false;
        for (const std::uint8_t h : surface.heights) onTop = onTop || h == 2;
      }
      sum += surface.time;
      squares += surface.time * surface.time;
    }
    const double mean = sum / RUNS;
    const double error = std::sqrt((squares / RUNS - mean * mean) / (RUNS - 1));
    EXPECT_GT(mean - 4 * error, previousMean + 4 * previousError) << "Es " << es;
    previousMean = mean;
    previousError = error;
  }
}

}  // namespace
}  // namespace dravik
