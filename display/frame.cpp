#include "display/frame.h"

#include <cstring>

namespace dravik {

std::uint8_t g_frame[FRAME_BYTES];

void ClearFrame() { std::memset(g_frame, 0, sizeof g_frame); }

static bool InsideFrame(int x, int y) {
  return x >= 0 && x < FRAME_SIZE && y >= 0 && y < FRAME_SIZE;
}

void SetFramePixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  SetPixel(g_frame, x, y, red, green, blue);
}

void GetFramePixel(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  GetPixel(g_frame, x, y, red, green, blue);
}

void SetPixel(std::uint8_t* frame, int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  if (!InsideFrame(x, y)) {
    return;
  }
  // Rows follow one another without padding: (149, 149) starts at (149 * 150 + 149) * 4 = 89996,
  // the last four of the 90000 bytes.
  std::uint8_t* pixel = frame + (y * FRAME_SIZE + x) * FRAME_BYTES_PER_PIXEL;
  pixel[0] = blue;
  pixel[1] = green;
  pixel[2] = red;
}

void GetPixel(const std::uint8_t* frame, int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  red = 0;
  green = 0;
  blue = 0;
  if (!InsideFrame(x, y)) {
    return;
  }
  const std::uint8_t* pixel = frame + (y * FRAME_SIZE + x) * FRAME_BYTES_PER_PIXEL;
  blue = pixel[0];
  green = pixel[1];
  red = pixel[2];
}

void RenderLattice(const std::int8_t* sites, long long siteCount, int width, int height) {
  // Pixels beyond the picture are skipped anyway and reading a site has no
  // effect, so the walk stops at the picture's edge instead of at width x height.
  const int columns = width < FRAME_SIZE ? width : FRAME_SIZE;
  const int rows = height < FRAME_SIZE ? height : FRAME_SIZE;
  for (int x = 0; x < columns; ++x) {
    for (int y = 0; y < rows; ++y) {
      // 64-bit index: a large width times height must not wrap into the block.
      const long long index = static_cast<long long>(y) * width + x;
      const bool occupied = index < siteCount && sites[index] == 1;
      const std::uint8_t level = occupied ? 255 : 0;
      SetFramePixel(x, y, level, level, level);
    }
  }
}

}  // namespace dravik
