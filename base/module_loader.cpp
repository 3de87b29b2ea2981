/*
 * Finds a module by paths built from the executable's own location and opens it with dlopen. A
 * candidate that exists but fails to load does not end the search: the next one is tried, and the
 * last failure's path and error are kept.
 */
#include "base/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace dravik {

namespace {

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating null, so one byte is kept back for it.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // On failure the working directory stands in for the executable's.
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string directory(path);
  const std::size_t slash = directory.find_last_of('/');
  return slash == std::string::npos ? "." : directory.substr(0, slash);
}

}  // namespace

LoadedModule LoadModule(const char* name) {
  const std::string directory = ExecutableDirectory();
  // Only these two places: never a search path that the environment can steer.
  const std::string candidates[] = {directory + "/" + name, directory + "/../lib/dravik/" + name};
  LoadedModule module;
  module.path = candidates[0];
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    module.found = true;
    module.path = candidate;
    module.handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    // An earlier candidate's error may remain in the result here, so success is told by the
    // handle, not by an empty error.
    if (module.handle != nullptr) return module;
    const char* error = dlerror();
    module.error = error != nullptr ? error : "unknown error";
  }
  if (!module.found) {
    // The loader's own words for a file that is not there.
    module.handle = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    module.found = module.handle != nullptr;
    if (module.found) return module;
    const char* error = dlerror();
    module.error = error != nullptr ? error : "no such file";
  }
  return module;
}

}  // namespace dravik
