#pragma once

#include <span>
#include <type_traits>

#include "simulation/lattices/lattices.h"

namespace dravik {

// What lies past an edge: nothing (an atom that gets there is lost) or the
// opposite edge.
enum class Boundary { PERIODIC, ABSORBING };

// The one description of the lattice every kinetics, analysis and picture
// walks: an N x N lattice of the shape S (one of the shapes
// simulation/lattices/lattices.h lists), site (x, y) at index y * N + x, with
// its boundary. Geometry is the hexagonal offset rows', the lattice of the
// window and of every run that names none.
// Everything is constexpr so that the engines' tables built from it cost
// nothing at start-up and its calls inline to what the hand-written loops were.
template <typename S>
class GeometryOf {
 public:
  using Shape = S;
  static constexpr int ROW_CLASSES = Shape::ROW_CLASSES;
  static constexpr int NEIGHBOUR_COUNT = Shape::NEIGHBOUR_COUNT;

  constexpr GeometryOf(int size, Boundary boundary) : m_size(size), m_boundary(boundary) {}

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

  // Which of the shape's offset tables a row uses (on the offset rows, its
  // parity).
  static constexpr int RowClass(int y) { return Shape::RowClass(y); }

  // The neighbours of a site of row y, in counting order and in the hops'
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

  // Steps along neighbours between the sites of indices a and b.
  constexpr int Distance(int a, int b) const {
    return Shape::Distance(m_size, Periodic(), Column(a), Row(a), Column(b), Row(b));
  }

 private:
  int m_size;
  Boundary m_boundary;
};
using Geometry = GeometryOf<OffsetRows>;

// Index differences of the neighbours in both orders, per row class, for
// sites away from every edge. The helpers below take the shape as a template
// parameter, so that the same code builds the tables of any lattice; the
// engines use Geometry's.
template <typename Shape>
struct NeighbourDeltasOf {
  int count[Shape::ROW_CLASSES][Shape::NEIGHBOUR_COUNT];
  int hop[Shape::ROW_CLASSES][Shape::NEIGHBOUR_COUNT];
};
using NeighbourDeltas = NeighbourDeltasOf<Geometry::Shape>;

// Row p is of class p (RowClass(y) is y mod ROW_CLASSES), so it stands for
// its class.
template <typename Shape = Geometry::Shape, typename AnyShape>
constexpr NeighbourDeltasOf<Shape> MakeNeighbourDeltas(const GeometryOf<AnyShape>& geometry) {
  NeighbourDeltasOf<Shape> d{};
  for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
      d.count[p][k] = geometry.Delta(Shape::Neighbours(p)[k]);
      d.hop[p][k] = geometry.Delta(Shape::Hops(p)[k]);
    }
  }
  return d;
}

constexpr bool ReachHolds(const SiteOffset* list, int count, int dx, int dy) {
  for (int i = 0; i < count; ++i)
    if (list[i].dx == dx && list[i].dy == dy) return true;
  return false;
}

// The sites within two neighbour steps of a site of row class p, breadth
// first in counting order, written to `out`; returns how many. The walk
// starts from a row of class p far from row 0, so that no row it visits is
// negative.
template <typename Shape>
constexpr int WalkReach(int p, SiteOffset* out) {
  const int cx = 0, cy = 4 * Shape::ROW_CLASSES + p;
  int count = 0;
  out[count++] = {0, 0};
  for (int step = 0, begin = 0; step < 2; ++step) {
    const int end = count;
    for (int i = begin; i < end; ++i) {
      const int x = cx + out[i].dx, y = cy + out[i].dy;
      for (const SiteOffset& o : Shape::Neighbours(y)) {
        const int dx = x + o.dx - cx, dy = y + o.dy - cy;
        if (!ReachHolds(out, count, dx, dy)) out[count++] = {dx, dy};
      }
    }
    begin = end;
  }
  return count;
}

// The largest reach over the row classes: what a reach's array must hold.
template <typename Shape>
constexpr int LargestReach() {
  constexpr int BOUND = 1 + Shape::NEIGHBOUR_COUNT + Shape::NEIGHBOUR_COUNT * Shape::NEIGHBOUR_COUNT;
  int largest = 0;
  for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
    SiteOffset walked[BOUND]{};
    const int count = WalkReach<Shape>(p, walked);
    largest = count > largest ? count : largest;
  }
  return largest;
}

// A site's hops read its own value and neighbour count and those of its
// neighbours, so a changed site reaches the sites within two neighbour steps
// (on the offset rows itself, 6 and 12 more). reach[p] lists them around a
// site of row class p, breadth first in counting order; hopReach[p][k] lists
// the union of the reaches of a hop's origin and destination (hop direction
// k) around the origin, so that a hop is revisited in one pass without
// duplicates. The engines revisit sites in these orders, which their
// tie-breaking relies on.
template <typename Shape>
struct NeighbourReachOf {
  static constexpr int SIZE = LargestReach<Shape>();
  // Two reaches side by side, so never more than twice one.
  static constexpr int MAX_HOP_SIZE = 2 * SIZE;
  SiteOffset reach[Shape::ROW_CLASSES][SIZE];
  int reachCount[Shape::ROW_CLASSES];
  SiteOffset hopReach[Shape::ROW_CLASSES][Shape::NEIGHBOUR_COUNT][MAX_HOP_SIZE];
  int hopReachCount[Shape::ROW_CLASSES][Shape::NEIGHBOUR_COUNT];
};
using NeighbourReach = NeighbourReachOf<Geometry::Shape>;

// Evaluated by the compiler: a reach that outgrew its array would not compile.
template <typename Shape = Geometry::Shape>
constexpr NeighbourReachOf<Shape> MakeNeighbourReach() {
  NeighbourReachOf<Shape> t{};
  for (int p = 0; p < Shape::ROW_CLASSES; ++p) t.reachCount[p] = WalkReach<Shape>(p, t.reach[p]);
  for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
      SiteOffset* list = t.hopReach[p][k];
      int count = 0;
      for (int i = 0; i < t.reachCount[p]; ++i) list[count++] = t.reach[p][i];
      const int hx = Shape::Hops(p)[k].dx, hy = Shape::Hops(p)[k].dy;
      // Row p + hy is of the destination's class; the shift keeps it whole.
      const int destination = Shape::RowClass(Shape::ROW_CLASSES + p + hy);
      for (int i = 0; i < t.reachCount[destination]; ++i) {
        const SiteOffset& e = t.reach[destination][i];
        if (!ReachHolds(list, count, hx + e.dx, hy + e.dy)) list[count++] = {hx + e.dx, hy + e.dy};
      }
      t.hopReachCount[p][k] = count;
    }
  }
  return t;
}
inline constexpr NeighbourReach NEIGHBOUR_REACH = MakeNeighbourReach();
// The engines revisit a reach by SIZE entries, whatever the row.
static_assert([] {
  for (const int count : NEIGHBOUR_REACH.reachCount)
    if (count != NeighbourReach::SIZE) return false;
  return true;
}());
static_assert(Lattices::HOLDS<Geometry::Shape>, "Geometry's shape is one of simulation/lattices/lattices.h");

// Every listed shape's tables build: a reach that outgrew its array, or a
// neighbour out of its tables, would stop the compiler here.
template <typename... Shapes>
constexpr bool ReachesBuild(LatticeList<Shapes...>) {
  return ((MakeNeighbourReach<Shapes>().reachCount[0] > 0) && ...);
}
static_assert(ReachesBuild(Lattices{}));
static_assert(!std::is_same_v<Geometry::Shape, OffsetRows> || NeighbourReach::SIZE == 1 + 6 + 12,
              "on the offset rows a site reaches itself, 6 and 12 more");

}  // namespace dravik
