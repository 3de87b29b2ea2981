// summary.csv: means and standard errors over a point's runs, from their series.
#include "study/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "study/run_supervisor.h"
#include "support/test_support.h"

namespace dravik {
namespace {

const char* const SERIES_HEADER =
    "tick,steps,hops_class0,hops_class1,hops_class2,hops_class3,hops_class4,hops_class5,hops_class6,"
    "hops_class7,hops_class8,deposits,atoms,coverage,monomers,islands,mean_island_size,largest_island,"
    "mean_gyration_radius\n";

// A series whose statistics at each tick are `atoms`, atoms / 22500, then the
// given monomers and islands, the rest fixed.
std::string SeriesCsv(const std::vector<std::array<int, 4>>& rows) {
  std::string csv = SERIES_HEADER;
  for (const auto& [tick, atoms, monomers, islands] : rows) {
    std::ostringstream row;
    row << tick << "," << tick * 60 << ",0,0,0,0,0,0,0,0,0,0," << atoms << "," << FormatExact(atoms / 22500.0)
        << "," << monomers << "," << islands << ",2.5,3,0.5\n";
    csv += row.str();
  }
  return csv;
}

RunSeries Series(const std::vector<std::array<int, 4>>& rows) { return *ParseRunSeries(SeriesCsv(rows)).value; }

TEST(MeanAndError, SampleDeviationOverRootN) {
  // Values 1, 2, 6: mean 3; squared deviations 4 + 1 + 9 = 14; s = sqrt(7);
  // SEM = sqrt(7) / sqrt(3).
  const MeanAndError three = ComputeMeanAndError({1, 2, 6});
  EXPECT_EQ(three.mean, 3.0);
  EXPECT_DOUBLE_EQ(three.error, std::sqrt(7.0 / 3.0));
  const MeanAndError one = ComputeMeanAndError({42});
  EXPECT_EQ(one.mean, 42.0);
  EXPECT_EQ(one.error, 0.0);
  const MeanAndError same = ComputeMeanAndError({5, 5, 5, 5});
  EXPECT_EQ(same.mean, 5.0);
  EXPECT_EQ(same.error, 0.0);
}

// Two temperatures, three seeds: the fixture of the tests below.
StudyDesign TwoPointsThreeSeeds() {
  DesignTexts texts;
  texts.temperatures = "60,80";
  texts.seeds = "1-3";
  texts.ticks = 20;
  return *ParseDesign(texts).value;
}

TEST(Summary, MeansAndErrorsPerPointAndTick) {
  const std::vector<RunSeries> series = {
      Series({{{10, 1, 1, 0}}, {{20, 4, 0, 2}}}),  // point 0
      Series({{{10, 2, 2, 0}}, {{20, 5, 1, 2}}}),
      Series({{{10, 6, 2, 2}}, {{20, 6, 0, 3}}}),
      Series({{{10, 3, 3, 0}}, {{20, 7, 1, 3}}}),  // point 1
      Series({{{10, 3, 3, 0}}, {{20, 9, 1, 4}}}),
      Series({{{10, 3, 1, 1}}, {{20, 11, 1, 5}}}),
  };
  const Parsed<std::string> csv = FormatSummary(TwoPointsThreeSeeds(), series);
  ASSERT_TRUE(csv.value) << csv.error;
  std::istringstream lines(*csv.value);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(
      line,
      "kinetics,temperature,hop_energy_0,hop_energy_1,hop_energy_2,hop_energy_3,hop_energy_4,"
      "hop_energy_5,hop_energy_6,hop_energy_7,hop_energy_8,deposit_chance,size,boundary,point,tick,runs,"
      "atoms_mean,atoms_sem,coverage_mean,"
      "coverage_sem,monomers_mean,monomers_sem,islands_mean,islands_sem,mean_island_size_mean,"
      "mean_island_size_sem,largest_island_mean,largest_island_sem,mean_gyration_radius_mean,"
      "mean_gyration_radius_sem,time_mean,time_sem,lost_mean,"
      "lost_sem,deposits_mean,deposits_sem,steps_mean,steps_sem,hop_share_0_mean,hop_share_0_sem,"
      "hop_share_1_mean,hop_share_1_sem,hop_share_2_mean,hop_share_2_sem,hop_share_3_mean,hop_share_3_sem,"
      "hop_share_4_mean,hop_share_4_sem,hop_share_5_mean,hop_share_5_sem,hop_share_6_mean,hop_share_6_sem,"
      "hop_share_7_mean,hop_share_7_sem,hop_share_8_mean,hop_share_8_sem");
  // The stepped kinetics has the window's lattice and ring, and no flux or clock.
  const std::string parameters60 = "stepped,60,0.04,0.01,0.13,0.18,0.05,0.33,0.59,0.31,0.42,93,150,absorbing,0,";
  const std::string parameters80 = "stepped,80,0.04,0.01,0.13,0.18,0.05,0.33,0.59,0.31,0.42,93,150,absorbing,1,";
  const auto stat = [](std::vector<double> values) {
    const MeanAndError m = ComputeMeanAndError(values);
    return FormatExact(m.mean) + "," + FormatExact(m.error);
  };
  const auto coverage = [&stat](std::vector<double> atoms) {
    for (double& a : atoms) a /= 22500.0;
    return stat(atoms);
  };
  // No clock: the time 0.
  const std::string fixed = ",2.5,0,3,0,0.5,0,0,0";
  // No deposit lost or made; the steps alike in every run; no hop, so no share.
  const auto counts = [](int tick) {
    return ",0,0,0,0," + std::to_string(tick * 60) + ",0" + std::string(18, ',');
  };
  // Atoms 1, 2, 6 at tick 10: mean 3, SEM sqrt(7/3) = 1.5275252316519468.
  EXPECT_EQ(stat({1, 2, 6}), "3,1.5275252316519468");
  const std::vector<std::string> expected = {
      parameters60 + "10,3," + stat({1, 2, 6}) + "," + coverage({1, 2, 6}) + "," + stat({1, 2, 2}) + "," +
          stat({0, 0, 2}) + fixed + counts(10),
      parameters60 + "20,3," + stat({4, 5, 6}) + "," + coverage({4, 5, 6}) + "," + stat({0, 1, 0}) + "," +
          stat({2, 2, 3}) + fixed + counts(20),
      parameters80 + "10,3,3,0," + coverage({3, 3, 3}) + "," + stat({3, 3, 1}) + "," + stat({0, 0, 1}) +
          fixed + counts(10),
      // sqrt(4) / sqrt(3), which is one bit above the rounded 2 / sqrt(3).
      parameters80 + "20,3,9,1.1547005383792517," + coverage({7, 9, 11}) + ",1,0,4,0.5773502691896258" +
          fixed + counts(20),
  };
  for (const std::string& row : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, row);
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST(Summary, RefusesRunsOfAPointWithDifferentTicks) {
  std::vector<RunSeries> series(6, Series({{{10, 1, 1, 0}}, {{20, 2, 2, 0}}}));
  series[4] = Series({{{10, 1, 1, 0}}, {{15, 2, 2, 0}}});
  EXPECT_EQ(FormatSummary(TwoPointsThreeSeeds(), series).error,
            "runs 'runs/p001-T80-s0001' and 'runs/p001-T80-s0002' have rows at different ticks");
  series.pop_back();
  EXPECT_EQ(FormatSummary(TwoPointsThreeSeeds(), series).error, "there are 5 series for 6 runs");
}

// A continuous run's exact series: rows of tick, atoms and time, the
// statistics otherwise fixed, and the time and lost columns at the end.
std::string ContinuousSeriesCsv(const std::vector<std::array<double, 3>>& rows) {
  std::string csv = std::string(SERIES_HEADER).insert(std::strlen(SERIES_HEADER) - 1, ",time,lost");
  for (const auto& [tick, atoms, time] : rows) {
    std::ostringstream row;
    row << tick << "," << tick * 60 << ",0,0,0,0,0,0,0,0,0," << atoms << "," << atoms << ","
        << FormatExact(atoms / 256.0) << ",0,0,0,0,0," << FormatExact(time) << ",0\n";
    csv += row.str();
  }
  return csv;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    cells.push_back(line.substr(start, comma - start));
  }
  cells.push_back(line.substr(start));
  return cells;
}

// The cell of `row` in `column` of a summary whose header is `header`.
std::string CellOf(const std::vector<std::string>& header, const std::vector<std::string>& row,
                   const std::string& column) {
  const auto it = std::find(header.begin(), header.end(), column);
  EXPECT_NE(it, header.end()) << column;
  return row.at(static_cast<std::size_t>(it - header.begin()));
}

// The texts a summary gives the mean and the standard error of `values`.
std::pair<std::string, std::string> MeanAndErrorTexts(const std::vector<double>& values) {
  const MeanAndError m = ComputeMeanAndError(values);
  return {FormatExact(m.mean), FormatExact(m.error)};
}

// Runs that stop at a coverage end at ticks of their own: a point's rows are
// where every run has a row or has ended, an ended run counting with its end,
// so the last row averages every run's end.
TEST(Summary, RunsThatStopCountWithTheirEndsOnceEnded) {
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "16";
  texts.fluxes = "0.5,2";
  texts.seeds = "1-3";
  texts.untilCoverage = "0.05";
  texts.statsEvery = 5;
  const StudyDesign design = *ParseDesign(texts).value;
  const auto series = [](const std::vector<std::array<double, 3>>& rows) {
    return *ParseRunSeries(ContinuousSeriesCsv(rows)).value;
  };
  const std::vector<RunSeries> runs = {
      series({{{5, 6, 0.5}}, {{7, 13, 0.75}}}),                   // point 0: ends at tick 7
      series({{{5, 4, 0.25}}, {{10, 9, 1.0}}, {{12, 13, 1.5}}}),  // ends last, at tick 12
      series({{{3, 13, 0.125}}}),                                 // ends before the first rhythm row
      series({{{5, 7, 0.5}}, {{10, 13, 1.0}}}),                   // point 1: all alike
      series({{{5, 8, 0.5}}, {{10, 13, 2.0}}}),
      series({{{5, 9, 0.5}}, {{10, 13, 3.0}}}),
  };
  const Parsed<std::string> csv = FormatSummary(design, runs);
  ASSERT_TRUE(csv.value) << csv.error;
  std::istringstream lines(*csv.value);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Cells(line);
  const auto at = [&header](const std::vector<std::string>& row, const std::string& column) {
    return CellOf(header, row, column);
  };
  const struct {
    const char* flux;
    const char* tick;
    std::vector<double> atoms;
    std::vector<double> times;
  } expected[] = {
      // Tick 3 and 7: a run still going has no row there.
      {"0.5", "5", {6, 4, 13}, {0.5, 0.25, 0.125}},    {"0.5", "10", {13, 9, 13}, {0.75, 1.0, 0.125}},
      {"0.5", "12", {13, 13, 13}, {0.75, 1.5, 0.125}}, {"2", "5", {7, 8, 9}, {0.5, 0.5, 0.5}},
      {"2", "10", {13, 13, 13}, {1.0, 2.0, 3.0}},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> row = Cells(line);
    ASSERT_EQ(row.size(), header.size()) << line;
    EXPECT_EQ(at(row, "tick"), e.tick) << line;
    EXPECT_EQ(at(row, "runs"), "3") << line;
    EXPECT_EQ(std::make_pair(at(row, "atoms_mean"), at(row, "atoms_sem")), MeanAndErrorTexts(e.atoms))
        << line;
    EXPECT_EQ(std::make_pair(at(row, "time_mean"), at(row, "time_sem")), MeanAndErrorTexts(e.times)) << line;
    // The continuous point's own values; it has no deposit chance.
    EXPECT_EQ(at(row, "kinetics"), "continuous");
    EXPECT_EQ(at(row, "size"), "16");
    EXPECT_EQ(at(row, "boundary"), "periodic");
    EXPECT_EQ(at(row, "flux"), e.flux);
    EXPECT_EQ(at(row, "attempt_frequency"), "1e+13");
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_EQ(std::find(header.begin(), header.end(), "deposit_chance"), header.end());

  std::vector<RunSeries> empty = runs;
  empty[4] = *ParseRunSeries(ContinuousSeriesCsv({})).value;
  EXPECT_EQ(FormatSummary(design, empty).error, "run 'runs/p001-F2-s0002' has no rows");
}

TEST(RunSeriesFile, ReadsExactValuesAndRefusesDamage) {
  const RunSeries series = Series({{{10, 7, 1, 3}}});
  ASSERT_EQ(series.ticks, std::vector<long long>{10});
  EXPECT_EQ(series.values[0][0], 7.0);
  EXPECT_EQ(series.values[0][1], 7 / 22500.0);  // read back to the last bit
  EXPECT_EQ(series.values[0][6], 0.5);

  const std::string good = SeriesCsv({{{10, 7, 1, 3}}});
  EXPECT_EQ(ParseRunSeries("").error, "it is empty");
  EXPECT_EQ(ParseRunSeries("tick,atoms\n1,2\n").error, "it has no column 'coverage'");
  EXPECT_EQ(ParseRunSeries(good + "20,1\n").error, "line 3 has 2 cells, not 19");
  std::string bad = good;
  bad.replace(bad.find(",0.5\n"), 5, ",x.5\n");
  EXPECT_EQ(ParseRunSeries(bad).error, "line 2 holds a cell that is not a number");
}

// A row of a series with marks: its tick, atoms, hops of classes 0 and 1, and
// its coverage mark ("" on rows of the tick rhythm).
struct MarkedRow {
  int tick;
  int atoms;
  int hops0;
  int hops1;
  const char* mark;
};

RunSeries MarkedSeries(const std::vector<MarkedRow>& rows) {
  std::string csv = std::string(SERIES_HEADER).insert(std::strlen(SERIES_HEADER) - 1, ",coverage_mark");
  for (const MarkedRow& row : rows) {
    std::ostringstream line;
    line << row.tick << "," << row.tick * 60 << "," << row.hops0 << "," << row.hops1 << ",0,0,0,0,0,0,0,"
         << row.atoms << "," << row.atoms << "," << FormatExact(row.atoms / 22500.0) << ",0,1,2,3,0.5,"
         << row.mark << "\n";
    csv += line.str();
  }
  Parsed<RunSeries> parsed = ParseRunSeries(csv);
  EXPECT_TRUE(parsed.value) << parsed.error;
  return *parsed.value;
}

// Runs reach a coverage at ticks of their own: a row per mark over the runs
// that reached it, after the rows by tick, where a run whose last step passed
// a mark still counts with its end.
TEST(Summary, ByMarkOverTheRunsThatReachedEachMark) {
  DesignTexts texts;
  texts.seeds = "1-3";
  texts.ticks = 20;
  texts.coverageMarks = "0.1,0.2,0.3,0.4";
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<RunSeries> series = {
      MarkedSeries({{3, 5, 1, 3, "0.1"}, {7, 9, 2, 2, "0.2"}, {20, 12, 4, 4, ""}}),
      MarkedSeries({{4, 6, 0, 0, "0.1"}, {20, 8, 1, 1, ""}}),  // no hop at its first mark
      MarkedSeries({{2, 4, 1, 1, "0.1"}, {9, 10, 3, 1, "0.2"}, {20, 14, 5, 5, "0.3"}}),  // ends at a mark
  };
  const Parsed<std::string> csv = FormatSummary(design, series);
  ASSERT_TRUE(csv.value) << csv.error;
  std::istringstream lines(*csv.value);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Cells(line);
  ASSERT_EQ(header.back(), "coverage_mark");
  const auto at = [&header](const std::vector<std::string>& row, const std::string& column) {
    return CellOf(header, row, column);
  };
  const struct {
    const char* tick;
    const char* mark;
    const char* runs;
    std::vector<double> atoms;
    std::vector<double> share0;  // empty: some run had not hopped
  } expected[] = {
      {"20", "", "3", {12, 8, 14}, {0.5, 0.5, 0.5}},
      {"", "0.1", "3", {5, 6, 4}, {}},
      {"", "0.2", "2", {9, 10}, {0.5, 0.75}},
      {"", "0.3", "1", {14}, {0.5}},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> row = Cells(line);
    ASSERT_EQ(row.size(), header.size()) << line;
    EXPECT_EQ(at(row, "tick"), e.tick) << line;
    EXPECT_EQ(at(row, "coverage_mark"), e.mark) << line;
    EXPECT_EQ(at(row, "runs"), e.runs) << line;
    EXPECT_EQ(std::make_pair(at(row, "atoms_mean"), at(row, "atoms_sem")), MeanAndErrorTexts(e.atoms))
        << line;
    const auto share =
        e.share0.empty() ? std::make_pair(std::string(), std::string()) : MeanAndErrorTexts(e.share0);
    EXPECT_EQ(std::make_pair(at(row, "hop_share_0_mean"), at(row, "hop_share_0_sem")), share) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << "no run reached 0.4: " << line;
}

// A row of a continuous series with marks and the monomers' integral: its
// tick, monomers, time, mark ("" on rows of the tick rhythm) and integral
// ("" where the run could not know it).
struct IntegralRow {
  int tick;
  int monomers;
  double time;
  const char* mark;
  const char* integral;
};

RunSeries IntegralSeries(const std::vector<IntegralRow>& rows) {
  std::string csv =
      std::string(SERIES_HEADER)
          .insert(std::strlen(SERIES_HEADER) - 1, ",time,lost,coverage_mark,absorbed,monomer_integral");
  for (const IntegralRow& row : rows) {
    std::ostringstream line;
    line << row.tick << "," << row.tick * 60 << ",1,0,0,0,0,0,0,0,0,10,10,0.0390625," << row.monomers
         << ",1,2,3,0.5," << FormatExact(row.time) << ",0," << row.mark << ",0," << row.integral << "\n";
    csv += line.str();
  }
  Parsed<RunSeries> parsed = ParseRunSeries(csv);
  EXPECT_TRUE(parsed.value) << parsed.error;
  return *parsed.value;
}

// The mean monomer density between consecutive marks, on a 16 x 16 lattice:
// each run's integral from the mark before (the start, at 0 s, for the
// first) over the time between, over the sites; over no time (marks one
// event passed) the row's own density; empty where a run cannot know it,
// on the rows by tick, and in studies without a clock or without marks.
TEST(Summary, MonomerDensityBetweenConsecutiveMarks) {
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "16";
  texts.seeds = "1-2";
  texts.ticks = 10;
  texts.statsEvery = 5;
  texts.coverageMarks = "0.1,0.2,0.3";
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<IntegralRow> first = {
      {5, 50, 1.0, "", "100"},    {6, 40, 2.0, "0.1", "256"}, {8, 70, 4.0, "0.2", "768"},
      {8, 64, 4.0, "0.3", "768"}, {10, 60, 5.0, "", "900"},
  };
  const std::vector<IntegralRow> second = {
      {4, 30, 1.0, "0.1", "64"},   {5, 20, 2.0, "", "300"},   {7, 80, 3.0, "0.2", "576"},
      {9, 90, 5.0, "0.3", "1088"}, {10, 70, 6.0, "", "1200"},
  };
  std::vector<IntegralRow> lost = second;
  lost[2].integral = "";  // resumed from a checkpoint that did not keep it, rewritten from there
  const struct {
    const char* what;
    std::vector<RunSeries> runs;
    std::vector<std::vector<double>> byMark;  // each mark's runs' densities, empty for empty cells
  } cases[] = {
      {"both runs known",
       {IntegralSeries(first), IntegralSeries(second)},
       {{0.5, 0.25}, {1.0, 1.0}, {0.25, 1.0}}},
      {"a run without the integral at 0.2",
       {IntegralSeries(first), IntegralSeries(lost)},
       {{0.5, 0.25}, {}, {}}},
  };
  for (const auto& c : cases) {
    const Parsed<std::string> csv = FormatSummary(design, c.runs);
    ASSERT_TRUE(csv.value) << csv.error;
    std::istringstream lines(*csv.value);
    std::string line;
    std::getline(lines, line);
    const std::vector<std::string> header = Cells(line);
    ASSERT_EQ(std::vector<std::string>(header.end() - 2, header.end()),
              (std::vector<std::string>{"monomer_density_mean", "monomer_density_sem"}));
    std::vector<std::pair<std::string, std::string>> densities;
    while (std::getline(lines, line)) {
      const std::vector<std::string> row = Cells(line);
      ASSERT_EQ(row.size(), header.size()) << line;
      const auto cells = std::make_pair(CellOf(header, row, "monomer_density_mean"),
                                        CellOf(header, row, "monomer_density_sem"));
      if (CellOf(header, row, "coverage_mark").empty()) {
        EXPECT_EQ(cells, std::make_pair(std::string(), std::string())) << c.what << ": " << line;
      } else {
        densities.push_back(cells);
      }
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::vector<double>& values : c.byMark) {
      expected.push_back(values.empty() ? std::make_pair(std::string(), std::string())
                                        : MeanAndErrorTexts(values));
    }
    EXPECT_EQ(densities, expected) << c.what;
  }
  // Without a clock, or without marks, there is nothing between marks.
  DesignTexts stepped;
  stepped.seeds = "1-2";
  stepped.ticks = 10;
  stepped.statsEvery = 5;
  stepped.coverageMarks = "0.1";
  DesignTexts unmarked = texts;
  unmarked.coverageMarks.reset();
  const RunSeries steppedRun = MarkedSeries({{5, 5, 1, 0, ""}, {6, 6, 1, 0, "0.1"}, {10, 9, 2, 0, ""}});
  const RunSeries unmarkedRun = *ParseRunSeries(ContinuousSeriesCsv({{{5, 6, 0.5}}, {{10, 13, 1.0}}})).value;
  const struct {
    const char* what;
    DesignTexts texts;
    RunSeries run;
  } without[] = {{"stepped", stepped, steppedRun}, {"continuous without marks", unmarked, unmarkedRun}};
  for (const auto& w : without) {
    const Parsed<StudyDesign> parsed = ParseDesign(w.texts);
    ASSERT_TRUE(parsed.value) << w.what << ": " << parsed.error;
    const Parsed<std::string> csv = FormatSummary(*parsed.value, {w.run, w.run});
    ASSERT_TRUE(csv.value) << w.what << ": " << csv.error;
    EXPECT_EQ(csv.value->find("monomer_density"), std::string::npos) << w.what;
  }
}

// A run's histograms at the marks, sizes as `count` groups of `size`.
RunSizes Sizes(const std::string& rows) {
  Parsed<RunSizes> parsed = ParseRunSizes(std::string(SIZES_HEADER) + rows);
  EXPECT_TRUE(parsed.value) << parsed.error;
  return *parsed.value;
}

TEST(SizesSummary, ScaledDistributionPerMarkOverRunsWithIslands) {
  DesignTexts texts;
  texts.seeds = "1-3";
  texts.ticks = 20;
  texts.coverageMarks = "0.5,0.9";
  texts.sizeHistograms = true;
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<RunSizes> sizes = {
      // 4 monomers, 2 dimers, one hexamer: 14 atoms, S = 10 / 3; s / S = 0.6
      // and 1.8, bins 2 and 7; a rhythm row before, not counted.
      Sizes("3,,2,9\n5,0.5,1,4\n5,0.5,2,2\n5,0.5,6,1\n"),
      Sizes("5,0.5,1,3\n"),                      // monomers alone: no S, left out
      Sizes("6,0.5,2,1\n6,0.5,4,1\n20,,2,3\n"),  // S = 3: s / S = 2/3 and 4/3, bins 2 and 5
  };
  const Parsed<std::string> csv = FormatSizesSummary(design, sizes);
  ASSERT_TRUE(csv.value) << csv.error;
  std::istringstream lines(*csv.value);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Cells(line);
  const auto at = [&header](const std::vector<std::string>& row, const std::string& column) {
    return CellOf(header, row, column);
  };
  // v_k = S n_k / (0.25 A), per run; the mean and error over the two runs.
  const double first = 10.0 / 3.0;
  std::vector<std::vector<double>> values(16, std::vector<double>{0.0, 0.0});
  values[2] = {first * 2 / (0.25 * 14), 3.0 * 1 / (0.25 * 6)};
  values[7][0] = first * 1 / (0.25 * 14);
  values[5][1] = 3.0 * 1 / (0.25 * 6);
  for (int k = 0; k < 16; ++k) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> row = Cells(line);
    ASSERT_EQ(row.size(), header.size()) << line;
    EXPECT_EQ(at(row, "coverage_mark"), "0.5");
    EXPECT_EQ(at(row, "bin_low"), FormatExact(k * 0.25));
    EXPECT_EQ(at(row, "bin_high"), FormatExact((k + 1) * 0.25));
    EXPECT_EQ(at(row, "scaled_size"), FormatExact(k * 0.25 + 0.125));
    const MeanAndError m = ComputeMeanAndError(values[static_cast<std::size_t>(k)]);
    EXPECT_EQ(at(row, "value_mean"), FormatExact(m.mean)) << k;
    EXPECT_EQ(at(row, "value_sem"), FormatExact(m.error)) << k;
    EXPECT_EQ(at(row, "runs"), "2");
    EXPECT_EQ(at(row, "kinetics"), "stepped");
  }
  EXPECT_FALSE(std::getline(lines, line)) << "no run reached 0.9: " << line;

  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"tick,size,count\n", "its header is not 'tick,coverage_mark,size,count'"},
      {"tick,coverage_mark,size,count\n5,0.5,2\n", "line 2 is not tick,coverage_mark,size,count"},
      {"tick,coverage_mark,size,count\n5,x,2,1\n", "line 2 is not tick,coverage_mark,size,count"},
      {"tick,coverage_mark,size,count\n5,,2,1\n6,,0,1\n", "line 3 is not tick,coverage_mark,size,count"},
  };
  for (const auto& r : refused) EXPECT_EQ(ParseRunSizes(r.text).error, r.error) << r.text;
}

RunCaptureZones Zones(const std::string& rows) {
  Parsed<RunCaptureZones> parsed = ParseRunCaptureZones(std::string(CAPTURE_ZONES_HEADER) + rows);
  EXPECT_TRUE(parsed.value) << parsed.error;
  return *parsed.value;
}

TEST(CaptureZonesSummary, ScaledDistributionPerMarkOverRunsWithIslands) {
  DesignTexts texts;
  texts.seeds = "1-3";
  texts.ticks = 20;
  texts.coverageMarks = "0.5,0.9";
  texts.captureZones = true;
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<RunCaptureZones> zones = {
      // Areas 10.5, 29.5 and 20 (a site shared either way): <a> = 20, a / <a> =
      // 0.525, 1.475 and 1, bins 4, 11 and 8; a rhythm row before, not counted.
      Zones("3,,1,2,64\n5,0.5,1,2,10.5\n5,0.5,2,3,29.5\n5,0.5,3,2,20\n"),
      Zones("4,,1,2,64\n"),  // no island at the mark: left out
      // One island owns everything (a / <a> = 1, bin 8); two marks in one step.
      Zones("6,0.5,1,5,64\n6,0.9,1,5,64\n"),
  };
  const Parsed<std::string> csv = FormatCaptureZonesSummary(design, zones);
  ASSERT_TRUE(csv.value) << csv.error;
  std::istringstream lines(*csv.value);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Cells(line);
  const auto at = [&header](const std::vector<std::string>& row, const std::string& column) {
    return CellOf(header, row, column);
  };
  // v_k = n_k / (islands 0.125), per run.
  std::vector<std::vector<double>> atHalf(32, std::vector<double>{0.0, 0.0});
  atHalf[8] = {1 / (3 * 0.125), 1 / 0.125};
  atHalf[4][0] = atHalf[11][0] = 1 / (3 * 0.125);
  for (const auto& [mark, values] :
       {std::pair{"0.5", atHalf}, std::pair{"0.9", std::vector<std::vector<double>>(32, {0.0})}}) {
    for (int k = 0; k < 32; ++k) {
      ASSERT_TRUE(std::getline(lines, line));
      const std::vector<std::string> row = Cells(line);
      ASSERT_EQ(row.size(), header.size()) << line;
      EXPECT_EQ(at(row, "coverage_mark"), mark);
      EXPECT_EQ(at(row, "bin_low"), FormatExact(k * 0.125));
      EXPECT_EQ(at(row, "scaled_area"), FormatExact(k * 0.125 + 0.0625));
      std::vector<double> expected = values[static_cast<std::size_t>(k)];
      if (std::string(mark) == "0.9") expected = {k == 8 ? 8.0 : 0.0};
      const MeanAndError m = ComputeMeanAndError(expected);
      EXPECT_EQ(at(row, "value_mean"), FormatExact(m.mean)) << mark << " " << k;
      EXPECT_EQ(at(row, "value_sem"), FormatExact(m.error)) << mark << " " << k;
      EXPECT_EQ(at(row, "runs"), std::to_string(expected.size()));
    }
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;

  const std::string head = CAPTURE_ZONES_HEADER;
  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {"tick,coverage_mark,size,count\n", "its header is not 'tick,coverage_mark,island,size,zone_area'"},
      {head + "5,0.5,1,2\n", "line 2 is not tick,coverage_mark,island,size,zone_area"},
      {head + "5,0.5,1,1,3\n", "line 2 is not tick,coverage_mark,island,size,zone_area"},
      {head + "5,0.5,1,2,0\n", "line 2 is not tick,coverage_mark,island,size,zone_area"},
      {head + "5,0.5,2,2,3\n", "line 2 is island 2 without the islands before it"},
      {head + "5,0.5,1,2,3\n6,0.5,2,2,3\n", "line 3 is island 2 without the islands before it"},
  };
  for (const auto& r : refused) EXPECT_EQ(ParseRunCaptureZones(r.text).error, r.error) << r.text;
}

// Each run's voronoi_zones.csv, and not its capture_zones.csv beside it, in
// the capture zones' bins: from the files a study's runs leave.
TEST(VoronoiZonesSummary, EachRunsVoronoiZonesInTheCaptureZonesBins) {
  DesignTexts texts;
  texts.seeds = "1-2";
  texts.ticks = 20;
  texts.coverageMarks = "0.5";
  texts.captureZones = true;
  texts.voronoiZones = true;
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  ASSERT_EQ(runs.size(), 2u);
  testing::ScratchDir study;
  // Areas 10.5, 29.5 and 20: a / <a> = 0.525, 1.475 and 1, bins 4, 11 and 8;
  // one island that owns the lattice, bin 8. The hop-distance zones say
  // otherwise, in bin 0 and 31.
  const std::string voronoi[] = {"5,0.5,1,2,10.5\n5,0.5,2,3,29.5\n5,0.5,3,2,20\n", "6,0.5,1,5,64\n"};
  const std::string hops[] = {"5,0.5,1,2,1\n5,0.5,2,3,31\n5,0.5,3,2,28\n", "6,0.5,1,5,64\n"};
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const std::string folder = study.File(runs[run].directory);
    std::filesystem::create_directories(folder);
    testing::WriteFile(folder + "/" + RUN_VORONOI_ZONES_FILE, VORONOI_ZONES_HEADER + voronoi[run]);
    testing::WriteFile(folder + "/" + RUN_CAPTURE_ZONES_FILE, CAPTURE_ZONES_HEADER + hops[run]);
  }
  const Parsed<std::string> csv = SummariseVoronoiZones(study.path(), design);
  ASSERT_TRUE(csv.value) << csv.error;
  std::istringstream lines(*csv.value);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Cells(line);
  const std::string capture = *FormatCaptureZonesSummary(design, {Zones(""), Zones("")}).value;
  EXPECT_EQ(line, capture.substr(0, capture.find('\n'))) << "the capture zones' columns";
  std::vector<std::vector<double>> values(32, std::vector<double>{0.0, 0.0});
  values[4][0] = values[11][0] = 1 / (3 * 0.125);
  values[8] = {1 / (3 * 0.125), 1 / 0.125};
  for (int k = 0; k < 32; ++k) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> row = Cells(line);
    EXPECT_EQ(CellOf(header, row, "bin_low"), FormatExact(k * 0.125));
    const MeanAndError m = ComputeMeanAndError(values[static_cast<std::size_t>(k)]);
    EXPECT_EQ(CellOf(header, row, "value_mean"), FormatExact(m.mean)) << k;
    EXPECT_EQ(CellOf(header, row, "value_sem"), FormatExact(m.error)) << k;
    EXPECT_EQ(CellOf(header, row, "runs"), "2");
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;

  // A run's file of the other kind, or a line of it, is named as not a Voronoi series.
  const std::string second = study.File(runs[1].directory) + "/" + RUN_VORONOI_ZONES_FILE;
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {CAPTURE_ZONES_HEADER + voronoi[1], "its header is not 'tick,coverage_mark,island,size,voronoi_area'"},
      {VORONOI_ZONES_HEADER + std::string("6,0.5,1,5\n"),
       "line 2 is not tick,coverage_mark,island,size,voronoi_area"},
  };
  for (const auto& r : refused) {
    testing::WriteFile(second, r.text);
    EXPECT_EQ(SummariseVoronoiZones(study.path(), design).error,
              "'" + second + "' is not a Voronoi-zone series: " + r.error);
  }
}

}  // namespace
}  // namespace dravik

namespace dravik {
namespace {

// A point is named by exactly the values its model takes: the window's
// hop energies only where its classes are the model's, the deposit chance
// only in the stepped kinetics, a hop model's own values only with it.
TEST(Summary, PointColumnsAreTheValuesItsModelTakes) {
  std::vector<std::string> hopEnergies;
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) hopEnergies.push_back("hop_energy_" + std::to_string(c));
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<std::string> continuous = {"size", "boundary", "flux", "attempt_frequency", "hop_model"};
  const std::vector<std::string> tail = {"landing", "diffusion_to_flux"};
  const struct {
    ModelShape shape;
    std::vector<std::string> columns;
  } cases[] = {
      {{Kinetics::STEPPED, HopModelKind::WINDOW, DEFAULT_LATTICE},
       join({{"kinetics", "temperature"}, hopEnergies, {"deposit_chance", "size", "boundary"}})},
      {{Kinetics::CONTINUOUS, HopModelKind::WINDOW, DEFAULT_LATTICE},
       join({{"kinetics", "lattice", "temperature"}, hopEnergies, continuous, tail})},
      {{Kinetics::CONTINUOUS, HopModelKind::BOND, LatticeKind::SQUARE},
       join({{"kinetics", "lattice", "temperature"}, continuous, {"diffusion_barrier", "bond_energy"}, tail})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelColumns(c.shape), c.columns)
        << KineticsName(c.shape.kinetics) << " " << HopModelName(c.shape.hopModel);
  }
  // The table's barriers, a column a pair the lattice can have.
  for (const LatticeKind lattice : {DEFAULT_LATTICE, LatticeKind::SQUARE}) {
    const std::vector<std::string> table = ModelColumns({Kinetics::CONTINUOUS, HopModelKind::TABLE, lattice});
    const std::size_t side = lattice == DEFAULT_LATTICE ? 6 : 4;
    ASSERT_EQ(table.size(), 3 + continuous.size() + side * side + tail.size());
    EXPECT_EQ(table[3 + continuous.size()], "barrier_f0_g0");
    EXPECT_EQ(table[table.size() - 3], "barrier_f" + std::to_string(side - 1) + "_g" + std::to_string(side - 1));
  }
  // The film's layers and step barrier come last, once.
  const std::vector<std::string> all = AllModelColumns();
  EXPECT_EQ(all.size(), 3 + hopEnergies.size() + 1 + continuous.size() + 36 + 2 + tail.size() + 2);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"layers", "step_barrier"}));
}

}  // namespace
}  // namespace dravik

namespace dravik {
namespace {

// Two bond points that differ in Eb alone: every summary tells them apart by
// the model's columns and the point's index, and a study of the window's
// model has the index without the model's columns.
TEST(Summary, DistributionsOfAHopModelStudyHaveTheModelsColumns) {
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "16";
  texts.seeds = "1-1";
  texts.ticks = 20;
  texts.coverageMarks = "0.5";
  texts.sizeHistograms = true;
  texts.captureZones = true;
  texts.hopModel = "bond";
  texts.own["bond_energy"] = "0.1,0.3";
  const StudyDesign bond = *ParseDesign(texts).value;
  const RunSizes sizes = *ParseRunSizes(std::string(SIZES_HEADER) + "5,0.5,2,2\n").value;
  const RunCaptureZones zones =
      *ParseRunCaptureZones(std::string(CAPTURE_ZONES_HEADER) + "5,0.5,1,2,128\n").value;
  const struct {
    const char* what;
    Parsed<std::string> csv;
    const char* first;
  } cases[] = {
      {"sizes", FormatSizesSummary(bond, {sizes, sizes}), "coverage_mark,bin_low"},
      {"capture zones", FormatCaptureZonesSummary(bond, {zones, zones}), "coverage_mark,bin_low"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.csv.value) << c.what << ": " << c.csv.error;
    const std::string& csv = *c.csv.value;
    EXPECT_NE(
        csv.find(
            ",attempt_frequency,hop_model,diffusion_barrier,bond_energy,landing,diffusion_to_flux,point," +
            std::string(c.first)),
        std::string::npos)
        << c.what << ": " << csv.substr(0, csv.find('\n'));
    EXPECT_EQ(csv.find("hop_energy"), std::string::npos) << c.what << ": the window's values are not the bond model's";
    EXPECT_NE(csv.find(",bond,0.04,0.1,lost,,0,0.5,"), std::string::npos) << c.what;
    EXPECT_NE(csv.find(",bond,0.04,0.3,lost,,1,0.5,"), std::string::npos) << c.what;
  }
  texts.hopModel.reset();
  texts.own.clear();
  const std::string window = *FormatSizesSummary(*ParseDesign(texts).value, {sizes}).value;
  EXPECT_NE(window.find(",hop_energy_8,size,boundary,flux,attempt_frequency,hop_model,landing,diffusion_to_flux,"
                        "point,coverage_mark,"),
            std::string::npos)
      << window;
}

}  // namespace
}  // namespace dravik
