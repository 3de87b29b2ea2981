#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::RunCli;
using testing::ScratchDir;

// Runs `dravik ARGS` with standard error on a pseudo-terminal, as in a person's
// shell, standard output on a file; returns what the terminal showed as `err`.
CliOutcome RunOnTerminal(const ScratchDir& directory, const std::vector<std::string>& args) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(directory.path().c_str()) != 0) _exit(126);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(DRAVIK_EXECUTABLE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(DRAVIK_EXECUTABLE, argv.data());
    _exit(127);
  }
  CliOutcome outcome{-1, "", ""};
  if (child < 0) return outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      outcome.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  close(terminal);
  int raw = 0;
  waitpid(child, &raw, 0);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = testing::ReadFile(directory.File(".stdout"));
  return outcome;
}

const std::vector<std::string> COVERAGE_RUN = {
    "run", "--seed",           "3",    "--kinetics", "continuous", "--size", "64", "--flux",
    "1",   "--until-coverage", "0.05", "--snapshot", "s.dat"};

TEST(ProgressLine, IsDrawnOnATerminalAndErasedBeforeTheSummary) {
  ScratchDir scratch;
  const CliOutcome outcome = RunOnTerminal(scratch, COVERAGE_RUN);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Every redraw is "\r", the line, and an erase of what an older, longer one left.
  std::vector<std::string> lines;
  for (std::size_t at = outcome.err.find('\r'); at != std::string::npos;
       at = outcome.err.find('\r', at + 1)) {
    const std::size_t end = outcome.err.find("\033[K", at);
    // The terminal ends each line of text with "\r\n" too.
    if (end != std::string::npos && end > at + 1 && outcome.err[at + 1] != '\n')
      lines.push_back(outcome.err.substr(at + 1, end - at - 1));
  }
  ASSERT_FALSE(lines.empty()) << outcome.err;
  EXPECT_EQ(lines.front().front(), '[') << lines.front();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const char* word : {"%", "coverage ", "t "}) {
      EXPECT_NE(lines[i].find(word), std::string::npos) << word << " missing from " << lines[i];
    }
    // The pace needs a second look at the clock.
    if (i > 0) {
      EXPECT_NE(lines[i].find(" events/s"), std::string::npos) << lines[i];
    }
  }
  // Erased in place, so that the last word on the terminal is the ending's.
  const std::size_t erased = outcome.err.rfind("\r\033[K");
  ASSERT_NE(erased, std::string::npos);
  EXPECT_NE(outcome.err.find("coverage 0.05", erased), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("deposits"), std::string::npos) << outcome.out;
}

// The memory a continuous run will hold is said first, on a terminal only.
TEST(ProgressLine, TheRunsMemoryIsSaidFirstOnATerminal) {
  ScratchDir scratch;
  const CliOutcome outcome = RunOnTerminal(scratch, COVERAGE_RUN);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err.rfind("dravik: memory: about 93 KB\r\ndravik: seed 3 ", 0), 0u) << outcome.err;
}

TEST(ProgressLine, IsNotDrawnWhenQuietOrWhenStandardErrorIsNoTerminal) {
  ScratchDir scratch;
  std::vector<std::string> quiet = COVERAGE_RUN;
  quiet.push_back("--quiet");
  const CliOutcome onTerminal = RunOnTerminal(scratch, quiet);
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
  EXPECT_EQ(onTerminal.err.find('\r' + std::string("[")), std::string::npos) << onTerminal.err;
  EXPECT_EQ(onTerminal.err.find('\033'), std::string::npos) << onTerminal.err;
  EXPECT_EQ(onTerminal.err.find("memory"), std::string::npos) << onTerminal.err;

  std::string args;
  for (const std::string& arg : COVERAGE_RUN) args += arg + " ";
  const CliOutcome toFile = RunCli(scratch, args);
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.err.find('\r'), std::string::npos) << toFile.err;
  EXPECT_EQ(toFile.err.find('\033'), std::string::npos) << toFile.err;
  EXPECT_EQ(toFile.err.rfind("dravik: seed 3 ", 0), 0u) << toFile.err;
}

}  // namespace
}  // namespace dravik
