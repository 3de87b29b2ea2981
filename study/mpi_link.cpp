#include "study/mpi_link.h"

#include <dlfcn.h>

#include "base/module_loader.h"

namespace dravik {

std::unique_ptr<MpiLink> StartMpi(std::string& reason) {
  const LoadedModule module = LoadModule(MPI_MODULE_NAME);
  if (module.handle == nullptr) {
    // The loader names the file itself only when the fault is in the file, not
    // in a library it needs; the line names it once either way.
    const std::string prefix = module.path + ": ";
    const std::string error = module.error.compare(0, prefix.size(), prefix) == 0
                                  ? module.error.substr(prefix.size())
                                  : module.error;
    reason = "cannot load the MPI module '" + module.path + "': " + error;
    return nullptr;
  }
  auto start = reinterpret_cast<StartMpiFunction>(dlsym(module.handle, MPI_MODULE_ENTRY));
  if (start == nullptr) {
    reason = "the MPI module '" + module.path + "' has no " + MPI_MODULE_ENTRY;
    return nullptr;
  }
  return std::unique_ptr<MpiLink>(start());
}

}  // namespace dravik
