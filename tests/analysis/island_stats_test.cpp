#include "analysis/island_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace dravik {
namespace {

using Sites = std::vector<std::pair<int, int>>;

// A lattice of its own, so the analysis is seen to read what it is given.
class IslandStatsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(m_sites, 0, sizeof m_sites); }
  void Occupy(const Sites& sites) {
    for (const auto& [x, y] : sites) m_sites[SiteIndex(x, y)] = 1;
  }
  IslandStats Analyse() { return AnalyseLattice(m_sites); }
  std::int8_t m_sites[SITE_COUNT];
};

// The six sites around (x, y), taken from the neighbour table.
Sites Ring(int x, int y) {
  Sites sites;
  for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) sites.emplace_back(x + offset.dx, y + offset.dy);
  return sites;
}

Sites Join(Sites a, const Sites& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The radius measured straight from the real positions, for shapes without a round one.
double DirectGyrationRadius(const Sites& sites) {
  double cx = 0, cy = 0;
  std::vector<std::pair<double, double>> points;
  for (const auto& [x, y] : sites) {
    points.emplace_back(x + (y % 2 == 0 ? 0.5 : 0.0), y * std::sqrt(3.0) / 2.0);
    cx += points.back().first / sites.size();
    cy += points.back().second / sites.size();
  }
  double sum = 0;
  for (const auto& [x, y] : points) sum += (x - cx) * (x - cx) + (y - cy) * (y - cy);
  return std::sqrt(sum / sites.size());
}

const Sites ARMS = {{10, 10}, {10, 11}, {14, 10}, {14, 11}, {10, 12}, {11, 12}, {12, 12}, {13, 12}, {14, 12}};

struct ShapeCase {
  const char* name;
  Sites atoms;
  int monomers;
  int islands;
  int largest;
  std::map<int, int> sizes;
  double meanGyration;
  friend std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.name; }
};

class ShapeTest : public IslandStatsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, CountsGroupsAndMeasuresThem) {
  const ShapeCase& c = GetParam();
  Occupy(c.atoms);
  const IslandStats stats = Analyse();
  const int atoms = static_cast<int>(c.atoms.size());
  EXPECT_EQ(stats.atoms, atoms);
  EXPECT_DOUBLE_EQ(stats.coverage, atoms / 22500.0);
  EXPECT_EQ(stats.monomers, c.monomers);
  EXPECT_EQ(stats.islands, c.islands);
  EXPECT_EQ(stats.largestIsland, c.largest);
  EXPECT_DOUBLE_EQ(stats.meanIslandSize,
                   c.islands == 0 ? 0.0 : static_cast<double>(atoms - c.monomers) / c.islands);
  EXPECT_NEAR(stats.meanGyrationRadius, c.meanGyration, 1e-12);
  EXPECT_EQ(SizeDistribution(), c.sizes);
}

// Radii: a dimer's atoms are half a spacing from its centre; a ring's six are one
// from theirs; with the centre filled, Rg^2 = 6/7; three in a row, Rg^2 = 2/3; a
// triangle of spacing 1, Rg^2 = 1/3.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(
        ShapeCase{"Empty", {}, 0, 0, 0, {}, 0.0}, ShapeCase{"Monomer", {{20, 20}}, 1, 0, 0, {{1, 1}}, 0.0},
        ShapeCase{"DimerEvenRowAboveOddRowStraightDown", {{5, 4}, {5, 5}}, 0, 1, 2, {{2, 1}}, 0.5},
        ShapeCase{"DimerEvenRowAboveOddRowRightDown", {{5, 4}, {6, 5}}, 0, 1, 2, {{2, 1}}, 0.5},
        ShapeCase{"DimerOddRowAboveEvenRowLeftDown", {{5, 5}, {4, 6}}, 0, 1, 2, {{2, 1}}, 0.5},
        ShapeCase{"DimerInARow", {{8, 9}, {9, 9}}, 0, 1, 2, {{2, 1}}, 0.5},
        // Diagonal in the grid, but half a site further apart on the surface.
        ShapeCase{"EvenRowNotLeftDown", {{5, 4}, {4, 5}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"EvenRowNotLeftUp", {{5, 4}, {4, 3}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"OddRowNotRightDown", {{5, 5}, {6, 6}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"OddRowNotRightUp", {{5, 5}, {6, 4}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"TwoApartInARow", {{5, 5}, {7, 5}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"RingAroundEvenSite", Ring(40, 40), 0, 1, 6, {{6, 1}}, 1.0},
        ShapeCase{"RingAroundOddSite", Ring(40, 41), 0, 1, 6, {{6, 1}}, 1.0},
        ShapeCase{
            "HexagonWithCentre", Join(Ring(60, 61), {{60, 61}}), 0, 1, 7, {{7, 1}}, std::sqrt(6.0 / 7.0)},
        ShapeCase{"ThreeInARow", {{30, 30}, {31, 30}, {32, 30}}, 0, 1, 3, {{3, 1}}, std::sqrt(2.0 / 3.0)},
        ShapeCase{"Triangle", {{30, 30}, {31, 30}, {31, 31}}, 0, 1, 3, {{3, 1}}, std::sqrt(1.0 / 3.0)},
        // Two arms that the scan meets as separate groups before the base joins them.
        ShapeCase{"ArmsJoinedLate", ARMS, 0, 1, 9, {{9, 1}}, DirectGyrationRadius(ARMS)},
        ShapeCase{"Mixture",
                  Join(Ring(100, 100), {{5, 4}, {5, 5}, {30, 30}, {31, 30}, {32, 30}, {70, 70}, {90, 20}}),
                  2,
                  3,
                  6,
                  {{1, 2}, {2, 1}, {3, 1}, {6, 1}},
                  (1.0 + 0.5 + std::sqrt(2.0 / 3.0)) / 3.0},
        // The border ring holds atoms like any site; off-grid neighbours do not exist.
        ShapeCase{"TopLeftCorner", {{0, 0}, {0, 1}, {1, 1}}, 0, 1, 3, {{3, 1}}, std::sqrt(1.0 / 3.0)},
        ShapeCase{"BottomRightCorner", {{149, 149}, {148, 149}}, 0, 1, 2, {{2, 1}}, 0.5},
        ShapeCase{"RightEdgeDown", {{149, 10}, {149, 11}}, 0, 1, 2, {{2, 1}}, 0.5},
        // Sites adjacent in memory but on opposite edges must not join.
        ShapeCase{"NoWrapToNextRow", {{149, 10}, {0, 11}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"NoWrapToRowAbove", {{0, 11}, {149, 9}}, 2, 0, 0, {{1, 2}}, 0.0},
        ShapeCase{"NoWrapEvenRowUpRight", {{149, 12}, {0, 11}}, 2, 0, 0, {{1, 2}}, 0.0}),
    [](const auto& info) { return info.param.name; });

TEST_F(IslandStatsTest, ColumnZigZagsOnTheSurface) {
  // (x, even) sits half a site right of (x, odd): x spreads by a quarter site
  // each way, and four rows sqrt(3)/2 apart spread y; Rg^2 = 1/16 + 15/16.
  Occupy({{50, 50}, {50, 51}, {50, 52}, {50, 53}});
  EXPECT_NEAR(Analyse().meanGyrationRadius, 1.0, 1e-12);
}

TEST_F(IslandStatsTest, OnlyTheValueOneIsAnAtom) {
  Occupy({{5, 5}});
  m_sites[SiteIndex(6, 5)] = 2;
  m_sites[SiteIndex(4, 5)] = -1;
  const IslandStats stats = Analyse();
  EXPECT_EQ(stats.atoms, 1);
  EXPECT_EQ(stats.monomers, 1);
  EXPECT_EQ(stats.islands, 0);
}

TEST_F(IslandStatsTest, FullLatticeIsOneIsland) {
  std::memset(m_sites, 1, sizeof m_sites);
  const IslandStats stats = Analyse();
  EXPECT_EQ(stats.atoms, SITE_COUNT);
  EXPECT_DOUBLE_EQ(stats.coverage, 1.0);
  EXPECT_EQ(stats.islands, 1);
  EXPECT_EQ(stats.largestIsland, SITE_COUNT);
  EXPECT_EQ(SizeDistribution(), (std::map<int, int>{{SITE_COUNT, 1}}));
  // A rectangle of offset rows: the x spread is that of 0 ... 149 widened by the
  // half-site shift, the y spread that of 150 rows sqrt(3)/2 apart.
  const double spreadX = (150.0 * 150.0 - 1.0) / 12.0 + 0.0625;
  const double spreadY = 0.75 * (150.0 * 150.0 - 1.0) / 12.0;
  EXPECT_NEAR(stats.meanGyrationRadius, std::sqrt(spreadX + spreadY), 1e-9);
}

// Groups found by flood fill over CountNeighbours-style neighbour lookups, as a
// second opinion on random lattices dense enough to make tangled clusters; on
// a periodic lattice coordinates wrap.
std::map<int, int> FloodFillSizes(const std::int8_t* sites, int size = LATTICE_SIZE, bool periodic = false) {
  std::vector<bool> seen(static_cast<std::size_t>(size) * size, false);
  std::map<int, int> sizes;
  for (int start = 0; start < size * size; ++start) {
    if (sites[start] != 1 || seen[start]) continue;
    std::vector<int> stack{start};
    seen[start] = true;
    int count = 0;
    while (!stack.empty()) {
      const int site = stack.back();
      stack.pop_back();
      ++count;
      const int x = site % size, y = site / size;
      for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) {
        int nx = x + offset.dx, ny = y + offset.dy;
        if (periodic) {
          nx = (nx + size) % size;
          ny = (ny + size) % size;
        }
        if (nx < 0 || nx >= size || ny < 0 || ny >= size) continue;
        const int next = ny * size + nx;
        if (sites[next] == 1 && !seen[next]) {
          seen[next] = true;
          stack.push_back(next);
        }
      }
    }
    ++sizes[count];
  }
  return sizes;
}

class RandomLatticeTest : public IslandStatsTest, public ::testing::WithParamInterface<double> {};

TEST_P(RandomLatticeTest, AgreesWithAFloodFill) {
  std::mt19937 random(2024);
  std::bernoulli_distribution occupied(GetParam());
  for (std::int8_t& site : m_sites) site = occupied(random) ? 1 : 0;
  const IslandStats stats = Analyse();
  const std::map<int, int> expected = FloodFillSizes(m_sites);
  EXPECT_EQ(SizeDistribution(), expected);
  EXPECT_EQ(stats.monomers, expected.count(1) != 0 ? expected.at(1) : 0);
  EXPECT_EQ(stats.largestIsland, expected.rbegin()->first);
  // Labels partition the atoms into the groups: neighbours share a label, and
  // each label is carried by as many atoms as its group's size.
  std::vector<int> carriers(static_cast<std::size_t>(g_groupCount), 0);
  for (int y = 0; y < LATTICE_SIZE; ++y) {
    for (int x = 0; x < LATTICE_SIZE; ++x) {
      if (m_sites[SiteIndex(x, y)] != 1) continue;
      const int group = g_siteGroup[SiteIndex(x, y)];
      ASSERT_TRUE(group >= 0 && group < g_groupCount) << x << "," << y;
      ++carriers[group];
      for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) {
        const int nx = x + offset.dx, ny = y + offset.dy;
        if (InsideLattice(nx, ny) && m_sites[SiteIndex(nx, ny)] == 1) {
          ASSERT_EQ(g_siteGroup[SiteIndex(nx, ny)], group) << x << "," << y;
        }
      }
    }
  }
  for (int group = 0; group < g_groupCount; ++group) EXPECT_EQ(carriers[group], g_groupSize[group]);
}

// Below, near and above the percolation threshold of the triangular lattice (1/2).
INSTANTIATE_TEST_SUITE_P(Densities, RandomLatticeTest, ::testing::Values(0.1, 0.45, 0.55, 0.8));

TEST_F(IslandStatsTest, NothingCarriesOverBetweenCalls) {
  std::memset(m_sites, 1, sizeof m_sites);
  Analyse();
  SetUp();
  Occupy({{5, 4}, {5, 5}, {90, 90}});
  const IslandStats stats = Analyse();
  EXPECT_EQ(stats.islands, 1);
  EXPECT_EQ(stats.monomers, 1);
  EXPECT_EQ(SizeDistribution(), (std::map<int, int>{{1, 1}, {2, 1}}));
  EXPECT_DOUBLE_EQ(stats.meanGyrationRadius, 0.5);
}

// Lattices of any size, periodic or absorbing.

std::vector<std::int8_t> LatticeOf(int size, const Sites& atoms) {
  std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size, 0);
  for (const auto& [x, y] : atoms) sites[static_cast<std::size_t>(y) * size + x] = 1;
  return sites;
}

// The analyser's labels partition the atoms into its groups: neighbours (across
// the edges when periodic) share a label, and each label is carried by as many
// atoms as its group's size.
void ExpectLabelsPartitionTheAtoms(const IslandAnalyser& analyser, const std::vector<std::int8_t>& sites) {
  const int size = analyser.Size();
  std::vector<int> carriers(static_cast<std::size_t>(analyser.GroupCount()), 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (sites[y * size + x] != 1) continue;
      const int group = analyser.SiteGroup()[y * size + x];
      ASSERT_TRUE(group >= 0 && group < analyser.GroupCount()) << x << "," << y << ": " << group;
      ++carriers[group];
      for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) {
        int nx = x + offset.dx, ny = y + offset.dy;
        if (analyser.Periodic()) {
          nx = (nx + size) % size;
          ny = (ny + size) % size;
        }
        if (nx < 0 || nx >= size || ny < 0 || ny >= size || sites[ny * size + nx] != 1) continue;
        ASSERT_EQ(analyser.SiteGroup()[ny * size + nx], group) << x << "," << y;
      }
    }
  }
  for (int group = 0; group < analyser.GroupCount(); ++group)
    EXPECT_EQ(carriers[group], analyser.GroupSize()[group]) << group;
}

struct Groups {
  int monomers;
  int islands;
  int largest;
  std::map<int, int> sizes;
  double meanGyration;
};

// Fixtures on an 8 x 8 lattice, the smallest, where rows 0 and 7 and columns 0
// and 7 meet when the lattice is periodic. Row 0 is even, half a site to the
// right, so (0, 0) touches (7, 0), (0, 7) and (1, 7) across the edges, not (7, 7).
struct EdgeCase {
  const char* name;
  Sites atoms;
  Groups periodic;
  Groups absorbing;
  friend std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.name; }
};

class EdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTest, GroupsMeetAcrossTheEdgesOnlyWhenPeriodic) {
  const EdgeCase& c = GetParam();
  const std::vector<std::int8_t> sites = LatticeOf(8, c.atoms);
  for (const bool periodic : {true, false}) {
    SCOPED_TRACE(periodic ? "periodic" : "absorbing");
    const Groups& expected = periodic ? c.periodic : c.absorbing;
    IslandAnalyser analyser(8, periodic);
    const IslandStats stats = analyser.Analyse(sites.data());
    EXPECT_EQ(stats.atoms, static_cast<int>(c.atoms.size()));
    EXPECT_DOUBLE_EQ(stats.coverage, static_cast<double>(c.atoms.size()) / 64.0);
    EXPECT_EQ(stats.monomers, expected.monomers);
    EXPECT_EQ(stats.islands, expected.islands);
    EXPECT_EQ(stats.largestIsland, expected.largest);
    EXPECT_EQ(analyser.SizeDistribution(), expected.sizes);
    EXPECT_NEAR(stats.meanGyrationRadius, expected.meanGyration, 1e-12);
    ExpectLabelsPartitionTheAtoms(analyser, sites);
  }
}

Sites Row(int y, int size) {
  Sites sites;
  for (int x = 0; x < size; ++x) sites.emplace_back(x, y);
  return sites;
}

Sites Column(int x, int size) {
  Sites sites;
  for (int y = 0; y < size; ++y) sites.emplace_back(x, y);
  return sites;
}

const Groups DIMER = {0, 1, 2, {{2, 1}}, 0.5};
const Groups TWO_MONOMERS = {2, 0, 0, {{1, 2}}, 0.0};

// Radii by hand, at the nearest images: the four corners make a rhombus of two
// triangles, Rg^2 = (5 sides of 1 + a long diagonal of 3) / 16 = 1/2; a row of
// eight unwraps into a straight line, Rg^2 = (8^2 - 1) / 12 as on the absorbing
// lattice; a column zigzags over eight rows, Rg^2 = 1/16 + (3/4)(8^2 - 1)/12 = 4.
// The row and the column meet themselves round the lattice, counted once.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EdgeTest,
    ::testing::Values(
        EdgeCase{"OneAtom", {{0, 0}}, {1, 0, 0, {{1, 1}}, 0.0}, {1, 0, 0, {{1, 1}}, 0.0}},
        EdgeCase{"AcrossLeftAndRight", {{7, 3}, {0, 3}}, DIMER, TWO_MONOMERS},
        EdgeCase{"AcrossLeftAndRightOddRowUp", {{0, 3}, {7, 2}}, DIMER, TWO_MONOMERS},
        EdgeCase{"AcrossLeftAndRightEvenRowTooFar", {{0, 2}, {7, 3}}, TWO_MONOMERS, TWO_MONOMERS},
        EdgeCase{"TriangleAcrossLeftAndRight",
                 {{7, 3}, {0, 3}, {7, 2}},
                 {0, 1, 3, {{3, 1}}, std::sqrt(1.0 / 3.0)},
                 {1, 1, 2, {{1, 1}, {2, 1}}, 0.5}},
        EdgeCase{"AcrossTopAndBottom", {{3, 0}, {3, 7}}, DIMER, TWO_MONOMERS},
        EdgeCase{"AcrossTopAndBottomRightUp", {{3, 0}, {4, 7}}, DIMER, TWO_MONOMERS},
        EdgeCase{"AcrossTopAndBottomLeftUpTooFar", {{3, 0}, {2, 7}}, TWO_MONOMERS, TWO_MONOMERS},
        EdgeCase{"AcrossTheCorner",
                 {{0, 0}, {7, 0}, {0, 7}, {7, 7}},
                 {0, 1, 4, {{4, 1}}, std::sqrt(0.5)},
                 {4, 0, 0, {{1, 4}}, 0.0}},
        EdgeCase{"RowAllTheWayRound",
                 Row(2, 8),
                 {0, 1, 8, {{8, 1}}, std::sqrt(63.0 / 12.0)},
                 {0, 1, 8, {{8, 1}}, std::sqrt(63.0 / 12.0)}},
        EdgeCase{"ColumnAllTheWayRound", Column(3, 8), {0, 1, 8, {{8, 1}}, 2.0}, {0, 1, 8, {{8, 1}}, 2.0}},
        // Met round the lattice, the row is placed by the walk from its first
        // site, (0, 2): rightwards first, so x runs -3 ... 4 and the branch at
        // (3, 3) hangs near the right end, Rg^2 = 416/81 (392/81 absorbing, x 0 ... 7).
        EdgeCase{"RowAllTheWayRoundWithABranch",
                 Join(Row(2, 8), {{3, 3}}),
                 {0, 1, 9, {{9, 1}}, std::sqrt(416.0) / 9.0},
                 {0, 1, 9, {{9, 1}}, std::sqrt(392.0) / 9.0}},
        EdgeCase{"CornerDimerAndMonomer",
                 {{0, 0}, {7, 0}, {0, 7}, {7, 7}, {3, 4}, {4, 4}, {5, 1}},
                 {1, 2, 4, {{1, 1}, {2, 1}, {4, 1}}, (std::sqrt(0.5) + 0.5) / 2.0},
                 {5, 1, 2, {{1, 5}, {2, 1}}, 0.5}}),
    [](const auto& info) { return info.param.name; });

class PeriodicRandomLatticeTest : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(PeriodicRandomLatticeTest, AgreesWithAFloodFillThatWraps) {
  const auto [size, density] = GetParam();
  std::mt19937 random(7);
  std::bernoulli_distribution occupied(density);
  std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size);
  for (std::int8_t& site : sites) site = occupied(random) ? 1 : 0;
  IslandAnalyser analyser(size, true);
  const IslandStats stats = analyser.Analyse(sites.data());
  const std::map<int, int> expected = FloodFillSizes(sites.data(), size, true);
  EXPECT_EQ(analyser.SizeDistribution(), expected);
  EXPECT_EQ(stats.monomers, expected.count(1) != 0 ? expected.at(1) : 0);
  EXPECT_EQ(stats.largestIsland, expected.rbegin()->first > 1 ? expected.rbegin()->first : 0);
  EXPECT_TRUE(std::isfinite(stats.meanGyrationRadius));
  ExpectLabelsPartitionTheAtoms(analyser, sites);
}

// Dense ones wrap round the lattice in every direction.
INSTANTIATE_TEST_SUITE_P(SizesAndDensities, PeriodicRandomLatticeTest,
                         ::testing::Combine(::testing::Values(8, 64),
                                            ::testing::Values(0.1, 0.45, 0.55, 0.8)));

// A periodic lattice has no edge: moving every atom by whole sites, rows by an
// even number so that the offset rows stay offset, moves no island and changes
// none, as long as none meets itself round the lattice.
TEST(PeriodicLattice, IslandsAreTheSameWhereverTheyLie) {
  constexpr int size = 48;
  std::mt19937 random(11);
  std::bernoulli_distribution occupied(0.3);
  std::vector<std::int8_t> sites(size * size);
  for (std::int8_t& site : sites) site = occupied(random) ? 1 : 0;
  IslandAnalyser analyser(size, true);
  const IslandStats original = analyser.Analyse(sites.data());
  const std::map<int, int> originalSizes = analyser.SizeDistribution();
  // The fixture has groups across the edges, or it would show nothing.
  IslandAnalyser absorbing(size, false);
  absorbing.Analyse(sites.data());
  ASSERT_NE(absorbing.SizeDistribution(), originalSizes);

  for (const auto& [dx, dy] : {std::pair{1, 0}, {5, 2}, {47, 46}, {24, 24}, {0, 10}}) {
    SCOPED_TRACE(::testing::Message() << "moved by " << dx << ", " << dy);
    std::vector<std::int8_t> moved(size * size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) moved[(y + dy) % size * size + (x + dx) % size] = sites[y * size + x];
    const IslandStats stats = analyser.Analyse(moved.data());
    EXPECT_EQ(stats.atoms, original.atoms);
    EXPECT_EQ(stats.monomers, original.monomers);
    EXPECT_EQ(stats.islands, original.islands);
    EXPECT_EQ(stats.largestIsland, original.largestIsland);
    EXPECT_EQ(stats.meanIslandSize, original.meanIslandSize);
    EXPECT_EQ(analyser.SizeDistribution(), originalSizes);
    // The islands are summed in another order.
    EXPECT_NEAR(stats.meanGyrationRadius, original.meanGyrationRadius, 1e-12);
  }
}

// The same algorithm at any size: on the window's lattice it gives the window's
// figures to the last bit, and the same labels.
TEST(AnySizeLattice, AbsorbingAt150IsTheWindowsAnalysis) {
  for (const double density : {0.02, 0.3, 0.5, 0.7, 1.0}) {
    SCOPED_TRACE(density);
    std::mt19937 random(3);
    std::bernoulli_distribution occupied(density);
    std::vector<std::int8_t> sites(SITE_COUNT);
    for (std::int8_t& site : sites) site = occupied(random) ? 1 : 0;
    IslandAnalyser analyser(LATTICE_SIZE, false);
    const IslandStats any = analyser.Analyse(sites.data());
    const IslandStats window = AnalyseLattice(sites.data());
    EXPECT_EQ(any.atoms, window.atoms);
    EXPECT_EQ(any.coverage, window.coverage);
    EXPECT_EQ(any.monomers, window.monomers);
    EXPECT_EQ(any.islands, window.islands);
    EXPECT_EQ(any.meanIslandSize, window.meanIslandSize);
    EXPECT_EQ(any.largestIsland, window.largestIsland);
    EXPECT_EQ(any.meanGyrationRadius, window.meanGyrationRadius);
    ASSERT_EQ(analyser.GroupCount(), g_groupCount);
    for (int site = 0; site < SITE_COUNT; ++site) {
      if (sites[site] == 1) {
        ASSERT_EQ(analyser.SiteGroup()[site], g_siteGroup[site]) << site;
      }
    }
    for (int group = 0; group < g_groupCount; ++group)
      ASSERT_EQ(analyser.GroupSize()[group], g_groupSize[group]);
  }
}

// A block of 2000 x 2000 sites, where the products of the moments pass 2^63: the
// same radius inside an absorbing lattice and, periodic, across both edges at
// once, and the radius of a rectangle of offset rows.
TEST(AnySizeLattice, LargeIslandsAreMeasuredExactly) {
  constexpr int size = 2048;
  constexpr int side = 2000;
  const auto block = [](int left, int top) {
    std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size, 0);
    for (int y = top; y < top + side; ++y)
      for (int x = left; x < left + side; ++x)
        sites[static_cast<std::size_t>(y % size) * size + x % size] = 1;
    return sites;
  };
  IslandAnalyser absorbing(size, false);
  const IslandStats inside = absorbing.Analyse(block(24, 24).data());
  IslandAnalyser periodic(size, true);
  const IslandStats across = periodic.Analyse(block(1024, 1024).data());
  EXPECT_EQ(inside.islands, 1);
  EXPECT_EQ(across.islands, 1);
  EXPECT_EQ(across.largestIsland, side * side);
  EXPECT_EQ(across.meanGyrationRadius, inside.meanGyrationRadius);
  const double spread = (side * side - 1.0) / 12.0;
  EXPECT_NEAR(inside.meanGyrationRadius, std::sqrt(spread + 0.0625 + 0.75 * spread), 1e-9);
}

TEST(AnySizeLattice, TakesEvenSizesFrom8To16384) {
  for (const int size : {8, 10, 150, 4096, 16384}) {
    for (const bool periodic : {false, true}) {
      const IslandAnalyser analyser(size, periodic);
      EXPECT_EQ(analyser.Size(), size);
      EXPECT_EQ(analyser.Periodic(), periodic);
    }
  }
  for (const int size : {-8, 0, 6, 7, 9, 151, 16385, 16386}) {
    EXPECT_THROW(IslandAnalyser(size, false), std::invalid_argument) << size;
  }
  const IslandAnalyser window;
  EXPECT_EQ(window.Size(), LATTICE_SIZE);
  EXPECT_FALSE(window.Periodic());
}

// A run that never measures its lattice pays nothing for the analyser (what
// one that does pays is in bench_analysis).
TEST(AnySizeLattice, BuffersComeWithTheFirstAnalysis) {
  IslandAnalyser analyser(4096, true);
  EXPECT_EQ(analyser.MemoryBytes(), 0u);
  EXPECT_EQ(analyser.GroupCount(), 0);
  const std::vector<std::int8_t> sites = LatticeOf(4096, {{0, 0}, {4095, 0}, {7, 7}});
  const IslandStats stats = analyser.Analyse(sites.data());
  EXPECT_EQ(stats.islands, 1);
  EXPECT_EQ(stats.monomers, 1);
  EXPECT_GT(analyser.MemoryBytes(), 0u);
}

}  // namespace
}  // namespace dravik
