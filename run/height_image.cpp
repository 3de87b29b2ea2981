/*
 * Paints a film's heights and a legend into one RGB buffer. HeightImage scans for the highest
 * level first, because both the shades and the legend's spacing depend on it, then lays down the
 * margin, the sites and the legend in that order, each over the last. All of it goes through Fill,
 * which Write also uses to build digits out of small squares, and HeightColour gives a site and
 * its legend swatch the same shade.
 */
#include "run/height_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace dravik {

namespace {

// Viridis at nine evenly spaced points, dark to light; shades between are
// interpolated linearly, which keeps the map's even steps of lightness.
constexpr std::array<Rgb, 9> SHADES = {{{68, 1, 84},
                                        {71, 45, 123},
                                        {59, 82, 139},
                                        {44, 114, 142},
                                        {33, 145, 140},
                                        {39, 173, 129},
                                        {92, 200, 99},
                                        {170, 220, 50},
                                        {253, 231, 37}}};

// Digits three pixels wide and five high, a row a number, its top bit left.
constexpr std::array<std::array<std::uint8_t, 5>, 10> DIGITS = {{{7, 5, 5, 5, 7},
                                                                 {2, 6, 2, 2, 7},
                                                                 {7, 1, 7, 4, 7},
                                                                 {7, 1, 7, 1, 7},
                                                                 {5, 5, 7, 1, 1},
                                                                 {7, 4, 7, 1, 7},
                                                                 {7, 4, 7, 5, 7},
                                                                 {7, 1, 1, 1, 1},
                                                                 {7, 5, 7, 5, 7},
                                                                 {7, 5, 7, 1, 7}}};
constexpr int DIGIT_PIXEL = 2;  // each of a digit's pixels drawn 2 x 2
constexpr int SWATCH = 12;
// Swatches and digits are both 10 pixels high, which leaves 4 between entries.
constexpr int ENTRY_HEIGHT = 14;
constexpr Rgb TEXT_COLOUR{235, 235, 235};

// Clips the rectangle to the image, so a part that sticks out is dropped rather than written past
// the buffer.
void Fill(RgbImage& image, int left, int top, int width, int height, Rgb colour) {
  for (int y = std::max(top, 0); y < std::min(top + height, image.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(left + width, image.width); ++x) {
      // The cast comes first so that the whole index is computed in std::size_t; a large picture
      // has more bytes than an int can count.
      std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
      pixel[0] = colour.red;
      pixel[1] = colour.green;
      pixel[2] = colour.blue;
    }
  }
}

// Takes the characters '0' to '9' only: any other, a minus sign included, would index outside
// DIGITS.
void Write(RgbImage& image, int left, int top, const std::string& digits) {
  for (const char digit : digits) {
    const auto& rows = DIGITS[static_cast<std::size_t>(digit - '0')];
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 3; ++column) {
        // Bit 2 is the left column: a row of 6, binary 110, lights the left and middle ones.
        if ((rows[static_cast<std::size_t>(row)] >> (2 - column) & 1) != 0) {
          Fill(image, left + column * DIGIT_PIXEL, top + row * DIGIT_PIXEL, DIGIT_PIXEL, DIGIT_PIXEL,
               TEXT_COLOUR);
        }
      }
    }
    // Three columns and a blank one, 8 pixels a digit.
    left += 4 * DIGIT_PIXEL;
  }
}

}  // namespace

Rgb HeightColour(int level, int highest) {
  // Maps the level to a position from 0 to 8 along SHADES. Level 1 of 6 lands at 1.33, a third of
  // the way from entry 1 to entry 2, so red goes from 71 towards 59 and becomes 67.
  const double at =
      static_cast<double>(std::clamp(level, 0, highest)) / std::max(highest, 1) * (SHADES.size() - 1);
  // At the highest level the position is exactly 8; capping the index at 7 makes `f` 1 and yields
  // the last shade without reading beyond it.
  const std::size_t below = std::min(static_cast<std::size_t>(at), SHADES.size() - 2);
  const double f = at - static_cast<double>(below);
  const auto mix = [f](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
  };
  const Rgb& a = SHADES[below];
  const Rgb& b = SHADES[below + 1];
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

RgbImage HeightImage(const std::uint8_t* heights, int size, int scale, bool shiftedRows) {
  const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  // Starting from 1 gives an empty film a legend of 0 and 1.
  int highest = 1;
  for (std::size_t i = 0; i < count; ++i) highest = std::max<int>(highest, heights[i]);
  const int latticeWidth = size * scale + (shiftedRows ? scale / 2 : 0);
  RgbImage image;
  image.width = latticeWidth + HEIGHT_LEGEND_WIDTH;
  // At least 32 pixels, so that two legend entries fit beside even a tiny lattice.
  image.height = std::max(size * scale, 2 * ENTRY_HEIGHT + 4);
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
  Fill(image, 0, 0, image.width, image.height, MARGIN_COLOUR);
  for (int y = 0; y < size; ++y) {
    // An odd scale rounds down, as in `latticeWidth`: at scale 5 both use 2 pixels.
    const int shift = shiftedRows && y % 2 == 0 ? scale / 2 : 0;
    for (int x = 0; x < size; ++x) {
      const int level = heights[static_cast<std::size_t>(y) * size + x];
      Fill(image, x * scale + shift, y * scale, scale, scale, HeightColour(level, highest));
    }
  }
  // As many entries as fit, every k-th height, the highest always among them.
  const int fits = std::max(2, (image.height - 4) / ENTRY_HEIGHT);
  // Large enough that the loop below makes at most `fits` - 1 entries, leaving a place for the
  // highest. With 8 places and a highest of 20 the step is 3: 0 to 18 take seven, 20 the eighth.
  const int step = (highest + fits - 1) / (fits - 1);
  int top = 2;
  const auto entry = [&](int level) {
    Fill(image, latticeWidth + 6, top, SWATCH, SWATCH - 2, HeightColour(level, highest));
    // Byte heights have at most three digits, so text starting 22 pixels in ends within the
    // legend's width.
    Write(image, latticeWidth + 6 + SWATCH + 4, top, std::to_string(level));
    top += ENTRY_HEIGHT;
  };
  // Stops short of the highest, which is therefore listed once, whatever the step.
  for (int level = 0; level < highest; level += step) entry(level);
  entry(highest);
  return image;
}

}  // namespace dravik
