#pragma once

#include <array>
#include <string>
#include <vector>

#include "study/design.h"

namespace dravik {

// The island statistics that summary.csv averages over a point's runs, named as
// in a run's series.
inline constexpr std::array<const char*, 7> SUMMARY_STATISTICS = {
    "atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island", "mean_gyration_radius"};

// One run's series: its rows' ticks and, per row, the SUMMARY_STATISTICS and
// the simulated time (0 for a series without one, as the window's kinetics
// has no clock).
struct RunSeries {
  std::vector<long long> ticks;
  std::vector<std::array<double, SUMMARY_STATISTICS.size()>> values;
  std::vector<double> times;
};

// Reads a run's exact series (the columns of `dravik run --stats`, numbers in
// any exact decimal form, and the `time` of a continuous run's). Fails on a
// missing column, a short row or a cell that is not a number.
Parsed<RunSeries> ParseRunSeries(const std::string& csv);

struct MeanAndError {
  double mean = 0.0;
  // Standard error of the mean: sample standard deviation (n - 1) over sqrt(n);
  // 0 for a single value.
  double error = 0.0;
};

// Summed in the order given, so that the same values give the same bits.
MeanAndError ComputeMeanAndError(const std::vector<double>& values);

// summary.csv from every run's series, `series` in the order of EnumerateRuns:
// per point, per tick, the mean and standard error of each statistic and of
// the simulated time. Without a stop condition every run of a point must have
// its rows at the same ticks. With one, each run ends at a tick of its own: a
// row is made at each tick where every run of the point either has a row or
// has already ended, an ended run counting with its last row, so that a
// point's last row is the mean over its runs' ends.
//
// After the columns of earlier versions come the point's kinetics, size,
// boundary, flux and attempt frequency (the last two empty for the stepped
// kinetics, as the deposit chance is for the continuous), then time_mean and
// time_sem.
Parsed<std::string> FormatSummary(const StudyDesign& design, const std::vector<RunSeries>& series);

// Reads DIR/<run>/stats-exact.csv of every run and formats the summary.
Parsed<std::string> SummariseStudy(const std::string& directory, const StudyDesign& design);

inline constexpr const char* RUN_EXACT_STATS_FILE = "stats-exact.csv";

}  // namespace dravik
