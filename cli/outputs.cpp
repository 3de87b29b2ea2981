#include "cli/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/option_values.h"
#include "snapshot/atomic_file.h"

namespace dravik {

namespace {

// What a path will be once written: an existing file by its identity, a new one
// by its absolute path with the directory's links resolved.
struct FileIdentity {
  bool exists = false;
  bool shareable = false;  // a character device such as /dev/null takes any number of writers
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;

  bool SameAs(const FileIdentity& other) const {
    if (shareable || other.shareable || exists != other.exists) {
      return false;
    }
    return exists ? device == other.device && inode == other.inode : path == other.path;
  }
};

FileIdentity Identify(const std::string& path) {
  FileIdentity identity;
  const OutputTarget target = ResolveOutputTarget(path);
  struct stat info {};
  if (target.exists && stat(target.path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.shareable = S_ISCHR(info.st_mode);
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
  }
  char directory[PATH_MAX];
  identity.path = realpath(DirectoryOf(target.path).c_str(), directory) != nullptr
                      ? std::string(directory) + "/" + BaseNameOf(target.path)
                      : target.path;
  return identity;
}

// Why the file output cannot be written, or nothing.
std::optional<std::string> FileProblem(const std::string& path) {
  if (path.empty()) {
    return std::strerror(ENOENT);
  }
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error != 0) {
    return std::strerror(target.error);
  }
  if (path.back() == '/' || (target.exists && S_ISDIR(target.mode))) {
    return std::strerror(EISDIR);
  }
  // A device or pipe is written into; anything else is replaced, which needs
  // the directory.
  const std::string checked = target.direct ? target.path : DirectoryOf(target.path);
  if (access(checked.c_str(), target.direct ? W_OK : W_OK | X_OK) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> DirectoryProblem(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!error && !std::filesystem::is_directory(path, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    return error.message();
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace

int CheckOutputs(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs) {
  std::vector<FileIdentity> outputIdentities;
  for (const NamedOutput& output : outputs) {
    outputIdentities.push_back(Identify(output.path));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (outputIdentities[i].SameAs(outputIdentities[j])) {
        std::fprintf(stderr, "dravik: the %s '%s' and the %s '%s' are the same file (see dravik --help)\n",
                     outputs[j].what.c_str(), outputs[j].path.c_str(), outputs[i].what.c_str(),
                     outputs[i].path.c_str());
        return 2;
      }
    }
    for (const std::string& input : inputs) {
      if (outputIdentities[i].SameAs(Identify(input))) {
        std::fprintf(stderr, "dravik: the %s '%s' would overwrite the input '%s' (see dravik --help)\n",
                     outputs[i].what.c_str(), outputs[i].path.c_str(), input.c_str());
        return 2;
      }
    }
  }
  for (const NamedOutput& output : outputs) {
    const std::optional<std::string> problem =
        output.directory ? DirectoryProblem(output.path) : FileProblem(output.path);
    if (problem) {
      std::fprintf(stderr, "dravik: %s\n", WriteFailure(output.what, output.path, *problem).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace dravik
