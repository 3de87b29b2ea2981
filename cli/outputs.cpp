#include "cli/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/option_values.h"
#include "run/files.h"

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
std::optional<std::string> FileProblem(const std::string& path, const std::string& option) {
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
  if (std::string problem = NamedPipeProblem(path, option); !problem.empty()) {
    return problem;
  }
  // A file this user may not write is refused as the shell's '>' refuses it,
  // although replacing it would only need the directory. The effective ids
  // decide, and root may write it.
  if (target.exists && S_ISREG(target.mode) &&
      faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::strerror(errno);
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

// A directory, absolute and with its links resolved as far as they exist, for
// comparing with a directory output that may not exist yet.
std::filesystem::path CanonicalDirectory(const std::string& path) {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::absolute(path, error);
  directory = std::filesystem::weakly_canonical(directory, error).lexically_normal();
  // "fr/" and "fr" are one directory.
  return directory.has_filename() ? directory : directory.parent_path();
}

// Whether `file` would be written as `name` in `directory`: by the name it is
// given (a link there is written through, but by that name) or the file its
// links lead to.
bool TakesNameIn(const std::string& file, const std::filesystem::path& directory,
                 bool (*ownsName)(std::string_view)) {
  const std::string resolved = ResolveOutputTarget(file).path;
  return std::ranges::any_of(
      std::initializer_list<std::string>{file, resolved}, [&](const std::string& path) {
        return ownsName(BaseNameOf(path)) && CanonicalDirectory(DirectoryOf(path)) == directory;
      });
}

}  // namespace

int CheckOutputs(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs) {
  std::vector<FileIdentity> outputIdentities;
  outputIdentities.reserve(outputs.size());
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
  // A file inside a directory output that is still to be made would fail for
  // want of its directory: a mistake in the command line, told as one.
  for (const NamedOutput& owner : outputs) {
    std::error_code error;
    if (!owner.directory || std::filesystem::exists(owner.path, error)) continue;
    const std::filesystem::path directory = CanonicalDirectory(owner.path);
    for (const NamedOutput& output : outputs) {
      if (!output.directory && CanonicalDirectory(DirectoryOf(output.path)) == directory) {
        std::fprintf(stderr,
                     "dravik: %s '%s' is inside %s '%s', which does not exist yet; make it first or write "
                     "elsewhere (see dravik --help)\n",
                     output.option.c_str(), output.path.c_str(), owner.option.c_str(), owner.path.c_str());
        return 2;
      }
    }
  }
  for (const NamedOutput& owner : outputs) {
    if (!owner.directory || owner.ownsName == nullptr) {
      continue;
    }
    const std::filesystem::path directory = CanonicalDirectory(owner.path);
    for (const NamedOutput& output : outputs) {
      if (!output.directory && TakesNameIn(output.path, directory, owner.ownsName)) {
        std::fprintf(stderr,
                     "dravik: %s '%s' takes a name that %s '%s' gives its own files (see dravik --help)\n",
                     output.option.c_str(), output.path.c_str(), owner.option.c_str(), owner.path.c_str());
        return 2;
      }
    }
  }
  for (const NamedOutput& output : outputs) {
    const std::optional<std::string> problem =
        output.directory ? DirectoryProblem(output.path) : FileProblem(output.path, output.option);
    if (problem) {
      std::fprintf(stderr, "dravik: %s\n", WriteFailure(output.what, output.path, *problem).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace dravik
