// `dravik inspect` as a user runs it: numbers, JSON lines, pictures and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CountLines;
using testing::RunCli;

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

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(m_scratch.File("mixture.dat"), MIXTURE);
    testing::WriteFile(m_scratch.File("empty.dat"), std::string(22500, '\0'));
    testing::WriteFile(m_scratch.File("short.dat"), std::string(100, '\0'));
    std::string bad = MIXTURE;
    bad[152] = 7;
    testing::WriteFile(m_scratch.File("bad.dat"), bad);
  }
  testing::CliOutcome Inspect(const std::string& args) { return RunCli(m_scratch, "inspect " + args); }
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
  ASSERT_EQ(lines.size(), 2u);

  const nlohmann::ordered_json& mixture = lines[0];
  std::vector<std::string> keys;
  for (const auto& item : mixture.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"file", "atoms", "coverage", "monomers", "islands", "mean_island_size",
                                      "largest_island", "mean_gyration_radius", "sizes"}));
  EXPECT_EQ(mixture["file"], "mixture.dat");
  EXPECT_EQ(mixture["atoms"], 13);
  EXPECT_DOUBLE_EQ(mixture["coverage"].get<double>(), 13.0 / 22500.0);
  EXPECT_EQ(mixture["monomers"], 2);
  EXPECT_EQ(mixture["islands"], 3);
  EXPECT_DOUBLE_EQ(mixture["mean_island_size"].get<double>(), 11.0 / 3.0);
  EXPECT_EQ(mixture["largest_island"], 6);
  EXPECT_NEAR(mixture["mean_gyration_radius"].get<double>(), (1.0 + 0.5 + std::sqrt(2.0 / 3.0)) / 3.0, 1e-12);
  EXPECT_EQ(mixture["sizes"], nlohmann::ordered_json::parse(R"({"1":2,"2":1,"3":1,"6":1})"));

  EXPECT_EQ(lines[1], nlohmann::ordered_json::parse(
                          R"({"file":"empty.dat","atoms":0,"coverage":0.0,"monomers":0,"islands":0,
                              "mean_island_size":0.0,"largest_island":0,"mean_gyration_radius":0.0,"sizes":{}})"));
}

TEST_F(InspectTest, SummaryIsShortAndReadable) {
  const testing::CliOutcome outcome = Inspect("mixture.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "mixture.dat: 13 atoms, coverage 0.0006, 2 monomers, 3 islands\n"
            "  mean island size 3.67, largest island 6, mean radius of gyration 0.772\n"
            "  groups by size (size:count): 1:2 2:1 3:1 6:1\n");
}

TEST_F(InspectTest, BadFilesAreNamedWithTheReasonAndTheOthersStillInspected) {
  testing::WriteFile(m_scratch.File("long.dat"), MIXTURE + "x");
  const testing::CliOutcome outcome =
      Inspect("--json missing.dat mixture.dat short.dat bad.dat long.dat . empty.dat");
  EXPECT_EQ(outcome.status, 1);
  const auto lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["file"], "mixture.dat");
  EXPECT_EQ(lines[1]["file"], "empty.dat");
  EXPECT_EQ(outcome.err,
            "dravik: cannot inspect 'missing.dat': no such file\n"
            "dravik: cannot inspect 'short.dat': it is 100 bytes long, not 22,500\n"
            "dravik: cannot inspect 'bad.dat': byte 152 (site x 2, y 1) is 7, not 0 or 1\n"
            "dravik: cannot inspect 'long.dat': it is 22501 bytes long, not 22,500\n"
            "dravik: cannot inspect '.': cannot read it: Is a directory\n");
  EXPECT_EQ(Inspect("bad.dat").status, 1);
}

// Width and height from the PNG header (IHDR, big-endian), 0 x 0 if it is not one.
std::pair<unsigned, unsigned> PngSize(const std::string& png) {
  if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
  const auto word = [&png](int at) {
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(png[at + k]);
    return value;
  };
  return {word(16), word(20)};
}

TEST_F(InspectTest, PictureIsHalfASiteWiderThanTheLatticeForTheOffset) {
  const testing::CliOutcome outcome = Inspect("--png islands.png --scale 3 mixture.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(CountLines(outcome.out), 3);
  EXPECT_EQ(PngSize(testing::ReadFile(m_scratch.File("islands.png"))), std::make_pair(451u, 450u));
  ASSERT_EQ(Inspect("--png default.png mixture.dat").status, 0);
  EXPECT_EQ(PngSize(testing::ReadFile(m_scratch.File("default.png"))), std::make_pair(602u, 600u));
}

TEST_F(InspectTest, PictureFailuresNameTheFile) {
  const testing::CliOutcome missing = Inspect("--png p.png missing.dat");
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(testing::FileExists(m_scratch.File("p.png")));
  const testing::CliOutcome unwritable = Inspect("--png no/dir/p.png mixture.dat");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "dravik: cannot write picture 'no/dir/p.png': No such file or directory\n");
}

struct InspectUsageCase {
  const char* name;
  const char* args;
  const char* mentions;
  friend std::ostream& operator<<(std::ostream& os, const InspectUsageCase& c) { return os << c.args; }
};

class InspectUsageTest : public InspectTest, public ::testing::WithParamInterface<InspectUsageCase> {};

TEST_P(InspectUsageTest, ExitsTwoAndWritesNothing) {
  const std::vector<std::string> before = m_scratch.Entries();
  const testing::CliOutcome outcome = Inspect(GetParam().args);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find(GetParam().mentions), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(m_scratch.Entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Options, InspectUsageTest,
    ::testing::Values(InspectUsageCase{"NoFile", "", "FILE"},
                      InspectUsageCase{"ScaleWithoutPicture", "--scale 4 mixture.dat", "--png"},
                      InspectUsageCase{"ScaleTooSmallForTheOffset", "--png p.png --scale 1 mixture.dat",
                                       "--scale"},
                      InspectUsageCase{"ScaleTooLarge", "--png p.png --scale 17 mixture.dat", "--scale"},
                      InspectUsageCase{"PictureOfSeveralFiles", "--png p.png mixture.dat empty.dat", "--png"},
                      InspectUsageCase{"UnknownOption", "--bogus mixture.dat", "--bogus"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dravik
