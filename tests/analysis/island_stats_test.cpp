#include "analysis/island_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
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
// second opinion on random lattices dense enough to make tangled clusters.
std::map<int, int> FloodFillSizes(const std::int8_t* sites) {
  std::vector<bool> seen(SITE_COUNT, false);
  std::map<int, int> sizes;
  for (int start = 0; start < SITE_COUNT; ++start) {
    if (sites[start] != 1 || seen[start]) continue;
    std::vector<int> stack{start};
    seen[start] = true;
    int size = 0;
    while (!stack.empty()) {
      const int site = stack.back();
      stack.pop_back();
      ++size;
      const int x = site % LATTICE_SIZE, y = site / LATTICE_SIZE;
      for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) {
        const int nx = x + offset.dx, ny = y + offset.dy;
        if (!InsideLattice(nx, ny)) continue;
        const int next = SiteIndex(nx, ny);
        if (sites[next] == 1 && !seen[next]) {
          seen[next] = true;
          stack.push_back(next);
        }
      }
    }
    ++sizes[size];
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

}  // namespace
}  // namespace dravik
