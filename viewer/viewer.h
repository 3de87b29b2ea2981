#pragma once

#include <string>

#include "platform/backend.h"
#include "platform/resources.h"

namespace dravik {

struct ViewOptions {
  std::string path;
  // "periodic", "absorbing", or empty (see ViewState).
  std::string boundary;
  // A lattice's name, or empty for the hexagonal (see ViewState).
  std::string lattice = {};
};

// How often the window looks whether the file changed, in milliseconds.
inline constexpr unsigned VIEW_REFRESH_MS = 200;

// `dravik view`: a resizable window showing the surface in `options.path`,
// read again whenever it changes, until the window is closed (Escape, Q or
// its close box). Returns the exit status: 0 once closed, 1 when the file
// cannot be read at the start or no window can be opened.
int RunViewer(Backend& backend, const ResourceScript& resources, const ViewOptions& options);

}  // namespace dravik
