#include "run/png_writer.h"

#include <png.h>

#include <cstring>

#include "display/frame.h"
#include "snapshot/atomic_file.h"

namespace dravik {

RgbImage FrameImage(const std::uint8_t* frame, int size) {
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
