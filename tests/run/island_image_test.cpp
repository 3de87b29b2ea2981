#include "run/island_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include "simulation/lattice.h"

namespace dravik {
namespace {

using Colour = std::tuple<int, int, int>;

Colour Pixel(const RgbImage& image, int px, int py) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(py) * image.width + px) * 3];
  return {p[0], p[1], p[2]};
}

Colour Of(const Rgb& rgb) { return {rgb.red, rgb.green, rgb.blue}; }

class IslandImageTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::memset(m_sites, 0, sizeof m_sites);
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {20, 21}, {21, 21}, {10, 1}})
      m_sites[SiteIndex(x, y)] = 1;
  }
  // The colour at the middle of site (x, y), offset rows included.
  Colour Site(const RgbImage& image, int x, int y) const {
    const int scale = GetParam();
    const int left = (y % 2 == 0 ? scale / 2 : 0) + x * scale;
    return Pixel(image, left + scale / 2, y * scale + scale / 2);
  }
  std::int8_t m_sites[SITE_COUNT];
};

TEST_P(IslandImageTest, ShiftsEvenRowsAndColoursEachIsland) {
  const int scale = GetParam();
  const int shift = scale / 2;
  const RgbImage image = IslandImage(m_sites, scale);
  ASSERT_EQ(image.width, 150 * scale + shift);
  ASSERT_EQ(image.height, 150 * scale);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 3);

  const Colour first = Site(image, 0, 0);
  const Colour second = Site(image, 20, 21);
  EXPECT_EQ(Site(image, 1, 0), first);
  EXPECT_EQ(Site(image, 21, 21), second);
  EXPECT_EQ(Site(image, 10, 1), Of(MONOMER_COLOUR));
  EXPECT_EQ(Site(image, 5, 5), Of(EMPTY_SITE_COLOUR));
  const std::set<Colour> distinct = {first, second, Of(MONOMER_COLOUR), Of(EMPTY_SITE_COLOUR),
                                     Of(MARGIN_COLOUR)};
  EXPECT_EQ(distinct.size(), 5u);

  // Row 0 is even: its first site starts `shift` pixels in, after margin, and
  // covers exactly `scale` pixels. Row 1 is odd: flush left, margin at the end.
  EXPECT_EQ(Pixel(image, shift - 1, 0), Of(MARGIN_COLOUR));
  EXPECT_EQ(Pixel(image, shift, 0), first);
  EXPECT_EQ(Pixel(image, shift + 2 * scale - 1, scale - 1), first);
  EXPECT_EQ(Pixel(image, shift + 2 * scale, 0), Of(EMPTY_SITE_COLOUR));
  EXPECT_EQ(Pixel(image, 0, scale), Of(EMPTY_SITE_COLOUR));
  EXPECT_EQ(Pixel(image, image.width - 1, scale), Of(MARGIN_COLOUR));
  EXPECT_EQ(Pixel(image, image.width - 1, 0), Of(EMPTY_SITE_COLOUR));
  EXPECT_EQ(Pixel(image, 10 * scale, scale), Of(MONOMER_COLOUR));
}

INSTANTIATE_TEST_SUITE_P(Scales, IslandImageTest,
                         ::testing::Values(MIN_ISLAND_IMAGE_SCALE, 4, 5, MAX_ISLAND_IMAGE_SCALE));

TEST(IslandImage, ManyIslandsGetManyColours) {
  static std::int8_t sites[SITE_COUNT];
  std::memset(sites, 0, sizeof sites);
  // Forty dimers in a diagonal line, far enough apart to stay separate.
  for (int k = 0; k < 40; ++k) {
    sites[SiteIndex(3 * k + 2, 3 * k + 2)] = 1;
    sites[SiteIndex(3 * k + 3, 3 * k + 2)] = 1;
  }
  const RgbImage image = IslandImage(sites, 2);
  std::set<Colour> colours;
  for (int k = 0; k < 40; ++k) {
    const int y = 3 * k + 2;
    colours.insert(Pixel(image, (y % 2 == 0 ? 1 : 0) + y * 2, y * 2));
  }
  EXPECT_EQ(colours.size(), 40u);
  EXPECT_EQ(colours.count(Of(MONOMER_COLOUR)), 0u);
}

// The window's picture is the any-size picture at N = 150, byte for byte.
TEST(IslandImage, WindowsLatticeIsTheAnySizePictureAt150) {
  static std::int8_t sites[SITE_COUNT];
  std::memset(sites, 0, sizeof sites);
  for (int k = 0; k < 30; ++k) sites[SiteIndex(5 * k % 149, 7 * k % 150)] = 1;
  for (int x = 40; x < 60; ++x) sites[SiteIndex(x, 90)] = 1;
  for (const int scale : {MIN_ISLAND_IMAGE_SCALE, 5}) {
    const RgbImage window = IslandImage(sites, scale);
    const RgbImage any = IslandImage(sites, LATTICE_SIZE, scale);
    EXPECT_EQ(any.width, window.width);
    EXPECT_EQ(any.height, window.height);
    EXPECT_TRUE(any.pixels == window.pixels) << scale;
  }
}

// An 8 x 8 lattice: a dimer across the left and right edges is one island, in
// one colour, when the lattice is periodic, and two monomers when it is not.
TEST(IslandImage, DrawsAnySizeAndJoinsAcrossTheEdgesWhenPeriodic) {
  constexpr int size = 8;
  constexpr int scale = 3;
  std::int8_t sites[size * size] = {};
  sites[3 * size + 7] = 1;
  sites[3 * size + 0] = 1;
  sites[6 * size + 2] = 1;
  sites[6 * size + 3] = 1;
  const auto at = [](const RgbImage& image, int x, int y) {
    const int left = (y % 2 == 0 ? scale / 2 : 0) + x * scale;
    return Pixel(image, left + scale / 2, y * scale + scale / 2);
  };

  const RgbImage periodic = IslandImage(sites, size, scale, true);
  ASSERT_EQ(periodic.width, size * scale + scale / 2);
  ASSERT_EQ(periodic.height, size * scale);
  ASSERT_EQ(periodic.pixels.size(), static_cast<std::size_t>(periodic.width) * periodic.height * 3);
  EXPECT_EQ(at(periodic, 0, 3), at(periodic, 7, 3));
  EXPECT_NE(at(periodic, 0, 3), Of(MONOMER_COLOUR));
  EXPECT_EQ(at(periodic, 2, 6), at(periodic, 3, 6));
  EXPECT_NE(at(periodic, 2, 6), at(periodic, 0, 3));
  EXPECT_EQ(at(periodic, 4, 4), Of(EMPTY_SITE_COLOUR));
  // Row 7 is odd: flush left, the margin at its end.
  EXPECT_EQ(Pixel(periodic, periodic.width - 1, 7 * scale), Of(MARGIN_COLOUR));

  const RgbImage absorbing = IslandImage(sites, size, scale, false);
  EXPECT_EQ(at(absorbing, 0, 3), Of(MONOMER_COLOUR));
  EXPECT_EQ(at(absorbing, 7, 3), Of(MONOMER_COLOUR));
  EXPECT_EQ(at(absorbing, 2, 6), at(absorbing, 3, 6));
  EXPECT_NE(at(absorbing, 2, 6), Of(MONOMER_COLOUR));
}

// A 10 x 10 lattice drawn at most 4 pixels a side: 3 x 3 sites a pixel, the
// last row and column of blocks a single site. A block shows its largest
// group, a monomer only where nothing larger reaches it, and empty blocks stay
// dark; an island across two blocks colours both.
TEST(ScaledIslandImage, ABlockShowsItsLargestGroup) {
  constexpr int size = 10;
  std::int8_t sites[size * size] = {};
  const auto put = [&](int x, int y) { sites[y * size + x] = 1; };
  put(0, 0);                               // a monomer sharing block (0, 0) with a trimer
  for (int x = 1; x <= 3; ++x) put(x, 2);  // a trimer on blocks (0, 0) and (1, 0)
  put(7, 4);                               // a monomer alone in block (2, 1)
  put(9, 9);                               // a monomer in the corner block of one site
  IslandAnalyser analyser(size, false);
  analyser.Analyse(sites);
  const RgbImage image = ScaledIslandImage(analyser, sites, 4);
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 4);
  ASSERT_EQ(image.pixels.size(), 4u * 4u * 3u);
  // Row 2 is even: shifted by a pixel at scale 2.
  const auto trimer = Pixel(IslandImage(analyser, sites, 2), 1 + 2 * 2 + 1, 2 * 2 + 1);
  EXPECT_NE(trimer, Of(MONOMER_COLOUR));
  EXPECT_EQ(Pixel(image, 0, 0), trimer);
  EXPECT_EQ(Pixel(image, 1, 0), trimer);
  EXPECT_EQ(Pixel(image, 2, 1), Of(MONOMER_COLOUR));
  EXPECT_EQ(Pixel(image, 3, 3), Of(MONOMER_COLOUR));
  EXPECT_EQ(Pixel(image, 2, 0), Of(EMPTY_SITE_COLOUR));
  EXPECT_EQ(Pixel(image, 0, 3), Of(EMPTY_SITE_COLOUR));
}

}  // namespace
}  // namespace dravik
