#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/outputs.h"
#include "cli/recorder.h"
#include "simulation/driver.h"

namespace CLI {
class App;
}

namespace dravik {

struct RunOptions {
  // 0 is a run that only writes the starting surface.
  long long ticks = 600;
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
};

// Registers `dravik run` and its options on `app`; the options land in `options`.
CLI::App* AddRunCommand(CLI::App& app, RunOptions& options);

// Every file and directory the run will write, with the name a failure gives
// it: the one list that is checked before the first step.
std::vector<NamedOutput> RunOutputs(const RunOptions& options);

// Whether the snapshot is rewritten after `tick` of a run of `lastTick`: always
// after the last (and the first, so an unwritable path shows at once), after
// every `every`-th when given, otherwise once `sinceLastWrite` reaches the
// window's tick period.
bool SnapshotDue(long long tick, long long lastTick, std::optional<long long> every,
                 std::chrono::steady_clock::duration sinceLastWrite);

// Runs the headless simulation. Returns the exit status.
int ExecuteRun(const RunOptions& options);

}  // namespace dravik
