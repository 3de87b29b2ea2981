#pragma once

#include <cstdint>

#include "run/island_image.h"
#include "run/png_writer.h"

namespace dravik {

// A film drawn for a person: every column a `scale` x `scale` block, even rows
// shifted half a site to the right as the geometry has them, its height shaded
// from dark (no atom) to light (the highest layer) along a perceptually even
// map, and to the right of the lattice a legend: a swatch of every height from
// 0 to the highest (of every k-th where there are too many to list), the
// height written beside it. `heights` is size x size bytes, y * size + x, each
// a column's atoms; `scale` as for IslandImage. Without `shiftedRows` (a
// lattice whose rows line up, the square one) no row is shifted and the
// lattice is size * scale wide.
RgbImage HeightImage(const std::uint8_t* heights, int size, int scale, bool shiftedRows = true);

// The shade of height `level` on a film whose highest layer is `highest` (at
// least 1): the map's dark end for 0, its light end for `highest`.
Rgb HeightColour(int level, int highest);

// The legend's width in pixels, beside the lattice.
inline constexpr int HEIGHT_LEGEND_WIDTH = 56;

}  // namespace dravik
