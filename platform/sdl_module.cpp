#include "platform/sdl_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace dravik {

namespace {

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string directory(path);
  const std::size_t slash = directory.find_last_of('/');
  return slash == std::string::npos ? "." : directory.substr(0, slash);
}

}  // namespace

std::unique_ptr<Backend> ConnectWindowBackend(std::string& reason) {
  const std::string directory = ExecutableDirectory();
  // Only these two places: never a search path that the environment can steer.
  const std::string candidates[] = {directory + "/" + SDL_MODULE_NAME,
                                    directory + "/../lib/dravik/" + SDL_MODULE_NAME};
  void* module = nullptr;
  std::string failure;
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    const char* error = dlerror();
    failure = error != nullptr ? error : candidate;
  }
  if (module == nullptr) {
    reason = failure.empty() ? std::string("the window module ") + SDL_MODULE_NAME + " is not installed"
                             : "the window module cannot be loaded: " + failure;
    return nullptr;
  }
  // The module stays loaded for the life of the process: the backend's code is in it.
  auto connect = reinterpret_cast<ConnectSdlBackendFunction>(dlsym(module, SDL_MODULE_ENTRY));
  if (connect == nullptr) {
    reason = std::string("the window module has no ") + SDL_MODULE_ENTRY;
    return nullptr;
  }
  return std::unique_ptr<Backend>(connect(&reason));
}

}  // namespace dravik
