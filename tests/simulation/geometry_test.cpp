#include "simulation/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace dravik {
namespace {

using Offsets = std::set<std::pair<int, int>>;

Offsets AsSet(std::span<const SiteOffset, Geometry::NEIGHBOUR_COUNT> offsets) {
  Offsets set;
  for (const SiteOffset& o : offsets) set.emplace(o.dx, o.dy);
  return set;
}

// The sites within `steps` neighbour steps of (x, y), walked site by site on
// the lattice's own offsets: what a reach must hold, whatever its order.
Offsets Within(int steps, int x, int y) {
  Offsets reached{{0, 0}};
  std::vector<std::pair<int, int>> layer{{x, y}};
  for (int step = 0; step < steps; ++step) {
    std::vector<std::pair<int, int>> next;
    for (const auto& [sx, sy] : layer) {
      for (const SiteOffset& o : Geometry::NeighbourOffsets(sy)) {
        if (reached.emplace(sx + o.dx - x, sy + o.dy - y).second) next.emplace_back(sx + o.dx, sy + o.dy);
      }
    }
    layer = std::move(next);
  }
  return reached;
}

TEST(GeometryTest, BothOrdersVisitTheSameSixDistinctNeighbours) {
  for (const int y : {10, 11}) {
    SCOPED_TRACE(y);
    const Offsets counted = AsSet(Geometry::NeighbourOffsets(y));
    EXPECT_EQ(counted.size(), 6u);
    EXPECT_EQ(AsSet(Geometry::HopOffsets(y)), counted);
    EXPECT_FALSE(counted.contains({0, 0}));
  }
}

TEST(GeometryTest, ReachesHoldExactlyTheSitesTheirStepsReach) {
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const int y = 10 + p;
    const Offsets reach([&] {
      Offsets s;
      for (const SiteOffset& o : NEIGHBOUR_REACH.reach[p]) s.emplace(o.dx, o.dy);
      return s;
    }());
    EXPECT_EQ(reach, Within(2, 10, y));
    for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
      SCOPED_TRACE(k);
      const HopOffset hop = Geometry::HopOffsets(y)[k];
      Offsets expected = Within(2, 10, y);
      for (const auto& [dx, dy] : Within(2, 10 + hop.dx, y + hop.dy))
        expected.emplace(hop.dx + dx, hop.dy + dy);
      Offsets listed;
      const int count = NEIGHBOUR_REACH.hopReachCount[p][k];
      for (int i = 0; i < count; ++i)
        listed.emplace(NEIGHBOUR_REACH.hopReach[p][k][i].dx, NEIGHBOUR_REACH.hopReach[p][k][i].dy);
      EXPECT_EQ(listed.size(), static_cast<std::size_t>(count)) << "an offset listed twice";
      EXPECT_EQ(listed, expected);
    }
  }
}

// A shape of the test's own, a square lattice: one kind of row, four
// neighbours, hops visited in another order than the count's. The geometry's
// helpers build its tables from these alone.
struct SquareRows {
  static constexpr int ROW_CLASSES = 1;
  static constexpr int NEIGHBOUR_COUNT = 4;
  static constexpr SiteOffset NEIGHBOURS[NEIGHBOUR_COUNT] = {{0, -1}, {1, 0}, {-1, 0}, {0, 1}};
  static constexpr HopOffset HOPS[NEIGHBOUR_COUNT] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  static constexpr int RowClass(int) { return 0; }
  static constexpr std::span<const SiteOffset, NEIGHBOUR_COUNT> Neighbours(int) { return NEIGHBOURS; }
  static constexpr std::span<const HopOffset, NEIGHBOUR_COUNT> Hops(int) { return HOPS; }
};

std::vector<std::pair<int, int>> AsList(const SiteOffset* offsets, int count) {
  std::vector<std::pair<int, int>> list;
  for (int i = 0; i < count; ++i) list.emplace_back(offsets[i].dx, offsets[i].dy);
  return list;
}

TEST(GeometryTest, SquareShapesDeltasAreItsOffsetsOnTheLattice) {
  const NeighbourDeltasOf<SquareRows> d = MakeNeighbourDeltas<SquareRows>(Geometry(10, Boundary::PERIODIC));
  EXPECT_EQ(std::vector<int>(std::begin(d.count[0]), std::end(d.count[0])),
            (std::vector<int>{-10, 1, -1, 10}));
  EXPECT_EQ(std::vector<int>(std::begin(d.hop[0]), std::end(d.hop[0])), (std::vector<int>{1, 10, -1, -10}));
}

// Worked by hand: breadth first in counting order, a site reaches itself, its
// 4 neighbours and the 8 sites two steps away; a hop adds the 5 sites two
// steps past its destination, in the destination's own breadth-first order.
TEST(GeometryTest, SquareShapesReachesAreWalkedInCountingOrder) {
  constexpr NeighbourReachOf<SquareRows> reach = MakeNeighbourReach<SquareRows>();
  EXPECT_EQ(NeighbourReachOf<SquareRows>::SIZE, 13);
  const std::vector<std::pair<int, int>> around = {{0, 0},  {0, -1}, {1, 0},   {-1, 0}, {0, 1},
                                                   {0, -2}, {1, -1}, {-1, -1}, {2, 0},  {1, 1},
                                                   {-2, 0}, {-1, 1}, {0, 2}};
  EXPECT_EQ(AsList(reach.reach[0], reach.reachCount[0]), around);

  struct HopCase {
    int k;
    std::vector<std::pair<int, int>> added;  // past the origin's own reach
  };
  const HopCase cases[] = {
      {0, {{1, -2}, {2, -1}, {3, 0}, {2, 1}, {1, 2}}},
      {1, {{2, 1}, {1, 2}, {-2, 1}, {-1, 2}, {0, 3}}},
      {2, {{-1, -2}, {-2, -1}, {-3, 0}, {-2, 1}, {-1, 2}}},
      {3, {{0, -3}, {1, -2}, {-1, -2}, {2, -1}, {-2, -1}}},
  };
  for (const HopCase& c : cases) {
    SCOPED_TRACE(c.k);
    std::vector<std::pair<int, int>> expected = around;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(AsList(reach.hopReach[0][c.k], reach.hopReachCount[0][c.k]), expected);
  }
}

struct WrapCase {
  int size;
  int v;
  int expected;
};

TEST(GeometryTest, WrapBringsOneStepPastAnEdgeBack) {
  const WrapCase cases[] = {{8, -1, 7},     {8, 0, 0},     {8, 7, 7},    {8, 8, 0},
                            {150, -1, 149}, {150, 150, 0}, {150, 75, 75}};
  for (const WrapCase& c : cases) {
    EXPECT_EQ(Geometry(c.size, Boundary::PERIODIC).Wrap(c.v), c.expected) << c.size << " " << c.v;
  }
}

TEST(GeometryTest, IndexAndItsColumnAndRowAgree) {
  constexpr Geometry geometry(12, Boundary::ABSORBING);
  for (const auto& [x, y] : {std::pair{0, 0}, {11, 0}, {0, 11}, {5, 7}, {11, 11}}) {
    const int index = geometry.Index(x, y);
    EXPECT_EQ(geometry.Column(index), x);
    EXPECT_EQ(geometry.Row(index), y);
    EXPECT_EQ(geometry.OnRing(x, y), x == 0 || y == 0 || x == 11 || y == 11);
  }
  EXPECT_FALSE(geometry.Inside(-1, 3));
  EXPECT_FALSE(geometry.Inside(3, 12));
  EXPECT_TRUE(geometry.Inside(11, 0));
}

// The ring's visit: every ring site and no other, corners twice, in the order
// the fast engines revisit the sites they empty.
TEST(GeometryTest, RingVisitCoversTheRingInItsOrder) {
  for (const int size : {8, 150}) {
    const Geometry geometry(size, Boundary::ABSORBING);
    std::vector<std::pair<int, int>> visited;
    geometry.ForEachRingSite([&visited](int x, int y) { visited.emplace_back(x, y); });
    ASSERT_EQ(visited.size(), static_cast<std::size_t>(4 * size)) << size;
    const int last = size - 1;
    const std::pair<int, int> start[] = {{0, 0}, {last, 0}, {0, 0}, {0, last},
                                         {0, 1}, {last, 1}, {1, 0}, {1, last}};
    for (std::size_t i = 0; i < std::size(start); ++i) EXPECT_EQ(visited[i], start[i]) << size << " at " << i;
    const std::pair<int, int> end[] = {{0, last}, {last, last}, {last, 0}, {last, last}};
    for (std::size_t i = 0; i < std::size(end); ++i) {
      EXPECT_EQ(visited[visited.size() - std::size(end) + i], end[i]) << size << " at end " << i;
    }
    std::set<std::pair<int, int>> distinct(visited.begin(), visited.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(4 * size - 4)) << size;
    for (const auto& [x, y] : distinct) EXPECT_TRUE(geometry.OnRing(x, y)) << x << ", " << y;
  }
}

// Neighbours are one site spacing apart at the real positions: x + 1/2 on
// even rows, rows sqrt(3)/2 apart.
TEST(GeometryTest, NeighboursSitOneSpacingApart) {
  for (const int y : {10, 11}) {
    for (const SiteOffset& o : Geometry::NeighbourOffsets(y)) {
      const double dx =
          static_cast<double>(Geometry::HalfX(5 + o.dx, y + o.dy) - Geometry::HalfX(5, y)) / 2.0;
      const double dy = o.dy * Geometry::RowHeight();
      EXPECT_NEAR(dx * dx + dy * dy, 1.0, 1e-12) << y << ": " << o.dx << ", " << o.dy;
    }
  }
}

}  // namespace
}  // namespace dravik
