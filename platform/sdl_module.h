#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace dravik {

// The real window lives in a module of its own, loaded only when a window is
// wanted: SDL and the dozens of libraries it pulls in would otherwise be loaded
// and relocated by every headless run, which costs more than a short run itself.
inline constexpr const char* SDL_MODULE_NAME = "libdravik_sdl.so";
inline constexpr const char* SDL_MODULE_ENTRY = "DravikConnectSdlBackend";

// Signature of the module's entry: a backend connected to the display, or null
// with the reason in `reason`.
using ConnectSdlBackendFunction = Backend* (*)(std::string* reason);

// Loads the module from beside the executable (the build tree) or from
// ../lib/dravik (an installed tree) and connects to the display. Returns the
// backend, or null with the reason why no window can be opened.
std::unique_ptr<Backend> ConnectWindowBackend(std::string& reason);

}  // namespace dravik
