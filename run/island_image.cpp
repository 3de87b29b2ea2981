#include "run/island_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/island_stats.h"
#include "simulation/lattice.h"

namespace dravik {

namespace {

// Hues stepped by the golden ratio: islands found one after another in the scan,
// which are often neighbours on the picture, get far-apart colours.
Rgb IslandColour(int island) {
  const double hue = std::fmod(0.08 + island * 0.6180339887498949, 1.0) * 6.0;
  const double saturation = 0.75;
  const double value = 0.95;
  const int sector = static_cast<int>(hue);
  const double f = hue - sector;
  const double p = value * (1.0 - saturation);
  const double q = value * (1.0 - saturation * f);
  const double t = value * (1.0 - saturation * (1.0 - f));
  // The standard HSV wheel: in each sixth one channel is full, one is low and
  // one ramps; LEVEL[sector] picks value, t, p or q for red, green and blue.
  const double levels[4] = {value, t, p, q};
  static constexpr int LEVEL[6][3] = {{0, 1, 2}, {3, 0, 2}, {2, 0, 1}, {2, 3, 0}, {1, 2, 0}, {0, 2, 3}};
  const double r = levels[LEVEL[sector][0]];
  const double g = levels[LEVEL[sector][1]];
  const double b = levels[LEVEL[sector][2]];
  const auto channel = [](double c) { return static_cast<std::uint8_t>(std::lround(c * 255.0)); };
  return {channel(r), channel(g), channel(b)};
}

// The colour of every group, islands numbered among themselves.
std::vector<Rgb> GroupColours(const int* groupSize, int groupCount) {
  std::vector<Rgb> colours(static_cast<std::size_t>(groupCount));
  int islands = 0;
  for (int group = 0; group < groupCount; ++group) {
    colours[group] = groupSize[group] == 1 ? MONOMER_COLOUR : IslandColour(islands++);
  }
  return colours;
}

template <typename Shape>
RgbImage DrawIslands(const std::int8_t* sites, int size, int scale, const int* siteGroup,
                     const int* groupSize, int groupCount) {
  // Colours per group; islands are numbered among themselves so monomers
  // between them do not waste hues.
  const std::vector<Rgb> groupColour = GroupColours(groupSize, groupCount);

  // Shape::HalfShift is 0 or 1 on every row: a shape whose rows all shift
  // alike (or none) leaves no margin.
  const int shift = Shape::HalfShift(0) != Shape::HalfShift(1) ? scale / 2 : 0;
  RgbImage image;
  image.width = size * scale + shift;
  image.height = size * scale;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int py = 0; py < image.height; ++py) {
    std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(py) * image.width * 3;
    for (int px = 0; px < image.width; ++px) {
      row[px * 3 + 0] = MARGIN_COLOUR.red;
      row[px * 3 + 1] = MARGIN_COLOUR.green;
      row[px * 3 + 2] = MARGIN_COLOUR.blue;
    }
  }
  for (int y = 0; y < size; ++y) {
    const int left = Shape::HalfShift(y) * shift;
    for (int x = 0; x < size; ++x) {
      const std::size_t site = static_cast<std::size_t>(y) * size + x;
      const Rgb colour = sites[site] == 1 ? groupColour[siteGroup[site]] : EMPTY_SITE_COLOUR;
      for (int py = y * scale; py < (y + 1) * scale; ++py) {
        std::uint8_t* pixel =
            image.pixels.data() + (static_cast<std::size_t>(py) * image.width + left + x * scale) * 3;
        for (int k = 0; k < scale; ++k, pixel += 3) {
          pixel[0] = colour.red;
          pixel[1] = colour.green;
          pixel[2] = colour.blue;
        }
      }
    }
  }
  return image;
}

}  // namespace

RgbImage ScaledIslandImage(const IslandAnalyser& analysed, const std::int8_t* sites, int maxSide) {
  const int size = analysed.Size();
  const int block = PictureBlock(size, maxSide);
  const int side = (size + block - 1) / block;
  const int* siteGroup = analysed.SiteGroup();
  const int* groupSize = analysed.GroupSize();
  const std::vector<Rgb> colours = GroupColours(groupSize, analysed.GroupCount());
  RgbImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3)};
  for (int by = 0; by < side; ++by) {
    for (int bx = 0; bx < side; ++bx) {
      int largest = -1;
      for (int y = by * block; y < std::min(size, (by + 1) * block); ++y) {
        for (int x = bx * block; x < std::min(size, (bx + 1) * block); ++x) {
          const std::size_t site = static_cast<std::size_t>(y) * size + x;
          if (sites[site] != 1) continue;
          const int group = siteGroup[site];
          if (largest < 0 || groupSize[group] > groupSize[largest]) largest = group;
        }
      }
      const Rgb colour = largest < 0 ? EMPTY_SITE_COLOUR : colours[largest];
      std::uint8_t* pixel = image.pixels.data() + (static_cast<std::size_t>(by) * side + bx) * 3;
      pixel[0] = colour.red;
      pixel[1] = colour.green;
      pixel[2] = colour.blue;
    }
  }
  return image;
}

RgbImage IslandImage(const std::int8_t* sites, int scale) {
  AnalyseLattice(sites);
  return DrawIslands<Geometry::Shape>(sites, LATTICE_SIZE, scale, g_siteGroup, g_groupSize, g_groupCount);
}

RgbImage IslandImage(const std::int8_t* sites, int size, int scale, bool periodic, LatticeKind lattice) {
  IslandAnalyser analyser(size, periodic, lattice);
  analyser.Analyse(sites);
  return IslandImage(analyser, sites, scale);
}

RgbImage IslandImage(const IslandAnalyser& analysed, const std::int8_t* sites, int scale) {
  return WithLattice(analysed.Lattice(), [&](auto shape) {
    return DrawIslands<decltype(shape)>(sites, analysed.Size(), scale, analysed.SiteGroup(),
                                        analysed.GroupSize(), analysed.GroupCount());
  });
}

}  // namespace dravik
