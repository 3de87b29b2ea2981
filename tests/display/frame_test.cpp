/*
 * Checks pixel access and lattice rendering through a global frame buffer of 150 x 150 pixels,
 * stored row by row at four bytes each. Where a test must tell an untouched pixel from one painted
 * black, it first fills the buffer with a marker byte. RenderLattice draws either the global
 * lattice or a block passed with its site count, and results are read back through GetFramePixel
 * or straight from the bytes.
 */
#include "display/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "simulation/lattice.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::SimulationTest;

struct PixelOutside {
  int x;
  int y;
  friend std::ostream& operator<<(std::ostream& os, const PixelOutside& p) {
    return os << "(" << p.x << ", " << p.y << ")";
  }
};

class OutsidePixelTest : public SimulationTest, public ::testing::WithParamInterface<PixelOutside> {};

TEST_P(OutsidePixelTest, IsIgnoredOnWriteAndBlackOnRead) {
  // 0x11 differs from the white being written and the black expected on reading, so a stray write
  // or a read of a real pixel shows.
  std::fill(std::begin(g_frame), std::end(g_frame), 0x11);
  SetFramePixel(GetParam().x, GetParam().y, 255, 255, 255);
  EXPECT_TRUE(std::all_of(std::begin(g_frame), std::end(g_frame), [](std::uint8_t b) { return b == 0x11; }));
  // Starting at 9 exposes a read that leaves its outputs alone. The bytes add up as ints, so a sum
  // of 0 means each is 0.
  std::uint8_t r = 9, g = 9, b = 9;
  GetFramePixel(GetParam().x, GetParam().y, r, g, b);
  EXPECT_EQ(r + g + b, 0);
}

// Without a check on x itself, (150, 0) would give index 150, the valid pixel (0, 1), and (200, 5)
// would give 950, pixel (50, 6). The smallest int is written as a subtraction because 2147483648
// does not fit an int.
INSTANTIATE_TEST_SUITE_P(Edges, OutsidePixelTest,
                         ::testing::Values(PixelOutside{-1, 0}, PixelOutside{0, -1}, PixelOutside{150, 0},
                                           PixelOutside{0, 150}, PixelOutside{200, 5},
                                           PixelOutside{-2147483647 - 1, 3}));

TEST_F(SimulationTest, PixelIsStoredBlueGreenRedAndKeepsItsFourthByte) {
  g_frame[(2 * 150 + 3) * 4 + 3] = 0x5A;
  SetFramePixel(3, 2, 255, 0, 0);
  const std::uint8_t* pixel = g_frame + (2 * 150 + 3) * 4;
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 255);
  EXPECT_EQ(pixel[3], 0x5A);
  std::uint8_t r, g, b;
  GetFramePixel(3, 2, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));
  // The last valid pixel; three different values reveal channels swapped between writing and
  // reading.
  SetFramePixel(149, 149, 1, 2, 3);
  GetFramePixel(149, 149, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));
}

TEST_F(SimulationTest, RenderLatticePaintsExactlyTheOnesWhite) {
  std::fill(std::begin(g_frame), std::end(g_frame), 0x77);
  Occupy({{2, 1}});
  g_lattice[SiteIndex(5, 5)] = 2;  // not exactly 1: black
  RenderLattice(150, 150);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) {
      const std::uint8_t* pixel = g_frame + (y * 150 + x) * 4;
      const std::uint8_t level = (x == 2 && y == 1) ? 255 : 0;
      ASSERT_EQ(pixel[0], level);
      ASSERT_EQ(pixel[1], level);
      ASSERT_EQ(pixel[2], level);
      ASSERT_EQ(pixel[3], 0x77);
    }
}

TEST_F(SimulationTest, RenderLatticeUsesWidthAsStrideAndPaintsOnlyItsArea) {
  // With width 10 the byte of site (2, 1) is pixel (2, 15)'s: 15 * 10 + 2 = 152.
  Occupy({{2, 1}});
  RenderLattice(10, 20);
  std::uint8_t r, g, b;
  GetFramePixel(2, 15, r, g, b);
  EXPECT_EQ(r, 255);
  GetFramePixel(2, 1, r, g, b);
  EXPECT_EQ(r, 0);
  // Pixel (50, 50) lies outside 10 x 20, so the second render must leave its 9s.
  SetFramePixel(50, 50, 9, 9, 9);
  RenderLattice(10, 20);
  GetFramePixel(50, 50, r, g, b);
  EXPECT_EQ(r, 9);
}

TEST_F(SimulationTest, RenderLatticeNeverReadsPastTheLattice) {
  // Sites past the lattice read as empty; under AddressSanitizer an overread fails.
  std::fill(std::begin(g_lattice), std::end(g_lattice), 1);
  RenderLattice(1000, 1000);
  std::uint8_t r, g, b;
  GetFramePixel(149, 149, r, g, b);
  EXPECT_EQ(r, 0);  // index 149 * 1000 + 149 is beyond the lattice
  GetFramePixel(149, 0, r, g, b);
  EXPECT_EQ(r, 255);
  // At this width a row offset such as 149 * 2147483647 exceeds an int. This call and the empty
  // and negative areas below pass by returning without a fault.
  RenderLattice(2147483647, 2147483647);
  RenderLattice(0, 150);
  RenderLattice(-5, -5);
}

TEST(FrameTest, RenderLatticeOfABlockStopsAtTheBlocksEnd) {
  // A block shorter than the window's lattice: its count, not SITE_COUNT,
  // bounds the reads (AddressSanitizer fails an overread of the vector).
  const std::vector<std::int8_t> sites(20, 1);
  std::fill(std::begin(g_frame), std::end(g_frame), 0x77);
  // Three rows of ten ask for 30 sites where 20 exist, so row 2 begins at index 2 * 10 = 20, just
  // past the end.
  RenderLattice(sites.data(), static_cast<long long>(sites.size()), 10, 3);
  std::uint8_t r, g, b;
  GetFramePixel(9, 1, r, g, b);  // site 19, the block's last
  EXPECT_EQ(r, 255);
  GetFramePixel(0, 2, r, g, b);  // site 20, past the block
  EXPECT_EQ(r, 0);
  GetFramePixel(10, 0, r, g, b);  // outside width x height: untouched
  EXPECT_EQ(r, 0x77);
}

}  // namespace
}  // namespace dravik
