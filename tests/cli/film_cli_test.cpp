// `dravik run --kinetics continuous --layers many` as a user runs it: what it
// refuses, with one line naming both options, before anything is written;
// the film's measures on height maps worked out by hand; and a film that
// gains atoms by deposits alone. The runs themselves are checked against an
// independent model in tests/independent/test_film_run.py.
#include <gtest/gtest.h>

#include <cmath>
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

const std::string FILM = "run --kinetics continuous --layers many --size 8 --seed 2 ";

struct FilmRefusal {
  const char* name;
  const char* options;
  const char* line;  // the start of the one line, without "dravik: "
};

class FilmRefusalTest : public ::testing::TestWithParam<FilmRefusal> {};

TEST_P(FilmRefusalTest, IsAUsageErrorNamingTheOptionAndWritesNothing) {
  const FilmRefusal& c = GetParam();
  ScratchDir scratch;
  // A run is given outputs it would write; a sweep writes its folder.
  const bool run = std::string(c.options).rfind("run ", 0) == 0;
  const CliOutcome outcome =
      RunCli(scratch, c.options + std::string(run ? " --snapshot s.dat --stats st.csv" : ""));
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
  EXPECT_EQ(outcome.err.rfind(std::string("dravik: ") + c.line, 0), 0u) << outcome.err;
  EXPECT_TRUE(scratch.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, FilmRefusalTest,
    ::testing::Values(
        FilmRefusal{"Landing", "run --kinetics continuous --layers many --landing nearest",
                    "--landing 'nearest': not with --layers many"},
        FilmRefusal{"WindowHopModel", "run --kinetics continuous --layers many --hop-model window",
                    "--hop-model 'window': not with --layers many"},
        FilmRefusal{"TableHopModel",
                    "run --kinetics continuous --layers many --hop-model table --barrier 0:0=0.1",
                    "--hop-model 'table': not with --layers many"},
        FilmRefusal{"HopEnergy", "run --kinetics continuous --layers many --hop-energy 3=0.1",
                    "--hop-energy '3=0.1': not with --layers many"},
        FilmRefusal{"Barrier", "run --kinetics continuous --layers many --barrier 0:0=0.1",
                    "--barrier '0:0=0.1': not with --layers many"},
        FilmRefusal{"StepBarrierOfOneLayer", "run --kinetics continuous --step-barrier 0.1",
                    "--step-barrier '0.1': an option of --layers many, not of --layers one"},
        FilmRefusal{"StepBarrierOfOneLayerGiven", "run --kinetics continuous --layers one --step-barrier 0.1",
                    "--step-barrier '0.1': an option of --layers many"},
        FilmRefusal{"StepBarrierStepped", "run --step-barrier 0.1",
                    "--step-barrier '0.1': the stepped kinetics has one layer only"},
        FilmRefusal{"LayersStepped", "run --layers many",
                    "--layers 'many': the stepped kinetics has one layer"},
        FilmRefusal{"LayersName", "run --kinetics continuous --layers two",
                    "--layers 'two': expected one or many"},
        FilmRefusal{"NegativeStepBarrier", "run --kinetics continuous --layers many --step-barrier -0.1",
                    "--step-barrier '-0.1': the step barrier must be a finite number of eV, 0 or more"},
        FilmRefusal{"InfiniteStepBarrier", "run --kinetics continuous --layers many --step-barrier inf",
                    "--step-barrier 'inf': the step barrier must be"},
        FilmRefusal{"OddSquareSize", "run --kinetics continuous --layers many --lattice square --size 9",
                    "lattice size 9 must be even with many layers"},
        FilmRefusal{"Checkpoint", "run --kinetics continuous --layers many --checkpoint c.ckpt",
                    "--checkpoint: not yet with --layers many"},
        FilmRefusal{"Resume", "run --resume c.ckpt --layers many", "--resume: not yet with --layers many"},
        FilmRefusal{"Sizes", "run --kinetics continuous --layers many --sizes z.csv",
                    "--sizes: not yet with --layers many"},
        FilmRefusal{"CaptureZones", "run --kinetics continuous --layers many --capture-zones z.csv",
                    "--capture-zones: not yet with --layers many"},
        FilmRefusal{"Frames", "run --kinetics continuous --layers many --frames fr",
                    "--frames: not yet with --layers many"},
        FilmRefusal{"CoverageAboveAFullColumn",
                    "run --kinetics continuous --layers many --until-coverage 256",
                    "--until-coverage '256': with --layers many the coverage must be a number of monolayers "
                    "above 0 and at most 255"},
        FilmRefusal{
            "CoverageAboveTheRingsLimit",
            "run --kinetics continuous --layers many --size 8 --boundary absorbing --until-coverage 200",
            "--until-coverage 200 cannot be reached: a column holds at most 255 atoms and the ring"},
        FilmRefusal{"SweepLayers", "sweep --out st --kinetics continuous --layers many",
                    "--layers 'many': not yet in a sweep"},
        FilmRefusal{"SweepStepBarrier", "sweep --out st --kinetics continuous --step-barrier 0,0.1",
                    "--step-barrier '0,0.1': not yet in a sweep"}),
    [](const ::testing::TestParamInfo<FilmRefusal>& info) { return std::string(info.param.name); });

using Row = std::vector<std::pair<std::string, std::string>>;

// Every row of a CSV, its cells by column name.
std::vector<Row> Rows(const std::string& csv) {
  std::istringstream lines(csv);
  std::string header, line;
  std::getline(lines, header);
  std::vector<Row> rows;
  while (std::getline(lines, line)) {
    Row& row = rows.emplace_back();
    std::istringstream names(header), values(line);
    std::string name, value;
    while (std::getline(names, name, ',')) {
      std::getline(values, value, ',');
      row.emplace_back(name, value);
    }
  }
  return rows;
}

std::string Cell(const Row& row, const std::string& column) {
  for (const auto& [name, value] : row) {
    if (name == column) return value;
  }
  return "(no column " + column + ")";
}

// A height map of 8 x 8 with one raised column, measured by hand: mean h / 64,
// w^2 = (64 h^2 - h^2) / 64^2, the raised column's z pairs differ out of the
// lattice's z / 2 * 64, and the parity of h decides the anti-Bragg amplitude,
// (62 / 64)^2 for an odd column and 1 for an even one.
TEST(FilmStatistics, AFilmOfOneRaisedColumnMeasuresAsWorkedOutByHand) {
  const struct {
    const char* lattice;
    int height;
    double pairs;
    double stepDensity;
    double antiBragg;
  } cases[] = {
      {"hexagonal", 1, 192, 6.0 / 192, (62.0 / 64) * (62.0 / 64)},
      {"square", 2, 128, 4.0 / 128, 1.0},
      {"square", 3, 128, 4.0 / 128, (62.0 / 64) * (62.0 / 64)},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    std::string heights(64, '\0');
    heights[3 * 8 + 4] = static_cast<char>(c.height);
    testing::WriteFile(scratch.File("from.dat"), heights);
    const CliOutcome outcome = RunCli(
        scratch,
        FILM + "--lattice " + c.lattice +
            " --flux 0 --from from.dat --ticks 0 --stats st.csv --stats-exact sx.csv --snapshot s.dat");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<Row> rows = Rows(testing::ReadFile(scratch.File("sx.csv")));
    ASSERT_EQ(rows.size(), 1u);
    const Row& row = rows.front();
    const double h = c.height;
    const std::string where = std::string(c.lattice) + " h " + std::to_string(c.height);
    EXPECT_EQ(std::stod(Cell(row, "mean_height")), h / 64) << where;
    EXPECT_DOUBLE_EQ(std::stod(Cell(row, "roughness")), std::sqrt((64 * h * h - h * h) / 64 / 64)) << where;
    EXPECT_EQ(std::stod(Cell(row, "step_density")), c.stepDensity) << where;
    EXPECT_EQ(std::stod(Cell(row, "anti_bragg")), c.antiBragg) << where;
    EXPECT_EQ(Cell(row, "highest_layer"), std::to_string(c.height)) << where;
    // The island columns describe the columns holding atoms.
    EXPECT_EQ(Cell(row, "atoms"), "1") << where;
    EXPECT_EQ(Cell(row, "monomers"), "1") << where;
    // The snapshot is the height map it started from.
    EXPECT_EQ(testing::ReadFile(scratch.File("s.dat")), heights) << where;
  }
}

// Random deposition: a diffusion barrier no hop passes in the run, so every
// event is a deposit that stays, and the mean height is the deposits over
// N^2 at every row, past one monolayer.
TEST(FilmStatistics, RandomDepositionsMeanHeightIsItsDose) {
  ScratchDir scratch;
  const CliOutcome outcome =
      RunCli(scratch, FILM +
                          "--diffusion-barrier 1.5 --until-coverage 3 --stats st.csv --stats-exact sx.csv "
                          "--stats-every 1");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Row> rows = Rows(testing::ReadFile(scratch.File("sx.csv")));
  for (const Row& row : rows) {
    EXPECT_EQ(Cell(row, "steps"), Cell(row, "deposits")) << Cell(row, "tick");
    EXPECT_EQ(std::stod(Cell(row, "mean_height")), std::stod(Cell(row, "deposits")) / 64)
        << Cell(row, "tick");
  }
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(Cell(rows.back(), "mean_height"), "3");
}

// --hop-model bond names the rule a film takes Ed and Eb from: the same run.
TEST(FilmRun, TheBondHopModelIsTheSameRun) {
  ScratchDir plain, bond;
  const std::string outputs =
      "--diffusion-to-flux 100 --ticks 30 --snapshot s.dat --stats st.csv --png p.png";
  ASSERT_EQ(RunCli(plain, FILM + outputs).status, 0);
  ASSERT_EQ(RunCli(bond, FILM + "--hop-model bond " + outputs).status, 0);
  ExpectSameFiles(FilesUnder(plain), FilesUnder(bond));
}

// The seed line names the film and every value that differs from its
// default, and the run repeats from it.
TEST(FilmRun, RepeatsFromItsSeedLine) {
  ScratchDir first, again;
  const std::string outputs = " --ticks 20 --snapshot s.dat --stats st.csv";
  const CliOutcome outcome =
      RunCli(first, FILM + "--hop-model bond --bond-energy 0.1 --step-barrier 0.25 --diffusion-to-flux 40" +
                        outputs);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string line = outcome.err.substr(0, outcome.err.find('\n'));
  const std::string options =
      "--kinetics continuous --layers many --size 8 --diffusion-to-flux 40 --bond-energy 0.1 --step-barrier "
      "0.25";
  EXPECT_EQ(line, "dravik: seed 2 " + options);
  ASSERT_EQ(RunCli(again, "run --seed 2 " + options + outputs).status, 0);
  ExpectSameFiles(FilesUnder(first), FilesUnder(again));
}

}  // namespace
}  // namespace dravik
