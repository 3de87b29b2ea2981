/*
 * Turns a frame of four-byte pixels into an RGB picture, averaging blocks of sites when the
 * lattice is too wide, and writes such pictures as PNG. The whole file is encoded in memory first
 * and only then handed to WriteFileAtomically, so an encoding error returns before the target path
 * is touched. A picture with a description goes through libpng's full interface and its callbacks,
 * one without through the simplified interface. Failures come back as text, and an empty string
 * means success.
 */
#include "run/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "display/frame.h"
#include "snapshot/atomic_file.h"

namespace dravik {

// Adding maxSide - 1 before dividing rounds up: with a limit of 8192, 8193 and 16384 sites give 2,
// and 16385 gives 3.
int PictureBlock(int size, int maxSide) { return size <= maxSide ? 1 : (size + maxSide - 1) / maxSide; }

std::string ScaledPictureNote(const std::string& what, int size, int maxSide) {
  const int block = PictureBlock(size, maxSide);
  // Rounded up as in FrameImage, so a cut-off last block still counts as a pixel: 8193 sites in
  // blocks of 2 make 4097 pixels.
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
        // The bounds stop at the lattice's edge, so `count` is smaller in the last blocks: 5 sites
        // in blocks of 2 leave the third block one site wide.
        for (int y = by * block; y < std::min(size, (by + 1) * block); ++y) {
          for (int x = bx * block; x < std::min(size, (bx + 1) * block); ++x) {
            const std::uint8_t* pixel = frame + (static_cast<std::size_t>(y) * size + x) * 4;
            // The frame stores blue, green, red, unused.
            for (int c = 0; c < 3; ++c) sum[c] += pixel[2 - c];
            ++count;
          }
        }
        std::uint8_t* out = image.pixels.data() + (static_cast<std::size_t>(by) * side + bx) * 3;
        // Adds half the divisor to round to nearest in whole numbers: a sum of 10 over 4 sites
        // gives 24 / 8 = 3, a sum of 9 gives 22 / 8 = 2. The result cannot pass 255.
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

namespace {

// Where the encoder writes, and why it stopped if it did.
struct EncodeTarget {
  std::vector<std::uint8_t> bytes;
  // Empty until something fails; WritePng takes any text here as failure.
  std::string reason;
};

// libpng does not allow its error handler to return, so this keeps the message and jumps back to
// the setjmp in EncodeWithDescription.
void StopEncoding(png_structp png, png_const_charp message) {
  static_cast<EncodeTarget*>(png_get_error_ptr(png))->reason = message;
  png_longjmp(png, 1);
}

// Warnings do not fail the picture; a null handler would bring back libpng's default one.
void IgnoreWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Growing the vector may throw, and an exception must not unwind through libpng's C frames, so it
// is turned into a libpng error.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<EncodeTarget*>(png_get_io_ptr(png));
  bool full = false;
  try {
    target->bytes.insert(target->bytes.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  // Raised only after the catch block has ended, because png_error jumps away and would skip the
  // end of the exception's handling.
  if (full) png_error(png, "not enough memory for the picture");
}

// The bytes are already in memory. A null function would select libpng's default flush, which
// expects a C FILE.
void FlushNothing(png_structp /*png*/) {}

// The picture as PNG with a text chunk "Description", by libpng's full
// interface (the simplified one writes no text). Only C objects live between
// its setjmp and the encoder's jumps.
void EncodeWithDescription(const RgbImage& image, const char* description, EncodeTarget& target) {
  // The target is the error pointer here and the write pointer below, which is how both callbacks
  // find it.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, &StopEncoding, &IgnoreWarning);
  if (png == nullptr) {
    target.reason = "not enough memory for the picture";
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    target.reason = "not enough memory for the picture";
    png_destroy_write_struct(&png, nullptr);
    return;
  }
  // A later libpng error lands here with the reason already set, so only the structs are left to
  // free.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_set_write_fn(png, &target, &AppendBytes, &FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  char key[] = "Description";
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = key;
  text.text = const_cast<char*>(description);
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

}  // namespace

// The pixels must hold width x height x 3 bytes, since both routes read rows of that stride
// without checking the vector's size.
std::string WritePng(const std::string& path, const RgbImage& image, bool durable,
                     const std::string& description) {
  if (!description.empty()) {
    EncodeTarget target;
    EncodeWithDescription(image, description.c_str(), target);
    if (!target.reason.empty()) return target.reason;
    const int error = WriteFileAtomically(path, target.bytes.data(), target.bytes.size(), durable);
    return error == 0 ? std::string() : std::strerror(error);
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;

  const png_int_32 stride = image.width * 3;
  // The measuring call sets this to the bytes needed; the encoding call takes it as the buffer's
  // capacity and leaves the bytes written, which is the length stored below.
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
