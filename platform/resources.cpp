/*
 * Searches the application's constant resource tables and turns their icon and version data into
 * pixels and text. Lookups return pointers into the script's own data, or null when no id matches;
 * the first match wins.
 */
#include "platform/resources.h"

#include <cstdlib>

namespace dravik {

const DialogTemplate* FindDialogTemplate(const ResourceScript& script, UINT id) {
  for (const DialogTemplate& dialog : script.dialogs) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

const IconResource* FindIcon(const ResourceScript& script, UINT id) {
  for (const IconResource& icon : script.icons) {
    if (icon.id == id) return &icon;
  }
  return nullptr;
}

const IconImage* ChooseIconImage(const IconResource& icon, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& image : icon.images) {
    const int distance = std::abs(image.width - size);
    // For size 32, widths 16 and 48 are both 16 away, so 48 wins; of two equal widths the first
    // stays.
    if (best == nullptr || distance < std::abs(best->width - size) ||
        (distance == std::abs(best->width - size) && image.width > best->width)) {
      best = &image;
    }
  }
  return best;
}

std::uint32_t IconPixel(const IconImage& image, int x, int y) {
  const char digit = image.rows[y][x];
  // 'B' gives 66 - 65 + 10 = 11. The mask below also brings 'b', 43, to 11.
  const int index = digit <= '9' ? digit - '0' : digit - 'A' + 10;
  return image.palette[index & 0xF];
}

std::string FormatVersion(const VersionResource& version) {
  std::string text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) text.push_back('.');
    text.append(std::to_string(version.fileVersion[part]));
  }
  for (const VersionString& entry : version.strings) {
    text.append("\n").append(entry.key).append(": ").append(entry.value);
  }
  return text;
}

}  // namespace dravik
