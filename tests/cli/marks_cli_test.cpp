// Rows, size histograms and snapshots at coverage marks, from outside: each
// taken at the step after which the coverage first reaches its mark, the same
// step at which --until-coverage would stop the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::CountLines;
using testing::ExpectSameFiles;
using testing::FilesUnder;
using testing::RunCli;
using testing::ScratchDir;

using Row = std::map<std::string, std::string>;

// Reads a CSV text into one map per data line, keyed by the header's column names, so that tests
// don't depend on column order. Fields are split at plain commas with no handling of quotes. A
// line shorter than the header gets empty strings for the rest, and fields beyond the header are
// dropped.
std::vector<Row> Rows(const std::string& csv) {
  std::istringstream in(csv);
  std::string header;
  std::getline(in, header);
  std::vector<std::string> names;
  std::istringstream headerFields(header);
  for (std::string name; std::getline(headerFields, name, ',');) names.push_back(name);
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    Row row;
    std::istringstream fields(line);
    std::size_t i = 0;
    for (std::string field; i < names.size(); ++i) {
      // Once the line is used up, a further getline leaves the string as it was. Without the
      // clear, a missing field would repeat the value before it.
      if (!std::getline(fields, field, ',')) field.clear();
      row[names[i]] = field;
    }
    rows.push_back(row);
  }
  return rows;
}

// Keeps the rows written for a mark, in file order; rows of the tick rhythm have an empty
// coverage_mark. The at() throws when the column is absent, so a series written without marks
// fails the test instead of looking empty.
std::vector<Row> MarkRows(const std::vector<Row>& rows) {
  std::vector<Row> marked;
  for (const Row& row : rows) {
    if (!row.at("coverage_mark").empty()) marked.push_back(row);
  }
  return marked;
}

// One run and what its marks should give. The name becomes the test's suffix, so it must be unique
// and made of characters gtest accepts. Setting twoInOneStep needs reached to be at least 3,
// because the test then reads rows 1 and 2.
struct MarkCase {
  const char* name;
  const char* run;         // kinetics, model and length
  const char* marks;       // --stats-at-coverage
  int reached;             // marks the run passes
  bool twoInOneStep;       // the second and third marks fall on one deposit
};

class CoverageMarkTest : public ::testing::TestWithParam<MarkCase> {};

// One run writes all its series and a snapshot per mark. For each mark reached, a second run with
// the same seed stops at that coverage and must leave the same snapshot, and inspect must then
// count the same sizes and zones from the snapshot as the series hold for the mark.
TEST_P(CoverageMarkTest, RowsAndSnapshotsAreThoseOfTheStepThatReachesEachMark) {
  const MarkCase& c = GetParam();
  ScratchDir scratch;
  const CliOutcome outcome =
      RunCli(scratch, std::string("run --seed 3 ") + c.run + " --stats-at-coverage " + c.marks +
                          " --stats st.csv --stats-exact sx.csv --sizes sz.csv --capture-zones cz.csv "
                          "--voronoi-zones vz.csv --snapshots-at-coverage snaps --snapshot s.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Row> rows = MarkRows(Rows(testing::ReadFile(scratch.File("sx.csv"))));
  ASSERT_EQ(static_cast<int>(rows.size()), c.reached);
  const std::vector<std::string> snapshots = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.File("snaps"))) {
      names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order. Sorting lets snapshot i be paired with row i, and
    // the check of the file name further down fails if that pairing does not hold.
    std::sort(names.begin(), names.end());
    return names;
  }();
  // A mark the run never reaches must leave neither a row nor a snapshot, so both counts are
  // compared with the marks reached and not with the marks listed.
  ASSERT_EQ(static_cast<int>(snapshots.size()), c.reached);
  if (c.twoInOneStep) {
    EXPECT_EQ(rows[1].at("steps"), rows[2].at("steps"));
  }

  // Gathers the histogram's lines into one text per mark, such as "1:40 2:3 " for 40 of size 1 and
  // 3 of size 2. Lines without a mark collect under the empty key, which is not looked up.
  const std::map<std::string, std::string> sizesByMark = [&] {
    std::map<std::string, std::string> text;
    for (const Row& row : Rows(testing::ReadFile(scratch.File("sz.csv")))) {
      text[row.at("coverage_mark")] += row.at("size") + ":" + row.at("count") + " ";
    }
    return text;
  }();
  for (int i = 0; i < c.reached; ++i) {
    const std::string& mark = rows[static_cast<std::size_t>(i)].at("coverage_mark");
    SCOPED_TRACE("mark " + mark);
    // The snapshot at the mark is where --until-coverage stops the same run.
    ScratchDir until;
    // Runs in a directory of its own, so its s.dat does not replace the one of the run under test.
    const CliOutcome stopped = RunCli(until, std::string("run --seed 3 ") + c.run + " --until-coverage " + mark +
                                                 " --snapshot s.dat");
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    // The comma and blank before the number and the word after it keep a count of 12 from matching
    // inside 112.
    EXPECT_NE(stopped.out.find(", " + rows[static_cast<std::size_t>(i)].at("steps") + " steps,"), std::string::npos)
        << stopped.out;
    const std::string snapshot = testing::ReadFile(scratch.File("snaps/" + snapshots[static_cast<std::size_t>(i)]));
    // Compared inside EXPECT_TRUE, so a mismatch does not print the raw bytes of both snapshots.
    EXPECT_TRUE(snapshot == testing::ReadFile(until.File("s.dat")));
    EXPECT_NE(snapshots[static_cast<std::size_t>(i)].find("_coverage_" + mark + ".dat"), std::string::npos);

    // The histogram written with the row is the snapshot's, as inspect counts it.
    const std::string run = c.run;
    // inspect is told the boundary by an option, so it is worked out from the run's own text:
    // continuous kinetics count as periodic unless the text says absorbing. A new case with
    // another boundary must keep to this wording or the zones and sizes may be measured
    // differently.
    const bool periodic = run.find("continuous") != std::string::npos && run.find("absorbing") == std::string::npos;
    const CliOutcome inspected = RunCli(scratch, std::string("inspect --json ") +
                                                     (periodic ? "--boundary periodic " : "") + "snaps/" +
                                                     snapshots[static_cast<std::size_t>(i)]);
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    std::string expected;
    const nlohmann::json measured = nlohmann::json::parse(inspected.out);
    for (const auto& [size, count] : measured.at("sizes").items()) {
      expected += size + ":" + std::to_string(count.get<int>()) + " ";
    }
    // Sizes come in inspect's (textual) order there and in numeric order here.
    std::vector<std::string> a, b;
    std::istringstream x(expected), y(sizesByMark.at(mark));
    for (std::string w; x >> w;) a.push_back(w);
    for (std::string w; y >> w;) b.push_back(w);
    // Whole "size:count" words are sorted on both sides, so "10:1 2:5" and "2:5 10:1" compare
    // equal while a differing count still shows.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);

    // So are the tables of both kinds of zones, line for line.
    const struct {
      const char* option;
      const char* series;
      const char* area;
    } tables[] = {{"--capture-zones", "cz.csv", "zone_area"}, {"--voronoi-zones", "vz.csv", "voronoi_area"}};
    for (const auto& table : tables) {
      SCOPED_TRACE(table.option);
      // zones.csv is written anew for each table and mark, so it has to be read before the next
      // inspect.
      const CliOutcome zones = RunCli(scratch, std::string("inspect ") + table.option + " zones.csv " +
                                                   (periodic ? "--boundary periodic " : "") + "snaps/" +
                                                   snapshots[static_cast<std::size_t>(i)]);
      ASSERT_EQ(zones.status, 0) << zones.err;
      std::string written;
      for (const Row& row : Rows(testing::ReadFile(scratch.File(table.series)))) {
        if (row.at("coverage_mark") == mark) {
          written += row.at("island") + "," + row.at("size") + "," + row.at(table.area) + "\n";
        }
      }
      // The series has a coverage_mark column that inspect's table lacks, so the three shared
      // columns are put together again under inspect's header. The comparison is of text: row
      // order and the way areas are printed must agree too.
      EXPECT_EQ(std::string("island,size,") + table.area + "\n" + written,
                testing::ReadFile(scratch.File("zones.csv")));
    }
  }
}

// The reached counts follow from the lengths: 0.5 and 0.9 lie beyond what their runs deposit, and
// the range 0.001:0.004:0.001 includes its end, giving four marks. With 24 by 24 = 576 sites, the
// marks 0.01, 0.05 and 0.1 are reached at 6, 29 and 58 atoms.
INSTANTIATE_TEST_SUITE_P(
    Marks, CoverageMarkTest,
    ::testing::Values(
        // 224.19 and 224.685 atoms of 22,500: the 225th atom's deposit passes both.
        MarkCase{"SteppedTwoInOneStep", "--ticks 2500", "0.002,0.009964,0.009986,0.5", 3, true},
        MarkCase{"SteppedRange", "--ticks 2500", "0.001:0.004:0.001", 4, false},
        MarkCase{"ContinuousPeriodic", "--kinetics continuous --size 24 --flux 1e5 --ticks 400", "0.01,0.05,0.1", 3,
                 false},
        MarkCase{"ContinuousNeverReached", "--kinetics continuous --size 16 --flux 1e5 --ticks 20", "0.02,0.9", 1,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoverageMarks, AStartAboveAMarkPassesItAtTheFirstStep) {
  ScratchDir scratch;
  std::string start(16 * 16, '\0');
  // Snapshot files hold one byte a site. Every eighth site is filled, up to index 232, which gives
  // 30 / 256 = 0.117 and so lies above both marks of the run.
  for (int i = 0; i < 30; ++i) start[static_cast<std::size_t>(i * 8)] = 1;  // coverage 0.117
  testing::WriteFile(scratch.File("start.dat"), start);
  const CliOutcome outcome =
      RunCli(scratch,
             "run --kinetics continuous --size 16 --seed 2 --ticks 2 --from start.dat --stats-at-coverage 0.05,0.1 "
             "--stats st.csv --stats-exact sx.csv --snapshot s.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Row> rows = MarkRows(Rows(testing::ReadFile(scratch.File("sx.csv"))));
  ASSERT_EQ(rows.size(), 2u);
  // Marks are tested after a step, not on the starting state, so both rows carry step 1 and
  // neither carries step 0.
  EXPECT_EQ(rows[0].at("steps"), "1");
  EXPECT_EQ(rows[1].at("steps"), "1");
  EXPECT_EQ(rows[0].at("tick"), "1");
}

// With marks and no --stats-every, the series holds the mark's row and the closing row, with no
// regular rows between them over 700 ticks.
TEST(CoverageMarks, MarksAloneTurnTheTickRhythmOff) {
  ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, "run --seed 3 --ticks 700 --stats-at-coverage 0.002 --stats st.csv --snapshot s.dat").status,
            0);
  const std::vector<Row> rows = Rows(testing::ReadFile(scratch.File("st.csv")));
  ASSERT_EQ(rows.size(), 2u) << "the mark's row and the last tick's";
  EXPECT_EQ(rows[0].at("coverage_mark"), "0.002");
  EXPECT_EQ(rows[1].at("tick"), "700");
  EXPECT_EQ(rows[1].at("coverage_mark"), "");

  // Without marks the series keeps its columns as they were.
  ASSERT_EQ(RunCli(scratch, "run --seed 3 --ticks 20 --stats plain.csv --snapshot s.dat").status, 0);
  // The column appears only when marks are asked for, so readers of plain series see the same
  // header as before.
  EXPECT_EQ(testing::ReadFile(scratch.File("plain.csv")).find("coverage_mark"), std::string::npos);
}

// The stop at a coverage that is also the last mark: the mark's row, then the
// row after the last tick, of the same state, as for any other last mark.
TEST(CoverageMarks, ALastMarkAtTheStopIsFollowedByTheLastTicksRow) {
  // The stop must behave alike under both kinetics. The second option text ends in a blank because
  // the next option is joined straight on to it.
  for (const char* kinetics : {"", "--kinetics continuous --size 32 --flux 1e3 "}) {
    ScratchDir scratch;
    const std::string run =
        std::string("run --seed 3 ") + kinetics +
        "--until-coverage 0.01 --stats-at-coverage 0.005,0.01 --stats st.csv --sizes sz.csv "
        "--snapshot s.dat";
    const CliOutcome outcome = RunCli(scratch, run);
    ASSERT_EQ(outcome.status, 0) << kinetics << outcome.err;
    const std::vector<Row> rows = Rows(testing::ReadFile(scratch.File("st.csv")));
    // Two marks and the closing row. On 32 by 32 = 1024 sites, 0.005 is reached at 6 atoms and
    // 0.01 at 11, so the marks fall on different steps.
    ASSERT_EQ(rows.size(), 3u) << kinetics;
    EXPECT_EQ(rows[1].at("coverage_mark"), "0.01") << kinetics;
    EXPECT_EQ(rows[2].at("coverage_mark"), "") << kinetics;
    // Nothing may happen between the last mark's row and the closing one, so the time, the step
    // count and the state are compared column by column.
    for (const char* column : {"tick", "steps", "atoms", "islands"}) {
      EXPECT_EQ(rows[2].at(column), rows[1].at(column)) << kinetics << column;
    }
  }
}

// A run of 300 ticks is compared with one stopped at 130 and resumed to 300 in the same directory.
// Lines or snapshots lost, or written twice around the break, would make the files differ.
TEST(CoverageMarks, AResumedRunEndsWithTheUninterruptedFiles) {
  // The Voronoi zones as a fifth series file, and the four that checkpoints
  // held before there was one.
  for (const std::string voronoi : {"", " --voronoi-zones vz.csv"}) {
    SCOPED_TRACE(voronoi);
    // Marks and a regular rhythm are mixed here. The range gives 20 marks, from 4 to 80 atoms on
    // 400 sites, and 130 is not a multiple of 9, so the break falls between two regular rows.
    const std::string run =
        "run --kinetics continuous --size 20 --seed 8 --flux 1e5 --stats-at-coverage 0.01:0.2:0.01 "
        "--stats-every 9 "
        "--stats st.csv --stats-exact sx.csv --sizes sz.csv --capture-zones cz.csv --snapshots-at-coverage "
        "snaps "
        "--snapshot s.dat --checkpoint c.ck --checkpoint-every 1" +
        voronoi;
    ScratchDir whole;
    ASSERT_EQ(RunCli(whole, run + " --ticks 300").status, 0);
    ScratchDir pieces;
    ASSERT_EQ(RunCli(pieces, run + " --ticks 130").status, 0);
    // The resume also names an engine, which the first part does not, so the results must not
    // depend on that choice.
    const CliOutcome resumed = RunCli(pieces, run + " --ticks 300 --resume c.ck --engine reference");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ExpectSameFiles(FilesUnder(whole), FilesUnder(pieces), "c.ck");
  }
}

struct ListCase {
  const char* name;
  const char* list;
  const char* error;  // part of the one line, or nullptr when accepted
};

class MarkListTest : public ::testing::TestWithParam<ListCase> {};

// An accepted list needs status 0 and no more, as one tick need not reach its marks. A refused one
// must exit with 2, print a single line holding the expected words, and leave the directory empty,
// which means the list is checked before any output is opened.
TEST_P(MarkListTest, IsReadAsAPersonMeansIt) {
  const ListCase& c = GetParam();
  ScratchDir scratch;
  const CliOutcome outcome = RunCli(scratch, std::string("run --seed 1 --ticks 1 --snapshot s.dat --stats st.csv "
                                                         "--stats-at-coverage ") +
                                                 c.list);
  if (c.error == nullptr) {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return;
  }
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
  EXPECT_TRUE(scratch.Entries().empty());
}

// A mark must be above 0 and may be exactly 1, and marks must strictly rise. The message repeats
// 1.10 as typed, not as 1.1. The last range would give about 100,000 marks, ten times the limit.
INSTANTIATE_TEST_SUITE_P(
    Lists, MarkListTest,
    ::testing::Values(ListCase{"List", "0.01,0.02,0.05", nullptr},
                      ListCase{"Range", "0.01:0.3:0.01", nullptr}, ListCase{"One", "1", nullptr},
                      ListCase{"Zero", "0,0.1", "above 0"}, ListCase{"AboveOne", "0.5,1.5", "at most 1"},
                      ListCase{"Falling", "0.2,0.1", "must rise"},
                      ListCase{"Twice", "0.1,0.1", "must rise: 0.1 follows a mark as large"},
                      ListCase{"AboveOneAsTyped", "0.3,1.10", "the mark 1.10 is not a coverage"},
                      ListCase{"NotANumber", "0.1,abc", "'abc' is not a number"},
                      ListCase{"EmptyItem", "0.1,,0.2", "'' is not a number"},
                      ListCase{"RangeWithoutStep", "0.1:0.2", "START:STOP:STEP"},
                      ListCase{"RangeBackwards", "0.3:0.1:0.01", "must not end before it starts"},
                      ListCase{"RangeZeroStep", "0.1:0.3:0", "step"},
                      ListCase{"RangeTooLong", "0.00001:1:0.00001", "more than 10000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Snapshots at marks without marks are refused before anything is written. A resume must repeat
// the checkpoint's list of marks exactly.
TEST(CoverageMarks, SnapshotsNeedMarksAndResumesNeedTheSameMarks) {
  ScratchDir scratch;
  const CliOutcome alone = RunCli(scratch, "run --seed 1 --ticks 1 --snapshot s.dat --snapshots-at-coverage snaps");
  EXPECT_EQ(alone.status, 2) << alone.err;
  EXPECT_NE(alone.err.find("--snapshots-at-coverage needs --stats-at-coverage"), std::string::npos) << alone.err;
  EXPECT_TRUE(scratch.Entries().empty());

  const std::string run = "run --seed 1 --snapshot s.dat --stats st.csv --checkpoint c.ck";
  ASSERT_EQ(RunCli(scratch, run + " --ticks 5 --stats-at-coverage 0.001,0.002").status, 0);
  const auto before = FilesUnder(scratch);
  // No marks, a shorter list, and a list of equal length with another second value. Since a
  // refusal leaves the files unchanged, all three can use the same directory and checkpoint.
  for (const char* marks : {"", " --stats-at-coverage 0.001", " --stats-at-coverage 0.001,0.003"}) {
    const CliOutcome outcome = RunCli(scratch, run + " --ticks 9 --resume c.ck" + marks);
    EXPECT_EQ(outcome.status, 2) << marks << outcome.err;
    EXPECT_NE(outcome.err.find("--stats-at-coverage"), std::string::npos) << outcome.err;
    ExpectSameFiles(before, FilesUnder(scratch));
  }
}

// The marks' snapshots go where they began: dropped, added or sent to another
// folder on resume, they would end up split or missing.
TEST(CoverageMarks, AResumeKeepsTheSnapshotsWhereTheyBegan) {
  const std::string run =
      "run --seed 1 --snapshot s.dat --stats st.csv --checkpoint c.ck --stats-at-coverage "
      "0.001,0.002";
  const struct {
    const char* began;  // the first run's snapshot options
    const char* resumed;
    const char* says;  // nullptr: the resume goes on
  } cases[] = {
      {" --snapshots-at-coverage snaps", "", "--snapshots-at-coverage is missing but the checkpoint"},
      {" --snapshots-at-coverage snaps", " --snapshots-at-coverage other",
       "--snapshots-at-coverage 'other' disagrees with the checkpoint 'c.ck', which writes them to 'snaps'"},
      {"", " --snapshots-at-coverage snaps", "--snapshots-at-coverage is given but the checkpoint"},
      {" --snapshots-at-coverage snaps", " --snapshots-at-coverage ./snaps/", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, because a resume that is accepted changes the files and the
    // checkpoint.
    ScratchDir scratch;
    ASSERT_EQ(RunCli(scratch, run + " --ticks 5" + c.began).status, 0) << c.began;
    const auto before = FilesUnder(scratch);
    const CliOutcome outcome = RunCli(scratch, run + " --ticks 9 --resume c.ck" + c.resumed);
    if (c.says == nullptr) {
      EXPECT_EQ(outcome.status, 0) << c.began << " |" << c.resumed << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.status, 2) << c.began << " |" << c.resumed << outcome.err;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    // The refused resume must not have touched the series, the snapshots or the checkpoint, so the
    // right options can still be given afterwards.
    ExpectSameFiles(before, FilesUnder(scratch));
  }
}

}  // namespace
}  // namespace dravik
