// `dravik inspect` as a user runs it: numbers, JSON lines, pictures and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CountLines;
using testing::RunCli;

// The snapshot is the window's lattice of 150 x 150 sites, one byte a site, stored row after row,
// so atom (100, 99) is byte 99 * 150 + 100 = 14950. Coordinates are not checked: an x of 150 would
// land on column 0 of the next row. An atom listed twice is still one atom.
std::string Snapshot(std::initializer_list<std::pair<int, int>> atoms) {
  std::string bytes(22500, '\0');
  for (const auto& [x, y] : atoms) bytes[y * 150 + x] = 1;
  return bytes;
}

// A ring of six around (100, 100), a dimer across rows 4 and 5, three in a row
// and two monomers: 13 atoms in groups of 6, 2, 3, 1 and 1.
const std::string MIXTURE = Snapshot({{100, 99},
                                      {101, 99},
                                      {101, 100},
                                      {99, 100},
                                      {101, 101},
                                      {100, 101},
                                      {5, 4},
                                      {5, 5},
                                      {30, 30},
                                      {31, 30},
                                      {32, 30},
                                      {70, 70},
                                      {90, 20}});

// GoogleTest makes a new fixture object for each test, so each starts with its own scratch folder
// and its own copies of these files, and what one test writes is not there for the next. Tests
// write and read files through m_scratch.File(), while the command lines and the expected messages
// use the bare names.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(m_scratch.File("mixture.dat"), MIXTURE);
    testing::WriteFile(m_scratch.File("empty.dat"), std::string(22500, '\0'));
    // 100 bytes would be a lattice of 10 x 10.
    testing::WriteFile(m_scratch.File("short.dat"), std::string(99, '\0'));
    // The copy leaves the shared MIXTURE as it is. Byte 152 is 1 * 150 + 2, the site x 2, y 1 that
    // the error message has to name, and it holds no atom in the mixture.
    std::string bad = MIXTURE;
    bad[152] = 7;
    testing::WriteFile(m_scratch.File("bad.dat"), bad);
  }
  testing::CliOutcome Inspect(const std::string& args) { return RunCli(m_scratch, "inspect " + args); }
  // The ordered type keeps the keys as they were printed, which the test of the field order
  // depends on. parse() throws on a line that is not JSON, even an empty one, so stray text on
  // standard output fails the test that called this.
  static std::vector<nlohmann::ordered_json> JsonLines(const std::string& out) {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
  }
  testing::ScratchDir m_scratch;
};

TEST_F(InspectTest, JsonLineCarriesEveryFieldInOrder) {
  const testing::CliOutcome outcome = Inspect("--json mixture.dat empty.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const auto lines = JsonLines(outcome.out);
  // An assertion, not an expectation, because lines[0] and lines[1] are read below and would be
  // out of range if a line were missing.
  ASSERT_EQ(lines.size(), 2u);

  const nlohmann::ordered_json& mixture = lines[0];
  std::vector<std::string> keys;
  for (const auto& item : mixture.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "size", "boundary", "lattice", "atoms", "coverage",
                                            "monomers", "islands", "mean_island_size", "largest_island",
                                            "mean_gyration_radius", "sizes"}));
  EXPECT_EQ(mixture["file"], "mixture.dat");
  EXPECT_EQ(mixture["size"], 150);
  EXPECT_EQ(mixture["boundary"], "absorbing");
  EXPECT_EQ(mixture["lattice"], "hexagonal");
  EXPECT_EQ(mixture["atoms"], 13);
  // Coverage is atoms over sites, 13 of 150 * 150 = 22500.
  EXPECT_DOUBLE_EQ(mixture["coverage"].get<double>(), 13.0 / 22500.0);
  EXPECT_EQ(mixture["monomers"], 2);
  EXPECT_EQ(mixture["islands"], 3);
  // Monomers are not islands, so the mean is (6 + 2 + 3) / 3 and leaves out the two single atoms.
  EXPECT_DOUBLE_EQ(mixture["mean_island_size"].get<double>(), 11.0 / 3.0);
  EXPECT_EQ(mixture["largest_island"], 6);
  // Each island counts once, whatever its size. The ring's six atoms lie at distance 1 from its
  // empty centre, the dimer's at 0.5, and the row of three at 1, 0 and 1, which gives sqrt(2 / 3).
  // Their mean is about 0.772, the figure the readable summary prints.
  EXPECT_NEAR(mixture["mean_gyration_radius"].get<double>(), (1.0 + 0.5 + std::sqrt(2.0 / 3.0)) / 3.0, 1e-12);
  // Unlike the island figures, the histogram includes the monomers, so sizes times counts add up
  // to the atoms: 1 * 2 + 2 + 3 + 6 = 13. JSON keys are strings, hence the quoted sizes.
  EXPECT_EQ(mixture["sizes"], nlohmann::ordered_json::parse(R"({"1":2,"2":1,"3":1,"6":1})"));

  // Without atoms there is nothing to divide by: the means and the largest island are 0, and the
  // histogram is an empty object, not a missing field.
  EXPECT_EQ(
      lines[1],
      nlohmann::ordered_json::parse(
          R"({"file":"empty.dat","size":150,"boundary":"absorbing","lattice":"hexagonal","atoms":0,"coverage":0.0,"monomers":0,"islands":0,
                              "mean_island_size":0.0,"largest_island":0,"mean_gyration_radius":0.0,"sizes":{}})"));
}

TEST_F(InspectTest, SummaryIsShortAndReadable) {
  const testing::CliOutcome outcome = Inspect("mixture.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The same figures as in the JSON line, rounded: 13 / 22500 = 0.00058 becomes 0.0006 and 11 / 3
  // becomes 3.67. The histogram lists its groups by rising size.
  EXPECT_EQ(
      outcome.out,
      "mixture.dat (150 x 150, hexagonal, absorbing): 13 atoms, coverage 0.0006, 2 monomers, 3 islands\n"
      "  mean island size 3.67, largest island 6, mean radius of gyration 0.772\n"
      "  groups by size (size:count): 1:2 2:1 3:1 6:1\n");
}

TEST_F(InspectTest, BadFilesAreNamedWithTheReasonAndTheOthersStillInspected) {
  testing::WriteFile(m_scratch.File("long.dat"), MIXTURE + "x");
  const testing::CliOutcome outcome =
      Inspect("--json missing.dat mixture.dat short.dat bad.dat long.dat . empty.dat");
  // Failures among the files set the status to 1 even though two others were inspected. The good
  // files stand between and after the bad ones, so stopping at the first failure would lose their
  // lines.
  EXPECT_EQ(outcome.status, 1);
  const auto lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["file"], "mixture.dat");
  EXPECT_EQ(lines[1]["file"], "empty.dat");
  // The whole text is compared, which fixes one line for each bad file, in the order of the
  // arguments. short.dat is one byte under 10 x 10 and long.dat one byte over 150 x 150, so a
  // length has to match exactly. The folder '.' is reported with the system's own reason.
  EXPECT_EQ(
      outcome.err,
      "dravik: cannot inspect 'missing.dat': no such file\n"
      "dravik: cannot inspect 'short.dat': it is 99 bytes long, not N x N for an even N in 8 ... 16384 "
      "(64, 100, 144, ... 268,435,456 bytes)\n"
      "dravik: cannot inspect 'bad.dat': byte 152 (site x 2, y 1) is 7, not 0 or 1\n"
      "dravik: cannot inspect 'long.dat': it is 22501 bytes long, not N x N for an even N in 8 ... 16384 "
      "(64, 100, 144, ... 268,435,456 bytes)\n"
      "dravik: cannot inspect '.': cannot read it: Is a directory\n");
  EXPECT_EQ(Inspect("bad.dat").status, 1);
}

// Width and height from the PNG header (IHDR, big-endian), 0 x 0 if it is not one.
std::pair<unsigned, unsigned> PngSize(const std::string& png) {
  // A PNG starts with 8 signature bytes, then the header chunk's length and type, 4 bytes each,
  // which puts the width at byte 16 and the height at byte 20, ending at byte 24. The length is
  // tested first because substr() throws when it starts past the end.
  if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
  const auto word = [&png](int at) {
    unsigned value = 0;
    // The cast matters where char is signed: a byte of 128 or more would turn negative and set the
    // upper bits of the value. The width 451 is stored as 0, 0, 1, 195 and comes out as 1 * 256 +
    // 195.
    for (int k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(png[at + k]);
    return value;
  };
  return {word(16), word(20)};
}

TEST_F(InspectTest, PictureIsHalfASiteWiderThanTheLatticeForTheOffset) {
  // At 3 pixels a site the lattice is 450 pixels each way, and half a site, 3 / 2 in whole pixels,
  // adds 1 to the width: 451 x 450.
  const testing::CliOutcome outcome = Inspect("--png islands.png --scale 3 mixture.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The picture comes in addition to the summary, whose three lines are still printed.
  EXPECT_EQ(CountLines(outcome.out), 3);
  EXPECT_EQ(PngSize(testing::ReadFile(m_scratch.File("islands.png"))), std::make_pair(451u, 450u));
  // Without --scale a site is 4 pixels: 150 * 4 = 600 high, and 2 more for the half site makes 602
  // wide.
  ASSERT_EQ(Inspect("--png default.png mixture.dat").status, 0);
  EXPECT_EQ(PngSize(testing::ReadFile(m_scratch.File("default.png"))), std::make_pair(602u, 600u));
}

TEST_F(InspectTest, PictureFailuresNameTheFile) {
  const testing::CliOutcome missing = Inspect("--png p.png missing.dat");
  EXPECT_EQ(missing.status, 1);
  // A failed input must not leave an empty or partial picture behind.
  EXPECT_FALSE(testing::FileExists(m_scratch.File("p.png")));
  // The input is a good one here, so the failure can come from the output path alone.
  const testing::CliOutcome unwritable = Inspect("--png no/dir/p.png mixture.dat");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "dravik: cannot write picture 'no/dir/p.png': No such file or directory\n");
}

// One command line that must be refused: the name becomes part of the test's name, so it has to be
// unique and made of letters and digits, and mentions is a piece of text that standard error must
// contain.
struct InspectUsageCase {
  const char* name;
  const char* args;
  const char* mentions;
  // GoogleTest prints a parameter through this operator when a case fails, so the report shows the
  // arguments instead of the struct's raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const InspectUsageCase& c) { return os << c.args; }
};

// InspectTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in Test a second time and make the base ambiguous.
class InspectUsageTest : public InspectTest, public ::testing::WithParamInterface<InspectUsageCase> {};

TEST_P(InspectUsageTest, ExitsTwoAndWritesNothing) {
  // The folder already holds the fixture's files, so the test compares its entries before and
  // after instead of expecting none.
  const std::vector<std::string> before = m_scratch.Entries();
  const testing::CliOutcome outcome = Inspect(GetParam().args);
  EXPECT_EQ(outcome.status, 2);
  // The text may stand anywhere in the message, so most cases pin down just the option or file at
  // fault, while the cases of clashing paths spell out more of the wording.
  EXPECT_NE(outcome.err.find(GetParam().mentions), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(m_scratch.Entries(), before);
}

// The cases fall into groups: scales outside the accepted range, with 1 and 17 both refused;
// outputs that describe one lattice but are given two files; outputs that would land on an input
// or on each other; and unknown or incomplete options. './t' and 't' must be seen as one file, so
// comparing the paths as plain text would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Options, InspectUsageTest,
    ::testing::Values(
        InspectUsageCase{"NoFile", "", "FILE"},
        InspectUsageCase{"ScaleWithoutPicture", "--scale 4 mixture.dat", "--png"},
        InspectUsageCase{"ScaleTooSmallForTheOffset", "--png p.png --scale 1 mixture.dat", "--scale"},
        InspectUsageCase{"ScaleTooLarge", "--png p.png --scale 17 mixture.dat", "--scale"},
        InspectUsageCase{"PictureOfSeveralFiles", "--png p.png mixture.dat empty.dat", "--png"},
        InspectUsageCase{"ZonesOfSeveralFiles", "--capture-zones z.csv mixture.dat empty.dat",
                         "--capture-zones"},
        InspectUsageCase{"IslandsOfSeveralFiles", "--islands i.csv mixture.dat empty.dat", "--islands"},
        InspectUsageCase{"TableOverItsSnapshot", "--islands mixture.dat mixture.dat", "mixture.dat"},
        InspectUsageCase{"VoronoiZonesOfSeveralFiles", "--voronoi-zones v.csv mixture.dat empty.dat",
                         "--voronoi-zones"},
        InspectUsageCase{"AtomsOfSeveralFiles", "--xyz a.xyz mixture.dat empty.dat", "--xyz"},
        InspectUsageCase{"AtomsOverThePicture", "--xyz p.png --png p.png mixture.dat", "p.png"},
        InspectUsageCase{"ZonesOverTheirSnapshot", "--capture-zones mixture.dat mixture.dat",
                         "the capture zones 'mixture.dat' would overwrite the input 'mixture.dat'"},
        InspectUsageCase{"TwoTablesOnOnePath", "--capture-zones t.csv --islands t.csv mixture.dat",
                         "the capture zones 't.csv' and the islands 't.csv' are the same file"},
        InspectUsageCase{"PictureAndTableOnOnePath", "--islands t --png ./t mixture.dat",
                         "the picture './t' and the islands 't' are the same file"},
        InspectUsageCase{"UnknownOption", "--bogus mixture.dat", "--bogus"},
        InspectUsageCase{"UnknownBoundary", "--boundary torus mixture.dat", "--boundary"},
        InspectUsageCase{"BoundaryWithoutValue", "mixture.dat --boundary", "--boundary"}),
    [](const auto& info) { return info.param.name; });

// Lattices of other sizes than the window's, and their edges.

std::string SnapshotOfSize(int size, std::initializer_list<std::pair<int, int>> atoms) {
  // Casting the first factor makes the whole product std::size_t, so it is not computed in int,
  // which would overflow from a side of 46341 on.
  std::string bytes(static_cast<std::size_t>(size) * size, '\0');
  for (const auto& [x, y] : atoms) bytes[static_cast<std::size_t>(y) * size + x] = 1;
  return bytes;
}

// Adds lattices that are not 150 x 150, for which the result depends on the edges the user names.
class InspectAnySizeTest : public InspectTest {
 protected:
  void SetUp() override {
    // The base files have to be written as well, since tests of this class also inspect
    // mixture.dat, empty.dat and missing names beside their own.
    InspectTest::SetUp();
    // Two dimers that are halves of one row of four across the left and right
    // edges, and a monomer.
    testing::WriteFile(m_scratch.File("halves.dat"),
                       SnapshotOfSize(8, {{0, 3}, {1, 3}, {6, 3}, {7, 3}, {4, 6}}));
    // A triangle and a dimer far from the edges of a lattice twice the window's.
    testing::WriteFile(m_scratch.File("wide.dat"),
                       SnapshotOfSize(300, {{200, 200}, {201, 200}, {201, 201}, {10, 250}, {11, 250}}));
  }
};

TEST_F(InspectAnySizeTest, SummaryNamesTheSizeAndTheBoundary) {
  const testing::CliOutcome absorbing = Inspect("--boundary absorbing halves.dat wide.dat");
  ASSERT_EQ(absorbing.status, 0) << absorbing.err;
  // Coverage is 5 / 64 = 0.078125 for the small lattice and 5 / 90000 = 0.00006, rounded up to
  // 0.0001, for the wide one. The triangle's radius is 1 / sqrt(3) = 0.577 and the dimer's 0.5, so
  // their mean is 0.539.
  EXPECT_EQ(absorbing.out,
            "halves.dat (8 x 8, hexagonal, absorbing): 5 atoms, coverage 0.0781, 1 monomers, 2 islands\n"
            "  mean island size 2.00, largest island 2, mean radius of gyration 0.500\n"
            "  groups by size (size:count): 1:1 2:2\n"
            "wide.dat (300 x 300, hexagonal, absorbing): 5 atoms, coverage 0.0001, 0 monomers, 2 islands\n"
            "  mean island size 2.50, largest island 3, mean radius of gyration 0.539\n"
            "  groups by size (size:count): 2:1 3:1\n");

  // Periodic, the halves are one row of four, Rg^2 = (4^2 - 1) / 12.
  const testing::CliOutcome periodic = Inspect("--boundary periodic halves.dat mixture.dat");
  ASSERT_EQ(periodic.status, 0) << periodic.err;
  // The mixture's figures are the same as with absorbing edges because none of its groups reaches
  // an edge; just the word in the heading changes.
  EXPECT_EQ(periodic.out,
            "halves.dat (8 x 8, hexagonal, periodic): 5 atoms, coverage 0.0781, 1 monomers, 1 islands\n"
            "  mean island size 4.00, largest island 4, mean radius of gyration 1.118\n"
            "  groups by size (size:count): 1:1 4:1\n"
            "mixture.dat (150 x 150, hexagonal, periodic): 13 atoms, coverage 0.0006, 2 monomers, 3 islands\n"
            "  mean island size 3.67, largest island 6, mean radius of gyration 0.772\n"
            "  groups by size (size:count): 1:2 2:1 3:1 6:1\n");
}

// The text of a PNG's tEXt chunk of `key`, or "" when it has none.
std::string PngText(const std::string& png, const std::string& key) {
  // at() throws when a read would run past the end, so a cut-off file fails the test instead of
  // reading beyond the string.
  const auto number = [&png](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png.at(at + i));
    return value;
  };
  // The walk begins after the 8-byte signature. Each chunk is a length, a type, its data and a
  // checksum, 12 bytes besides the data, so the loop stops when fewer than 12 bytes are left.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = number(at);
    const std::string data = png.substr(at + 8, length);
    // A tEXt chunk holds the keyword, a zero byte and the text. Matching the zero byte too makes
    // the keyword match whole: looking for "Desc" does not find "Description".
    if (png.compare(at + 4, 4, "tEXt") == 0 && data.rfind(key + '\0', 0) == 0)
      return data.substr(key.size() + 1);
    at += 12 + length;
  }
  return "";
}

// Whatever the file and whatever inspect assumed of it, each of its outputs
// says the lattice and the edges: the summary (the tables, plain CSV, have no
// place for it), the JSON line, the picture's description and the XYZ
// comment line.
TEST_F(InspectAnySizeTest, EveryOutputNamesTheLatticeAndEdgesItAssumed) {
  // The run provides a checkpoint of a square, periodic 10 x 10 lattice. It is inspected below
  // without --boundary or --lattice, so the words expected for it can come from the checkpoint
  // alone.
  ASSERT_EQ(RunCli(m_scratch,
                   "run --kinetics continuous --lattice square --size 10 --boundary periodic --seed 4 "
                   "--ticks 2 --snapshot s.dat --checkpoint square.ck")
                .status,
            0);
  struct Case {
    const char* args;
    const char* file;
    const char* words;     // as the summary and the picture name it
    const char* boundary;  // as the JSON names it
    const char* lattice;
    const char* xyz;  // as the XYZ comment names it
  };
  // The cases differ in where the lattice and edges come from: the defaults for the window's size,
  // a given boundary, a given boundary and lattice, and a checkpoint. halves.dat is read both as
  // hexagonal and as square, since its bytes say nothing of the lattice.
  const Case cases[] = {
      {"", "mixture.dat", "150 x 150, hexagonal, absorbing", "absorbing", "hexagonal",
       "hexagonal lattice of offset rows, 150 x 150 sites, absorbing edges"},
      {"--boundary periodic", "halves.dat", "8 x 8, hexagonal, periodic", "periodic", "hexagonal",
       "hexagonal lattice of offset rows, 8 x 8 sites, periodic edges"},
      {"--boundary absorbing --lattice square", "halves.dat", "8 x 8, square, absorbing", "absorbing",
       "square", "square lattice, 8 x 8 sites, absorbing edges"},
      {"", "square.ck", "10 x 10, square, periodic", "periodic", "square",
       "square lattice, 10 x 10 sites, periodic edges"},
  };
  for (const Case& c : cases) {
    // Each case writes p.png and a.xyz again, so the reads below see the current case's output. No
    // --scale is given, which is why the description ends in 4 pixels a site.
    const std::string args = std::string(c.args) + " --png p.png --xyz a.xyz " + c.file;
    const testing::CliOutcome text = Inspect(args);
    ASSERT_EQ(text.status, 0) << args << "\n" << text.err;
    // rfind() with position 0 looks at the start of the text alone, so the heading has to open the
    // output.
    EXPECT_EQ(text.out.rfind(std::string(c.file) + " (" + c.words + "): ", 0), 0u) << args << "\n"
                                                                                   << text.out;
    EXPECT_EQ(PngText(testing::ReadFile(m_scratch.File("p.png")), "Description"),
              std::string("Dravik islands: ") + c.words + ", 4 pixels a site")
        << args;
    // In an XYZ file the first line is the number of atoms and the second the comment, so the
    // count is read just to get past it.
    std::istringstream xyz(testing::ReadFile(m_scratch.File("a.xyz")));
    std::string count, comment;
    std::getline(xyz, count);
    std::getline(xyz, comment);
    EXPECT_NE(comment.find(c.xyz), std::string::npos) << args << "\n" << comment;

    const testing::CliOutcome json = Inspect("--json " + std::string(c.args) + " " + c.file);
    ASSERT_EQ(json.status, 0) << args << "\n" << json.err;
    const auto lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_EQ(lines[0]["boundary"], c.boundary) << args;
    EXPECT_EQ(lines[0]["lattice"], c.lattice) << args;
  }
}

TEST_F(InspectAnySizeTest, JsonLineCarriesTheSizeAndTheBoundary) {
  const testing::CliOutcome outcome = Inspect("--json --boundary periodic halves.dat wide.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["size"], 8);
  EXPECT_EQ(lines[0]["boundary"], "periodic");
  EXPECT_EQ(lines[0]["islands"], 1);
  EXPECT_EQ(lines[0]["sizes"], nlohmann::ordered_json::parse(R"({"1":1,"4":1})"));
  // The row of four must be measured joined across the edge: its atoms lie 0.5 and 1.5 from the
  // centre, and the mean square is 1.25. Taking the columns 0, 1, 6 and 7 as they stand would put
  // the centre at 3.5 and give a mean square of 9.25.
  EXPECT_NEAR(lines[0]["mean_gyration_radius"].get<double>(), std::sqrt(15.0 / 12.0), 1e-12);
  EXPECT_EQ(lines[1]["size"], 300);
  EXPECT_DOUBLE_EQ(lines[1]["coverage"].get<double>(), 5.0 / 90000.0);
  EXPECT_EQ(lines[1]["sizes"], nlohmann::ordered_json::parse(R"({"2":1,"3":1})"));
}

TEST_F(InspectAnySizeTest, PictureIsAsLargeAsTheLattice) {
  ASSERT_EQ(Inspect("--boundary absorbing --png wide.png --scale 2 wide.dat").status, 0);
  // 300 sites at 2 pixels are 600, and half a site adds 1 to the width.
  EXPECT_EQ(PngSize(testing::ReadFile(m_scratch.File("wide.png"))), std::make_pair(601u, 600u));
  ASSERT_EQ(Inspect("--boundary periodic --png halves.png halves.dat").status, 0);
  // 8 sites at the default 4 pixels are 32, and half a site adds 2. Periodic edges do not remove
  // that extra width.
  EXPECT_EQ(PngSize(testing::ReadFile(m_scratch.File("halves.png"))), std::make_pair(34u, 32u));
}

// A snapshot does not record its edges, and on any lattice but the window's the
// count depends on them (halves.dat is two islands or one): refused by name
// unless told, while the window's own lattice and checkpoints, which know their
// edges, are still inspected beside it.
TEST_F(InspectAnySizeTest, SnapshotOfAnotherSizeNeedsTheBoundary) {
  const testing::CliOutcome outcome = Inspect("--json halves.dat mixture.dat wide.dat");
  // One file inspected and two refused still gives 1, an input error, and not the 2 of a usage
  // error: whether the boundary is needed depends on each file's size.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(
      outcome.err,
      "dravik: cannot inspect 'halves.dat': a snapshot does not record its edges, and 8 x 8 is not the "
      "window's lattice; give --boundary periodic or --boundary absorbing\n"
      "dravik: cannot inspect 'wide.dat': a snapshot does not record its edges, and 300 x 300 is not the "
      "window's lattice; give --boundary periodic or --boundary absorbing\n");
  const auto lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"], "mixture.dat");
  EXPECT_EQ(lines[0]["boundary"], "absorbing");
  // No picture is drawn of a lattice that was not read.
  EXPECT_EQ(Inspect("--png halves.png halves.dat").status, 1);
  EXPECT_FALSE(testing::FileExists(m_scratch.File("halves.png")));
}

// Two whole columns (each zigzags down the rows but stays one island) and a
// monomer: every site's distance to a column is the number of columns between,
// so the zones count by hand. Absorbing, columns 0 ... 2 are the first's (24
// sites); periodic, column 7 is next to column 0 and column 6 to 5: 32 each.
TEST_F(InspectAnySizeTest, CaptureZonesAreTabulatedPerIsland) {
  std::vector<std::pair<int, int>> atoms{{3, 6}};
  for (int y = 0; y < 8; ++y) {
    atoms.emplace_back(0, y);
    atoms.emplace_back(5, y);
  }
  // Filled by hand because SnapshotOfSize takes an initializer list, which cannot be built up in a
  // loop.
  std::string bytes(64, '\0');
  for (const auto& [x, y] : atoms) bytes[static_cast<std::size_t>(y) * 8 + x] = 1;
  testing::WriteFile(m_scratch.File("columns.dat"), bytes);
  ASSERT_EQ(Inspect("--boundary absorbing --capture-zones absorbing.csv columns.dat").status, 0);
  // The areas add up to all 64 sites, so the monomer's own site is counted in a column's zone and
  // the monomer gets no row. Column 2 is 2 from column 0 and 3 from column 5, so the first island
  // has 3 * 8 = 24 sites and the second 5 * 8 = 40.
  EXPECT_EQ(testing::ReadFile(m_scratch.File("absorbing.csv")), "island,size,zone_area\n1,8,24\n2,8,40\n");
  ASSERT_EQ(Inspect("--boundary periodic --capture-zones periodic.csv columns.dat").status, 0);
  // Across the edge, columns 7, 0, 1 and 2 are nearest to column 0, and 3 to 6 are nearest to
  // column 5, four columns of 8 sites each.
  EXPECT_EQ(testing::ReadFile(m_scratch.File("periodic.csv")), "island,size,zone_area\n1,8,32\n2,8,32\n");
}

// Real positions: even rows half a site to the right, rows sqrt(3)/2 apart; the
// comment names the edges the file was read with.
TEST_F(InspectAnySizeTest, AtomsAreWrittenInRealPositionsForAViewer) {
  ASSERT_EQ(Inspect("--boundary periodic --xyz halves.xyz halves.dat").status, 0);
  // Row 3 is odd and keeps its whole columns, at height 3 * 0.866025; row 6 is even, so column 4
  // becomes 4.5. Atoms keep their places on the lattice even with periodic edges: the row of four
  // is not joined here, as it is for the island figures.
  EXPECT_EQ(testing::ReadFile(m_scratch.File("halves.xyz")),
            "5\n"
            "Dravik surface: hexagonal lattice of offset rows, 8 x 8 sites, periodic edges; x y z in site "
            "spacings, z the level\n"
            "X 0.000000 2.598076 1\n"
            "X 1.000000 2.598076 1\n"
            "X 6.000000 2.598076 1\n"
            "X 7.000000 2.598076 1\n"
            "X 4.500000 5.196152 1\n");
  // An empty lattice still gives a complete file, a count of 0 and the comment line.
  const std::string empty =
      "0\nDravik surface: hexagonal lattice of offset rows, 150 x 150 sites, absorbing edges; "
      "x y z in site spacings, z the level\n";
  ASSERT_EQ(Inspect("--xyz empty.xyz empty.dat").status, 0);
  EXPECT_EQ(testing::ReadFile(m_scratch.File("empty.xyz")), empty);
  // Refused before any file is read, as every output of inspect is.
  const testing::CliOutcome unwritable = Inspect("--xyz missing/a.xyz empty.dat");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "dravik: cannot write atoms 'missing/a.xyz': No such file or directory\n");
}

// Periodic, the halves are one row of four whose centre lies between columns 7
// and 0 of row 3; absorbing, two dimers. The monomer has no line.
TEST_F(InspectAnySizeTest, IslandsAreTabulatedOneByOne) {
  const double row = std::sqrt(3.0) / 2.0;
  // The values follow the header's columns: number, size, radius, centre x, centre y and
  // perimeter. Periodic, the row counts as columns 6, 7, 8 and 9, whose mean is 7.5. In these rows
  // each atom has an empty neighbour, and the expected perimeter equals the size.
  const struct {
    const char* options;
    std::vector<std::vector<double>> lines;
  } cases[] = {{"--boundary periodic", {{1, 4, std::sqrt(15.0 / 12.0), 7.5, 3 * row, 4}}},
               {"--boundary absorbing", {{1, 2, 0.5, 0.5, 3 * row, 2}, {2, 2, 0.5, 6.5, 3 * row, 2}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const testing::CliOutcome outcome = Inspect(std::string(c.options) + " --islands islands.csv halves.dat");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::istringstream in(testing::ReadFile(m_scratch.File("islands.csv")));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "island,size,gyration_radius,centre_x,centre_y,perimeter_sites");
    std::vector<std::vector<double>> lines;
    while (std::getline(in, line)) {
      std::vector<double> fields;
      std::istringstream values(line);
      for (std::string field; std::getline(values, field, ',');) fields.push_back(std::stod(field));
      lines.push_back(fields);
    }
    // The counts are asserted before the loop indexes into both tables, here for the lines and
    // below for the six fields.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].size(), 6u);
      // The tolerance of 1e-12 also demands that the file print its numbers with nearly full
      // precision; a few decimals would not pass.
      for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(lines[i][k], c.lines[i][k], 1e-12) << i << ", " << k;
    }
  }
}

TEST_F(InspectAnySizeTest, TableFailuresNameTheFileAndWriteNothing) {
  const testing::CliOutcome unwritable = Inspect("--boundary absorbing --islands no/dir/i.csv halves.dat");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "dravik: cannot write islands 'no/dir/i.csv': No such file or directory\n");
  const testing::CliOutcome missing = Inspect("--capture-zones z.csv missing.dat");
  EXPECT_EQ(missing.status, 1);
  // The table's path is a good one, so this shows that a missing input leaves no table behind, not
  // even a header.
  EXPECT_FALSE(testing::FileExists(m_scratch.File("z.csv")));
}

// A picture too tall to hold is refused by name, after the figures, and nothing is written.
TEST_F(InspectAnySizeTest, PictureTooLargeForTheScaleIsRefused) {
  // The limit concerns the height: 2048 * 9 = 18432 is over 16384, while 2048 * 8 is exactly 16384
  // and still allowed, hence the 8 in the message.
  testing::WriteFile(m_scratch.File("huge.dat"), SnapshotOfSize(2048, {{5, 5}}));
  const testing::CliOutcome outcome = Inspect("--boundary periodic --png huge.png --scale 9 huge.dat");
  EXPECT_EQ(outcome.status, 1);
  // The three lines of the summary are printed although the status is 1: the lattice was read and
  // measured, and just its picture failed.
  EXPECT_EQ(CountLines(outcome.out), 3);
  EXPECT_EQ(outcome.err,
            "dravik: cannot draw 'huge.dat' at --scale 9: 2048 x 2048 sites would be 18432 pixels high, more "
            "than 16384; --scale 8 at most\n");
  EXPECT_FALSE(testing::FileExists(m_scratch.File("huge.png")));
}

// Lengths that are no lattice: between squares, the square of an odd side, of
// a side below 8 or above 16384. Each is named with its length; the others are
// still inspected.
TEST_F(InspectAnySizeTest, LengthThatIsNoLatticeIsNamed) {
  // 65 lies between 8 x 8 and 9 x 9, 81 is 9 x 9, 36 is 6 x 6, and 16386 is the first even side
  // above the largest allowed. That last file is really written, about 268 million bytes, so the
  // test needs that much memory and disk space.
  const std::pair<const char*, std::size_t> bad[] = {
      {"between.dat", 65}, {"odd.dat", 81}, {"tiny.dat", 36}, {"vast.dat", 16386ull * 16386ull}};
  std::string files;
  std::string expected;
  for (const auto& [name, length] : bad) {
    testing::WriteFile(m_scratch.File(name), std::string(length, '\0'));
    files += std::string(" ") + name;
    expected += std::string("dravik: cannot inspect '") + name + "': it is " + std::to_string(length) +
                " bytes long, not N x N for an even N in 8 ... 16384 (64, 100, 144, ... 268,435,456 bytes)\n";
  }
  // Giving the boundary leaves the length as the sole reason for a refusal, and lets halves.dat,
  // which needs one, be inspected after the four bad files.
  const testing::CliOutcome outcome = Inspect("--json --boundary periodic" + files + " halves.dat");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, expected);
  const auto lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"], "halves.dat");
}

}  // namespace
}  // namespace dravik
