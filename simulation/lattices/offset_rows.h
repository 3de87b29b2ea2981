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
  static constexpr const char* NAME = "hexagonal";
  static constexpr int ROW_CLASSES = 2;
  static constexpr int NEIGHBOUR_COUNT = 6;
  // An odd N would wrap an even row onto an odd one.
  static constexpr bool EVEN_SIZE_ONLY = true;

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
  // (2 RowHeight)^2, whole, so that a radius of gyration's square stays exact.
  static constexpr int FOUR_ROW_HEIGHT_SQUARED = 3;

  // Steps along neighbours from (xa, ya) to (xb, yb): across the edges when
  // periodic, within the lattice when not.
  static constexpr int Distance(int size, bool periodic, int xa, int ya, int xb, int yb) {
    // Twice the x position: a step to the row above or below moves it by one,
    // a step along the row by two.
    const long long halfA = HalfX(xa, ya), halfB = HalfX(xb, yb);
    int across = static_cast<int>(halfA > halfB ? halfA - halfB : halfB - halfA);
    int rows = ya > yb ? ya - yb : yb - ya;
    if (periodic) {
      // N is even, so a row N away has the same shift: the images are 2N apart
      // across and N apart in rows, and the distance grows with each.
      across = across < 2 * size - across ? across : 2 * size - across;
      rows = rows < size - rows ? rows : size - rows;
    }
    const int along = (across - rows) / 2;
    return rows + (along > 0 ? along : 0);
  }
};

}  // namespace dravik
