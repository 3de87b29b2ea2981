#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravik {

// An 8-bit RGB picture, rows top first, three bytes a pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The longest side a picture of a lattice too large to draw in full is drawn
// to: some 200 MB of pixels before they are encoded.
inline constexpr int MAX_PICTURE_SIDE = 8192;

// The side of the square of sites one pixel stands for when a lattice of N x N
// sites is drawn at most `maxSide` pixels a side: 1 when it fits, else the
// least whole number that makes it fit, ceil(N / maxSide).
[[nodiscard]] int PictureBlock(int size, int maxSide = MAX_PICTURE_SIDE);

// A frame of size x size pixels, 4 bytes each, laid out as g_frame's, as the
// window would show it, pixel for pixel; on a lattice wider than `maxSide`,
// one pixel for every block of PictureBlock x PictureBlock sites (the last
// row and column of blocks cut short by the edge), each channel the mean of
// the block's sites', rounded to the nearest.
RgbImage FrameImage(const std::uint8_t* frame, int size, int maxSide = MAX_PICTURE_SIDE);

// The note that pictures (`what`, such as "the picture 'a.png'") of N x N
// sites are drawn smaller: "the picture 'a.png': 16384 x 16384 sites drawn
// one pixel per 2 x 2 sites, 8192 x 8192 pixels".
[[nodiscard]] std::string ScaledPictureNote(const std::string& what, int size,
                                            int maxSide = MAX_PICTURE_SIDE);

// Encodes the picture as PNG and replaces `path` with it atomically. Returns an
// empty string, or the reason it failed (the target is then unchanged);
// `durable` as for WriteFileAtomically. A `description` not empty is kept in
// the file as its text chunk of that keyword, which viewers show.
[[nodiscard]] std::string WritePng(const std::string& path, const RgbImage& image, bool durable = false,
                                   const std::string& description = "");

}  // namespace dravik
