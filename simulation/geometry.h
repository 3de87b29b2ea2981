#pragma once

#include <span>

#include "simulation/lattices/offset_rows.h"

namespace dravik {

// What lies past an edge: nothing (an atom that gets there is lost) or the
// opposite edge.
enum class Boundary { PERIODIC, ABSORBING };

// The one description of the lattice every kinetics, analysis and picture
// walks: an N x N lattice of the shape Shape (hexagonal offset rows, from
// simulation/lattices/), site (x, y) at index y * N + x, with its boundary.
// Everything is constexpr so that the engines' tables built from it cost
// nothing at start-up and its calls inline to what the hand-written loops were.
class Geometry {
 public:
  using Shape = OffsetRows;
  static constexpr int NEIGHBOUR_COUNT = Shape::NEIGHBOUR_COUNT;

  constexpr Geometry(int size, Boundary boundary) : m_size(size), m_boundary(boundary) {}

  constexpr int Size() const { return m_size; }
  constexpr Boundary Edges() const { return m_boundary; }
  constexpr bool Periodic() const { return m_boundary == Boundary::PERIODIC; }

  constexpr int Index(int x, int y) const { return y * m_size + x; }
  constexpr int Column(int index) const { return index % m_size; }
  constexpr int Row(int index) const { return index / m_size; }

  constexpr bool Inside(int x, int y) const { return x >= 0 && x < m_size && y >= 0 && y < m_size; }
  // The absorbing ring: the sites of the outermost rows and columns, which
  // every kinetics empties after each event.
  constexpr bool OnRing(int x, int y) const { return x == 0 || y == 0 || x == m_size - 1 || y == m_size - 1; }

  // visit(x, y) for every ring site, for t = 0 ... N - 1 the sites (0, t),
  // (N - 1, t), (t, 0) and (t, N - 1), so the corners twice. The fast engines
  // revisit the sites they empty in this order, which their ties rely on;
  // whoever only clears or paints the ring may take any order, and takes this.
  template <typename Visit>
  constexpr void ForEachRingSite(Visit&& visit) const {
    const int last = m_size - 1;
    for (int t = 0; t < m_size; ++t) {
      visit(0, t);
      visit(last, t);
      visit(t, 0);
      visit(t, last);
    }
  }

  // One step at most past an edge, as every neighbour and hop is.
  constexpr int Wrap(int v) const { return v < 0 ? v + m_size : (v >= m_size ? v - m_size : v); }

  // Which of the two offset tables a row uses.
  static constexpr int Parity(int y) { return Shape::Parity(y); }

  // The six neighbours of a site of row y, in counting order and in the hops'
  // visiting order.
  static constexpr std::span<const SiteOffset, NEIGHBOUR_COUNT> NeighbourOffsets(int y) {
    return Shape::Neighbours(y);
  }
  static constexpr std::span<const HopOffset, NEIGHBOUR_COUNT> HopOffsets(int y) { return Shape::Hops(y); }

  // Index difference of an offset, valid where no edge is crossed.
  constexpr int Delta(const SiteOffset& o) const { return o.dy * m_size + o.dx; }

  // Twice the site's x position in site spacings (even rows half a site to
  // the right), kept whole so that sums of positions stay exact.
  static constexpr int HalfShift(int y) { return Shape::HalfShift(y); }
  static constexpr long long HalfX(long long x, int y) { return Shape::HalfX(x, y); }

  // Distance between rows in site spacings.
  static double RowHeight() { return Shape::RowHeight(); }

 private:
  int m_size;
  Boundary m_boundary;
};

// Index differences of the neighbours in both orders, per row parity, for
// sites away from every edge.
struct NeighbourDeltas {
  int count[2][Geometry::NEIGHBOUR_COUNT];
  int hop[2][Geometry::NEIGHBOUR_COUNT];
};

constexpr NeighbourDeltas MakeNeighbourDeltas(const Geometry& geometry) {
  NeighbourDeltas d{};
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
      d.count[p][k] = geometry.Delta(NEIGHBOUR_OFFSETS[p][k]);
      d.hop[p][k] = geometry.Delta(HOP_OFFSETS[p][k]);
    }
  }
  return d;
}

// A site's hops read its own value and neighbour count and those of its
// neighbours, so a changed site reaches the sites within two neighbour steps:
// itself, 6 and 12 more. reach[p] lists them around a site of row parity p,
// breadth first in counting order; hopReach[p][k] lists the union of the
// reaches of a hop's origin and destination (hop direction k) around the
// origin, so that a hop is revisited in one pass without duplicates. The
// engines revisit sites in these orders, which their tie-breaking relies on.
struct NeighbourReach {
  static constexpr int SIZE = 1 + 6 + 12;
  static constexpr int MAX_HOP_SIZE = 2 * SIZE;
  SiteOffset reach[2][SIZE];
  int reachCount[2];
  SiteOffset hopReach[2][Geometry::NEIGHBOUR_COUNT][MAX_HOP_SIZE];
  int hopReachCount[2][Geometry::NEIGHBOUR_COUNT];
};

constexpr bool ReachHolds(const SiteOffset* list, int count, int dx, int dy) {
  for (int i = 0; i < count; ++i)
    if (list[i].dx == dx && list[i].dy == dy) return true;
  return false;
}

// Evaluated by the compiler: a reach that outgrew its array would not compile.
constexpr NeighbourReach MakeNeighbourReach() {
  NeighbourReach t{};
  for (int p = 0; p < 2; ++p) {
    // Breadth-first from a site of parity p far from the edges.
    const int cx = 10, cy = 10 + p;
    int count = 0;
    t.reach[p][count++] = {0, 0};
    for (int step = 0, begin = 0; step < 2; ++step) {
      const int end = count;
      for (int i = begin; i < end; ++i) {
        const int x = cx + t.reach[p][i].dx, y = cy + t.reach[p][i].dy;
        for (const SiteOffset& o : Geometry::NeighbourOffsets(y)) {
          const int dx = x + o.dx - cx, dy = y + o.dy - cy;
          if (!ReachHolds(t.reach[p], count, dx, dy)) t.reach[p][count++] = {dx, dy};
        }
      }
      begin = end;
    }
    t.reachCount[p] = count;
  }
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
      SiteOffset* list = t.hopReach[p][k];
      int count = 0;
      for (const SiteOffset& e : t.reach[p]) list[count++] = e;
      const int hx = HOP_OFFSETS[p][k].dx, hy = HOP_OFFSETS[p][k].dy;
      for (const SiteOffset& e : t.reach[Geometry::Parity(p + hy)]) {
        if (!ReachHolds(list, count, hx + e.dx, hy + e.dy)) list[count++] = {hx + e.dx, hy + e.dy};
      }
      t.hopReachCount[p][k] = count;
    }
  }
  return t;
}
inline constexpr NeighbourReach NEIGHBOUR_REACH = MakeNeighbourReach();
static_assert(NEIGHBOUR_REACH.reachCount[0] == NeighbourReach::SIZE &&
              NEIGHBOUR_REACH.reachCount[1] == NeighbourReach::SIZE);

}  // namespace dravik
