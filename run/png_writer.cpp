#include "run/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "display/frame.h"
#include "snapshot/atomic_file.h"

namespace dravik {

int PictureBlock(int size, int maxSide) { return size <= maxSide ? 1 : (size + maxSide - 1) / maxSide; }

std::string ScaledPictureNote(const std::string& what, int size, int maxSide) {
  const int block = PictureBlock(size, maxSide);
  const std::string side = std::to_string((size + block - 1) / block);
  const std::string sites = std::to_string(size);
  return what + ": " + sites + " x " + sites + " sites drawn one pixel per " + std::to_string(block) + " x " +
         std::to_string(block) + " sites, " + side + " x " + side + " pixels";
}

RgbImage FrameImage(const std::uint8_t* frame, int size, int maxSide) {
  if (const int block = PictureBlock(size, maxSide); block > 1) {
    const int side = (size + block - 1) / block;
    RgbImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3)};
    for (int by = 0; by < side; ++by) {
      for (int bx = 0; bx < side; ++bx) {
        std::uint64_t sum[3] = {0, 0, 0};
        std::uint64_t count = 0;
        for (int y = by * block; y < std::min(size, (by + 1) * block); ++y) {
          for (int x = bx * block; x < std::min(size, (bx + 1) * block); ++x) {
            const std::uint8_t* pixel = frame + (static_cast<std::size_t>(y) * size + x) * 4;
            // The frame stores blue, green, red, unused.
            for (int c = 0; c < 3; ++c) sum[c] += pixel[2 - c];
            ++count;
          }
        }
        std::uint8_t* out = image.pixels.data() + (static_cast<std::size_t>(by) * side + bx) * 3;
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((2 * sum[c] + count) / (2 * count));
      }
    }
    return image;
  }
  RgbImage image{size, size, {}};
  const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  image.pixels.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    // The frame stores blue, green, red, unused.
    image.pixels[i * 3 + 0] = frame[i * 4 + 2];
    image.pixels[i * 3 + 1] = frame[i * 4 + 1];
    image.pixels[i * 3 + 2] = frame[i * 4 + 0];
  }
  return image;
}

std::string WritePng(const std::string& path, const RgbImage& image, bool durable) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;

  const png_int_32 stride = image.width * 3;
  png_alloc_size_t size = 0;
  // The first call only measures, the second encodes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), stride, nullptr)) {
    std::string reason = png.message;
    png_image_free(&png);
    return reason;
  }
  std::vector<std::uint8_t> encoded(size);
  if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, image.pixels.data(), stride,
                                 nullptr)) {
    std::string reason = png.message;
    png_image_free(&png);
    return reason;
  }
  png_image_free(&png);

  const int error = WriteFileAtomically(path, encoded.data(), size, durable);
  return error == 0 ? std::string() : std::strerror(error);
}

}  // namespace dravik
