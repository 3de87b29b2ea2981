#include "run/height_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dravik {
namespace {

Rgb PixelAt(const RgbImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
  return {p[0], p[1], p[2]};
}

bool Same(Rgb a, Rgb b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST(HeightColour, RunsFromDarkToLightAndNeverRepeatsAShade) {
  const Rgb dark = HeightColour(0, 10);
  const Rgb light = HeightColour(10, 10);
  EXPECT_LT(dark.red + dark.green + dark.blue, light.red + light.green + light.blue);
  for (int level = 0; level < 10; ++level) {
    EXPECT_FALSE(Same(HeightColour(level, 10), HeightColour(level + 1, 10))) << level;
  }
  // Beyond the highest it stays at the light end.
  EXPECT_TRUE(Same(HeightColour(12, 10), light));
}

// Columns 0 ... 3 high on an 8 x 8 film: each block in its height's shade, even
// rows shifted half a site, and a legend swatch of every height beside it.
TEST(HeightImage, ShadesEveryColumnAndListsEveryHeight) {
  std::vector<std::uint8_t> heights(64, 0);
  heights[1 * 8 + 2] = 1;  // odd row
  heights[2 * 8 + 2] = 3;  // even row
  heights[5 * 8 + 6] = 2;
  const int scale = 4;
  const RgbImage image = HeightImage(heights.data(), 8, scale);
  const int latticeWidth = 8 * scale + scale / 2;
  ASSERT_EQ(image.width, latticeWidth + HEIGHT_LEGEND_WIDTH);
  ASSERT_EQ(image.height, 32);
  const auto block = [&](int x, int y) {
    return PixelAt(image, x * scale + (y % 2 == 0 ? scale / 2 : 0) + 1, y * scale + 1);
  };
  EXPECT_TRUE(Same(block(2, 1), HeightColour(1, 3)));
  EXPECT_TRUE(Same(block(2, 2), HeightColour(3, 3)));
  EXPECT_TRUE(Same(block(6, 5), HeightColour(2, 3)));
  EXPECT_TRUE(Same(block(0, 0), HeightColour(0, 3)));
  EXPECT_TRUE(Same(PixelAt(image, 0, 0), MARGIN_COLOUR));  // the shift's strip
  // Two entries fit in 32 rows: 0 and the highest, 3.
  EXPECT_TRUE(Same(PixelAt(image, latticeWidth + 8, 4), HeightColour(0, 3)));
  EXPECT_TRUE(Same(PixelAt(image, latticeWidth + 8, 18), HeightColour(3, 3)));
  // Each entry's height is written beside its swatch.
  int written = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = latticeWidth + 22; x < image.width; ++x)
      written += Same(PixelAt(image, x, y), {235, 235, 235});
  }
  EXPECT_GT(written, 0);
}

// Rows that line up (the square lattice) are drawn unshifted, with no strip.
TEST(HeightImage, UnshiftedRowsStartAtTheLeftEdge) {
  std::vector<std::uint8_t> heights(64, 0);
  heights[2 * 8 + 0] = 2;  // an even row's first column
  const int scale = 4;
  const RgbImage image = HeightImage(heights.data(), 8, scale, false);
  ASSERT_EQ(image.width, 8 * scale + HEIGHT_LEGEND_WIDTH);
  EXPECT_TRUE(Same(PixelAt(image, 0, 2 * scale), HeightColour(2, 2)));
  EXPECT_TRUE(Same(PixelAt(image, 0, 0), HeightColour(0, 2)));
}

TEST(HeightImage, ATallFilmListsEveryKthHeightAndTheHighest) {
  std::vector<std::uint8_t> heights(64 * 64, 0);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = static_cast<std::uint8_t>(i % 101);
  const RgbImage image = HeightImage(heights.data(), 64, 4);
  const int latticeWidth = 64 * 4 + 2;
  // 256 rows: 18 entries of 14 pixels, every 6th height from 0, then 100.
  int swatches = 0;
  Rgb last{};
  for (int y = 2; y + 14 <= image.height; y += 14) {
    const Rgb swatch = PixelAt(image, latticeWidth + 8, y + 2);
    if (Same(swatch, MARGIN_COLOUR)) break;
    last = swatch;
    ++swatches;
  }
  EXPECT_EQ(swatches, 18);
  EXPECT_TRUE(Same(last, HeightColour(100, 100)));
  EXPECT_TRUE(Same(PixelAt(image, latticeWidth + 8, 2 + 14 + 2), HeightColour(6, 100)));
}

}  // namespace
}  // namespace dravik
