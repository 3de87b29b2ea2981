#pragma once

#include "platform/resources.h"

namespace dravik {

inline constexpr UINT IDD_DRAVIK_DIALOG = 102;
inline constexpr UINT IDR_MAINFRAME = 128;

// The program's resources: dialog 102, icon 128 and the version block.
extern const ResourceScript g_dravikResources;
extern const VersionResource g_dravikVersion;
extern const IconResource g_dravikIcon;

}  // namespace dravik
