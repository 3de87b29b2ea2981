#include "run/xyz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dravik {
namespace {

// A column of a height map is one atom a level, from the first layer up, in
// the bytes' order; a single layer is the height map of zeros and ones.
TEST(XyzText, OneLineAnAtomInTheBytesOrderAndEachColumnFromTheBottom) {
  std::vector<std::uint8_t> heights(64, 0);
  heights[1 * 8 + 3] = 1;  // odd row: no shift
  heights[2 * 8 + 2] = 3;  // even row: half a site to the right
  heights[0] = 1;
  EXPECT_EQ(XyzText(heights.data(), 8, false),
            "5\n"
            "Dravik surface: hexagonal lattice of offset rows, 8 x 8 sites, absorbing edges; x y z in site "
            "spacings, z the level\n"
            "X 0.500000 0.000000 1\n"
            "X 3.000000 0.866025 1\n"
            "X 2.500000 1.732051 1\n"
            "X 2.500000 1.732051 2\n"
            "X 2.500000 1.732051 3\n");
}

}  // namespace
}  // namespace dravik
