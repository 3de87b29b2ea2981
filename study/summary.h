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

// One run's series: its rows' ticks and, per row, the SUMMARY_STATISTICS.
struct RunSeries {
  std::vector<long long> ticks;
  std::vector<std::array<double, SUMMARY_STATISTICS.size()>> values;
};

// Reads a run's exact series (the columns of `dravik run --stats`, numbers in
// any exact decimal form). Fails on a missing column, a short row or a cell
// that is not a number.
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
// per point, per tick, the mean and standard error of each statistic. Fails
// when runs of a point do not have rows at the same ticks.
Parsed<std::string> FormatSummary(const StudyDesign& design, const std::vector<RunSeries>& series);

// Reads DIR/<run>/stats-exact.csv of every run and formats the summary.
Parsed<std::string> SummariseStudy(const std::string& directory, const StudyDesign& design);

inline constexpr const char* RUN_EXACT_STATS_FILE = "stats-exact.csv";

}  // namespace dravik
