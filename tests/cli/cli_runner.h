#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/test_support.h"

namespace dravik::testing {

struct CliOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `dravik ARGS` inside `directory` through the shell, as a user would.
inline CliOutcome RunCli(const ScratchDir& directory, const std::string& args) {
  const std::string out = directory.File(".stdout");
  const std::string err = directory.File(".stderr");
  const std::string command = "cd '" + directory.path() + "' && '" DRAVIK_EXECUTABLE "' " + args + " >'" +
                              out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  CliOutcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  unlink(out.c_str());
  unlink(err.c_str());
  return outcome;
}

inline int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace dravik::testing
