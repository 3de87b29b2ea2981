#pragma once

#include <cstdint>

#include "run/png_writer.h"

namespace dravik {

inline constexpr int MIN_ISLAND_IMAGE_SCALE = 2;
inline constexpr int MAX_ISLAND_IMAGE_SCALE = 16;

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
// LATTICE_SIZE * scale + scale / 2 wide and LATTICE_SIZE * scale high; the strip
// the shift leaves at the end of odd rows and the start of even ones is margin.
// `scale` is at least MIN_ISLAND_IMAGE_SCALE, so the shift is at least a pixel.
RgbImage IslandImage(const std::int8_t* sites, int scale);

}  // namespace dravik
