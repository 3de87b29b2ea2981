#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/recorder.h"
#include "run/run.h"

namespace dravik {

struct CheckpointState;
class SurfaceOutput;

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
  // Every statistics row is also kept here as values, when given.
  std::vector<StatisticsRow>* rows = nullptr;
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
  FAILED,    // an output could not be written; `error` says which and why
  REFUSED,   // a series file does not match the checkpoint; `error` says which
};

struct RunResult {
  RunEnd end = RunEnd::FINISHED;
  int stopSignal = 0;   // what StopRequested returned, for STOPPED
  // For FAILED and REFUSED: the one line naming the file or value at fault,
  // and the file that could not be written (for FAILED, or REFUSED when a
  // series could not be begun) with its errno, where the reason was one.
  Error error;
  double seconds = 0.0;        // wall-clock time of the loop
  double engineSeconds = 0.0;  // the steps alone, without the writes
  // A run stopped without a checkpoint: the series files whose earlier
  // contents it left as they were rather than replace them with its own.
  std::vector<std::string> sparedSeries;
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

// One run driven to tick plan.ticks, writing what the plan asks for, in as
// many calls of Advance as its driver likes (a front end that looks for its
// own stops between them): Begin, Advance while Going, End. The same ticks in
// one call or many write the same files. `run` and `plan` outlive it. Outputs
// are taken as checked by the caller (directories exist, paths are distinct).
class RunSession {
 public:
  RunSession(Run& run, const RunPlan& plan);
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // Before the first tick: the series files begun, or, for a run resumed from
  // `checkpoint`, taken over as it recorded them. False when they cannot be:
  // End then says why.
  [[nodiscard]] bool Begin(const CheckpointState* checkpoint);
  // Ticks until tick `untilTick` is done (at most plan.ticks), or less when the
  // run ends, a stop is asked for or an output fails.
  void Advance(long long untilTick, const RunHooks& hooks);
  // Whether ticks are left: begun, none failed, no stop, the plan not done.
  bool Going() const;
  // Asks for a stop, as hooks.stopRequested returning `signal` would.
  void Stop(int signal) { m_stopSignal = signal; }
  // After the last Advance: the final outputs, or, when stopped, everything
  // whole as of the tick reached and the checkpoint to go on from.
  [[nodiscard]] RunResult End();

 private:
  bool WriteSnapshot(bool durable = false);
  bool WriteCheckpoint();
  bool Fail(OutputFailure failure);
  RunResult Failed(RunResult result) const;

  Run& m_run;
  const RunPlan& m_plan;
  Recorder m_recorder;
  // The snapshot and the picture, as run/outputs/ registers them.
  std::vector<std::unique_ptr<SurfaceOutput>> m_surfaces;
  std::unique_ptr<CheckpointState> m_checkpoint;
  std::vector<std::uint8_t> m_bytes;
  OutputFailure m_failure;
  bool m_begun = false;
  bool m_refused = false;
  // Nothing could happen as a tick began: no tick to end, the run is over.
  bool m_stuck = false;
  int m_stopSignal = 0;
  long long m_startTick = 0;
  long long m_startSteps = 0;
  // Whether the last tick's snapshot and checkpoint are written, as they are
  // when the loop ends a tick that is the run's last.
  bool m_endWritten = false;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::duration m_stepping{};
  std::chrono::steady_clock::time_point m_lastSnapshot;
  std::chrono::steady_clock::time_point m_lastCheckpoint;
};

// The folder of the snapshots at coverage marks as a checkpoint at
// `checkpointPath` records it: relative to the checkpoint's directory, so that
// the record is the same however either path is spelled ("" for none).
std::string RecordedMarkDirectory(const std::string& directory, const std::string& checkpointPath);

// Drives `run` to tick plan.ticks in one call, writing what the plan asks for.
// A run resumed from `checkpoint` records on from the recorders' state it holds.
[[nodiscard]] RunResult ExecuteRunPlan(Run& run, const RunPlan& plan, const CheckpointState* checkpoint,
                                       const RunHooks& hooks);

// Writes `run` where it stands (at the end of a tick) to the checkpoint `path`,
// planned to end at tick `runTicks`, with no series: what a front end that
// keeps its rows itself saves.
[[nodiscard]] OutputFailure SaveCheckpoint(const Run& run, long long runTicks, const std::string& path,
                                           bool durable = true);

}  // namespace dravik
