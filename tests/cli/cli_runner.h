/*
 * Starts the dravik executable through a shell in a scratch directory, returns its exit status and
 * captured output, and compares the files that runs leave behind. The two captured streams go to
 * dot-files there, which are deleted before the result is returned. The directory listing skips
 * dot-names as well, so the maps being compared hold none of the runner's own files.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
  // The arguments stay unquoted so that the shell splits them, and the empty input gives a program
  // that reads it an immediate end of file.
  const std::string command = "cd '" + directory.path() + "' && '" DRAVIK_EXECUTABLE "' " + args + " >'" +
                              out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  // A status of -1 lies outside the real exit codes and means the shell did not exit normally.
  CliOutcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  unlink(out.c_str());
  unlink(err.c_str());
  return outcome;
}

inline int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every regular file under `directory` but the runner's own, by relative path.
inline std::map<std::string, std::string> FilesUnder(const ScratchDir& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.') {
      files[std::filesystem::relative(entry.path(), directory.path()).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

// Byte-identical outputs, named one by one so a failure says which differs.
inline void ExpectSameFiles(const std::map<std::string, std::string>& expected,
                     const std::map<std::string, std::string>& actual, const std::string& skip = "") {
  std::vector<std::string> expectedNames, actualNames;
  for (const auto& [name, bytes] : expected) expectedNames.push_back(name);
  for (const auto& [name, bytes] : actual) actualNames.push_back(name);
  // The names must agree first, because at() below throws for a missing one.
  ASSERT_EQ(expectedNames, actualNames);
  for (const auto& [name, bytes] : expected) {
    if (name != skip) {
      EXPECT_TRUE(bytes == actual.at(name)) << name << " differs";
    }
  }
}

}  // namespace dravik::testing
