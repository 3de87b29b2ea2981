#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "run/model_table.h"
#include "study/design.h"

namespace dravik {

// The island statistics that summary.csv averages over a point's runs, named as
// in a run's series.
inline constexpr std::array<const char*, 7> SUMMARY_STATISTICS = {
    "atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island", "mean_gyration_radius"};

// The run's counts the summary averages besides the statistics, named as in
// its series: the deposits lost onto occupied sites (0 in a series without
// that column, as the window's kinetics loses none), deposits and steps.
inline constexpr std::array<const char*, 3> SUMMARY_COUNTS = {"lost", "deposits", "steps"};

// The model of a study's points: its kinetics, hop model and lattice.
[[nodiscard]] ModelShape ShapeOf(const StudyDesign& design);
// The columns naming a point that every summary leads with: the columns of
// exactly the values its model takes (ModelColumns, in the value table's
// order), then the point's index, `point`.
[[nodiscard]] std::vector<std::string> PointColumns(const StudyDesign& design);
// Every column ModelColumns gives for some kinetics and registered hop model,
// once, in the table's order.
[[nodiscard]] std::vector<std::string> AllModelColumns();
// The columns every summary.csv has after PointColumns: tick, runs, each of
// the SUMMARY_STATISTICS' mean and sem, time_mean and time_sem. Those that
// follow are told at FormatSummary.
[[nodiscard]] std::vector<std::string> SummaryColumns();
// The summary's share of each hop class among all hops so far, without its
// _mean or _sem: hop_share_K for the window's classes, hop_share_fF_gG for
// the other hop models'.
// On another lattice than the hexagonal, only the classes it can have.
[[nodiscard]] std::vector<std::string> HopShareColumns(HopModelKind hopModel,
                                                       LatticeKind lattice = DEFAULT_LATTICE);
// The columns of sizes_summary.csv and capture_zones_summary.csv after
// PointColumns.
inline constexpr std::array<const char*, 7> SIZES_SUMMARY_COLUMNS = {
    "coverage_mark", "bin_low", "bin_high", "scaled_size", "value_mean", "value_sem", "runs"};
inline constexpr std::array<const char*, 7> CAPTURE_ZONES_SUMMARY_COLUMNS = {
    "coverage_mark", "bin_low", "bin_high", "scaled_area", "value_mean", "value_sem", "runs"};

// One run's series: its rows' ticks and, per row, the SUMMARY_STATISTICS,
// the simulated time (0 for a series without one, as the window's kinetics
// has no clock), the SUMMARY_COUNTS, the hops of each class so far and the
// coverage mark the row was taken at (none for rows of the tick rhythm).
struct RunSeries {
  std::vector<long long> ticks;
  std::vector<std::array<double, SUMMARY_STATISTICS.size()>> values;
  std::vector<double> times;
  std::vector<std::array<double, SUMMARY_COUNTS.size()>> counts;
  std::vector<std::array<double, MAX_HOP_CLASS_COUNT>> hops;  // the model's classes, then 0
  std::vector<std::optional<double>> marks;
  // The atoms the absorbing ring removed, per row; empty for a series
  // without that column (the window's kinetics, or one written before it).
  std::vector<double> absorbed;
  // The time integral of the monomers from the run's start per row, atom
  // seconds, none where a row's cell is empty; empty for a series without
  // that column (the window's kinetics, or one written before it).
  std::vector<std::optional<double>> monomerIntegrals;
};

// A run's mean monomer density (monomers per site) over the time between
// row `from` (none: the run's start, time 0 and no integral yet) and row
// `to` of `series`: the difference of their monomer integrals over their
// times' and `sites`. Over no time at all it is row `to`'s own density. None
// where a row has no integral.
std::optional<double> MeanMonomerDensity(const RunSeries& series, std::optional<std::size_t> from,
                                         std::size_t to, double sites);

// Reads a run's exact series (the columns of `dravik run --stats`, numbers in
// any exact decimal form, and the `time` of a continuous run's). Fails on a
// missing column, a short row or a cell that is not a number. The hop counts
// are read by the columns of `hopModel`: hops_class0 ... or hops_f0_g0 ....
// Of a run on `lattice`, only the classes it can have have columns; the
// others' counts are 0.
Parsed<RunSeries> ParseRunSeries(const std::string& csv, HopModelKind hopModel = HopModelKind::WINDOW,
                                 LatticeKind lattice = DEFAULT_LATTICE);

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
// The columns: PointColumns (the values of the study's model and the point's
// index, `point`, the index of EnumeratePoints, as the run folders' p001
// number it, so that no two points share a label), SummaryColumns, then the
// SUMMARY_COUNTS and the share of each hop class among all hops so far
// (hop_share_K for the window's classes, hop_share_fF_gG for the other hop
// models'; empty where a run has not hopped yet). Under D/F the flux column
// holds the flux D/F came to, and diffusion_to_flux is empty under a flux.
//
// A continuous study's last columns, after all these, are absorbed_mean and
// absorbed_sem: the atoms the absorbing ring removed (0 with periodic edges),
// empty where a run's series has no such column.
//
// A study with coverage marks has a column coverage_mark, empty on the
// rows by tick; after a point's rows by tick come its rows by mark, rising,
// each over the runs that reached the mark (`runs`), its tick empty: runs
// reach a coverage at ticks of their own.
Parsed<std::string> FormatSummary(const StudyDesign& design, const std::vector<RunSeries>& series);

// Reads DIR/<run>/stats-exact.csv of every run and formats the summary.
Parsed<std::string> SummariseStudy(const std::string& directory, const StudyDesign& design);

inline constexpr const char* RUN_EXACT_STATS_FILE = "stats-exact.csv";

// The scaled island size distribution, N_s S^2 / theta against s / S, in
// SIZE_BIN_COUNT bins of SIZE_BIN_WIDTH from 0; a power of two, so that
// (s / S) / width is exact and the bins are the same in every tool.
inline constexpr double SIZE_BIN_WIDTH = 0.25;
inline constexpr int SIZE_BIN_COUNT = 16;

// One run's sizes.csv: per row, its tick, its coverage mark (none on rows of
// the tick rhythm) and the count of groups of each size.
struct RunSizes {
  struct Row {
    long long tick = 0;
    std::optional<double> mark;
    std::vector<std::pair<long long, long long>> counts;  // size, groups of that size
  };
  std::vector<Row> rows;
};
Parsed<RunSizes> ParseRunSizes(const std::string& csv);

// A run's scaled distribution at one row, into `values`: false when the row
// has no island, and so no mean island size to scale by.
[[nodiscard]] bool ScaledSizeBins(const RunSizes::Row& row, std::array<double, SIZE_BIN_COUNT>& values);

// sizes_summary.csv from every run's sizes, in the order of EnumerateRuns:
// per point and coverage mark, the scaled distribution in each bin, mean and
// standard error over the runs that had an island (two atoms or more) at the
// mark. For a run at a mark, from its histogram alone: A = sum of s c_s over
// every size (monomers too), S = the mean size of the islands, and the value
// of bin k is S n_k / (width A), n_k its islands with floor((s / S) / width)
// = k: N_s S^2 / theta averaged over the bin's width in s. Islands beyond the
// last bin are in none. Columns: the point's, as in summary.csv (with its
// model's columns and its index), then coverage_mark, bin_low, bin_high,
// scaled_size (the bin's centre),
// value_mean, value_sem and runs.
Parsed<std::string> FormatSizesSummary(const StudyDesign& design, const std::vector<RunSizes>& sizes);

// Reads DIR/<run>/sizes.csv of every run and formats the size summary.
Parsed<std::string> SummariseSizes(const std::string& directory, const StudyDesign& design);

// The scaled capture-zone distribution, P(a / <a>) against a / <a> for the
// areas a of the islands' zones, in CAPTURE_ZONE_BIN_COUNT bins of
// CAPTURE_ZONE_BIN_WIDTH from 0 (a power of two, as for the sizes).
inline constexpr double CAPTURE_ZONE_BIN_WIDTH = 0.125;
inline constexpr int CAPTURE_ZONE_BIN_COUNT = 32;

// One run's capture_zones.csv: per row, its tick, its coverage mark (none on
// rows of the tick rhythm) and the area of every island's zone. Its
// voronoi_zones.csv is read into the same form, its zones the Voronoi ones.
struct RunCaptureZones {
  struct Row {
    long long tick = 0;
    std::optional<double> mark;
    std::vector<double> areas;
  };
  std::vector<Row> rows;
};
Parsed<RunCaptureZones> ParseRunCaptureZones(const std::string& csv);
Parsed<RunCaptureZones> ParseRunVoronoiZones(const std::string& csv);

// capture_zones_summary.csv from every run's zones, in the order of
// EnumerateRuns: per point and coverage mark, the density of the scaled areas
// in each bin, mean and standard error over the runs that had an island at the
// mark. For a run at a mark, <a> is the mean area of its zones (the lattice's
// sites over its islands) and the value of bin k is n_k / (islands width), n_k
// its islands with floor((a / <a>) / width) = k, so that the values integrate
// to 1 over the bins (less what lies beyond the last). Columns: the point's, as
// in summary.csv (with its model's columns and its index), then coverage_mark, bin_low, bin_high, scaled_area
// (the bin's centre), value_mean, value_sem and runs.
Parsed<std::string> FormatCaptureZonesSummary(const StudyDesign& design,
                                              const std::vector<RunCaptureZones>& zones);

// Reads DIR/<run>/capture_zones.csv of every run and formats the summary.
Parsed<std::string> SummariseCaptureZones(const std::string& directory, const StudyDesign& design);
// Reads DIR/<run>/voronoi_zones.csv of every run and formats its summary as
// the capture zones' is made, in the same bins and columns.
Parsed<std::string> SummariseVoronoiZones(const std::string& directory, const StudyDesign& design);

}  // namespace dravik
