#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "study/design.h"

namespace dravik {

// Files of one run inside its folder.
inline constexpr const char* RUN_SNAPSHOT_FILE = "snapshot.dat";
inline constexpr const char* RUN_STATS_FILE = "stats.csv";
inline constexpr const char* RUN_CHECKPOINT_FILE = "checkpoint.dck";
inline constexpr const char* RUN_LOG_FILE = "run.log";
// Written by the sweep once the run's process has ended well: its presence is
// what makes a run finished. It holds the run's summary line.
inline constexpr const char* RUN_FINISHED_FILE = "finished";

// How a run's process ended.
enum class RunEnd {
  DONE,         // exit 0, and its files are in place
  FAILED,       // exit 1: the run could not do its work
  REFUSED,      // exit 2: it refused the options the sweep gave it
  STOPPED,      // exit 130 or 143: it stopped at the end of a tick and wrote a checkpoint
  KILLED,       // ended by a signal
  NOT_STARTED,  // its process or folder could not be made, or the finish not recorded
};

struct RunOutcome {
  std::size_t run = 0;  // index in EnumerateRuns
  RunEnd end = RunEnd::DONE;
  // Steps the process took and its own wall-clock and engine time, from its
  // summary line (DONE only).
  long long steps = 0;
  double seconds = 0.0;
  double engineSeconds = 0.0;
  // A one-line account for anything but DONE, naming the run.
  std::string problem;
};

struct RunSummaryLine {
  long long steps = 0;
  double seconds = 0.0;
  double engineSeconds = 0.0;
};

// Reads "600 ticks, 36000 steps, ..., 0.072 s, ... fast engine 0.006 s, ..." as
// `dravik run` prints it; zeros for what is not there.
RunSummaryLine ParseRunSummaryLine(const std::string& line);

// The arguments after the program name that make `dravik run` do run `run` of
// the study in `runDirectory`: from the start, or from its checkpoint.
std::vector<std::string> RunArguments(const StudyDesign& design, const StudyPoint& point, const StudyRun& run,
                                      const std::string& runDirectory, bool resume);

// Whether the study in `directory` has run `run` finished.
bool IsRunFinished(const std::string& directory, const StudyRun& run);

// Runs of one study as child processes of the dravik executable, each with its
// output in its folder's run.log. The engine keeps its state in static storage,
// hence a process per run.
//
// Construct it only with SIGINT, SIGTERM and SIGCHLD blocked in every thread
// (BlockSweepSignals): it waits for them with sigtimedwait, so that a signal
// arriving between two checks is never lost. Children start with them unblocked.
class RunSupervisor {
 public:
  RunSupervisor(const StudyDesign& design, std::string directory, std::string executable);
  ~RunSupervisor();
  RunSupervisor(const RunSupervisor&) = delete;
  RunSupervisor& operator=(const RunSupervisor&) = delete;

  // Starts run `run`, resuming it when it left a checkpoint. An outcome comes
  // from Wait, or at once (NOT_STARTED) in the returned list.
  std::vector<RunOutcome> Start(std::size_t run);
  std::size_t Running() const { return m_children.size(); }

  // Waits up to `timeout` for runs to end or a stop signal to arrive, and
  // returns the runs that ended. A stop signal is passed on to every child,
  // which stops at the end of its tick.
  std::vector<RunOutcome> Wait(std::chrono::milliseconds timeout);
  // SIGINT or SIGTERM once one has arrived, else 0.
  int StopSignal() const { return m_stopSignal; }

 private:
  struct Child {
    pid_t pid;
    std::size_t run;
  };
  RunOutcome Conclude(std::size_t run, int status);
  void Forward(int signal);

  StudyDesign m_design;
  std::vector<StudyPoint> m_points;
  std::vector<StudyRun> m_runs;
  std::string m_directory;
  std::string m_executable;
  std::vector<Child> m_children;
  int m_stopSignal = 0;
};

// Blocks SIGINT, SIGTERM and SIGCHLD in the calling thread (and the threads it
// starts later), returning the previous mask through `previous`.
void BlockSweepSignals(sigset_t* previous);

}  // namespace dravik
