#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace dravik {

// The wall-clock time a sweep has left, from what its runs have cost so far.
struct TimeLeft {
  double seconds = 0.0;
  // Whether some of it is guessed from other points' runs, or from a run that
  // has taken longer than its point's runs took: the figure may be far off.
  bool rough = false;
};

// Estimates a sweep's time left point by point: runs of one point cost about
// the same, while points may differ a hundredfold (a colder one, a smaller
// flux), so the runs of a point are priced by the finished runs of that point,
// a running run by how far it has come, and only a point none of whose runs
// has got far by the others, roughly. Times are seconds since the sweep began.
class TimeLeftEstimator {
 public:
  // `pointOfRun` gives each run's point (the order of EnumerateRuns); the runs
  // `pending` are still to make, `slots` of them at once.
  TimeLeftEstimator(std::vector<int> pointOfRun, const std::vector<std::size_t>& pending, std::size_t slots);

  void Started(std::size_t run, double now);
  // The share of its work a running run has done since it started, 0 ... 1.
  void Progress(std::size_t run, double share);
  // A run that ended: a finished one prices its point with the `seconds` it
  // took; one that did not finish is no longer counted (a later sweep retries it).
  void Ended(std::size_t run, double now, bool finished, double seconds);

  // None until some run has finished or got far enough to price.
  std::optional<TimeLeft> Estimate(double now) const;

 private:
  enum class State { NOT_STARTED, RUNNING, ENDED, NOT_OURS };
  struct Run {
    State state = State::NOT_OURS;
    double start = 0.0;
    double share = 0.0;
  };
  std::vector<int> m_point;
  std::vector<Run> m_runs;
  std::vector<double> m_pointSeconds;  // summed over the point's finished runs
  std::vector<int> m_pointFinished;
  std::size_t m_slots;
};

}  // namespace dravik
