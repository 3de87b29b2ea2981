#include "run/memory_need.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dravik {
namespace {

TEST(MemoryFigure, TwoSignificantFiguresOrMoreInDecimalUnits) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1.0 KB"},
      {92716, "93 KB"},
      {9949999, "9.9 MB"},
      {9950000, "10 MB"},
      {379584512, "380 MB"},
      {6098000000, "6.1 GB"},
      {999999999999, "1.0 TB"},
      {1500000000000, "1.5 TB"},
      {4000000000000000, "4000 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryFigure(c.bytes), c.shown) << c.bytes;
}

TEST(MemoryRefusal, NamesTheLatticeAndBothFiguresOnlyWhenTheNeedIsLarger) {
  EXPECT_EQ(MemoryRefusal(16384, 6100000000, 2000000000),
            "not enough memory for a 16384 x 16384 lattice: it needs about 6.1 GB, and this process may use "
            "2.0 GB");
  EXPECT_EQ(MemoryRefusal(16384, 2000000000, 2000000000), "");
  EXPECT_EQ(MemoryRefusal(16384, 6100000000, std::nullopt), "");
  EXPECT_EQ(MemoryRefusal(8, 1, 0),
            "not enough memory for a 8 x 8 lattice: it needs about 1 bytes, and this process "
            "may use 0 bytes");
}

// Every structure grows with the sites, so the need is about N² times a
// figure per site, which landing on the nearest site, a picture and a
// checkpoint each raise.
TEST(ContinuousRunBytes, GrowsWithTheSitesAndWhatTheRunRecords) {
  ContinuousModel model;
  model.size = 1024;
  const std::uint64_t plain = ContinuousRunBytes(model, false, false);
  model.size = 2048;
  const std::uint64_t doubled = ContinuousRunBytes(model, false, false);
  EXPECT_NEAR(static_cast<double>(doubled) / static_cast<double>(plain), 4.0, 0.01);
  // The surface's 5 bytes a site and the engine's 9 at the least.
  EXPECT_GE(doubled, std::uint64_t{2048} * 2048 * 14);

  const std::uint64_t sites = std::uint64_t{2048} * 2048;
  EXPECT_EQ(ContinuousRunBytes(model, true, false) - doubled, sites * 7);
  EXPECT_EQ(ContinuousRunBytes(model, false, true) - doubled, sites * 15);
  model.landing = Landing::NEAREST;
  EXPECT_EQ(ContinuousRunBytes(model, false, false) - doubled, sites * 12);
}

}  // namespace
}  // namespace dravik
