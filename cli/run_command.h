#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/model_options.h"
#include "cli/outputs.h"
#include "run/recorder.h"
#include "run/session.h"

namespace CLI {
class App;
}

namespace dravik {

struct RunOptions {
  // 0 is a run that only writes the starting surface. Counted from the run's
  // start, also when it is resumed.
  long long ticks = 600;
  bool ticksGiven = false;
  // Unset: a seed from the system's random source.
  std::optional<std::uint32_t> seed;
  std::string snapshotPath = SNAPSHOT_FILE_NAME;
  // Rewrite the snapshot after every K-th tick; unset, after a tick whenever a
  // tenth of a second has passed since the last write, as the window does.
  std::optional<long long> snapshotEvery;
  std::string pngPath;
  RecordingOptions recording;
  // "fast" or "reference"; both give the same run.
  std::string engine = "fast";
  ModelOptions model;
  // A snapshot to start from instead of the empty surface.
  std::string fromPath;
  // Where the run keeps what it needs to go on exactly, and how often: every
  // K-th tick, or unset, after the first tick and then every 30 s.
  std::string checkpointPath;
  std::optional<long long> checkpointEvery;
  // A checkpoint to go on from.
  std::string resumePath;
  // Resuming: write a series file that no longer matches the checkpoint again
  // from the checkpoint's tick, rather than refuse to go on.
  bool rewriteSeries = false;
  // No progress line, even on a terminal.
  bool quiet = false;
  // Stop conditions as typed, each at most once: a coverage in (0, 1] (either
  // kinetics) and a simulated time in seconds (continuous). With either,
  // --ticks is an upper bound and defaults to none.
  std::vector<std::string> untilCoverage;
  std::vector<std::string> untilTime;
  // The command as typed, to tell a stopped run how to resume.
  std::vector<std::string> commandLine;
};

// Registers `dravik run` and its options on `app`; the options land in `options`.
CLI::App* AddRunCommand(CLI::App& app, RunOptions& options);

// Every file and directory the run will write, with the name a failure gives
// it: the one list that is checked before the first step, read from the
// output registry's rows (run/outputs/registry.cpp).
std::vector<NamedOutput> RunOutputs(const RunOptions& options);

// The command that resumes a run started by `commandLine` from `checkpoint`:
// the same words, shell-quoted, with --resume added unless already there.
std::string ResumeCommand(const std::vector<std::string>& commandLine, const std::string& checkpoint);

// Runs the headless simulation. Returns the exit status: 0, 1 when the work
// failed, 2 for a usage error, 128 + the signal's number after a clean stop.
int ExecuteRun(const RunOptions& options);

}  // namespace dravik
