#include "run/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "display/frame.h"
#include "support/test_support.h"

namespace dravik {
namespace {

// Decodes with libpng's own reader, independent of how the file was written.
RgbImage ReadPng(const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  RgbImage image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) image.width = 0;
  return image;
}

using testing::SimulationTest;

TEST_F(SimulationTest, FramePictureRoundTripsPixelForPixel) {
  testing::ScratchDir scratch;
  SetFramePixel(0, 0, 255, 0, 0);
  SetFramePixel(3, 2, 255, 255, 255);
  SetFramePixel(149, 149, 10, 20, 30);
  ASSERT_EQ(WritePng(scratch.File("frame.png"), FrameImage(g_frame, FRAME_SIZE)), "");
  const RgbImage image = ReadPng(scratch.File("frame.png"));
  ASSERT_EQ(image.width, 150);
  ASSERT_EQ(image.height, 150);
  EXPECT_EQ(image.pixels, FrameImage(g_frame, FRAME_SIZE).pixels);
  const std::uint8_t* last = &image.pixels[(149 * 150 + 149) * 3];
  EXPECT_EQ((std::vector<int>{last[0], last[1], last[2]}), (std::vector<int>{10, 20, 30}));
}

TEST(PngWriter, UnwritablePathGivesAReasonAndWritesNothing) {
  testing::ScratchDir scratch;
  EXPECT_EQ(WritePng(scratch.File("no/such/dir.png"), FrameImage(g_frame, FRAME_SIZE)), std::strerror(ENOENT));
  EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace dravik
