#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "study/design.h"

namespace dravik {

struct SweepRequest {
  std::string directory;
  // The design typed on the command line, or none to continue the recorded
  // one (where none is recorded, the request is refused: a study needs one).
  std::optional<StudyDesign> design;
  // The design options actually typed ("--ticks", "--hop-energy", ...): a
  // difference from the recorded study in one of them is named first.
  std::vector<std::string> typedOptions;
  // Runs at once per machine (per rank under MPI); 0 for the default: every
  // CPU the process may run on, or one per rank under MPI.
  int jobs = 0;
};

struct SweepProgress {
  long long finished = 0;  // runs finished, including those of earlier sweeps
  long long total = 0;
  long long steps = 0;     // steps of the runs this sweep finished
  double seconds = 0.0;    // since this sweep started
  long long ranRuns = 0;   // runs this sweep finished
  // The runs' own wall-clock and engine time as they report it, summed.
  double runSeconds = 0.0;
  double engineSeconds = 0.0;
  // The time the sweep has left, from the runs' costs point by point (see
  // TimeLeftEstimator); below 0 while nothing is known. Rough while it rests
  // on a guess.
  double secondsLeft = -1.0;
  bool roughLeft = false;
  // Whether a run has just finished; otherwise the line is only redrawn, about
  // once a second, with the time left.
  bool runEnded = true;
};

enum class SweepResult {
  DONE,         // every run finished and summary.csv is written
  REFUSED,      // the request contradicts the recorded study, or there is none; nothing written
  BUSY,         // another sweep holds the study folder; nothing done
  FAILED,       // a run or a file failed; the others were finished
  INTERRUPTED,  // stopped by SIGINT or SIGTERM; runs kept checkpoints
  UNAVAILABLE,  // under mpirun without a working MPI (no module, or one that will not load); nothing written
};

struct SweepOutcome {
  SweepResult result = SweepResult::DONE;
  int stopSignal = 0;    // INTERRUPTED: SIGINT or SIGTERM
  std::string problem;   // REFUSED, FAILED or UNAVAILABLE: one line, unless the runs told already
  bool reporter = true;  // false on MPI ranks other than 0, which print no summary
  SweepProgress totals;
  // Whether the sweep got as far as its runs: one refused, busy or unable to
  // settle its design has no totals to speak of.
  bool started = false;
};

struct SweepCallbacks {
  // One line about one run that did not finish, as it happens.
  std::function<void(const std::string&)> problem;
  // After every finished run, on the manager only.
  std::function<void(const SweepProgress&)> progress;
};

// Runs the study in `request.directory`: records its design in study.json (or
// checks the request against the recorded one), runs every unfinished run as a
// thread of this process, locally or over the ranks of an MPI job, and writes
// summary.csv once all are finished.
[[nodiscard]] SweepOutcome RunSweep(const SweepRequest& request, const SweepCallbacks& callbacks);

// Whether mpirun (OpenMPI's launcher) started this process.
bool StartedByMpirun();

// Runs at once when --jobs is not given: the CPUs this process may run on.
[[nodiscard]] int DefaultJobs();

}  // namespace dravik
