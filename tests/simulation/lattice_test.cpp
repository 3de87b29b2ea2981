/*
 * Checks the six-neighbour geometry of the lattice, whose offsets depend on whether the row is
 * even or odd. The parameterised cases write atoms straight into g_lattice and compare
 * CountNeighbours with a count made by hand, including at edges and corners. A separate check
 * walks NEIGHBOUR_OFFSETS itself and needs no atoms.
 */
#include "simulation/lattice.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/test_support.h"

namespace dravik {
namespace {

using testing::SimulationTest;

struct NeighbourCase {
  const char* name;
  std::vector<std::pair<int, int>> atoms;
  int x;
  int y;
  int expected;
  friend std::ostream& operator<<(std::ostream& os, const NeighbourCase& c) { return os << c.name; }
};

class CountNeighboursTest : public SimulationTest,
                            public ::testing::WithParamInterface<NeighbourCase> {};

TEST_P(CountNeighboursTest, CountsOccupiedNeighbours) {
  const NeighbourCase& c = GetParam();
  for (const auto& [x, y] : c.atoms) g_lattice[SiteIndex(x, y)] = 1;
  EXPECT_EQ(CountNeighbours(c.x, c.y), c.expected);
}

// Every site of a 3 x 3 block except the centre.
std::vector<std::pair<int, int>> BlockAround(int x, int y) {
  // Gives eight sites, two more than a site has neighbours. Which two do not count depends on the
  // row's parity, so a full block must yield 6 in an even and in an odd row alike.
  std::vector<std::pair<int, int>> sites;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) sites.emplace_back(x + dx, y + dy);
  return sites;
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, CountNeighboursTest,
    ::testing::Values(
        NeighbourCase{"EvenRowUpperPair", {{5, 3}, {6, 3}}, 5, 4, 2},
        NeighbourCase{"EvenRowNotUpperLeft", {{4, 3}, {4, 5}}, 5, 4, 0},
        NeighbourCase{"OddRowUpperPair", {{5, 4}, {4, 4}}, 5, 5, 2},
        NeighbourCase{"OddRowNotUpperRight", {{6, 4}}, 5, 5, 0},
        NeighbourCase{"OddRowNotLowerRight", {{6, 6}}, 5, 5, 0},
        NeighbourCase{"SameRow", {{4, 7}, {6, 7}}, 5, 7, 2},
        NeighbourCase{"FullBlockEvenRow", BlockAround(40, 40), 40, 40, 6},
        NeighbourCase{"FullBlockOddRow", BlockAround(40, 41), 40, 41, 6},
        NeighbourCase{"OwnSiteNotCounted", {{9, 9}}, 9, 9, 0},
        NeighbourCase{"LeftEdge", {{1, 10}, {0, 9}, {0, 11}}, 0, 10, 3},
        NeighbourCase{"BottomEdge", {{77, 148}, {76, 148}, {76, 149}, {78, 148}}, 77, 149, 3},
        NeighbourCase{"Corner", {{1, 0}, {0, 1}, {1, 1}}, 0, 0, 3},
        NeighbourCase{"FarCorner", {{148, 149}, {149, 148}}, 149, 149, 2}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimulationTest, EmptyLatticeHasNoNeighboursAnywhere) {
  for (int y = 0; y < LATTICE_SIZE; ++y)
    for (int x = 0; x < LATTICE_SIZE; ++x) ASSERT_EQ(CountNeighbours(x, y), 0) << x << "," << y;
}

TEST_F(SimulationTest, NeighbourCountTreatsValuesByTheirSign) {
  // A loaded file may hold other values: >= 1 counts, 0 and negatives do not.
  g_lattice[SiteIndex(5, 3)] = 7;
  g_lattice[SiteIndex(6, 3)] = -1;
  // Of the three sites set, all neighbours of (5, 4), the 7 and the 1 count and the -1 does not,
  // which gives 2.
  g_lattice[SiteIndex(6, 4)] = 1;
  EXPECT_EQ(CountNeighbours(5, 4), 2);
}

TEST(LatticeGeometry, NeighbourRelationIsSymmetricWithSixDistinctSites) {
  // Stays one site inside the border so that each neighbour lies on the lattice. The way back is
  // looked up with the neighbour's own row parity: (5, 4) reaches (6, 3) by (+1, -1), and the odd
  // row 3 must then list (-1, +1).
  for (int y = 1; y < LATTICE_SIZE - 1; ++y) {
    for (int x = 1; x < LATTICE_SIZE - 1; ++x) {
      std::set<std::pair<int, int>> seen;
      for (const SiteOffset& o : NEIGHBOUR_OFFSETS[y & 1]) {
        const int nx = x + o.dx;
        const int ny = y + o.dy;
        seen.emplace(nx, ny);
        bool listsBack = false;
        for (const SiteOffset& back : NEIGHBOUR_OFFSETS[ny & 1])
          listsBack |= nx + back.dx == x && ny + back.dy == y;
        ASSERT_TRUE(listsBack) << "(" << x << "," << y << ") -> (" << nx << "," << ny << ")";
      }
      ASSERT_EQ(seen.size(), 6u);
    }
  }
}

}  // namespace
}  // namespace dravik
