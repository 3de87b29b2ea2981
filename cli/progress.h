#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "run/memory_need.h"

namespace dravik {

// Before a continuous run's first step: what it will hold (ContinuousRunBytes)
// set against what the process may use (MemoryRoom). When it does not fit,
// prints the one-line refusal and returns 1, before anything is written; else
// says "dravik: memory: about 5.8 GB" when standard error is a terminal and
// not `quiet` (logs and pipes get no new line), says in a line each that its
// picture and frames (paths "" when none) are drawn smaller on a lattice
// wider than MAX_PICTURE_SIDE, and returns 0.
[[nodiscard]] int SayOrRefuseRunMemory(const ContinuousModel& model, const std::string& pngPath,
                                       const std::string& framesDirectory, bool checkpoint, bool quiet);

// Where a run stands, and where it stops: what its progress line shows. The
// counts since this process took the run up (a resumed run included) give the
// speed and the time left; the goals are the run's own bounds, any of them.
struct RunProgress {
  long long tick = 0;
  std::optional<long long> tickGoal;
  double coverage = 0;
  std::optional<double> coverageGoal;
  // Simulated seconds; the stepped kinetics has no clock.
  std::optional<double> time;
  std::optional<double> timeGoal;
  long long events = 0;  // since this process took the run up
  double seconds = 0;    // of wall time, likewise
};

// How far towards its nearest goal a run is, in [0, 1]; none without a goal.
[[nodiscard]] std::optional<double> FractionDone(const RunProgress& now);

// The line's words after the bar: percentage, tick, coverage, simulated time,
// events a second and, once it can be told from `start` (the same run when this
// process took it up), the time left.
[[nodiscard]] std::string ProgressText(const RunProgress& start, const RunProgress& now);

// A run's progress line on standard error, redrawn in place a few times a
// second, drawn only when that is a terminal so that logs and pipes stay clean.
class ProgressLine {
 public:
  // Disabled outright when `enabled` is false (--quiet).
  explicit ProgressLine(bool enabled);
  ~ProgressLine();

  void Update(const RunProgress& now);
  void Finish();

 private:
  bool m_enabled;
  bool m_drawn = false;
  std::optional<RunProgress> m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace dravik
