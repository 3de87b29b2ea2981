#pragma once

#include <string>
#include <vector>

namespace dravik {

// A file, or a directory of files, that a command will write.
struct NamedOutput {
  std::string what;  // as a failure names it: "snapshot", "picture", "statistics", "frames to"
  std::string path;
  bool directory = false;  // a directory the command writes files into; made if missing
};

// Checks, before any work, that every output can be written: its directory
// exists and is writable and it is not a directory (a directory output is made
// if missing), and that no two outputs, nor an output and one of `inputs`, are
// the same file. On a problem prints one line and returns 1 (cannot be written)
// or 2 (a usage error: one file given twice); otherwise returns 0.
int CheckOutputs(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs = {});

}  // namespace dravik
