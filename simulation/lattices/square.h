#pragma once

// The square lattice: every row alike, four neighbours a site, and the hops
// visited in the order the neighbours are counted.

#include <cstdlib>
#include <span>

#include "simulation/lattices/offset_rows.h"

namespace dravik {

struct SquareLattice {
  static constexpr const char* NAME = "square";
  static constexpr int ROW_CLASSES = 1;
  static constexpr int NEIGHBOUR_COUNT = 4;
  // Any N: no row differs from another, so the wrap keeps every neighbour.
  static constexpr bool EVEN_SIZE_ONLY = false;

  // Above, right, below, left: the counting order and the hops' order alike.
  static constexpr SiteOffset OFFSETS[NEIGHBOUR_COUNT] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

  static constexpr int RowClass(int) { return 0; }
  static constexpr std::span<const SiteOffset, NEIGHBOUR_COUNT> Neighbours(int) { return OFFSETS; }
  static constexpr std::span<const HopOffset, NEIGHBOUR_COUNT> Hops(int) { return OFFSETS; }

  // Site (x, y) is at (x, y): no row is shifted.
  static constexpr int HalfShift(int) { return 0; }
  static constexpr long long HalfX(long long x, int) { return 2 * x; }
  static double RowHeight() { return 1.0; }
  static constexpr int FOUR_ROW_HEIGHT_SQUARED = 4;

  // Steps along neighbours from (xa, ya) to (xb, yb): across the edges when
  // periodic, within the lattice when not.
  static constexpr int Distance(int size, bool periodic, int xa, int ya, int xb, int yb) {
    int across = xa > xb ? xa - xb : xb - xa;
    int rows = ya > yb ? ya - yb : yb - ya;
    if (periodic) {
      across = across < size - across ? across : size - across;
      rows = rows < size - rows ? rows : size - rows;
    }
    return across + rows;
  }
};

}  // namespace dravik
