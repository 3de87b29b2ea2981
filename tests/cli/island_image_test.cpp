/*
 * Draws a small occupancy array of the 150 by 150 lattice through IslandImage and compares single
 * pixels with the fixed colours or with one another, since the island colours are not known
 * beforehand. The parameterised test does this at four scales and probes the edges of shifted and
 * unshifted rows. The last test counts the colours given to many islands.
 */
#include "cli/island_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include "simulation/lattice.h"

namespace dravik {
namespace {

using Colour = std::tuple<int, int, int>;

Colour Pixel(const RgbImage& image, int px, int py) {
  // Rows are packed without padding, three bytes a pixel. Nothing checks px and py, so they must
  // lie inside the image.
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(py) * image.width + px) * 3];
  return {p[0], p[1], p[2]};
}

Colour Of(const Rgb& rgb) { return {rgb.red, rgb.green, rgb.blue}; }

class IslandImageTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::memset(m_sites, 0, sizeof m_sites);
    // Two dimers and a monomer. One dimer lies on even row 0, the other on odd row 21, so both row
    // offsets are probed.
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {20, 21}, {21, 21}, {10, 1}})
      m_sites[SiteIndex(x, y)] = 1;
  }
  // The colour at the middle of site (x, y), offset rows included.
  Colour Site(const RgbImage& image, int x, int y) const {
    const int scale = GetParam();
    // At scale 5 the offset is 5 / 2 = 2, so site (1, 0) starts at pixel 7 and its middle is pixel
    // 9.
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
  // At scale 4 the shift is 2: sites 0 and 1 cover pixels 2 to 9, and empty site 2 starts at 10.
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
    // The top left pixel of the dimer's left site, whose x equals y: k = 1 gives y = 5 and pixel
    // (10, 10).
    colours.insert(Pixel(image, (y % 2 == 0 ? 1 : 0) + y * 2, y * 2));
  }
  EXPECT_EQ(colours.size(), 40u);
  EXPECT_EQ(colours.count(Of(MONOMER_COLOUR)), 0u);
}

}  // namespace
}  // namespace dravik
