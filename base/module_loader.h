#pragma once

#include <string>

namespace dravik {

// A module of ours, opened by dlopen where the executable expects it.
struct LoadedModule {
  void* handle = nullptr;  // null when it could not be loaded
  bool found = false;      // whether a file of that name was there at all
  std::string path;        // the file loaded or tried (the first place looked, when none was there)
  std::string error;       // dlerror() of the failed load
};

// Looks for the module `name` beside the executable (the build tree), then in
// ../lib/dravik (an installed tree), and loads the first that is there, with
// every symbol resolved now. The handle is never closed: the module's code is
// in use until the process ends.
[[nodiscard]] LoadedModule LoadModule(const char* name);

}  // namespace dravik
