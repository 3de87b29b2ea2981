#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "run/recorder.h"
#include "run/run.h"

namespace dravik {

struct CheckpointState;

// What a run writes as it goes, and until when it goes: the one description
// `dravik run`, each run of a sweep and the benchmarks hand the run loop.
struct RunPlan {
  // The tick to end after, counted from the run's start.
  long long ticks = 600;
  std::string snapshotPath;
  // Rewrite the snapshot after every K-th tick; unset, after a tick whenever a
  // tenth of a second has passed since the last write, as the window does.
  std::optional<long long> snapshotEvery;
  std::string pngPath;  // the final picture, when given
  RecordingOptions recording;
  std::string checkpointPath;  // none when empty
  // Rewrite the checkpoint after every K-th tick; unset, after the first tick
  // and then whenever checkpointInterval has passed.
  std::optional<long long> checkpointEvery;
  std::chrono::steady_clock::duration checkpointInterval = std::chrono::seconds(30);
  // Resuming: begin a series file that no longer matches the checkpoint afresh
  // from its tick, rather than refuse it.
  bool rewriteSeries = false;
  // Sync the checkpoints and the final outputs to disk before they count as
  // written. A sweep turns this off and syncs many finished runs at once.
  bool durable = true;
};

enum class RunEnd {
  FINISHED,  // every tick run, every output written
  STOPPED,   // a stop was asked for: everything written as of the tick reached
  FAILED,    // an output could not be written; `failure` says which and why
  REFUSED,   // a series file does not match the checkpoint; `failure` says which
};

struct RunResult {
  RunEnd end = RunEnd::FINISHED;
  int stopSignal = 0;   // what StopRequested returned, for STOPPED
  std::string failure;  // one line naming the file, for FAILED
  double seconds = 0.0;        // wall-clock time of the loop
  double engineSeconds = 0.0;  // the steps alone, without the writes
  long long steps = 0;         // steps this loop took (a resumed run's earlier ones not counted)
};

struct RunHooks {
  // Polled after every tick; a non-zero value (a signal number) stops the run
  // at the end of that tick.
  std::function<int()> stopRequested;
  // Ticks done since this loop began, after every tick.
  std::function<void(long long)> progress;
};

// Whether the snapshot is rewritten after `tick` of a run of `lastTick`: always
// after the last (and the first, so an unwritable path shows at once), after
// every `every`-th when given, otherwise once `sinceLastWrite` reaches the
// window's tick period.
bool SnapshotDue(long long tick, long long lastTick, std::optional<long long> every,
                 std::chrono::steady_clock::duration sinceLastWrite);

// Whether the checkpoint is rewritten after `tick` of a run ending at `lastTick`:
// after the last, after every `every`-th when given, otherwise after the first
// tick this loop ran and then once `sinceLastWrite` reaches `interval`. Its cost
// then no longer grows with the rate of ticks.
bool CheckpointDue(long long tick, long long firstTick, long long lastTick, std::optional<long long> every,
                   std::chrono::steady_clock::duration sinceLastWrite, std::chrono::steady_clock::duration interval);

// The folder of the snapshots at coverage marks as a checkpoint at
// `checkpointPath` records it: relative to the checkpoint's directory, so that
// the record is the same however either path is spelled ("" for none).
std::string RecordedMarkDirectory(const std::string& directory, const std::string& checkpointPath);

// Drives `run` to tick plan.ticks, writing what the plan asks for. A run resumed
// from `checkpoint` records on from the recorders' state it holds. Outputs are
// taken as checked by the caller (directories exist, paths are distinct).
RunResult ExecuteRunPlan(Run& run, const RunPlan& plan, const CheckpointState* checkpoint, const RunHooks& hooks);

}  // namespace dravik
