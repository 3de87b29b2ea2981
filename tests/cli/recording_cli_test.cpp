// `dravik run --stats/--frames` as a user runs it: the series, the frames, and
// that recording leaves the run itself alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CountLines;
using testing::RunCli;

// Each test runs the program through RunCli in its own scratch directory, looks at the exit
// status, then reads back what the run left there. ReadSeries turns the CSV text into a Series,
// and Series::At picks a number from it by row and column name. The figures are held against a
// second source: the summary line, `inspect --json` on the snapshot, or the same run without
// recording. The cadence cases compare the tick column alone, as text.
const char* const HEADER =
    "tick,steps,hops_class0,hops_class1,hops_class2,hops_class3,hops_class4,hops_class5,hops_class6,"
    "hops_class7,hops_class8,deposits,atoms,coverage,monomers,islands,mean_island_size,largest_island,"
    "mean_gyration_radius";

// The series as rows of named columns.
struct Series {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // An unknown column gives the index columns.size(), which the checked at() turns into
  // std::out_of_range as long as the row is no wider than the header. std::stod throws on a cell
  // that does not start with a number, so neither mistake reads as 0.
  double At(std::size_t row, const std::string& column) const {
    const auto it = std::find(columns.begin(), columns.end(), column);
    return std::stod(rows.at(row).at(static_cast<std::size_t>(it - columns.begin())));
  }
};

// std::getline yields no cell after a trailing comma: "a,,b" gives three cells, but "a,b," gives
// two. A row whose last value is empty comes out one cell short.
std::vector<std::string> SplitCommas(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

Series ReadSeries(const std::string& csv) {
  Series series;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  series.columns = SplitCommas(line);
  while (std::getline(in, line)) series.rows.push_back(SplitCommas(line));
  return series;
}

TEST(Recording, SeriesAgreesWithTheRunAndWithInspect) {
  testing::ScratchDir scratch;
  const testing::CliOutcome run =
      RunCli(scratch, "run --seed 12345 --ticks 250 --stats-every 100 --stats s.csv --snapshot s.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = testing::ReadFile(scratch.File("s.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')), HEADER);
  const Series series = ReadSeries(csv);
  // A row every 100 ticks falls on 100 and 200, and the last tick adds 250. This is an ASSERT
  // because the code below reads row 2.
  ASSERT_EQ(series.rows.size(), 3u);
  for (std::size_t row = 0; row < 3; ++row) {
    ASSERT_EQ(series.rows[row].size(), series.columns.size()) << row;
    EXPECT_EQ(series.At(row, "tick"), (std::vector<double>{100, 200, 250})[row]);
    EXPECT_EQ(series.At(row, "steps"), 60 * series.At(row, "tick"));
  }

  // The last row against the run's own summary line ...
  long long hops = 0;
  // The hop counters are running totals, so the nine classes of the last row add up to the hops of
  // the whole run.
  for (int hopClass = 0; hopClass < 9; ++hopClass)
    hops += static_cast<long long>(series.At(2, "hops_class" + std::to_string(hopClass)));
  std::ostringstream summary;
  // At returns doubles, which a stream prints with six significant digits by default: a count of
  // 1000000 would come out as 1e+06 and not match. Hops are summed as long long and print in full.
  summary << "250 ticks, 15000 steps, " << hops << " hops, " << series.At(2, "deposits") << " deposits, "
          << series.At(2, "atoms") << " atoms, ";
  EXPECT_EQ(run.out.rfind(summary.str(), 0), 0u) << run.out << "\n" << summary.str();

  // ... and against inspect on the snapshot the run left.
  const testing::CliOutcome inspect = RunCli(scratch, "inspect --json s.dat");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  const auto json = nlohmann::json::parse(inspect.out);
  EXPECT_EQ(series.At(2, "atoms"), json["atoms"].get<double>());
  EXPECT_NEAR(series.At(2, "coverage"), json["coverage"].get<double>(), 1e-6);
  EXPECT_EQ(series.At(2, "monomers"), json["monomers"].get<double>());
  EXPECT_EQ(series.At(2, "islands"), json["islands"].get<double>());
  EXPECT_NEAR(series.At(2, "mean_island_size"), json["mean_island_size"].get<double>(), 1e-4);
  EXPECT_EQ(series.At(2, "largest_island"), json["largest_island"].get<double>());
  EXPECT_NEAR(series.At(2, "mean_gyration_radius"), json["mean_gyration_radius"].get<double>(), 1e-4);
}

struct CadenceCase {
  const char* name;
  const char* args;
  // Kept as text, to compare with the CSV cells exactly as written.
  std::vector<std::string> ticks;
  friend std::ostream& operator<<(std::ostream& os, const CadenceCase& c) { return os << c.args; }
};

class CadenceTest : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(CadenceTest, RowEveryKTicksAndAfterTheLast) {
  testing::ScratchDir scratch;
  const testing::CliOutcome run =
      RunCli(scratch, std::string("run --seed 5 --stats s.csv ") + GetParam().args);
  ASSERT_EQ(run.status, 0) << run.err;
  const Series series = ReadSeries(testing::ReadFile(scratch.File("s.csv")));
  std::vector<std::string> ticks;
  for (const auto& row : series.rows) ticks.push_back(row.at(0));
  EXPECT_EQ(ticks, GetParam().ticks);
}

// A last tick that is also on the beat gets one row, not two: 20 ticks give 10 and 20. A period
// longer than the run still yields the last tick, and a run of no ticks yields one row for tick 0.
INSTANTIATE_TEST_SUITE_P(
    Cadences, CadenceTest,
    ::testing::Values(CadenceCase{"DefaultTen", "--ticks 25", {"10", "20", "25"}},
                      CadenceCase{"LastTickDue", "--ticks 20", {"10", "20"}},
                      CadenceCase{"EveryTick", "--ticks 3 --stats-every 1", {"1", "2", "3"}},
                      CadenceCase{"LongerThanTheRun", "--ticks 4 --stats-every 50", {"4"}},
                      CadenceCase{"NoTicks", "--ticks 0", {"0"}}),
    [](const auto& info) { return info.param.name; });

TEST(Recording, LeavesTheRunUnchanged) {
  testing::ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, "run --seed 77 --ticks 120 --snapshot plain.dat --png plain.png").status, 0);
  const testing::CliOutcome recorded =
      RunCli(scratch,
             "run --seed 77 --ticks 120 --snapshot rec.dat --png rec.png --stats s.csv --stats-every 1 "
             "--frames f --frames-every 1");
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(testing::ReadFile(scratch.File("rec.dat")), testing::ReadFile(scratch.File("plain.dat")));
  EXPECT_EQ(testing::ReadFile(scratch.File("rec.png")), testing::ReadFile(scratch.File("plain.png")));
  // One header line and 120 rows, one for each tick.
  EXPECT_EQ(CountLines(testing::ReadFile(scratch.File("s.csv"))), 121);
}

TEST(Recording, FramesAreNumberedForAMovieAndEndOnTheLastTick) {
  testing::ScratchDir scratch;
  const testing::CliOutcome run =
      RunCli(scratch, "run --seed 8 --ticks 7 --frames movie/frames --frames-every 3 --png final.png");
  ASSERT_EQ(run.status, 0) << run.err;
  // Without --snapshot the run still leaves a snapshot, under a default name.
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"Dravik_60_150x150.dat", "final.png", "movie"}));
  const std::string frames = scratch.File("movie/frames/");
  std::vector<std::string> names;
  // Ticks 3, 6 and the last, 7, make three frames, numbered in order and not by tick. The fourth
  // name is probed to show that no extra frame follows.
  for (const char* name : {"frame_000001.png", "frame_000002.png", "frame_000003.png", "frame_000004.png"})
    if (testing::FileExists(frames + name)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"frame_000001.png", "frame_000002.png", "frame_000003.png"}));
  EXPECT_EQ(testing::ReadFile(frames + "frame_000003.png"), testing::ReadFile(scratch.File("final.png")));
  // Guards against one picture being written under all the names.
  EXPECT_NE(testing::ReadFile(frames + "frame_000001.png"), testing::ReadFile(frames + "frame_000003.png"));
}

TEST(Recording, FailuresNameTheFileAndKeepThePreviousSeries) {
  testing::ScratchDir scratch;
  const testing::CliOutcome noDirectory = RunCli(scratch, "run --seed 1 --ticks 3 --stats no/dir/s.csv");
  EXPECT_EQ(noDirectory.status, 1);
  EXPECT_NE(
      noDirectory.err.find("dravik: cannot write statistics 'no/dir/s.csv': No such file or directory\n"),
      std::string::npos)
      << noDirectory.err;
  // This must come before "taken" is created below, as it expects an empty directory.
  EXPECT_TRUE(scratch.Entries().empty()) << "the run must not start";

  testing::WriteFile(scratch.File("taken"), "a file");
  const testing::CliOutcome framesOnFile = RunCli(scratch, "run --seed 1 --ticks 3 --frames taken");
  EXPECT_EQ(framesOnFile.status, 1);
  EXPECT_NE(framesOnFile.err.find("'taken'"), std::string::npos) << framesOnFile.err;

  // A run that fails half-way leaves the earlier series whole and no stray file.
  testing::WriteFile(scratch.File("s.csv"), "earlier series\n");
  const testing::CliOutcome failed =
      RunCli(scratch, "run --seed 1 --ticks 30 --stats s.csv --stats-every 1 --snapshot no/dir/s.dat");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(testing::ReadFile(scratch.File("s.csv")), "earlier series\n");
  // "taken" is left from the step above; a temporary file beside the series would show up here.
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"s.csv", "taken"}));
}

}  // namespace
}  // namespace dravik
