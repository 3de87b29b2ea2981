// Draws icon 128 as PNG files for the desktop: dravik-SIZE.png in the given
// directory for each size, from the icon's picture of that size or, for larger
// sizes, its largest picture scaled up by whole pixels.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/resource.h"
#include "run/png_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dravik_icon_png DIRECTORY SIZE...\n");
    return 2;
  }
  const std::string directory = argv[1];
  mkdir(directory.c_str(), 0755);
  for (int arg = 2; arg < argc; ++arg) {
    const int size = std::atoi(argv[arg]);
    const dravik::IconImage* image = dravik::ChooseIconImage(dravik::g_dravikIcon, size);
    if (size <= 0 || image == nullptr || size % image->width != 0) {
      std::fprintf(stderr, "dravik_icon_png: no picture for size '%s'\n", argv[arg]);
      return 2;
    }
    const int scale = size / image->width;
    dravik::RgbImage png{size, size, {}};
    png.pixels.reserve(static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::uint32_t colour = dravik::IconPixel(*image, x / scale, y / scale);
        png.pixels.push_back(static_cast<std::uint8_t>(colour >> 16));
        png.pixels.push_back(static_cast<std::uint8_t>(colour >> 8));
        png.pixels.push_back(static_cast<std::uint8_t>(colour));
      }
    }
    const std::string path = directory + "/dravik-" + std::to_string(size) + ".png";
    if (const std::string reason = dravik::WritePng(path, png); !reason.empty()) {
      std::fprintf(stderr, "dravik_icon_png: cannot write '%s': %s\n", path.c_str(), reason.c_str());
      return 1;
    }
  }
  return 0;
}
