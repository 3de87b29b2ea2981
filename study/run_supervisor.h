#pragma once

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/run.h"
#include "run/session.h"
#include "study/design.h"

namespace dravik {

// Files of one run inside its folder.
inline constexpr const char* RUN_SNAPSHOT_FILE = "snapshot.dat";
inline constexpr const char* RUN_STATS_FILE = "stats.csv";
inline constexpr const char* RUN_CHECKPOINT_FILE = "checkpoint.dck";
inline constexpr const char* RUN_LOG_FILE = "run.log";
// With --sizes: the island size histogram of every row.
inline constexpr const char* RUN_SIZES_FILE = "sizes.csv";
// With --capture-zones: every island's capture zone at every row.
inline constexpr const char* RUN_CAPTURE_ZONES_FILE = "capture_zones.csv";
// With --voronoi-zones: every island's Voronoi zone at every row.
inline constexpr const char* RUN_VORONOI_ZONES_FILE = "voronoi_zones.csv";
// With --snapshots-at-coverage: a snapshot at every coverage mark.
inline constexpr const char* RUN_MARKS_DIRECTORY = "marks";
// Written by the sweep once the run has ended well: its presence is
// what makes a run finished. It holds the run's summary line.
inline constexpr const char* RUN_FINISHED_FILE = "finished";

// How a run of the study ended.
enum class StudyRunEnd {
  DONE,         // its files are in place and it is marked finished
  FAILED,       // the run could not do its work
  REFUSED,      // its checkpoint disagrees with the study
  STOPPED,      // it stopped at the end of a tick on a stop signal and wrote a checkpoint
  NOT_STARTED,  // its folder could not be made, or the finish not recorded
};

struct RunOutcome {
  std::size_t run = 0;  // index in EnumerateRuns
  StudyRunEnd end = StudyRunEnd::DONE;
  // Steps the run took and its own wall-clock and engine time (DONE only).
  long long steps = 0;
  double seconds = 0.0;
  double engineSeconds = 0.0;
  // A one-line account for anything but DONE, naming the run; for DONE, a
  // note about it when there is one (a damaged checkpoint set aside).
  std::string problem;
  // DONE: the line its `finished` marker is to hold, written once the run's
  // files are on disk.
  std::string finishedLine;
};

// Whether the study in `directory` has run `run` finished.
bool IsRunFinished(const std::string& directory, const StudyRun& run);

// Runs of one study on threads of this process, each run with its own engine,
// its log in its folder's run.log.
//
// Construct it only with SIGINT and SIGTERM blocked in every thread
// (BlockSweepSignals): it waits for them with sigtimedwait, so that a signal
// arriving between two checks is never lost; the runs' threads inherit the mask.
class RunSupervisor {
 public:
  RunSupervisor(const StudyDesign& design, std::string directory);
  ~RunSupervisor();
  RunSupervisor(const RunSupervisor&) = delete;
  RunSupervisor& operator=(const RunSupervisor&) = delete;

  // Starts run `run`, resuming it when it left a checkpoint. An outcome comes
  // from Wait, or at once (NOT_STARTED) in the returned list.
  std::vector<RunOutcome> Start(std::size_t run);
  std::size_t Running() const { return m_threads.size(); }

  // Waits up to `timeout` for runs to end or a stop signal to arrive, and
  // returns the runs that ended. On a stop signal every run stops at the end
  // of its current tick, writing its checkpoint.
  std::vector<RunOutcome> Wait(std::chrono::milliseconds timeout);
  // SIGINT or SIGTERM once one has arrived, else 0.
  int StopSignal() const { return m_stopSignal; }
  // Each running run's share of its work done since it started, 0 ... 1, as
  // it last told (a few times a second): how far it is to its ticks, or its
  // stop condition, whichever is nearer.
  std::vector<std::pair<std::size_t, double>> Shares() const;

  // Finished runs are marked in batches, after one sync of their files; this
  // marks those still waiting. Returns the runs whose marker could not be
  // written, as runs that did not finish.
  std::vector<RunOutcome> FinishMarking();

 private:
  struct Shared;
  // Runs run `index` in `folder` to its end, from its checkpoint when `resume`
  // and the checkpoint is sound.
  RunOutcome Execute(std::size_t index, const std::string& folder, bool resume);
  // Runs `run` by `plan` to its end or a stop, telling its share done as it goes.
  RunResult RunOn(std::size_t index, Run& run, const RunPlan& plan, const CheckpointState* checkpoint);
  // How far `run` is to its end, 0 ... 1.
  double ShareDone(const Run& run) const;
  // Marks the finished runs among `ended` (and those still unmarked) once
  // their files are synced; `now` forces the batch out. A marker that cannot be
  // written is appended to `ended` as a run that did not finish.
  void MarkFinished(std::vector<RunOutcome>& ended, bool now);
  RunOutcome Finished(RunOutcome outcome, const Run& run, const RunResult& result, std::ofstream& log,
                      const std::string& note);

  StudyDesign m_design;
  std::vector<StudyPoint> m_points;
  std::vector<StudyRun> m_runs;
  std::string m_directory;
  std::unique_ptr<Shared> m_shared;
  std::vector<std::pair<std::size_t, std::thread>> m_threads;
  int m_stopSignal = 0;
  std::vector<RunOutcome> m_unmarked;
  std::chrono::steady_clock::time_point m_lastMarking{};
};

// What a study's run in `folder` writes, by the names above, as `design` asks
// for them; the supervisor adds its hooks and rows.
RunPlan StudyRunPlan(const StudyDesign& design, const std::string& folder);

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it
// starts later), returning the previous mask through `previous`.
void BlockSweepSignals(sigset_t* previous);

}  // namespace dravik
