#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/win_types.h"

// Resources in our own form: plain constant data that the application defines
// and hands to the entry point, looked up by number as the shell expects.
namespace dravik {

inline constexpr WORD LANG_ENGLISH_US = 0x0409;
inline constexpr WORD LANG_SWEDISH_SWEDEN = 0x041D;

struct DialogTemplate {
  UINT id;
  WORD language;
  int x;  // position and size in dialog units
  int y;
  int cx;
  int cy;
  DWORD style;
  DWORD exStyle;
  const char* caption;
  const char* fontName;
  int pointSize;
  int fontWeight;
  bool italic;
  int charSet;
};

// One picture of an icon: `height` rows of `width` characters, each a hex digit
// indexing the 16-colour palette (0x00RRGGBB).
struct IconImage {
  int width;
  int height;
  const std::uint32_t* palette;
  const char* const* rows;
};

struct IconResource {
  UINT id;
  WORD language;
  std::span<const IconImage> images;
};

struct VersionString {
  const char* key;
  const char* value;
};

struct VersionResource {
  WORD fileVersion[4];
  WORD productVersion[4];
  DWORD fileFlagsMask;
  DWORD fileFlags;
  DWORD fileOS;
  DWORD fileType;
  DWORD fileSubtype;
  WORD language;
  WORD codePage;
  std::span<const VersionString> strings;
};

inline constexpr DWORD VS_FF_DEBUG = 0x1;
inline constexpr DWORD VOS__WINDOWS32 = 0x4;
inline constexpr DWORD VFT_APP = 0x1;

struct ResourceScript {
  std::span<const DialogTemplate> dialogs;
  std::span<const IconResource> icons;
  const VersionResource* version;
};

const DialogTemplate* FindDialogTemplate(const ResourceScript& script, UINT id);
const IconResource* FindIcon(const ResourceScript& script, UINT id);

// The picture of `icon` closest in size to `size` (the larger on a tie), or null
// for an icon without pictures.
const IconImage* ChooseIconImage(const IconResource& icon, int size);

// Colour of one icon pixel as 0x00RRGGBB.
std::uint32_t IconPixel(const IconImage& image, int x, int y);

// "1.0.0.1" and the string table, one "Key: value" a line.
std::string FormatVersion(const VersionResource& version);

}  // namespace dravik
