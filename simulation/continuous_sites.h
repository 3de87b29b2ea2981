#pragma once

// What the continuous kinetics' engines, their landing and their model share
// about the sites of an N x N surface: index arithmetic, occupied neighbours
// across the edges, and the frame's colours. Not a public interface: the
// engines' own helpers, in a header so that each engine's file can use them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/geometry.h"

namespace dravik::continuous_detail {

inline constexpr std::uint8_t RED[3] = {255, 0, 0};
inline constexpr std::uint8_t WHITE[3] = {255, 255, 255};
inline constexpr std::uint8_t BLACK[3] = {0, 0, 0};

inline void Paint(std::vector<std::uint8_t>& frame, int index, const std::uint8_t (&rgb)[3]) {
  std::uint8_t* pixel = &frame[static_cast<std::size_t>(index) * 4];
  pixel[0] = rgb[2];
  pixel[1] = rgb[1];
  pixel[2] = rgb[0];
}

inline std::int64_t SiteCount(int size) { return static_cast<std::int64_t>(size) * size; }

// Lattice index of the site (x + dx, y + dy), or -1 where an absorbing lattice
// has none.
inline int NeighbourIndex(int size, bool periodic, int x, int y, int dx, int dy) {
  const Geometry geometry(size, periodic ? Boundary::PERIODIC : Boundary::ABSORBING);
  int nx = x + dx, ny = y + dy;
  if (!geometry.Inside(nx, ny)) {
    if (!periodic) return -1;
    nx = geometry.Wrap(nx);
    ny = geometry.Wrap(ny);
  }
  return geometry.Index(nx, ny);
}

template <typename Shape>
int CountOccupiedNeighbours(const std::vector<std::int8_t>& lattice, int size, bool periodic, int x, int y) {
  int count = 0;
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    const int n = NeighbourIndex(size, periodic, x, y, o.dx, o.dy);
    if (n >= 0 && lattice[n] >= 1) ++count;
  }
  return count;
}

inline int CountOccupiedNeighbours(const std::vector<std::int8_t>& lattice, int size, bool periodic,
                                   LatticeKind shape, int x, int y) {
  return WithLattice(
      shape, [&](auto s) { return CountOccupiedNeighbours<decltype(s)>(lattice, size, periodic, x, y); });
}

// The largest count of occupied neighbours a site of the lattice has.
inline int MostNeighbours(LatticeKind shape) {
  return WithLattice(shape, [](auto s) { return decltype(s)::NEIGHBOUR_COUNT; });
}

}  // namespace dravik::continuous_detail
