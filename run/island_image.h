#pragma once

#include <cstdint>

#include "analysis/island_stats.h"
#include "run/png_writer.h"

namespace dravik {

inline constexpr int MIN_ISLAND_IMAGE_SCALE = 2;
inline constexpr int MAX_ISLAND_IMAGE_SCALE = 16;
// The tallest picture drawn, N * scale pixels: a 4096 x 4096 lattice at scale
// 4, some 800 MB of pixels before they are encoded.
inline constexpr int MAX_ISLAND_IMAGE_HEIGHT = 16384;

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The fixed colours of the island picture; islands get hues of their own.
inline constexpr Rgb MARGIN_COLOUR{10, 10, 14};
inline constexpr Rgb EMPTY_SITE_COLOUR{34, 36, 46};
inline constexpr Rgb MONOMER_COLOUR{235, 235, 235};

// The lattice drawn for a person: every site a `scale` x `scale` block, even rows
// shifted half a site to the right as the geometry has them, every island in a
// colour of its own, monomers in MONOMER_COLOUR and empty sites dark. The picture is
// N * scale + scale / 2 wide and N * scale high; the strip the shift leaves at
// the end of odd rows and the start of even ones is margin. `scale` is at least
// MIN_ISLAND_IMAGE_SCALE, so the shift is at least a pixel, and N * scale at
// most MAX_ISLAND_IMAGE_HEIGHT. On a lattice whose rows are not shifted (the
// square one) the picture is N * scale wide, without the margin.
//
// The window's lattice, N = LATTICE_SIZE, absorbing.
RgbImage IslandImage(const std::int8_t* sites, int scale);
// An N x N lattice, N as IslandAnalyser takes it; on a periodic one an island
// across an edge is one island in one colour.
RgbImage IslandImage(const std::int8_t* sites, int size, int scale, bool periodic = false,
                     LatticeKind lattice = DEFAULT_LATTICE);
// The lattice `analysed` measured last, `sites` being that lattice, in its groups.
RgbImage IslandImage(const IslandAnalyser& analysed, const std::int8_t* sites, int scale);

// The same lattice drawn smaller, for one too large for any scale: one pixel
// for every block of PictureBlock(N, maxSide) sites each way (the last row and
// column of blocks cut short by the edge), without the rows' half-site shift,
// which a pixel of several sites cannot show. A block takes the colour of the
// largest group with an atom in it (the first in row order among equals):
// its island's, MONOMER_COLOUR when that is a monomer, EMPTY_SITE_COLOUR when
// the block holds no atom.
RgbImage ScaledIslandImage(const IslandAnalyser& analysed, const std::int8_t* sites, int maxSide);

}  // namespace dravik
