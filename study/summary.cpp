#include "study/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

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

}  // namespace

Parsed<RunSeries> ParseRunSeries(const std::string& csv) {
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
  const long tickColumn = column("tick");
  std::array<long, SUMMARY_STATISTICS.size()> columns{};
  for (std::size_t s = 0; s < SUMMARY_STATISTICS.size(); ++s) {
    columns[s] = column(SUMMARY_STATISTICS[s]);
    if (columns[s] < 0 || tickColumn < 0) {
      result.error = std::string("it has no column '") + (tickColumn < 0 ? "tick" : SUMMARY_STATISTICS[s]) + "'";
      return result;
    }
  }
  // Only a continuous run's series has a clock.
  const long timeColumn = column("time");
  RunSeries series;
  for (int row = 2; std::getline(in, line); ++row) {
    const std::vector<std::string> cells = SplitCommas(line);
    if (cells.size() != header.size()) {
      result.error = "line " + std::to_string(row) + " has " + std::to_string(cells.size()) + " cells, not " +
                     std::to_string(header.size());
      return result;
    }
    long long tick = 0;
    std::array<double, SUMMARY_STATISTICS.size()> values{};
    bool numbers = ReadCell(cells[static_cast<std::size_t>(tickColumn)], tick);
    for (std::size_t s = 0; s < values.size(); ++s) {
      numbers = numbers && ReadCell(cells[static_cast<std::size_t>(columns[s])], values[s]);
    }
    double time = 0.0;
    numbers = numbers && (timeColumn < 0 || ReadCell(cells[static_cast<std::size_t>(timeColumn)], time));
    if (!numbers) {
      result.error = "line " + std::to_string(row) + " holds a cell that is not a number";
      return result;
    }
    series.ticks.push_back(tick);
    series.values.push_back(values);
    series.times.push_back(time);
  }
  result.value = std::move(series);
  return result;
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

// The point's values of either kinetics in the columns every summary has,
// and in the columns that came with the continuous kinetics.
std::pair<std::string, std::string> PointColumns(const StudyPoint& point) {
  const bool continuous = point.kinetics == Kinetics::CONTINUOUS;
  const ModelParameters& model = point.model;
  std::string common =
      FormatExact(model.temperature) + "," + (continuous ? "" : std::to_string(model.depositChance));
  for (const double energy : model.hopEnergy) {
    common += ',';
    common += FormatExact(energy);
  }
  // The stepped kinetics has the window's lattice and ring, and neither flux
  // nor clock: those cells stay empty.
  const ContinuousModel& c = point.continuous;
  const std::string cells[] = {
      KineticsName(point.kinetics), std::to_string(continuous ? c.size : LATTICE_SIZE),
      BoundaryName(continuous ? c.boundary : Boundary::ABSORBING), continuous ? FormatExact(c.flux) : "",
      continuous ? FormatExact(c.attemptFrequency) : ""};
  std::string kinetics;
  for (const std::string& cell : cells) {
    if (!kinetics.empty()) kinetics += ',';
    kinetics += cell;
  }
  return {common, kinetics};
}

// The ticks of a point's rows, and per row the row of each run it takes
// (runs `first` ... `end` - 1 of `series`); "" or why the runs do not fit.
std::string PlanRows(const StudyDesign& design, const std::vector<StudyRun>& runs,
                     const std::vector<RunSeries>& series, std::size_t first, std::size_t end,
                     std::vector<long long>& ticks, std::vector<std::vector<std::size_t>>& taken) {
  for (std::size_t run = first; run < end; ++run) {
    if (series[run].ticks.empty()) return "run '" + runs[run].directory + "' has no rows";
  }
  if (!design.Stops()) {
    for (std::size_t run = first + 1; run < end; ++run) {
      if (series[run].ticks != series[first].ticks) {
        return "runs '" + runs[first].directory + "' and '" + runs[run].directory +
               "' have rows at different ticks";
      }
    }
    ticks = series[first].ticks;
    for (std::size_t row = 0; row < ticks.size(); ++row) taken.emplace_back(end - first, row);
    return "";
  }
  // Every tick some run has a row at, rising; each run's rows rise too.
  std::vector<long long> all;
  for (std::size_t run = first; run < end; ++run) {
    all.insert(all.end(), series[run].ticks.begin(), series[run].ticks.end());
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::size_t> next(end - first, 0);
  for (const long long tick : all) {
    std::vector<std::size_t> rows;
    for (std::size_t run = first; run < end; ++run) {
      const std::vector<long long>& own = series[run].ticks;
      std::size_t& at = next[run - first];
      while (at < own.size() && own[at] < tick) ++at;
      if (at < own.size() && own[at] == tick) {
        rows.push_back(at);
      } else if (at == own.size()) {
        rows.push_back(own.size() - 1);  // ended before this tick: its end
      } else {
        break;  // still going, without a row here
      }
    }
    if (rows.size() == end - first) {
      ticks.push_back(tick);
      taken.push_back(std::move(rows));
    }
  }
  return "";
}

}  // namespace

Parsed<std::string> FormatSummary(const StudyDesign& design, const std::vector<RunSeries>& series) {
  Parsed<std::string> result;
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  if (series.size() != runs.size()) {
    result.error = "there are " + std::to_string(series.size()) + " series for " + std::to_string(runs.size()) +
                   " runs";
    return result;
  }
  std::string csv = "temperature,deposit_chance";
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    csv += ",hop_energy_" + std::to_string(hopClass);
  }
  csv += ",tick,runs";
  for (const char* statistic : SUMMARY_STATISTICS) {
    csv += std::string(",") + statistic + "_mean," + statistic + "_sem";
  }
  // Added at the end, so that readers of the columns before find them where they were.
  csv += ",kinetics,size,boundary,flux,attempt_frequency,time_mean,time_sem\n";

  const auto meanAndError = [](const std::vector<double>& values) {
    const MeanAndError statistic = ComputeMeanAndError(values);
    return FormatExact(statistic.mean) + "," + FormatExact(statistic.error);
  };
  // EnumerateRuns lists a point's runs together, seeds rising: the summary is
  // computed in that order whoever ran what, and whenever.
  std::size_t first = 0;
  for (std::size_t point = 0; point < points.size(); ++point) {
    std::size_t end = first;
    while (end < runs.size() && runs[end].point == static_cast<int>(point)) ++end;
    std::vector<long long> ticks;
    std::vector<std::vector<std::size_t>> taken;
    if (end > first) {
      result.error = PlanRows(design, runs, series, first, end, ticks, taken);
      if (!result.error.empty()) return result;
    }
    const auto [common, kinetics] = PointColumns(points[point]);
    for (std::size_t row = 0; row < ticks.size(); ++row) {
      csv += common + "," + std::to_string(ticks[row]) + "," + std::to_string(end - first);
      std::vector<double> values(end - first);
      for (std::size_t s = 0; s < SUMMARY_STATISTICS.size(); ++s) {
        for (std::size_t run = first; run < end; ++run) {
          values[run - first] = series[run].values[taken[row][run - first]][s];
        }
        csv += ',';
        csv += meanAndError(values);
      }
      for (std::size_t run = first; run < end; ++run) {
        values[run - first] = series[run].times[taken[row][run - first]];
      }
      csv += "," + kinetics + "," + meanAndError(values) + "\n";
    }
    first = end;
  }
  result.value = std::move(csv);
  return result;
}

Parsed<std::string> SummariseStudy(const std::string& directory, const StudyDesign& design) {
  Parsed<std::string> result;
  std::vector<RunSeries> series;
  for (const StudyRun& run : EnumerateRuns(design)) {
    const std::string path = directory + "/" + run.directory + "/" + RUN_EXACT_STATS_FILE;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in.is_open() || !(text << in.rdbuf()) || in.bad()) {
      result.error = "cannot read '" + path + "'";
      return result;
    }
    Parsed<RunSeries> parsed = ParseRunSeries(text.str());
    if (!parsed.value) {
      result.error = "'" + path + "' is not a statistics series: " + parsed.error;
      return result;
    }
    series.push_back(std::move(*parsed.value));
  }
  return FormatSummary(design, series);
}

}  // namespace dravik
