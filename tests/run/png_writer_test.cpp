/*
 * Checks the way from a frame buffer to a PNG file: FrameImage turns four-byte pixels, blue first,
 * into three-byte red, green, blue ones, and WritePng stores them. ReadPng decodes the file again
 * so the pixels can be compared. WritePng returns an empty text on success and the system's reason
 * on failure. Frames larger than a cap are averaged in blocks, and the note describing that
 * reduction is checked as exact text.
 */
#include "run/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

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
  // The format is set after the header is read, which fills in the file's own, and before the size
  // is computed, which depends on it.
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows packed without gaps. A failed decode sets the width to 0, so the
  // caller's check of the width catches it.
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
  // Both sides come from FrameImage, so swapped channels would pass here; the literal values below
  // check the order.
  EXPECT_EQ(image.pixels, FrameImage(g_frame, FRAME_SIZE).pixels);
  const std::uint8_t* last = &image.pixels[(149 * 150 + 149) * 3];
  EXPECT_EQ((std::vector<int>{last[0], last[1], last[2]}), (std::vector<int>{10, 20, 30}));
}

TEST(PngWriter, UnwritablePathGivesAReasonAndWritesNothing) {
  testing::ScratchDir scratch;
  // The parent directories do not exist, and the empty listing shows that none were created.
  EXPECT_EQ(WritePng(scratch.File("no/such/dir.png"), FrameImage(g_frame, FRAME_SIZE)), std::strerror(ENOENT));
  EXPECT_TRUE(scratch.Entries().empty());
}

// Past the cap a pixel is a block of sites, each channel their mean rounded to
// the nearest, the last blocks cut short by the edge; within it, site for site.
TEST(FrameImage, ScaledDownPastTheCapToTheMeanOfEachBlock) {
  constexpr int size = 5;
  std::vector<std::uint8_t> frame(size * size * 4, 0);
  const auto put = [&](int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    std::uint8_t* pixel = &frame[(y * size + x) * 4];
    pixel[0] = blue;  // blue, green, red, unused
    pixel[1] = green;
    pixel[2] = red;
  };
  put(0, 0, 255, 0, 3);
  put(1, 0, 0, 10, 0);
  put(0, 1, 0, 10, 0);
  put(1, 1, 0, 11, 0);
  put(4, 4, 7, 8, 9);
  // Block (2, 1) is one site wide and two high, so its mean divides by 2, not 4.
  put(4, 2, 100, 0, 0);
  put(4, 3, 101, 0, 0);
  // The block is the side divided by the cap, rounded up: 5 / 3 gives 2, and 5 / 2 gives 3.
  EXPECT_EQ(PictureBlock(size, 5), 1);
  EXPECT_EQ(PictureBlock(size, 3), 2);
  EXPECT_EQ(PictureBlock(size, 2), 3);
  EXPECT_EQ(FrameImage(frame.data(), size, 5).pixels, FrameImage(frame.data(), size, size + 100).pixels);

  const RgbImage image = FrameImage(frame.data(), size, 3);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 3);
  ASSERT_EQ(image.pixels.size(), 27u);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = &image.pixels[(y * 3 + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{64, 8, 1}));   // (255 / 4, 31 / 4, 3 / 4) rounded
  EXPECT_EQ(at(2, 2), (std::vector<int>{7, 8, 9}));    // a block of one site
  EXPECT_EQ(at(2, 1), (std::vector<int>{101, 0, 0}));  // 201 / 2 rounds up
  EXPECT_EQ(at(1, 1), (std::vector<int>{0, 0, 0}));
}

TEST(FrameImage, TheNoteNamesTheBlockAndThePicturesSides) {
  EXPECT_EQ(ScaledPictureNote("the picture 'a.png'", 16384),
            "the picture 'a.png': 16384 x 16384 sites drawn one pixel per 2 x 2 sites, 8192 x 8192 pixels");
  // 10 / 4 rounds up to blocks of 3; 10 / 3 rounds up to 4 pixels, the last covering one site.
  EXPECT_EQ(ScaledPictureNote("the frames in 'f'", 10, 4),
            "the frames in 'f': 10 x 10 sites drawn one pixel per 3 x 3 sites, 4 x 4 pixels");
}

}  // namespace
}  // namespace dravik
