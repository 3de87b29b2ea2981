#pragma once

// The lattice's shape: hexagonal offset rows. An even row sits half a site to
// the right of its odd neighbours, so the columns touched in the rows above
// and below depend on the parity of the row. Geometry (simulation/geometry.h)
// takes its neighbours and positions from here; another lattice would be
// another file of this form beside it.

#include <cmath>
#include <span>

namespace dravik {

struct SiteOffset {
  int dx;
  int dy;
};
using HopOffset = SiteOffset;

// NEIGHBOUR_OFFSETS[parity][k] = {dx, dy}, in the order the neighbour count
// walks them.
inline constexpr SiteOffset NEIGHBOUR_OFFSETS[2][6] = {
    {{0, -1}, {1, -1}, {1, 0}, {-1, 0}, {1, 1}, {0, 1}},
    {{0, -1}, {-1, -1}, {1, 0}, {-1, 0}, {-1, 1}, {0, 1}},
};

// Visiting order of the hop enumeration, per row parity. It differs from the
// neighbour count's order in the last three entries, and the selection walks the
// list in enumeration order, so this order is part of every trajectory.
inline constexpr HopOffset HOP_OFFSETS[2][6] = {
    {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 0}},
    {{0, -1}, {-1, -1}, {1, 0}, {-1, 1}, {0, 1}, {-1, 0}},
};

// What every shape gives Geometry: ROW_CLASSES kinds of row, each with its
// own offset tables, RowClass(y) = y mod ROW_CLASSES; NEIGHBOUR_COUNT
// neighbours a site, listed in counting order (Neighbours) and in the hops'
// visiting order (Hops); and the real positions of the sites.
struct OffsetRows {
  static constexpr int ROW_CLASSES = 2;
  static constexpr int NEIGHBOUR_COUNT = 6;

  // Which of the two offset tables a row uses.
  static constexpr int RowClass(int y) { return y & 1; }

  // The neighbours of a site of row y, in counting order and in the hops'
  // visiting order.
  static constexpr std::span<const SiteOffset, NEIGHBOUR_COUNT> Neighbours(int y) {
    return NEIGHBOUR_OFFSETS[RowClass(y)];
  }
  static constexpr std::span<const HopOffset, NEIGHBOUR_COUNT> Hops(int y) {
    return HOP_OFFSETS[RowClass(y)];
  }

  // Twice the site's x position in site spacings (even rows half a site to
  // the right), kept whole so that sums of positions stay exact.
  static constexpr int HalfShift(int y) { return RowClass(y) == 0 ? 1 : 0; }
  static constexpr long long HalfX(long long x, int y) { return 2 * x + HalfShift(y); }

  // Distance between rows in site spacings.
  static double RowHeight() { return std::sqrt(3.0) / 2.0; }
};

}  // namespace dravik
