#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravik {

// A file, or a directory of files, that a command will write.
struct NamedOutput {
  std::string what;  // as a failure names it: "snapshot", "picture", "statistics", "frames to"
  std::string path;
  bool directory = false;  // a directory the command writes files into; made if missing
  std::string option;      // the option that named it, e.g. "--snapshot"
  // For a directory: whether a file name is one the command gives its own
  // files there, which no other output may then take.
  bool (*ownsName)(std::string_view name) = nullptr;
};

// Checks, before any work, that every output can be written: its directory
// exists and is writable, it is not a directory (a directory output is made if
// missing), not a named pipe (which would hold the command until something
// read it) and, if it exists, one this user may write; that no two outputs, nor
// an output and one of `inputs`, are the same file; and that no output takes a
// name a directory output gives its own files. On a problem prints one line
// and returns 1 (cannot be written) or 2 (a usage error: one file given twice);
// otherwise returns 0. Nothing is made or written before the usage checks.
int CheckOutputs(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs = {});

}  // namespace dravik
