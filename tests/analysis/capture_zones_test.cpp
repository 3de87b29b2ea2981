#include "analysis/capture_zones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "analysis/island_stats.h"

namespace dravik {
namespace {

using Sites = std::vector<std::pair<int, int>>;

std::vector<std::int8_t> LatticeOf(int size, const Sites& atoms) {
  std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size, 0);
  for (const auto& [x, y] : atoms) sites[static_cast<std::size_t>(y * size + x)] = 1;
  return sites;
}

Sites Column(int x, int size) {
  Sites sites;
  for (int y = 0; y < size; ++y) sites.emplace_back(x, y);
  return sites;
}

Sites Join(Sites a, const Sites& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Columns zigzag but stay connected, and a site's distance to a whole column
// is just the number of columns between them, so these zones count by hand:
// on 8 x 8, each column holds 8 sites, a column equally far from two islands
// is split 4 and 4.
struct ZoneCase {
  const char* name;
  Sites atoms;
  bool periodic;
  std::vector<double> areas;
  friend std::ostream& operator<<(std::ostream& os, const ZoneCase& c) { return os << c.name; }
};

class CaptureZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(CaptureZoneTest, AreasCountedByHand) {
  const ZoneCase& c = GetParam();
  const std::vector<std::int8_t> sites = LatticeOf(8, c.atoms);
  IslandAnalyser analyser(8, c.periodic);
  (void)analyser.Analyse(sites.data());
  EXPECT_EQ(CaptureZoneAreas(analyser, sites.data()), c.areas);
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, CaptureZoneTest,
    ::testing::Values(
        // Columns 0 ... 3 nearer the first, 4 ... 7 the second.
        ZoneCase{"TwoIslandsOnALine", Join(Column(0, 8), Column(7, 8)), false, {32, 32}},
        // Column 3 is three from either: shared, 24 + 4 and 32 + 4.
        ZoneCase{"ATieIsSharedEqually", Join(Column(0, 8), Column(6, 8)), false, {28, 36}},
        // Across the edge column 7 is next to column 0 and 6 next to 5: 24 sites
        // absorbing, 32 periodic.
        ZoneCase{"AbsorbingEdgesDoNotJoin", Join(Column(0, 8), Column(5, 8)), false, {24, 40}},
        ZoneCase{"PeriodicEdgesJoin", Join(Column(0, 8), Column(5, 8)), true, {32, 32}},
        ZoneCase{"OneIslandOwnsEverything", {{3, 3}, {4, 3}}, false, {64}},
        ZoneCase{"OneIslandOwnsEverythingRoundTheEdges", {{0, 0}, {7, 0}}, true, {64}},
        // Monomers are caught, not catching: their sites are the island's.
        ZoneCase{"MonomersSeedNoZone", {{3, 3}, {4, 3}, {0, 0}, {7, 7}, {0, 7}}, false, {64}},
        ZoneCase{"OnlyMonomersHaveNoZones", {{1, 1}, {5, 5}}, true, {}},
        ZoneCase{"EmptyLattice", {}, false, {}}),
    [](const auto& info) { return info.param.name; });

// Two equal islands half the lattice apart are images of each other under a
// shift that maps the periodic lattice onto itself, so they must get the same
// area however many sites tie between them; a rule that gave tied sites to the
// first island would not.
TEST(CaptureZones, IslandsAlikeByAShiftGetTheSameArea) {
  for (const Sites& island :
       {Sites{{1, 2}, {2, 2}}, Sites{{1, 2}, {1, 3}, {2, 3}}, Sites{{0, 0}, {7, 0}, {0, 7}}}) {
    Sites both = island;
    for (const auto& [x, y] : island) both.emplace_back((x + 8) % 16, y);
    const std::vector<std::int8_t> sites = LatticeOf(16, both);
    IslandAnalyser analyser(16, true);
    (void)analyser.Analyse(sites.data());
    EXPECT_EQ(CaptureZoneAreas(analyser, sites.data()), (std::vector<double>{128, 128}));
  }
}

// Straight from the definition: every island's distance to every site by a
// search of its own, each site split among those nearest.
std::vector<double> ZonesByDefinition(const std::vector<std::int8_t>& sites, int size, bool periodic) {
  std::vector<int> label(sites.size(), -1);
  std::vector<std::vector<int>> islands;
  const auto neighbours = [&](int site) {
    std::vector<int> out;
    const int x = site % size;
    const int y = site / size;
    for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) {
      int nx = x + offset.dx;
      int ny = y + offset.dy;
      if (periodic) {
        nx = (nx + size) % size;
        ny = (ny + size) % size;
      } else if (nx < 0 || ny < 0 || nx >= size || ny >= size) {
        continue;
      }
      out.push_back(ny * size + nx);
    }
    return out;
  };
  for (int start = 0; start < static_cast<int>(sites.size()); ++start) {
    if (sites[static_cast<std::size_t>(start)] != 1 || label[static_cast<std::size_t>(start)] >= 0) continue;
    std::vector<int> group{start};
    label[static_cast<std::size_t>(start)] = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
      for (const int n : neighbours(group[i])) {
        if (sites[static_cast<std::size_t>(n)] == 1 && label[static_cast<std::size_t>(n)] < 0) {
          label[static_cast<std::size_t>(n)] = 0;
          group.push_back(n);
        }
      }
    }
    if (group.size() >= 2) islands.push_back(group);
  }
  std::vector<std::vector<int>> distance;
  for (const std::vector<int>& island : islands) {
    std::vector<int> d(sites.size(), -1);
    std::deque<int> queue;
    for (const int site : island) {
      d[static_cast<std::size_t>(site)] = 0;
      queue.push_back(site);
    }
    while (!queue.empty()) {
      const int site = queue.front();
      queue.pop_front();
      for (const int n : neighbours(site)) {
        if (d[static_cast<std::size_t>(n)] < 0) {
          d[static_cast<std::size_t>(n)] = d[static_cast<std::size_t>(site)] + 1;
          queue.push_back(n);
        }
      }
    }
    distance.push_back(d);
  }
  std::vector<double> areas(islands.size(), 0.0);
  for (std::size_t site = 0; site < sites.size() && !islands.empty(); ++site) {
    int nearest = distance[0][site];
    for (const auto& d : distance) nearest = std::min(nearest, d[site]);
    const auto ties =
        std::count_if(distance.begin(), distance.end(), [&](const auto& d) { return d[site] == nearest; });
    for (std::size_t i = 0; i < islands.size(); ++i) {
      if (distance[i][site] == nearest) areas[i] += 1.0 / static_cast<double>(ties);
    }
  }
  return areas;
}

class RandomZoneTest : public ::testing::TestWithParam<std::tuple<int, bool, double>> {};

// Sparse lattices have few islands far apart (long ties along the borders
// between zones); dense ones many, close together.
TEST_P(RandomZoneTest, AgreesWithTheDefinition) {
  const auto [size, periodic, density] = GetParam();
  std::mt19937 random(3);
  std::bernoulli_distribution occupied(density);
  std::vector<std::int8_t> sites(static_cast<std::size_t>(size) * size);
  for (std::int8_t& site : sites) site = occupied(random) ? 1 : 0;
  IslandAnalyser analyser(size, periodic);
  const IslandStats stats = analyser.Analyse(sites.data());
  const std::vector<double> areas = CaptureZoneAreas(analyser, sites.data());
  const std::vector<double> expected = ZonesByDefinition(sites, size, periodic);
  ASSERT_EQ(areas.size(), expected.size());
  ASSERT_EQ(static_cast<int>(areas.size()), stats.islands);
  for (std::size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], expected[i], 1e-9) << "island " << i;
  if (!areas.empty()) {
    EXPECT_NEAR(std::accumulate(areas.begin(), areas.end(), 0.0), size * size, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(SizesEdgesAndDensities, RandomZoneTest,
                         ::testing::Combine(::testing::Values(8, 40), ::testing::Bool(),
                                            ::testing::Values(0.02, 0.1, 0.3)));

// Islands one by one, measured by hand: a dimer on an odd row, a hexagon (a
// site and its six neighbours, all one apart from it, Rg^2 = 6/7) with its
// centre enclosed, the same hexagon round the corner of a periodic lattice, a
// strip of two rows whose lower row touches nothing below an absorbing edge,
// and a bent line of three (pair distances 1, 1 and sqrt(3), Rg^2 = 5/9).
struct ShapeCase {
  const char* name;
  Sites atoms;
  bool periodic;
  std::vector<IslandShape> islands;
  friend std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.name; }
};

Sites Hexagon(int x, int y, int size) {
  Sites sites{{x, y}};
  for (const SiteOffset& offset : NEIGHBOUR_OFFSETS[y & 1]) {
    sites.emplace_back((x + offset.dx + size) % size, (y + offset.dy + size) % size);
  }
  return sites;
}

Sites Rows(int first, int count, int size) {
  Sites sites;
  for (int y = first; y < first + count; ++y) {
    for (int x = 0; x < size; ++x) sites.emplace_back(x, y);
  }
  return sites;
}

const double ROW = std::sqrt(3.0) / 2.0;

class IslandShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IslandShapeTest, MeasuresEachIsland) {
  const ShapeCase& c = GetParam();
  const std::vector<std::int8_t> sites = LatticeOf(8, c.atoms);
  IslandAnalyser analyser(8, c.periodic);
  const IslandStats stats = analyser.Analyse(sites.data());
  const std::vector<IslandShape> islands = analyser.Islands(sites.data());
  ASSERT_EQ(islands.size(), c.islands.size());
  double gyration = 0.0;
  for (std::size_t i = 0; i < islands.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(islands[i].size, c.islands[i].size);
    EXPECT_NEAR(islands[i].gyrationRadius, c.islands[i].gyrationRadius, 1e-12);
    EXPECT_NEAR(islands[i].centreX, c.islands[i].centreX, 1e-12);
    EXPECT_NEAR(islands[i].centreY, c.islands[i].centreY, 1e-12);
    EXPECT_EQ(islands[i].perimeterSites, c.islands[i].perimeterSites);
    gyration += islands[i].gyrationRadius;
  }
  if (!islands.empty()) {
    EXPECT_DOUBLE_EQ(gyration / static_cast<double>(islands.size()), stats.meanGyrationRadius);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, IslandShapeTest,
    ::testing::Values(
        ShapeCase{"DimerAndAMonomer", {{2, 3}, {3, 3}, {6, 6}}, false, {{2, 0.5, 2.5, 3 * ROW, 2}}},
        // Row 4 is even, half a site to the right.
        ShapeCase{"Hexagon", Hexagon(3, 4, 8), false, {{7, std::sqrt(6.0 / 7.0), 3.5, 4 * ROW, 6}}},
        ShapeCase{"HexagonRoundTheCorner", Hexagon(0, 0, 8), true, {{7, std::sqrt(6.0 / 7.0), 0.5, 0.0, 6}}},
        ShapeCase{
            "HexagonAcrossTheLeftEdge", Hexagon(0, 3, 8), true, {{7, std::sqrt(6.0 / 7.0), 0.0, 3 * ROW, 6}}},
        // Rg^2 = (8^2 - 1)/12 along x + 1/16 (the rows' half-site shift) + 3/16 across.
        ShapeCase{"StripOnTheAbsorbingEdge",
                  Rows(0, 2, 8),
                  false,
                  {{16, std::sqrt(63.0 / 12.0 + 0.25), 3.75, 0.5 * ROW, 8}}},
        ShapeCase{
            "TwoIslandsInScanOrder",
            {{5, 1}, {6, 1}, {1, 5}, {1, 6}, {2, 6}},
            false,
            {{2, 0.5, 5.5, ROW, 2}, {3, std::sqrt(5.0 / 9.0), 1.5 + 1.0 / 6.0, (5 + 2 * 6) / 3.0 * ROW, 3}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dravik
