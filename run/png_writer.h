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

// A frame of size x size pixels, 4 bytes each, laid out as g_frame's, as the
// window would show it, pixel for pixel.
RgbImage FrameImage(const std::uint8_t* frame, int size);

// Encodes the picture as PNG and replaces `path` with it atomically. Returns an
// empty string, or the reason it failed (the target is then unchanged);
// `durable` as for WriteFileAtomically. A `description` not empty is kept in
// the file as its text chunk of that keyword, which viewers show.
[[nodiscard]] std::string WritePng(const std::string& path, const RgbImage& image, bool durable = false,
                                   const std::string& description = "");

}  // namespace dravik
