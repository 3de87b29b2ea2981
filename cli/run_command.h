#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/recorder.h"
#include "simulation/driver.h"

namespace CLI {
class App;
}

namespace dravik {

struct RunOptions {
  long long ticks = 600;
  std::optional<std::uint32_t> seed;
  std::string snapshotPath = SNAPSHOT_FILE_NAME;
  // Rewrite the snapshot after every K-th tick; unset, after a tick whenever a
  // tenth of a second has passed since the last write, as the window does.
  std::optional<long long> snapshotEvery;
  std::string pngPath;
  RecordingOptions recording;
  // "fast" or "reference"; both give the same run.
  std::string engine = "fast";
};

// Registers `dravik run` and its options on `app`; the options land in `options`.
CLI::App* AddRunCommand(CLI::App& app, RunOptions& options);

// Runs the headless simulation. Returns the exit status.
int ExecuteRun(const RunOptions& options);

}  // namespace dravik
