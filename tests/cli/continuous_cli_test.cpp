// `dravik run --kinetics continuous` as a user runs it: both engines and a
// resumed run give the same files, the stop conditions end the run at the
// event that meets them, and every option of the other kinetics is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// Every kind of output the runs can record, spliced into each run of ContinuousRunTest. The names
// are relative, so each run writes into its own scratch directory. The intervals are chosen
// against the cut at tick 37: rows fall on 36 and 39 and frames on 25 and 50, so the resumed run
// has to pick up between two samples. Tick 60 is a multiple of 3, so the last row is due there.
const std::string RECORDED =
    "--snapshot s.dat --png p.png --stats st.csv --stats-exact sx.csv --stats-every 3 --frames fr "
    "--frames-every 25 --checkpoint c.ckpt --checkpoint-every 1";

// One parameter of ContinuousRunTest. The options are pasted into the command line as they stand;
// the name becomes the test's suffix, so it must be unique and hold letters and digits, with no
// spaces or dashes.
struct ModelCase {
  const char* name;
  const char* options;
  // Without this, GoogleTest prints a failing parameter as raw bytes, which for two pointers tells
  // nothing.
  friend std::ostream& operator<<(std::ostream& os, const ModelCase& c) { return os << c.name; }
};

// Each holds several hundred islands' worth of events on a small lattice:
// cold and hot, both edges, a free class, a flux that outruns the hops.
const ModelCase MODELS[] = {
    {"PeriodicDefaults", "--size 16 --flux 1e4"},
    {"AbsorbingHot", "--size 20 --boundary absorbing --temperature 300 --flux 1e6"},
    {"PeriodicFreeClass", "--size 24 --hop-energy 0=0 --temperature 90 --flux 1e3"},
    {"AbsorbingFluxOutrunsHops", "--size 8 --boundary absorbing --flux 1e15 --attempt-frequency 1e6"},
    // The other hop models, the other landing rule and D/F, which only version 3 checkpoints hold.
    {"BondNearestDOverF",
     "--size 16 --hop-model bond --bond-energy 0.1 --temperature 300 --landing nearest --diffusion-to-flux "
     "1e4"},
    {"AbsorbingSparseTable",
     "--size 20 --boundary absorbing --hop-model table --barrier 0:0=0.1 --barrier 1:0=0.2 --barrier "
     "1:1=0.12 "
     "--temperature 120 --flux 1e4"},
    {"EveryPairNearestFlooded",
     "--size 12 --hop-model table --barrier '*:*=0.25' --barrier 0:0=0.05 --temperature 200 --landing "
     "nearest "
     "--flux 1e9"},
    // The square lattice, odd and even, whose checkpoint carries its lattice.
    {"SquareOddBondNearest",
     "--lattice square --size 13 --hop-model bond --bond-energy 0.1 --temperature 300 --landing nearest "
     "--flux 1e7"},
    {"SquareAbsorbingTable",
     "--lattice square --size 16 --boundary absorbing --hop-model table --barrier '*:*=0.3' --barrier "
     "0:0=0.1 --temperature 200 --flux 1e5"},
};

// The last row of a series, split at its commas, by the header's names.
std::map<std::string, std::string> LastRow(const std::string& series) {
  // The series is split into lines first because only the header and the last row matter.
  // std::getline drops the newline, so a file that ends with one does not yield an extra empty
  // row.
  std::vector<std::string> lines;
  std::istringstream in(series);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::map<std::string, std::string> row;
  // An empty file or a header alone gives an empty map. A caller that then uses at() gets an
  // exception, which fails the test instead of comparing made-up values.
  if (lines.size() < 2) return row;
  std::istringstream names(lines.front()), values(lines.back());
  // Header and row are walked in step, and the walk ends with the shorter of the two. The header
  // "tick,steps" over the row "60,3600" gives tick=60 and steps=3600; a column the row lacks gets
  // no entry at all.
  for (std::string name, value; std::getline(names, name, ',') && std::getline(values, value, ',');) {
    row[name] = value;
  }
  return row;
}

// A snapshot is one byte per site without a header, 0 for empty and 1 for occupied, so the sum of
// its bytes is the number of atoms. This would miscount if a site could hold another value.
int Atoms(const std::string& snapshot) {
  int atoms = 0;
  for (const char site : snapshot) atoms += site;
  return atoms;
}

// Carries nothing but the parameter; each test body makes its own scratch directories, so no state
// passes between models.
class ContinuousRunTest : public ::testing::TestWithParam<ModelCase> {};

// Runs one model three ways with the same seed, each in its own directory: straight through,
// straight through with the reference engine, and cut at tick 37 and resumed. The first run's
// files are what the other two are compared with, so a difference in any random draw or any row
// shows up as a differing file.
TEST_P(ContinuousRunTest, EnginesAndResumesGiveTheSameFiles) {
  const std::string common = "run --kinetics continuous --seed 23 " + std::string(GetParam().options) + " " + RECORDED;
  ScratchDir fast;
  // The run all others are measured against. It is asserted, not merely expected, because
  // comparing files after a failed run would only bury the cause.
  const CliOutcome whole = RunCli(fast, common + " --ticks 60");
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.out.find(" s simulated, "), std::string::npos) << whole.out;

  ScratchDir reference;
  // The same command but for the engine, so whatever differs in the files comes from the engine.
  ASSERT_EQ(RunCli(reference, common + " --ticks 60 --engine reference").status, 0);
  // The checkpoint names the engine that wrote it; nothing else may differ.
  ExpectSameFiles(FilesUnder(fast), FilesUnder(reference), "c.ckpt");

  // Stopped at tick 37 and resumed with the other engine.
  ScratchDir pieces;
  // The first leg leaves its checkpoint, series and frames in this directory, and the second leg
  // must run in the same one: it reads c.ckpt there, and the time of frame 25 lies before the cut.
  ASSERT_EQ(RunCli(pieces, common + " --ticks 37").status, 0);
  // --ticks is the total and not what is still to run: 60 here means 23 more ticks after 37. The
  // seed and the model are repeated and must agree with the checkpoint.
  const CliOutcome resumed = RunCli(pieces, common + " --ticks 60 --resume c.ckpt --engine reference");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // A run that ignored the checkpoint and started over would give the very same files, so the
  // message is what proves that it resumed.
  EXPECT_NE(resumed.err.find("resuming at tick 37 of 60"), std::string::npos) << resumed.err;
  ExpectSameFiles(FilesUnder(fast), FilesUnder(pieces), "c.ckpt");

  // The series carries the clock and the lost deposits.
  const std::map<std::string, std::string> last = LastRow(testing::ReadFile(fast.File("sx.csv")));
  // Checked before at() is used below, so that a missing column is reported with the whole series
  // and not as a bare exception.
  ASSERT_TRUE(last.count("time") && last.count("lost")) << testing::ReadFile(fast.File("sx.csv"));
  EXPECT_GT(std::stod(last.at("time")), 0.0);
  EXPECT_EQ(last.at("tick"), "60");
}

// The last argument turns each model's name into the test's suffix, as in
// Models/ContinuousRunTest.EnginesAndResumesGiveTheSameFiles/PeriodicDefaults, in place of a bare
// index that would shift when a model is inserted.
INSTANTIATE_TEST_SUITE_P(Models, ContinuousRunTest, ::testing::ValuesIn(MODELS),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses a side of 40 so that the result cannot be mistaken for the stepped kinetics' window, whose
// snapshot has 22500 bytes, 150 x 150.
TEST(ContinuousRun, SnapshotAndPictureAreNByN) {
  ScratchDir scratch;
  const CliOutcome outcome =
      RunCli(scratch, "run --kinetics continuous --size 40 --seed 2 --ticks 5 --snapshot s.dat --png p.png");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // One byte per site and no header: 1600 bytes.
  EXPECT_EQ(testing::ReadFile(scratch.File("s.dat")).size(), 40u * 40u);
  const std::string png = testing::ReadFile(scratch.File("p.png"));
  // The eight bytes of signature, four of chunk length, four of chunk type and two four-byte sizes
  // make 24. Shorter output must stop the test here, since the reads below go up to byte 23.
  ASSERT_GE(png.size(), 24u);
  // IHDR: width and height, big-endian, at bytes 16 and 20.
  const auto word = [&png](std::size_t at) {
    // Each byte goes through unsigned char first: where char is signed, a byte of 0x80 or more
    // would otherwise widen to a negative number and spoil the bytes above it. The bytes 0, 0, 0,
    // 40 give 40.
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(word(16), 40);
  EXPECT_EQ(word(20), 40);
}

// A tick that loses more than half its deposits is told of once, with what
// it lost; a run that loses fewer is not, nor is the window's kinetics.
TEST(ContinuousRun, ATickLosingMostOfItsDepositsIsToldOfOnce) {
  // The first two cases expect the line, each with the reason that fits its landing rule; the last
  // three expect silence. The final case names no kinetics and so runs the stepped one.
  const struct {
    const char* what;
    const char* options;
    const char* told;  // the line's end, or nullptr for none
  } cases[] = {
      {"a covered lattice", "--kinetics continuous --size 16 --flux 1e9 --ticks 40",
       "deposits, onto occupied sites (said once)"},
      {"a full lattice, nearest landing",
       "--kinetics continuous --size 16 --flux 1e15 --landing nearest --ticks 40",
       "deposits, the lattice being full (said once)"},
      {"nearest landing, never full",
       "--kinetics continuous --size 16 --flux 1e5 --landing nearest --ticks 3", nullptr},
      {"sparse", "--kinetics continuous --size 64 --flux 1e5 --ticks 40", nullptr},
      {"the window's kinetics", "--ticks 40", nullptr},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const CliOutcome outcome = RunCli(scratch, std::string("run --seed 3 ") + c.options);
    ASSERT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
    std::vector<std::string> told;
    std::istringstream lines(outcome.err);
    for (std::string line; std::getline(lines, line);) {
      // Standard error may hold other lines too, so the ones about lost deposits are picked out by
      // the word with a space on both sides.
      if (line.find(" lost ") != std::string::npos) told.push_back(line);
    }
    if (c.told == nullptr) {
      EXPECT_TRUE(told.empty()) << c.what << ": " << outcome.err;
      continue;
    }
    // Exactly one line over 40 ticks is the "said once" of the test; it also makes told[0] below
    // valid.
    ASSERT_EQ(told.size(), 1u) << c.what << ": " << outcome.err;
    long long tick = 0, lost = 0, deposits = 0;
    // sscanf returns how many numbers it converted, so 3 means that the fixed words between them
    // matched as well, up to the last number.
    ASSERT_EQ(
        std::sscanf(told[0].c_str(), "dravik: tick %lld lost %lld of its %lld", &tick, &lost, &deposits), 3)
        << told[0];
    // "More than half" in whole numbers, free of rounding: 5 lost of 9 passes as 10 > 9, while 5
    // of 10 is exactly half and does not.
    EXPECT_GT(2 * lost, deposits) << told[0];
    EXPECT_TRUE(told[0].ends_with(c.told)) << c.what << ": " << told[0];
  }
}

// Checks inspect against the run's own last exact row instead of fixed numbers, so the test holds
// whatever the events of this seed turn out to be.
TEST(ContinuousRun, InspectShowsTheCheckpointsKineticsAndClock) {
  ScratchDir scratch;
  // The series and the checkpoint are both left at the state the run ended in, which is what lets
  // the row and the inspected file be compared field by field.
  ASSERT_EQ(RunCli(scratch, "run --kinetics continuous --size 16 --boundary absorbing --seed 6 --flux 1e5 --ticks 9 "
                            "--until-coverage 0.9 --snapshot s.dat --stats st.csv --stats-exact sx.csv "
                            "--checkpoint c.ck")
                .status,
            0);
  const std::map<std::string, std::string> last = LastRow(testing::ReadFile(scratch.File("sx.csv")));
  const CliOutcome text = RunCli(scratch, "inspect c.ck");
  ASSERT_EQ(text.status, 0) << text.err;
  // rfind with position 0 can match at the very start alone, so this tests how the text begins.
  EXPECT_EQ(text.out.rfind("c.ck (16 x 16, hexagonal, absorbing): ", 0), 0u) << text.out;
  // The values are compared as text: inspect must print the time with the same digits as the exact
  // series, not merely a close number.
  EXPECT_NE(text.out.find("continuous kinetics, 16 x 16 absorbing, flux 1e+05 ML/s, attempt frequency 1e+13 /s, "
                          "time " + last.at("time") + " s, " + last.at("lost") + " lost deposits"),
            std::string::npos)
      << text.out;
  // The newline and the two spaces pin the number's left end; without them a count of 3 would also
  // be found inside 13.
  EXPECT_NE(text.out.find("\n  " + last.at("absorbed") + " atoms absorbed by the ring\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("stops at coverage 0.9"), std::string::npos) << text.out;
  const CliOutcome json = RunCli(scratch, "inspect --json c.ck");
  ASSERT_EQ(json.status, 0) << json.err;
  // The same flux that the text form prints as 1e+05 is written out in JSON. Searching for
  // adjacent keys also fixes their order.
  EXPECT_NE(json.out.find("\"kinetics\":\"continuous\",\"flux\":100000.0,\"attempt_frequency\":10000000000000.0"),
            std::string::npos)
      << json.out;
  // The comma after the number pins its right end, so 12 is not found in 123.
  EXPECT_NE(json.out.find("\"monomers\":" + last.at("monomers") + ","), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"lost\":" + last.at("lost") + ",\"absorbed\":" + last.at("absorbed") + ","),
            std::string::npos)
      << json.out;
}

// One way for a run to end, as the options that bring it about. The options are used twice by the
// test, for the run and for its resume, so they must not name a seed or an output file, which the
// test adds itself.
struct StopCase {
  const char* name;
  const char* options;
  const char* said;  // what the run says on standard error as it ends
};

class StopConditionTest : public ::testing::TestWithParam<StopCase> {};

// Every output is the state at the event the run stopped at, and the tick it
// stopped in counts as done.
TEST_P(StopConditionTest, EndsAtTheEventThatMeetsIt) {
  // Runs the case to its stop, checks that series, snapshot and summary all describe the same
  // moment, then resumes the finished run to see that nothing moves.
  const StopCase& c = GetParam();
  ScratchDir scratch;
  const CliOutcome outcome = RunCli(scratch, std::string("run --seed 5 ") + c.options +
                                                 " --snapshot s.dat --stats st.csv --stats-exact sx.csv "
                                                 "--stats-every 1 --checkpoint c.ckpt");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
  const std::string series = testing::ReadFile(scratch.File("sx.csv"));
  const std::map<std::string, std::string> last = LastRow(series);
  const long long steps = std::stoll(last.at("steps"));
  const long long tick = std::stoll(last.at("tick"));
  // A tick is 60 steps, and this rounds up: 60 steps give 119 / 60 = 1 tick, 61 give 120 / 60 = 2,
  // and no step at all gives 0. Rounding down would leave out the tick the run stopped in.
  EXPECT_EQ(tick, (steps + 59) / 60) << "the tick it ended in counts";
  // Ties two files together: a snapshot taken at the end of the tick, or a row taken before the
  // last event, could differ by an atom.
  EXPECT_EQ(std::stoi(last.at("atoms")), Atoms(testing::ReadFile(scratch.File("s.dat"))));
  EXPECT_NE(outcome.out.find(std::to_string(tick) + " ticks, " + std::to_string(steps) + " steps"),
            std::string::npos)
      << outcome.out;

  // The ended run's checkpoint resumes to the same files and runs no step.
  const auto before = FilesUnder(scratch);
  // No seed is given, as the run's state comes from the checkpoint. The checkpoint is both read
  // and named as the output, so the resumed run may write over its own source.
  const CliOutcome again = RunCli(scratch, std::string("run ") + c.options +
                                               " --snapshot s.dat --stats st.csv --stats-exact sx.csv "
                                               "--stats-every 1 --checkpoint c.ckpt --resume c.ckpt");
  ASSERT_EQ(again.status, 0) << again.err;
  // No file is exempted here: the same engine wrote both, so even the checkpoint must come out the
  // same.
  ExpectSameFiles(before, FilesUnder(scratch));
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, StopConditionTest,
    ::testing::Values(StopCase{"SteppedCoverage", "--until-coverage 0.004", "coverage 0.004 reached after"},
                      StopCase{"ContinuousCoverage", "--kinetics continuous --size 32 --flux 1e5 --until-coverage 0.05",
                               "coverage 0.05078125 reached after"},
                      StopCase{"ContinuousTime",
                               "--kinetics continuous --size 16 --boundary absorbing --flux 1e6 --until-time 2e-6",
                               " s reached after"},
                      StopCase{"TicksComeFirst", "--kinetics continuous --size 16 --until-coverage 1 --ticks 7",
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StopCondition, CoverageIsReachedAtADepositAndNotBefore) {
  // Every row before the last is below the coverage, the last at or above it.
  ScratchDir scratch;
  // A row per tick gives the finest view the series offers of how the coverage grew. On 400 sites
  // the limit of 0.1 is 40 atoms.
  ASSERT_EQ(RunCli(scratch,
                   "run --kinetics continuous --size 20 --seed 9 --flux 1e4 --until-coverage 0.1 --snapshot s.dat "
                   "--stats st.csv --stats-exact sx.csv --stats-every 1")
                .status,
            0);
  std::istringstream in(testing::ReadFile(scratch.File("sx.csv")));
  std::vector<double> coverages;
  std::string line;
  // The header is read and dropped, as its names would make std::stod throw.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    // Counting from 0, tick and steps are 0 and 1, the nine classes 2 to 10, deposits 11, atoms 12
    // and coverage 13. A column added before the coverage moves this index; at() throws on a row
    // that is too short.
    coverages.push_back(std::stod(fields.at(13)));  // tick, steps, 9 classes, deposits, atoms, coverage
  }
  // With a single row the loop below would have nothing to check and the test would pass without
  // showing that the run began below the limit.
  ASSERT_GE(coverages.size(), 2u);
  EXPECT_GE(coverages.back(), 0.1);
  // Writing the bound as i + 1 leaves out the last row, the one that is meant to reach the limit,
  // without subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < coverages.size(); ++i) EXPECT_LT(coverages[i], 0.1) << "row " << i;
}

TEST(StopCondition, ASurfaceAlreadyCoveredRunsNoEvent) {
  ScratchDir scratch;
  // The count constructor is needed: a literal of zero bytes would end at the first one.
  std::string start(16 * 16, '\0');
  // Atoms on sites 0, 5, ... 195 of 256, so the coverage is 40 / 256 = 0.15625, already past the
  // 0.15 asked for below. Fewer than 39 atoms would leave the run with events to do.
  for (int i = 0; i < 40; ++i) start[static_cast<std::size_t>(i * 5)] = 1;
  testing::WriteFile(scratch.File("start.dat"), start);
  // No --ticks is given: the coverage is the stop condition named, and it must be tested before
  // the first event and not just after one.
  const CliOutcome outcome = RunCli(scratch,
                                    "run --kinetics continuous --size 16 --seed 1 --from start.dat --until-coverage "
                                    "0.15 --snapshot s.dat --stats st.csv");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Matched at the start of the output, since "0 ticks" would also be found within "10 ticks".
  EXPECT_EQ(outcome.out.rfind("0 ticks, 0 steps", 0), 0u) << outcome.out;
  // Equal byte for byte, so not even a hop took place, which the number of atoms alone would not
  // show.
  EXPECT_EQ(testing::ReadFile(scratch.File("s.dat")), start);
}

TEST(StopCondition, NothingPossibleEndsTheRunWithItsReason) {
  // No flux and lone atoms far apart on a periodic lattice can still hop;
  // an empty lattice without flux cannot do anything at all.
  ScratchDir scratch;
  // No --from, so the lattice starts empty, and a flux of 0 keeps it so: the sum of all rates is
  // zero and there is no next event to draw. The run must end well short of its 10 ticks, and with
  // status 0, as this is an end and not a failure.
  const CliOutcome outcome = RunCli(
      scratch, "run --kinetics continuous --size 8 --seed 1 --flux 0 --ticks 10 --snapshot s.dat --stats st.csv");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("nothing can happen any more after 0 events"), std::string::npos) << outcome.err;
  EXPECT_EQ(testing::ReadFile(scratch.File("s.dat")), std::string(64, '\0'));
  EXPECT_EQ(outcome.out.rfind("0 ticks, 0 steps", 0), 0u) << outcome.out;
}

// Each step of the clock is finite, but these rates add up past the largest
// double at event 114: the run fails there, before anything of that tick is
// written, on either engine, whether or not a stop would have been met by the
// infinite time.
TEST(StopCondition, AClockThatOverflowsFailsTheRunAndWritesNoneOfIt) {
  // The flux of 1.5e-309 monolayers per second over 256 sites makes a deposit rate of 3.84e-307
  // per second, a mean wait of about 2.6e306 s. Some seventy such waits add up to the largest
  // double, about 1.8e308. The string ends in a space because each case's options are appended
  // directly.
  const std::string run =
      "run --seed 1 --kinetics continuous --size 16 --flux 1.5e-309 --hop-model table --barrier 1:0=1 "
      "--snapshot s.dat --stats st.csv --stats-every 1 ";
  // Event 114 lies in tick 2, as ticks are 60 events long, and the time quoted is the last finite
  // one. Both engines are held to the same digits, so a change to the order in which waits are
  // drawn or added changes this text.
  const std::string overflow =
      "dravik: the simulated time overflows to infinity at event 114, in tick 2, after "
      "1.6846009919498326e+308 s: the rates of this model are too small for its clock\n";
  const struct {
    const char* options;
    bool checkpoint;  // whose first, at tick 1, puts the series in place
  } cases[] = {
      {"--ticks 5", false},
      {"--ticks 5 --engine reference", false},
      {"--until-time 1.7976931348623157e308", false},  // the largest double: met by infinity alone
      {"--ticks 5 --checkpoint c.ckpt", true},
  };
  // The series starts out with known contents, so that a failed run which replaced it can be told
  // from one which left it alone.
  for (const auto& c : cases) {
    ScratchDir scratch;
    testing::WriteFile(scratch.File("st.csv"), "OLD\n");
    const CliOutcome outcome = RunCli(scratch, run + c.options);
    EXPECT_EQ(outcome.status, 1) << c.options;
    // Guards the subtraction in the next check: with a shorter output the unsigned difference
    // would wrap round and substr would throw.
    ASSERT_GE(outcome.err.size(), overflow.size()) << c.options;
    // Only the end is compared, since other messages may come before the error.
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - overflow.size()), overflow) << c.options << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.options;
    const std::string series = testing::ReadFile(scratch.File("st.csv"));
    // Without a checkpoint nothing is complete when tick 2 fails, so the old file must survive.
    // With one, the series was already put in place at tick 1 and the old text is rightly gone.
    if (!c.checkpoint) {
      EXPECT_EQ(series, "OLD\n") << c.options;
    }
    // Holds for every case: whichever series is there at the end, the infinite time has not
    // reached it.
    EXPECT_EQ(series.find("inf"), std::string::npos) << c.options << series;
  }
}

// An invocation that must be turned down. The text looked for in the message is mostly the option
// with its value in quotes, and is longer where the reason matters as well, as with an option that
// belongs to another hop model.
struct RefusalCase {
  const char* name;
  const char* options;
  const char* named;  // the option the one line names
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The common part of the command is valid on its own and runs the stepped kinetics unless the case
// says otherwise, so the refusal is owed to the case's options alone.
TEST_P(RefusalTest, IsAUsageErrorNamingTheOptionAndWritesNothing) {
  const RefusalCase& c = GetParam();
  ScratchDir scratch;
  const CliOutcome outcome = RunCli(scratch, std::string("run --seed 1 --ticks 2 --snapshot s.dat ") + c.options);
  // Status 2 is a usage error, as opposed to the 1 of a run that started properly and failed on
  // its input or its clock.
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
  // The command names s.dat, so an empty directory shows that the options were judged before any
  // output, or a temporary file for it, was created.
  EXPECT_TRUE(scratch.Entries().empty());
}

// Several values sit just past a limit, so that one rule alone can refuse them. Size 16386 is
// even, so it falls to the limit of 16384 and not to the rule against odd sizes; on the square
// lattice, where odd sizes are allowed, 7 falls to the minimum of 8. The flux of 1e307 is finite,
// but over 4096 x 4096 sites, about 1.7e7, the total passes the largest double. A barrier of 4:0
// is refused on the square lattice, whose neighbour counts stop at 3.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusalTest,
    ::testing::Values(
        RefusalCase{"FluxWithStepped", "--flux 2", "--flux '2'"},
        RefusalCase{"FrequencyWithStepped", "--attempt-frequency 1e12", "--attempt-frequency"},
        RefusalCase{"SizeWithStepped", "--size 64", "--size '64'"},
        RefusalCase{"PeriodicWithStepped", "--boundary periodic", "--boundary 'periodic'"},
        RefusalCase{"TimeWithStepped", "--until-time 1", "--until-time '1'"},
        RefusalCase{"ChanceWithContinuous", "--kinetics continuous --deposit-chance 5",
                    "--deposit-chance '5'"},
        RefusalCase{"UnknownKinetics", "--kinetics smooth", "--kinetics 'smooth'"},
        RefusalCase{"OddSize", "--kinetics continuous --size 31", "--size '31'"},
        RefusalCase{"SizeTooSmall", "--kinetics continuous --size 6", "--size '6'"},
        RefusalCase{"SizeTooLarge", "--kinetics continuous --size 16386", "--size '16386'"},
        RefusalCase{"UnknownBoundary", "--kinetics continuous --boundary open", "--boundary 'open'"},
        RefusalCase{"NegativeFlux", "--kinetics continuous --flux -1", "--flux '-1'"},
        RefusalCase{"InfiniteFlux", "--kinetics continuous --flux inf", "--flux 'inf'"},
        RefusalCase{"ZeroFrequency", "--kinetics continuous --attempt-frequency 0",
                    "--attempt-frequency '0'"},
        RefusalCase{"OverflowingFlux", "--kinetics continuous --size 4096 --flux 1e307",
                    "flux 1e+307 is so large"},
        RefusalCase{"NoCoverage", "--until-coverage 0", "--until-coverage '0'"},
        RefusalCase{"CoverageAboveOne", "--until-coverage 1.5", "--until-coverage '1.5'"},
        RefusalCase{"NegativeTime", "--kinetics continuous --until-time -1", "--until-time '-1'"},
        RefusalCase{"KineticsTwice", "--kinetics continuous --kinetics stepped", "more than once"},
        RefusalCase{"HopModelWithStepped", "--hop-model window", "--hop-model 'window'"},
        RefusalCase{"LandingWithStepped", "--landing nearest", "--landing 'nearest'"},
        RefusalCase{"BarrierWithStepped", "--barrier 0:0=0.1", "--barrier '0:0=0.1'"},
        RefusalCase{"BondEnergyWithStepped", "--bond-energy 0.1", "--bond-energy '0.1'"},
        RefusalCase{"DOverFWithStepped", "--diffusion-to-flux 1e5", "--diffusion-to-flux '1e5'"},
        RefusalCase{"UnknownHopModel", "--kinetics continuous --hop-model square", "--hop-model 'square'"},
        RefusalCase{"UnknownLanding", "--kinetics continuous --landing near", "--landing 'near'"},
        RefusalCase{"HopEnergyOfTheWindowWithBond",
                    "--kinetics continuous --hop-model bond --hop-energy 3=0.1",
                    "--hop-energy '3=0.1': an option of --hop-model window, not of --hop-model bond"},
        RefusalCase{"BarrierWithTheWindow", "--kinetics continuous --barrier 1:0=0.1",
                    "--barrier '1:0=0.1': an option of --hop-model table, not of --hop-model window"},
        RefusalCase{"BondEnergyWithTheTable",
                    "--kinetics continuous --hop-model table --barrier 0:0=1 --bond-energy 1",
                    "--bond-energy '1': an option of --hop-model bond, not of --hop-model table"},
        RefusalCase{"DiffusionBarrierWithTheWindow", "--kinetics continuous --diffusion-barrier 0.1",
                    "--diffusion-barrier '0.1': an option of --hop-model bond"},
        RefusalCase{"TableWithoutBarriers", "--kinetics continuous --hop-model table",
                    "at least one --barrier"},
        RefusalCase{"BarrierPairOutOfRange", "--kinetics continuous --hop-model table --barrier 6:0=0.1",
                    "--barrier '6:0=0.1'"},
        RefusalCase{"BarrierNotAPair", "--kinetics continuous --hop-model table --barrier 0.1",
                    "--barrier '0.1'"},
        RefusalCase{"NegativeBarrier", "--kinetics continuous --hop-model table --barrier '*:1=-1'",
                    "--barrier '*:1=-1'"},
        RefusalCase{"NegativeBondEnergy", "--kinetics continuous --hop-model bond --bond-energy -0.1",
                    "--bond-energy '-0.1'"},
        RefusalCase{"DOverFOfZero", "--kinetics continuous --diffusion-to-flux 0", "--diffusion-to-flux '0'"},
        RefusalCase{"DOverFAndFlux", "--kinetics continuous --flux 1 --diffusion-to-flux 1e5",
                    "--diffusion-to-flux '1e5'"},
        RefusalCase{"DOverFWithoutTheLoneAtomsBarrier",
                    "--kinetics continuous --hop-model table --barrier 1:0=0.1 --diffusion-to-flux 1e5",
                    "--diffusion-to-flux '1e5'"},
        RefusalCase{"HopModelTwice", "--kinetics continuous --hop-model bond --hop-model window",
                    "more than once"},
        RefusalCase{"SquareWithStepped", "--lattice square",
                    "--lattice 'square': the stepped kinetics has the hexagonal lattice only"},
        RefusalCase{"UnknownLattice", "--kinetics continuous --lattice triangular",
                    "--lattice 'triangular': expected hexagonal or square"},
        RefusalCase{"LatticeTwice", "--kinetics continuous --lattice square --lattice hexagonal",
                    "more than once"},
        RefusalCase{"OddSizeOnTheHexagonalLattice", "--kinetics continuous --lattice hexagonal --size 31",
                    "--size '31'"},
        RefusalCase{"SquareSizeTooSmall", "--kinetics continuous --lattice square --size 7",
                    "--size '7': the lattice size must be a whole number 8 ... 16384 on the square lattice"},
        RefusalCase{"SquareBarrierOfFour",
                    "--kinetics continuous --lattice square --hop-model table --barrier 4:0=0.1",
                    "--barrier '4:0=0.1': F and G must each be 0 ... 3 or * on the square lattice"},
        RefusalCase{"SquareBarrierOfFive",
                    "--kinetics continuous --lattice square --hop-model table --barrier '*:5=0.1'",
                    "--barrier '*:5=0.1': F and G must each be 0 ... 3 or * on the square lattice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContinuousStart, TakesExactlyNByNBytesOfZeroAndOne) {
  // For a side of 16 the file must have 256 bytes. The three break this in different ways: one
  // byte short, the right length with a last byte that is neither 0 nor 1, and a valid snapshot of
  // the stepped window. The first entry spells out the pair's type because the braces after it
  // take theirs from it.
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"short", std::string(255, '\0')},
                                    {"a byte of 2", std::string(255, '\0') + '\2'},
                                    {"the window's size", std::string(22500, '\0')}}) {
    ScratchDir scratch;
    testing::WriteFile(scratch.File("start.dat"), bytes);
    const CliOutcome outcome =
        RunCli(scratch, "run --kinetics continuous --size 16 --seed 1 --ticks 2 --from start.dat --snapshot s.dat");
    // A bad file is a failure of the run, status 1; the command line itself was in order.
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_EQ(CountLines(outcome.err), 1) << name << outcome.err;
    EXPECT_NE(outcome.err.find("cannot start from 'start.dat'"), std::string::npos) << outcome.err;
    // Asked of the one file, since the directory cannot be empty here: it holds start.dat.
    EXPECT_FALSE(testing::FileExists(scratch.File("s.dat"))) << name;
  }
}

// Each option that differs must be refused before anything is written, so one checkpoint serves
// all the cases in turn and is still good for the resume at the end.
TEST(ContinuousResume, OptionsMustAgreeWithTheCheckpoint) {
  ScratchDir scratch;
  const std::string run = "run --kinetics continuous --size 16 --seed 4 --flux 1e4 --snapshot s.dat --checkpoint c.ck";
  ASSERT_EQ(RunCli(scratch, run + " --ticks 5 --until-coverage 0.9").status, 0);
  const auto before = FilesUnder(scratch);
  // The last one names a stop that the checkpoint does not have at all: adding a condition counts
  // as a disagreement just as changing one does.
  for (const char* options :
       {"--flux 2e4", "--kinetics stepped", "--size 18", "--boundary absorbing", "--until-coverage 0.8",
        "--until-time 1"}) {
    const CliOutcome outcome =
        RunCli(scratch, std::string("run --snapshot s.dat --checkpoint c.ck --resume c.ck --ticks 9 ") + options);
    EXPECT_EQ(outcome.status, 2) << options << outcome.err;
    EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
    // Compared inside the loop, so that the option which let something be written is the one
    // reported.
    ExpectSameFiles(before, FilesUnder(scratch));
  }
  // The options it was started with resume it.
  const CliOutcome same = RunCli(scratch, run + " --ticks 9 --until-coverage 0.9 --resume c.ck");
  EXPECT_EQ(same.status, 0) << same.err;
}

// A resume's kinetics left out is the checkpoint's: a continuous-only option
// that repeats the checkpoint resumes it, one that differs is refused by name
// with both values, and the stepped kinetics is spoken of only for a stepped
// checkpoint.
TEST(ContinuousResume, OptionsLeftToTheCheckpointsKineticsAreJudgedByIt) {
  ScratchDir scratch;
  const std::string run = "run --kinetics continuous --size 16 --seed 4 --flux 1e4 --snapshot s.dat --checkpoint c.ck";
  ASSERT_EQ(RunCli(scratch, run + " --ticks 5").status, 0);
  // A second checkpoint, of the stepped kinetics, so that the same option can be judged against
  // both kinds.
  ASSERT_EQ(RunCli(scratch, "run --seed 4 --snapshot w.dat --checkpoint w.ck --ticks 2").status, 0);
  const auto before = FilesUnder(scratch);
  // Whole messages are compared here. A disagreement shows both values as they were understood,
  // 2e4 as 20000, while a value that cannot be read or used is quoted as it was typed. The
  // temperature of 60 and the landing "lost" are defaults, which the first run did not name, so
  // the checkpoint must hold them too.
  const struct {
    const char* options;
    const char* error;
  } refused[] = {
      {"--resume c.ck --flux 2e4",
       "dravik: --flux 20000 disagrees with the checkpoint 'c.ck', which runs with --flux 10000 (see dravik --help)\n"},
      {"--resume c.ck --temperature 400",
       "dravik: --temperature 400 disagrees with the checkpoint 'c.ck', which runs with --temperature 60 (see "
       "dravik --help)\n"},
      {"--resume c.ck --size 18",
       "dravik: --size 18 disagrees with the checkpoint 'c.ck', which runs with --size 16 (see dravik --help)\n"},
      {"--resume c.ck --landing nearest",
       "dravik: --landing nearest disagrees with the checkpoint 'c.ck', which runs with --landing lost (see "
       "dravik --help)\n"},
      {"--resume c.ck --flux x",
       "dravik: --flux 'x': the flux must be a finite number of monolayers per second, 0 or more (see dravik "
       "--help)\n"},
      {"--resume w.ck --flux 1e4",
       "dravik: --flux '1e4': the stepped kinetics has no flux; it needs --kinetics continuous (see dravik "
       "--help)\n"},
  };
  for (const auto& c : refused) {
    const CliOutcome outcome =
        RunCli(scratch, std::string("run --snapshot s.dat --checkpoint c.ck --ticks 9 ") + c.options);
    EXPECT_EQ(outcome.status, 2) << c.options << outcome.err;
    EXPECT_EQ(outcome.err, c.error) << c.options;
    ExpectSameFiles(before, FilesUnder(scratch));
  }
  // Run after the refusals because it moves the checkpoint on to tick 9, after which the files no
  // longer match those noted before.
  const CliOutcome repeated =
      RunCli(scratch, "run --snapshot s.dat --checkpoint c.ck --ticks 9 --resume c.ck --size 16 --flux 1e4");
  EXPECT_EQ(repeated.status, 0) << repeated.err;
}

TEST(ContinuousResume, AHopModelMustAgreeWithTheCheckpointAndInspectShowsIt) {
  ScratchDir scratch;
  // The pattern *:* fills the whole table and the later 0:0 replaces a single entry. The other
  // options are ones the default model does not use, so a checkpoint that dropped them would be
  // noticed.
  const std::string run =
      "run --kinetics continuous --size 16 --seed 4 --hop-model table --barrier '*:*=0.3' --barrier 0:0=0.1 "
      "--landing nearest --diffusion-to-flux 1e4 --snapshot s.dat --checkpoint c.ck";
  ASSERT_EQ(RunCli(scratch, run + " --ticks 5").status, 0);
  const auto before = FilesUnder(scratch);
  // Each changes one part of the model: its kind, a barrier, the landing rule, the ratio, or the
  // ratio for a plain flux.
  for (const char* options :
       {"--kinetics continuous --hop-model bond", "--kinetics continuous --hop-model table --barrier 0:0=0.2",
        "--kinetics continuous --landing lost", "--kinetics continuous --diffusion-to-flux 1e3",
        "--kinetics continuous --flux 1"}) {
    const CliOutcome outcome = RunCli(
        scratch, std::string("run --snapshot s.dat --checkpoint c.ck --resume c.ck --ticks 9 ") + options);
    EXPECT_EQ(outcome.status, 2) << options << outcome.err;
    EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
    ExpectSameFiles(before, FilesUnder(scratch));
  }
  const CliOutcome text = RunCli(scratch, "inspect c.ck");
  ASSERT_EQ(text.status, 0) << text.err;
  // The first two entries show both halves of the table at once: 0:0 has its own barrier of 0.1,
  // and 0:1 has the 0.3 that came from the pattern.
  EXPECT_NE(text.out.find("  hop model table, barriers (F:G=eV) 0:0=0.1 0:1=0.3 "), std::string::npos)
      << text.out;
  // The far end of the same list: on the hexagonal lattice the pairs run up to 5:5. The flux
  // itself is left out of the check, as it is derived from the ratio.
  EXPECT_NE(text.out.find(" 5:5=0.3; landing nearest; D/F 10000, so the flux is "), std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("hop energies"), std::string::npos) << "the window's energies are not this run's";
  // The full set of original options still resumes, which shows that the refusals above came from
  // the differing values and not from naming such options on a resume.
  EXPECT_EQ(RunCli(scratch, run + " --ticks 9 --resume c.ck").status, 0);
}

// A square run's checkpoint says its lattice: a resume that names another is
// refused by name, inspect names it and reads its islands over four
// neighbours, and a snapshot is read as the square lattice only when told.
TEST(ContinuousResume, TheSquareLatticeIsTheCheckpointsAndInspectSaysSo) {
  ScratchDir scratch;
  // The checkpoint is made by a real run, so that what inspect reads below has passed through the
  // writer.
  const std::string run =
      "run --kinetics continuous --lattice square --size 10 --seed 4 --temperature 300 --hop-model bond "
      "--bond-energy 0.1 --flux 1e9 --snapshot s.dat --checkpoint c.ck";
  ASSERT_EQ(RunCli(scratch, run + " --ticks 5").status, 0);
  EXPECT_NE(testing::ReadFile(scratch.File("c.ck")).find("SHAP"), std::string::npos);
  const auto before = FilesUnder(scratch);
  // The lattice is the one option here that disagrees; the kinetics is named and agrees.
  const CliOutcome other = RunCli(scratch,
                                  "run --snapshot s.dat --checkpoint c.ck --resume c.ck --ticks 9 "
                                  "--kinetics continuous --lattice hexagonal");
  EXPECT_EQ(other.status, 2) << other.err;
  EXPECT_EQ(CountLines(other.err), 1) << other.err;
  EXPECT_NE(other.err.find("--lattice"), std::string::npos) << other.err;
  ExpectSameFiles(before, FilesUnder(scratch));

  const CliOutcome text = RunCli(scratch, "inspect c.ck");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("c.ck (10 x 10, square, periodic): ", 0), 0u) << text.out;
  const CliOutcome json = RunCli(scratch, "inspect --json c.ck");
  EXPECT_NE(json.out.find(R"("boundary":"periodic","lattice":"square")"), std::string::npos) << json.out;
  // Status 1 and not the 2 of the resume above: for inspect, a lattice that contradicts the file
  // is a failure to read that file.
  const CliOutcome contradicted = RunCli(scratch, "inspect --lattice hexagonal c.ck");
  EXPECT_EQ(contradicted.status, 1);
  EXPECT_NE(contradicted.err.find("it is a checkpoint of the square lattice"), std::string::npos)
      << contradicted.err;
  EXPECT_EQ(RunCli(scratch, run + " --ticks 9 --resume c.ck").status, 0);

  // Two atoms side by side in a row and one below the first, far from the
  // edges of an even lattice: one island of three over the square lattice's
  // four neighbours; on the hexagonal lattice as well, but with another radius.
  std::string sites(16 * 16, '\0');
  // A site's index is row * 16 + column, so these are columns 5 and 6 of row 5 and column 5 of row
  // 6.
  sites[5 * 16 + 5] = sites[5 * 16 + 6] = sites[6 * 16 + 5] = '\1';
  sites[10 * 16 + 10] = sites[11 * 16 + 11] = '\1';  // diagonal: apart on the square lattice
  testing::WriteFile(scratch.File("t.dat"), sites);
  const CliOutcome square = RunCli(scratch, "inspect --boundary periodic --lattice square t.dat --xyz t.xyz");
  // The pair on the diagonal shares no side, so over four neighbours its atoms count as two
  // monomers, and the three others make the one island. The coverage is 5 / 256 = 0.0195.
  ASSERT_EQ(square.status, 0) << square.err;
  EXPECT_NE(square.out.find("(16 x 16, square, periodic): 5 atoms, coverage 0.0195, 2 monomers, 1 islands"),
            std::string::npos)
      << square.out;
  // An L of three unit steps: the mean of 2/9, 5/9 and 5/9 is 4/9.
  EXPECT_NE(square.out.find("mean radius of gyration 0.667"), std::string::npos) << square.out;
  const std::string xyz = testing::ReadFile(scratch.File("t.xyz"));
  EXPECT_NE(xyz.find("square lattice, 16 x 16 sites, periodic edges"), std::string::npos) << xyz;
  // On the square lattice the positions are the plain row and column numbers, with a spacing of 1.
  EXPECT_NE(xyz.find("X 5.000000 6.000000 1\n"), std::string::npos) << xyz;
  // An odd side is the square lattice's: read as such only when told.
  std::string odd(9 * 9, '\0');
  // Row 4, columns 4 and 5, the middle of a 9 x 9 lattice and so clear of its absorbing edge.
  odd[4 * 9 + 4] = odd[4 * 9 + 5] = '\1';
  testing::WriteFile(scratch.File("odd.dat"), odd);
  const CliOutcome oddSquare = RunCli(scratch, "inspect --boundary absorbing --lattice square odd.dat");
  EXPECT_EQ(oddSquare.status, 0) << oddSquare.err;
  EXPECT_EQ(oddSquare.out.rfind("odd.dat (9 x 9, square, absorbing): 2 atoms", 0), 0u) << oddSquare.out;
  // The same 81 bytes without --lattice are taken as hexagonal, which needs an even side, so the
  // file is refused even though 81 is a square number.
  const CliOutcome oddHexagonal = RunCli(scratch, "inspect --boundary absorbing odd.dat");
  EXPECT_EQ(oddHexagonal.status, 1);
  EXPECT_NE(oddHexagonal.err.find("it is 81 bytes long, not N x N for an even N"), std::string::npos)
      << oddHexagonal.err;
  // The same bytes as t.dat above, now read by default as hexagonal. There the pair from row 10 to
  // row 11 does touch, so the two monomers become a second island while atoms and coverage stay as
  // they were.
  const CliOutcome hexagonal = RunCli(scratch, "inspect --boundary periodic t.dat");
  EXPECT_NE(
      hexagonal.out.find("(16 x 16, hexagonal, periodic): 5 atoms, coverage 0.0195, 0 monomers, 2 islands"),
      std::string::npos)
      << hexagonal.out;
}

}  // namespace
}  // namespace dravik
