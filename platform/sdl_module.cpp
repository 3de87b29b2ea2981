/*
 * Loads the window module at run time, finds its entry point by name and takes ownership of the
 * backend that the entry returns.
 */
#include "platform/sdl_module.h"

#include <dlfcn.h>

#include "base/module_loader.h"

namespace dravik {

std::unique_ptr<Backend> ConnectWindowBackend(std::string& reason) {
  const LoadedModule module = LoadModule(SDL_MODULE_NAME);
  if (module.handle == nullptr) {
    reason = !module.found ? std::string("the window module ") + SDL_MODULE_NAME + " is not installed"
                           : "the window module cannot be loaded: " + module.error;
    return nullptr;
  }
  auto connect = reinterpret_cast<ConnectSdlBackendFunction>(dlsym(module.handle, SDL_MODULE_ENTRY));
  if (connect == nullptr) {
    reason = std::string("the window module has no ") + SDL_MODULE_ENTRY;
    return nullptr;
  }
  // The entry writes its own reason when it returns null, so that failure needs no message here.
  return std::unique_ptr<Backend>(connect(&reason));
}

}  // namespace dravik
