#include "study/summary.h"

#include "run/recorder.h"
#include "study/run_supervisor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string_view>

namespace dravik {

namespace {

std::vector<std::string> SplitCommas(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      return cells;
    }
    start = comma + 1;
  }
}

template <typename T>
bool ReadCell(const std::string& cell, T& value) {
  const char* end = cell.data() + cell.size();
  const auto [stop, error] = std::from_chars(cell.data(), end, value);
  return !cell.empty() && error == std::errc{} && stop == end;
}

std::string JoinColumns(const std::vector<std::string>& columns) {
  std::string line;
  for (const std::string& column : columns) {
    if (!line.empty()) line += ',';
    line += column;
  }
  return line;
}

// The header of a distribution's summary: the point, then `columns`.
template <std::size_t N>
std::string DistributionHeader(const StudyDesign& design, const std::array<const char*, N>& columns) {
  std::vector<std::string> names = PointColumns(design);
  names.insert(names.end(), columns.begin(), columns.end());
  return JoinColumns(names) + "\n";
}

}  // namespace

ModelShape ShapeOf(const StudyDesign& design) {
  return {design.kinetics, design.hopModel.kind, design.lattice};
}

std::vector<std::string> PointColumns(const StudyDesign& design) {
  std::vector<std::string> columns = ModelColumns(ShapeOf(design));
  columns.emplace_back("point");
  return columns;
}

std::vector<std::string> AllModelColumns() {
  std::vector<std::string> columns;
  for (const Kinetics kinetics : {Kinetics::STEPPED, Kinetics::CONTINUOUS}) {
    for (const HopModelDescriptor* model : HopModels()) {
      for (const std::string& column : ModelColumns({kinetics, model->kind, DEFAULT_LATTICE})) {
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
      }
    }
  }
  // A film's own values, after every hop model's.
  for (const std::string& column :
       ModelColumns({Kinetics::CONTINUOUS, HopModelKind::BOND, DEFAULT_LATTICE, Layers::MANY})) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
  }
  return columns;
}

std::vector<std::string> HopShareColumns(HopModelKind hopModel, LatticeKind lattice) {
  std::vector<std::string> columns;
  for (int hopClass = 0; hopClass < HopClassCount(hopModel); ++hopClass) {
    if (!HopClassOccurs(hopModel, lattice, hopClass)) continue;
    columns.push_back("hop_share_" + HopModelOf(hopModel).shareLabel(hopClass));
  }
  return columns;
}

std::vector<std::string> SummaryColumns() {
  std::vector<std::string> columns = {"tick", "runs"};
  for (const char* statistic : SUMMARY_STATISTICS) {
    columns.push_back(std::string(statistic) + "_mean");
    columns.push_back(std::string(statistic) + "_sem");
  }
  columns.insert(columns.end(), {"time_mean", "time_sem"});
  return columns;
}

Parsed<RunSeries> ParseRunSeries(const std::string& csv, HopModelKind hopModel, LatticeKind lattice) {
  Parsed<RunSeries> result;
  std::istringstream in(csv);
  std::string line;
  if (!std::getline(in, line)) {
    result.error = "it is empty";
    return result;
  }
  const std::vector<std::string> header = SplitCommas(line);
  const auto column = [&header](const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return static_cast<long>(i);
    }
    return -1L;
  };
  // Every column read, in order: the tick, the statistics, the counts every
  // series has (deposits, steps) and the hops of each class.
  std::vector<std::string> required{"tick"};
  required.insert(required.end(), SUMMARY_STATISTICS.begin(), SUMMARY_STATISTICS.end());
  required.insert(required.end(), SUMMARY_COUNTS.begin() + 1, SUMMARY_COUNTS.end());
  const int classes = HopClassCount(hopModel);
  for (int hopClass = 0; hopClass < classes; ++hopClass) {
    if (HopClassOccurs(hopModel, lattice, hopClass))
      required.push_back("hops_" + HopClassLabel(hopModel, hopClass));
  }
  std::vector<std::size_t> columns;
  for (const std::string& name : required) {
    const long at = column(name);
    if (at < 0) {
      result.error = "it has no column '" + name + "'";
      return result;
    }
    columns.push_back(static_cast<std::size_t>(at));
  }
  // Only a continuous run's series has a clock and lost deposits, and only a
  // run with coverage marks their column.
  const long timeColumn = column("time");
  const long lostColumn = column(SUMMARY_COUNTS[0]);
  const long markColumn = column("coverage_mark");
  const long absorbedColumn = column("absorbed");
  const long integralColumn = column(MONOMER_INTEGRAL_COLUMN);
  RunSeries series;
  for (int row = 2; std::getline(in, line); ++row) {
    const std::vector<std::string> cells = SplitCommas(line);
    if (cells.size() != header.size()) {
      result.error = "line " + std::to_string(row) + " has " + std::to_string(cells.size()) + " cells, not " +
                     std::to_string(header.size());
      return result;
    }
    const auto cell = [&cells](long at) -> const std::string& { return cells[static_cast<std::size_t>(at)]; };
    long long tick = 0;
    std::array<double, SUMMARY_STATISTICS.size()> values{};
    std::array<double, SUMMARY_COUNTS.size()> counts{};
    std::array<double, MAX_HOP_CLASS_COUNT> hops{};
    bool numbers = ReadCell(cells[columns[0]], tick);
    std::size_t next = 1;
    for (double& value : values) numbers = numbers && ReadCell(cells[columns[next++]], value);
    for (std::size_t c = 1; c < counts.size(); ++c)
      numbers = numbers && ReadCell(cells[columns[next++]], counts[c]);
    for (int c = 0; c < classes; ++c) {
      if (HopClassOccurs(hopModel, lattice, c))
        numbers = numbers && ReadCell(cells[columns[next++]], hops[c]);
    }
    double time = 0.0;
    numbers = numbers && (timeColumn < 0 || ReadCell(cell(timeColumn), time));
    numbers = numbers && (lostColumn < 0 || ReadCell(cell(lostColumn), counts[0]));
    std::optional<double> mark;
    if (markColumn >= 0 && !cell(markColumn).empty()) {
      double value = 0.0;
      numbers = numbers && ReadCell(cell(markColumn), value);
      mark = value;
    }
    double absorbed = 0.0;
    numbers = numbers && (absorbedColumn < 0 || ReadCell(cell(absorbedColumn), absorbed));
    std::optional<double> integral;
    if (integralColumn >= 0 && !cell(integralColumn).empty()) {
      double value = 0.0;
      numbers = numbers && ReadCell(cell(integralColumn), value);
      integral = value;
    }
    if (!numbers) {
      result.error = "line " + std::to_string(row) + " holds a cell that is not a number";
      return result;
    }
    if (absorbedColumn >= 0) series.absorbed.push_back(absorbed);
    if (integralColumn >= 0) series.monomerIntegrals.push_back(integral);
    series.ticks.push_back(tick);
    series.values.push_back(values);
    series.times.push_back(time);
    series.counts.push_back(counts);
    series.hops.push_back(hops);
    series.marks.push_back(mark);
  }
  result.value = std::move(series);
  return result;
}

std::optional<double> MeanMonomerDensity(const RunSeries& series, std::optional<std::size_t> from,
                                         std::size_t to, double sites) {
  if (to >= series.monomerIntegrals.size() || !series.monomerIntegrals[to]) return std::nullopt;
  double startTime = 0.0, startIntegral = 0.0;
  if (from) {
    if (*from >= series.monomerIntegrals.size() || !series.monomerIntegrals[*from]) return std::nullopt;
    startTime = series.times[*from];
    startIntegral = *series.monomerIntegrals[*from];
  }
  const double span = series.times[to] - startTime;
  // Marks one event passes together share its row's time.
  constexpr std::size_t MONOMERS = 2;
  static_assert(std::string_view(SUMMARY_STATISTICS[MONOMERS]) == "monomers");
  if (!(span > 0.0)) return series.values[to][MONOMERS] / sites;
  return (*series.monomerIntegrals[to] - startIntegral) / span / sites;
}

MeanAndError ComputeMeanAndError(const std::vector<double>& values) {
  MeanAndError result;
  if (values.empty()) {
    return result;
  }
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (const double value : values) {
    sum += value;
  }
  result.mean = sum / n;
  if (values.size() < 2) {
    return result;
  }
  // Two passes: deviations from the mean, not the difference of two large sums.
  double squares = 0.0;
  for (const double value : values) {
    squares += (value - result.mean) * (value - result.mean);
  }
  result.error = std::sqrt(squares / (n - 1.0)) / std::sqrt(n);
  return result;
}

namespace {

// The cells of PointColumns for one point: its model's values, then its index.
std::string PointCells(const StudyDesign& design, const StudyPoint& point, int index) {
  std::string cells;
  for (const std::string& cell : ModelCells(ShapeOf(design), point.model, point.continuous)) cells += cell + ",";
  return cells + std::to_string(index);
}

// The ticks of a point's rows by tick, and per row the row of each run it
// takes; `rows[r]` are the rows of run r that the tick rhythm made. "" or why
// the runs do not fit.
std::string PlanRows(const StudyDesign& design, const StudyRun* runs,
                     const std::vector<const RunSeries*>& series,
                     const std::vector<std::vector<std::size_t>>& rows, std::vector<long long>& ticks,
                     std::vector<std::vector<std::size_t>>& taken) {
  const std::size_t count = series.size();
  const auto tickOf = [&](std::size_t run, std::size_t at) { return series[run]->ticks[rows[run][at]]; };
  for (std::size_t run = 0; run < count; ++run) {
    if (series[run]->ticks.empty()) return "run '" + runs[run].directory + "' has no rows";
  }
  if (!design.Stops()) {
    for (std::size_t run = 1; run < count; ++run) {
      bool same = rows[run].size() == rows[0].size();
      for (std::size_t at = 0; same && at < rows[0].size(); ++at) same = tickOf(run, at) == tickOf(0, at);
      if (!same) {
        return "runs '" + runs[0].directory + "' and '" + runs[run].directory +
               "' have rows at different ticks";
      }
    }
    for (std::size_t at = 0; at < rows[0].size(); ++at) {
      ticks.push_back(tickOf(0, at));
      std::vector<std::size_t> row(count);
      for (std::size_t run = 0; run < count; ++run) row[run] = rows[run][at];
      taken.push_back(std::move(row));
    }
    return "";
  }
  // Every tick some run has a row at, rising; each run's rows rise too.
  std::vector<long long> all;
  for (std::size_t run = 0; run < count; ++run) {
    for (std::size_t at = 0; at < rows[run].size(); ++at) all.push_back(tickOf(run, at));
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::size_t> next(count, 0);
  for (const long long tick : all) {
    std::vector<std::size_t> row;
    for (std::size_t run = 0; run < count; ++run) {
      const std::vector<std::size_t>& own = rows[run];
      std::size_t& at = next[run];
      while (at < own.size() && tickOf(run, at) < tick) ++at;
      if (at < own.size() && tickOf(run, at) == tick) {
        row.push_back(own[at]);
      } else if (at == own.size()) {
        // Ended before this tick: its end, its last row of any kind.
        row.push_back(series[run]->ticks.size() - 1);
      } else {
        break;  // still going, without a row here
      }
    }
    if (row.size() == count) {
      ticks.push_back(tick);
      taken.push_back(std::move(row));
    }
  }
  return "";
}

std::string MeanAndErrorCells(const std::vector<double>& values) {
  const MeanAndError statistic = ComputeMeanAndError(values);
  return FormatExact(statistic.mean) + "," + FormatExact(statistic.error);
}

// The averaged cells of one row of the summary over the runs' rows `taken`:
// the statistics, the time, the counts and the hop shares.
std::string AveragedCells(const std::vector<const RunSeries*>& series, const std::vector<std::size_t>& taken,
                          const std::vector<int>& classes) {
  std::string cells;
  std::vector<double> values(series.size());
  const auto average = [&](const auto& value) {
    for (std::size_t run = 0; run < series.size(); ++run) values[run] = value(*series[run], taken[run]);
    cells += ',';
    cells += MeanAndErrorCells(values);
  };
  for (std::size_t s = 0; s < SUMMARY_STATISTICS.size(); ++s) {
    average([s](const RunSeries& run, std::size_t row) { return run.values[row][s]; });
  }
  average([](const RunSeries& run, std::size_t row) { return run.times[row]; });
  for (std::size_t c = 0; c < SUMMARY_COUNTS.size(); ++c) {
    average([c](const RunSeries& run, std::size_t row) { return run.counts[row][c]; });
  }
  // A share is only a share once the run has hopped.
  std::vector<double> totals(series.size());
  for (std::size_t run = 0; run < series.size(); ++run) {
    const auto& hops = series[run]->hops[taken[run]];
    totals[run] = std::accumulate(hops.begin(), hops.end(), 0.0);
  }
  const bool hopped = std::all_of(totals.begin(), totals.end(), [](double total) { return total > 0.0; });
  if (!hopped) return cells + std::string(2 * classes.size(), ',');
  for (const int k : classes) {
    for (std::size_t run = 0; run < series.size(); ++run)
      values[run] = series[run]->hops[taken[run]][static_cast<std::size_t>(k)] / totals[run];
    cells += ',';
    cells += MeanAndErrorCells(values);
  }
  return cells;
}

// Only a continuous study with marks has a clock to average over between them.
bool MonomerDensityByMark(const StudyDesign& design) {
  return design.kinetics == Kinetics::CONTINUOUS && !design.coverageMarks.empty();
}

std::string SummaryHeader(const StudyDesign& design) {
  const bool marks = !design.coverageMarks.empty();
  const HopModelKind hopModel = design.hopModel.kind;
  std::string csv = JoinColumns(PointColumns(design)) + "," + JoinColumns(SummaryColumns());
  for (const char* count : SUMMARY_COUNTS) {
    csv.append(",").append(count).append("_mean,").append(count).append("_sem");
  }
  for (const std::string& share : HopShareColumns(hopModel, design.lattice))
    csv += "," + share + "_mean," + share + "_sem";
  if (marks) csv += ",coverage_mark";
  if (design.kinetics == Kinetics::CONTINUOUS) csv += ",absorbed_mean,absorbed_sem";
  if (MonomerDensityByMark(design)) csv += ",monomer_density_mean,monomer_density_sem";
  return csv + "\n";
}

// After a comma, the mean and error over the runs of a mark's row of each
// one's mean monomer density on the point's lattice between consecutive
// marks: from row `previous` (none for the first mark, which follows the
// start) to row `rows` of `series`. Empty cells where a run's series does not
// have the integral there.
std::string MonomerDensityCells(const StudyPoint& point, const std::vector<const RunSeries*>& series,
                                const std::vector<std::optional<std::size_t>>& previous,
                                const std::vector<std::size_t>& rows) {
  const double sites = static_cast<double>(point.continuous.size) * point.continuous.size;
  std::vector<double> values(series.size());
  for (std::size_t run = 0; run < series.size(); ++run) {
    const std::optional<double> density = MeanMonomerDensity(*series[run], previous[run], rows[run], sites);
    if (!density) return ",,";
    values[run] = *density;
  }
  return "," + MeanAndErrorCells(values);
}

// The ring's count averaged over the runs' rows `taken`, after a comma;
// empty cells where a run's series does not have it, and nothing at all for
// the window's kinetics.
std::string AbsorbedCells(const StudyDesign& design, const std::vector<const RunSeries*>& series,
                          const std::vector<std::size_t>& taken) {
  if (design.kinetics != Kinetics::CONTINUOUS) return "";
  std::vector<double> values(series.size());
  for (std::size_t run = 0; run < series.size(); ++run) {
    if (series[run]->absorbed.empty()) return ",,";
    values[run] = series[run]->absorbed[taken[run]];
  }
  return "," + MeanAndErrorCells(values);
}

// The rows of one point from its runs' series (`runs` and `series` alike in
// length), appended to `csv`; "" or why the runs do not fit.
std::string FormatPointRows(const StudyDesign& design, const StudyPoint& point, const StudyRun* runs,
                            const std::vector<const RunSeries*>& series, std::string& csv) {
  if (series.empty()) return "";
  const bool marks = !design.coverageMarks.empty();
  std::vector<std::vector<std::size_t>> rhythm(series.size());
  for (std::size_t run = 0; run < series.size(); ++run) {
    for (std::size_t row = 0; row < series[run]->marks.size(); ++row) {
      if (!series[run]->marks[row]) rhythm[run].push_back(row);
    }
    // A run's end is a row by tick even when a mark was passed by its last
    // step, which makes the row of that tick a mark's.
    const std::vector<long long>& own = series[run]->ticks;
    if (!own.empty() && (rhythm[run].empty() || own[rhythm[run].back()] < own.back())) {
      rhythm[run].push_back(own.size() - 1);
    }
  }
  std::vector<long long> ticks;
  std::vector<std::vector<std::size_t>> taken;
  if (std::string error = PlanRows(design, runs, series, rhythm, ticks, taken); !error.empty()) return error;
  const std::string common = PointCells(design, point, runs->point);
  // The classes the summary has a share of: those the lattice can have.
  std::vector<int> classes;
  for (int c = 0; c < HopClassCount(design.hopModel.kind); ++c) {
    if (HopClassOccurs(design.hopModel.kind, design.lattice, c)) classes.push_back(c);
  }
  const bool densities = MonomerDensityByMark(design);
  for (std::size_t row = 0; row < ticks.size(); ++row) {
    csv += common + "," + std::to_string(ticks[row]) + "," + std::to_string(series.size()) +
           AveragedCells(series, taken[row], classes) + (marks ? "," : "") +
           AbsorbedCells(design, series, taken[row]) + (densities ? ",," : "") + "\n";
  }
  // By mark: each run's marked rows rise with the marks, so one pass each.
  std::vector<std::size_t> next(series.size(), 0);
  // Each run's row of the mark before, none before the first.
  std::vector<std::optional<std::size_t>> last(series.size());
  for (const double mark : design.coverageMarks) {
    std::vector<const RunSeries*> reached;
    std::vector<std::size_t> rows;
    std::vector<std::optional<std::size_t>> previous;
    for (std::size_t run = 0; run < series.size(); ++run) {
      const auto& own = series[run]->marks;
      std::size_t& at = next[run];
      while (at < own.size() && (!own[at] || *own[at] < mark)) ++at;
      if (at < own.size() && *own[at] == mark) {
        reached.push_back(series[run]);
        rows.push_back(at);
        previous.push_back(last[run]);
        last[run] = at;
      }
    }
    if (reached.empty()) continue;
    csv += common + ",," + std::to_string(reached.size()) + AveragedCells(reached, rows, classes) + "," +
           FormatExact(mark) + AbsorbedCells(design, reached, rows) +
           (densities ? MonomerDensityCells(point, reached, previous, rows) : "") + "\n";
  }
  return "";
}

// Reads a file of a run whole; "" or why it cannot be read.
std::string ReadRunFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  if (!in.is_open() || !(contents << in.rdbuf()) || in.bad()) return "cannot read '" + path + "'";
  text = contents.str();
  return "";
}

// A study's table point by point, from every run's T in the order of
// EnumerateRuns, which lists a point's runs together, seeds rising: the table
// is computed in that order whoever ran what, and whenever. `load(run, index,
// read, error)` gives run `index`'s T, kept in `read` when read for its point
// alone (so that the memory is that of one point's runs), or null with `error`
// set; `format(point, runs, own, csv)` appends a point's rows or says why not.
template <typename T, typename Load, typename Format>
Parsed<std::string> FormatByPoint(const StudyDesign& design, std::string csv, const Load& load,
                                  const Format& format) {
  Parsed<std::string> result;
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  std::size_t first = 0;
  for (std::size_t point = 0; point < points.size(); ++point) {
    std::size_t end = first;
    while (end < runs.size() && runs[end].point == static_cast<int>(point)) ++end;
    std::deque<T> read;  // its elements stay where they are as it grows
    std::vector<const T*> own;
    for (std::size_t run = first; run < end; ++run) {
      own.push_back(load(runs[run], run, read, result.error));
      if (own.back() == nullptr) return result;
    }
    result.error = format(points[point], runs.data() + first, own, csv);
    if (!result.error.empty()) return result;
    first = end;
  }
  result.value = std::move(csv);
  return result;
}

// Takes each run's T from `all`, already read.
template <typename T>
auto InMemory(const std::vector<T>& all) {
  return [&all](const StudyRun&, std::size_t index, std::deque<T>&, std::string&) { return &all[index]; };
}

// Reads each run's T from its file `leaf`, parsed by `parse`; a file that is
// not one is named with `what` it should be.
template <typename T, typename Parse>
auto FromRunFiles(const std::string& directory, const char* leaf, Parse parse, const char* what) {
  return [=](const StudyRun& run, std::size_t, std::deque<T>& read, std::string& error) -> const T* {
    const std::string path = directory + "/" + run.directory + "/" + leaf;
    std::string text;
    if (error = ReadRunFile(path, text); !error.empty()) return nullptr;
    Parsed<T> parsed = parse(text);
    if (!parsed.value) {
      error = "'" + path + "' is not a " + what + ": " + parsed.error;
      return nullptr;
    }
    read.push_back(std::move(*parsed.value));
    return &read.back();
  };
}

// The rows of each point from its runs' series.
auto SeriesRows(const StudyDesign& design) {
  return [&design](const StudyPoint& point, const StudyRun* runs, const std::vector<const RunSeries*>& series,
                   std::string& csv) { return FormatPointRows(design, point, runs, series, csv); };
}

}  // namespace

Parsed<std::string> FormatSummary(const StudyDesign& design, const std::vector<RunSeries>& series) {
  if (const std::size_t runs = EnumerateRuns(design).size(); series.size() != runs) {
    return {std::nullopt,
            "there are " + std::to_string(series.size()) + " series for " + std::to_string(runs) + " runs"};
  }
  return FormatByPoint<RunSeries>(design, SummaryHeader(design), InMemory(series), SeriesRows(design));
}

Parsed<std::string> SummariseStudy(const std::string& directory, const StudyDesign& design) {
  return FormatByPoint<RunSeries>(design, SummaryHeader(design),
                                  FromRunFiles<RunSeries>(
                                      directory, RUN_EXACT_STATS_FILE,
                                      [&design](const std::string& csv) {
                                        return ParseRunSeries(csv, design.hopModel.kind, design.lattice);
                                      },
                                      "statistics series"),
                                  SeriesRows(design));
}

Parsed<RunSizes> ParseRunSizes(const std::string& csv) {
  Parsed<RunSizes> result;
  std::istringstream in(csv);
  std::string line;
  if (!std::getline(in, line) || line + "\n" != SIZES_HEADER) {
    result.error = "its header is not '" + std::string(SIZES_HEADER, std::strlen(SIZES_HEADER) - 1) + "'";
    return result;
  }
  RunSizes sizes;
  for (int row = 2; std::getline(in, line); ++row) {
    const std::vector<std::string> cells = SplitCommas(line);
    long long tick = 0, size = 0, count = 0;
    double mark = 0.0;
    const bool marked = cells.size() == 4 && !cells[1].empty();
    if (cells.size() != 4 || !ReadCell(cells[0], tick) || (marked && !ReadCell(cells[1], mark)) ||
        !ReadCell(cells[2], size) || !ReadCell(cells[3], count) || size < 1 || count < 1) {
      result.error = "line " + std::to_string(row) + " is not tick,coverage_mark,size,count";
      return result;
    }
    const std::optional<double> rowMark = marked ? std::optional<double>(mark) : std::nullopt;
    // A row's sizes are consecutive lines of the same tick and mark.
    if (sizes.rows.empty() || sizes.rows.back().tick != tick || sizes.rows.back().mark != rowMark) {
      sizes.rows.push_back(RunSizes::Row{tick, rowMark, {}});
    }
    sizes.rows.back().counts.emplace_back(size, count);
  }
  result.value = std::move(sizes);
  return result;
}

bool ScaledSizeBins(const RunSizes::Row& row, std::array<double, SIZE_BIN_COUNT>& values) {
  // Integer sums, exact whatever the order.
  long long atoms = 0, islands = 0, islandAtoms = 0;
  for (const auto& [size, count] : row.counts) {
    atoms += size * count;
    if (size >= 2) {
      islands += count;
      islandAtoms += size * count;
    }
  }
  if (islands == 0) return false;
  const double meanSize = static_cast<double>(islandAtoms) / static_cast<double>(islands);
  std::array<double, SIZE_BIN_COUNT> counts{};
  for (const auto& [size, count] : row.counts) {
    if (size < 2) continue;
    const double bin = std::floor((static_cast<double>(size) / meanSize) / SIZE_BIN_WIDTH);
    if (bin < SIZE_BIN_COUNT) counts[static_cast<std::size_t>(bin)] += static_cast<double>(count);
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    values[k] = meanSize * counts[k] / (SIZE_BIN_WIDTH * static_cast<double>(atoms));
  }
  return true;
}

namespace {

std::string SizesHeader(const StudyDesign& design) {
  return DistributionHeader(design, SIZES_SUMMARY_COLUMNS);
}

// Appends the rows of one point from its runs' sizes; always "", as every
// run's histogram fits.
std::string FormatPointSizes(const StudyDesign& design, const StudyPoint& point, int index,
                             const std::vector<const RunSizes*>& sizes, std::string& csv) {
  const std::string common = PointCells(design, point, index);
  std::vector<std::size_t> next(sizes.size(), 0);
  for (const double mark : design.coverageMarks) {
    std::vector<std::array<double, SIZE_BIN_COUNT>> values;
    for (std::size_t run = 0; run < sizes.size(); ++run) {
      const auto& rows = sizes[run]->rows;
      std::size_t& at = next[run];
      while (at < rows.size() && (!rows[at].mark || *rows[at].mark < mark)) ++at;
      std::array<double, SIZE_BIN_COUNT> bins{};
      if (at < rows.size() && *rows[at].mark == mark && ScaledSizeBins(rows[at], bins))
        values.push_back(bins);
    }
    if (values.empty()) continue;
    std::vector<double> bin(values.size());
    for (std::size_t k = 0; k < SIZE_BIN_COUNT; ++k) {
      for (std::size_t run = 0; run < values.size(); ++run) bin[run] = values[run][k];
      const double low = static_cast<double>(k) * SIZE_BIN_WIDTH;
      csv += common + "," + FormatExact(mark) + "," + FormatExact(low) + "," +
             FormatExact(low + SIZE_BIN_WIDTH) + "," + FormatExact(low + SIZE_BIN_WIDTH / 2) + "," +
             MeanAndErrorCells(bin) + "," + std::to_string(values.size()) + "\n";
    }
  }
  return "";
}

// The rows of each point from its runs' sizes.
auto SizesRows(const StudyDesign& design) {
  return [&design](const StudyPoint& point, const StudyRun* runs, const std::vector<const RunSizes*>& sizes,
                   std::string& csv) { return FormatPointSizes(design, point, runs->point, sizes, csv); };
}

}  // namespace

Parsed<std::string> FormatSizesSummary(const StudyDesign& design, const std::vector<RunSizes>& sizes) {
  if (const std::size_t runs = EnumerateRuns(design).size(); sizes.size() != runs) {
    return {std::nullopt, "there are " + std::to_string(sizes.size()) + " size files for " +
                              std::to_string(runs) + " runs"};
  }
  return FormatByPoint<RunSizes>(design, SizesHeader(design), InMemory(sizes), SizesRows(design));
}

Parsed<std::string> SummariseSizes(const std::string& directory, const StudyDesign& design) {
  return FormatByPoint<RunSizes>(
      design, SizesHeader(design),
      FromRunFiles<RunSizes>(directory, RUN_SIZES_FILE, &ParseRunSizes, "size histogram series"),
      SizesRows(design));
}

namespace {

// A series of zones under `header`: the capture zones' or the Voronoi zones'.
Parsed<RunCaptureZones> ParseRunZones(const std::string& csv, const char* header) {
  Parsed<RunCaptureZones> result;
  std::istringstream in(csv);
  std::string line;
  const std::string columns(header, std::strlen(header) - 1);
  if (!std::getline(in, line) || line != columns) {
    result.error = "its header is not '" + columns + "'";
    return result;
  }
  RunCaptureZones zones;
  for (int row = 2; std::getline(in, line); ++row) {
    const std::vector<std::string> cells = SplitCommas(line);
    long long tick = 0, island = 0, size = 0;
    double mark = 0.0, area = 0.0;
    const bool marked = cells.size() == 5 && !cells[1].empty();
    if (cells.size() != 5 || !ReadCell(cells[0], tick) || (marked && !ReadCell(cells[1], mark)) ||
        !ReadCell(cells[2], island) || !ReadCell(cells[3], size) || !ReadCell(cells[4], area) || island < 1 ||
        size < 2 || !(area > 0.0)) {
      result.error = "line " + std::to_string(row) + " is not " + columns;
      return result;
    }
    const std::optional<double> rowMark = marked ? std::optional<double>(mark) : std::nullopt;
    // A row's islands are consecutive lines of the same tick and mark, numbered from 1.
    if (island == 1) {
      zones.rows.push_back(RunCaptureZones::Row{tick, rowMark, {}});
    } else if (zones.rows.empty() || zones.rows.back().tick != tick || zones.rows.back().mark != rowMark ||
               static_cast<long long>(zones.rows.back().areas.size()) + 1 != island) {
      result.error = "line " + std::to_string(row) + " is island " + std::to_string(island) +
                     " without the islands before it";
      return result;
    }
    zones.rows.back().areas.push_back(area);
  }
  result.value = std::move(zones);
  return result;
}

}  // namespace

Parsed<RunCaptureZones> ParseRunCaptureZones(const std::string& csv) {
  return ParseRunZones(csv, CAPTURE_ZONES_HEADER);
}

Parsed<RunCaptureZones> ParseRunVoronoiZones(const std::string& csv) {
  return ParseRunZones(csv, VORONOI_ZONES_HEADER);
}

namespace {

// A run's scaled distribution at one row: false when it has no island.
bool ScaledZoneBins(const RunCaptureZones::Row& row, std::array<double, CAPTURE_ZONE_BIN_COUNT>& values) {
  if (row.areas.empty()) return false;
  const auto islands = static_cast<double>(row.areas.size());
  const double mean = std::accumulate(row.areas.begin(), row.areas.end(), 0.0) / islands;
  std::array<double, CAPTURE_ZONE_BIN_COUNT> counts{};
  for (const double area : row.areas) {
    const double bin = std::floor((area / mean) / CAPTURE_ZONE_BIN_WIDTH);
    if (bin < CAPTURE_ZONE_BIN_COUNT) counts[static_cast<std::size_t>(bin)] += 1.0;
  }
  for (std::size_t k = 0; k < counts.size(); ++k) values[k] = counts[k] / (islands * CAPTURE_ZONE_BIN_WIDTH);
  return true;
}

std::string CaptureZonesHeader(const StudyDesign& design) {
  return DistributionHeader(design, CAPTURE_ZONES_SUMMARY_COLUMNS);
}

// Appends the rows of one point from its runs' zones; always "".
std::string FormatPointCaptureZones(const StudyDesign& design, const StudyPoint& point, int index,
                                    const std::vector<const RunCaptureZones*>& zones, std::string& csv) {
  const std::string common = PointCells(design, point, index);
  std::vector<std::size_t> next(zones.size(), 0);
  for (const double mark : design.coverageMarks) {
    std::vector<std::array<double, CAPTURE_ZONE_BIN_COUNT>> values;
    for (std::size_t run = 0; run < zones.size(); ++run) {
      const auto& rows = zones[run]->rows;
      std::size_t& at = next[run];
      while (at < rows.size() && (!rows[at].mark || *rows[at].mark < mark)) ++at;
      std::array<double, CAPTURE_ZONE_BIN_COUNT> bins{};
      if (at < rows.size() && *rows[at].mark == mark && ScaledZoneBins(rows[at], bins))
        values.push_back(bins);
    }
    if (values.empty()) continue;
    std::vector<double> bin(values.size());
    for (std::size_t k = 0; k < CAPTURE_ZONE_BIN_COUNT; ++k) {
      for (std::size_t run = 0; run < values.size(); ++run) bin[run] = values[run][k];
      const double low = static_cast<double>(k) * CAPTURE_ZONE_BIN_WIDTH;
      csv += common + "," + FormatExact(mark) + "," + FormatExact(low) + "," +
             FormatExact(low + CAPTURE_ZONE_BIN_WIDTH) + "," + FormatExact(low + CAPTURE_ZONE_BIN_WIDTH / 2) +
             "," + MeanAndErrorCells(bin) + "," + std::to_string(values.size()) + "\n";
    }
  }
  return "";
}

auto CaptureZoneRows(const StudyDesign& design) {
  return [&design](const StudyPoint& point, const StudyRun* runs,
                   const std::vector<const RunCaptureZones*>& zones, std::string& csv) {
    return FormatPointCaptureZones(design, point, runs->point, zones, csv);
  };
}

}  // namespace

Parsed<std::string> FormatCaptureZonesSummary(const StudyDesign& design,
                                              const std::vector<RunCaptureZones>& zones) {
  if (const std::size_t runs = EnumerateRuns(design).size(); zones.size() != runs) {
    return {std::nullopt, "there are " + std::to_string(zones.size()) + " capture-zone files for " +
                              std::to_string(runs) + " runs"};
  }
  return FormatByPoint<RunCaptureZones>(design, CaptureZonesHeader(design), InMemory(zones),
                                        CaptureZoneRows(design));
}

Parsed<std::string> SummariseCaptureZones(const std::string& directory, const StudyDesign& design) {
  return FormatByPoint<RunCaptureZones>(
      design, CaptureZonesHeader(design),
      FromRunFiles<RunCaptureZones>(directory, RUN_CAPTURE_ZONES_FILE, &ParseRunCaptureZones,
                                    "capture-zone series"),
      CaptureZoneRows(design));
}

Parsed<std::string> SummariseVoronoiZones(const std::string& directory, const StudyDesign& design) {
  return FormatByPoint<RunCaptureZones>(
      design, CaptureZonesHeader(design),
      FromRunFiles<RunCaptureZones>(directory, RUN_VORONOI_ZONES_FILE, &ParseRunVoronoiZones,
                                    "Voronoi-zone series"),
      CaptureZoneRows(design));
}

}  // namespace dravik
