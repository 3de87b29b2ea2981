// Commands that run out of memory, made to by a low address-space limit on the
// process: each says in one line what it could not allocate and fails as after
// any other failure, never with an abort and a core dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::CountLines;
using testing::RunCli;

// `dravik ARGS` in `directory` with at most `megabytes` of address space.
CliOutcome RunWithin(const testing::ScratchDir& directory, int megabytes, const std::string& args) {
  const std::string out = directory.File(".stdout");
  const std::string err = directory.File(".stderr");
  const std::string command = "cd '" + directory.path() + "' && ulimit -v " + std::to_string(megabytes * 1024) +
                              " && exec '" DRAVIK_EXECUTABLE "' " + args + " >'" + out + "' 2>'" + err +
                              "' </dev/null";
  const int raw = std::system(command.c_str());
  CliOutcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testing::ReadFile(out), testing::ReadFile(err)};
  unlink(out.c_str());
  unlink(err.c_str());
  return outcome;
}

// The sanitizer reserves terabytes of address space for its shadow memory, so
// under it no limit leaves a command room to start.
bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Hidden temporaries of unfinished writes.
std::vector<std::string> Temporaries(const testing::ScratchDir& directory) {
  std::vector<std::string> found;
  for (const std::string& name : directory.Entries()) {
    if (name[0] == '.') found.push_back(name);
  }
  return found;
}

constexpr const char* BIG_SNAPSHOT = "run --kinetics continuous --size 4096 --ticks 0 --seed 1 --snapshot big.dat";

struct MemoryCase {
  const char* name;
  std::vector<std::string> setup;  // commands run first, without a limit
  int megabytes;
  std::string args;
  std::vector<std::string> before;  // lines on standard error before the failure
  std::string failure;              // the last line, or how it begins
  std::vector<std::string> kept;    // earlier outputs the failure must not touch
  std::string printed;              // standard output holds this
  friend std::ostream& operator<<(std::ostream& os, const MemoryCase& c) { return os << c.name; }
};

class OutOfMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemoryTest, SaysWhatDidNotFitInOneLineAndLeavesEarlierFilesAlone) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer needs more address space than any limit leaves";
  const MemoryCase& c = GetParam();
  testing::ScratchDir scratch;
  for (const std::string& setup : c.setup) ASSERT_EQ(RunCli(scratch, setup).status, 0) << setup;
  for (const std::string& kept : c.kept) testing::WriteFile(scratch.File(kept), "earlier\n");

  const CliOutcome outcome = RunWithin(scratch, c.megabytes, c.args);
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  std::string expected;
  for (const std::string& line : c.before) expected += line + "\n";
  ASSERT_EQ(outcome.err.substr(0, expected.size()), expected) << outcome.err;
  const std::string last = outcome.err.substr(expected.size());
  EXPECT_EQ(last.rfind(c.failure, 0), 0u) << outcome.err;
  EXPECT_EQ(CountLines(last), 1) << outcome.err;
  EXPECT_NE(outcome.out.find(c.printed), std::string::npos) << outcome.out;
  for (const std::string& kept : c.kept) EXPECT_EQ(testing::ReadFile(scratch.File(kept)), "earlier\n") << kept;
  EXPECT_EQ(Temporaries(scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OutOfMemoryTest,
    ::testing::Values(
        // What the run will hold is weighed before the engine is made: nothing
        // is written.
        MemoryCase{
            "RunsEngine",
            {},
            64,
            "run --kinetics continuous --size 4096 --ticks 2 --seed 1 --snapshot s.dat",
            {},
            "dravik: not enough memory for a 4096 x 4096 lattice: it needs about 380 MB, and this process "
            "may use ",
            {"s.dat"},
            ""},
        // The engine would fit (the next test runs it in as much), but not
        // with the picture and the checkpoint the run would record.
        MemoryCase{
            "RunsRecording",
            {},
            600,
            "run --kinetics continuous --size 4096 --ticks 2 --seed 1 --snapshot s.dat --stats s.csv --png "
            "s.png --checkpoint s.ck",
            {},
            "dravik: not enough memory for a 4096 x 4096 lattice: it needs about 749 MB, and this process "
            "may use ",
            {"s.png"},
            ""},
        MemoryCase{"ReadsTheCheckpointToResume",
                   {"run --kinetics continuous --size 4096 --ticks 1 --seed 1 --snapshot big.dat "
                    "--checkpoint big.ck"},
                   64,
                   "run --resume big.ck --snapshot s.dat --ticks 2",
                   {},
                   "dravik: not enough memory to read the checkpoint 'big.ck'\n",
                   {"s.dat"},
                   ""},
        // Read and analysed, the lattice is too large to draw four pixels a
        // site each way.
        MemoryCase{
            "InspectsPicture",
            {BIG_SNAPSHOT},
            400,
            "inspect --boundary absorbing --png s.png big.dat",
            {},
            "dravik: cannot write picture 's.png': not enough memory for a 4096 x 4096 lattice's picture at "
            "--scale 4\n",
            {"s.png"},
            "big.dat (4096 x 4096, hexagonal, absorbing): 0 atoms"},
        // One file too large to analyse; the next is still inspected.
        MemoryCase{
            "InspectsStatistics",
            {BIG_SNAPSHOT, "run --seed 1 --ticks 0 --snapshot small.dat"},
            66,
            "inspect --boundary absorbing big.dat small.dat",
            {},
            "dravik: cannot inspect 'big.dat': not enough memory for a 4096 x 4096 lattice and its island "
            "statistics\n",
            {},
            "small.dat (150 x 150, hexagonal, absorbing): 0 atoms"}),
    [](const auto& info) { return std::string(info.param.name); });

// The room is what the address-space limit leaves above what the process
// holds already, so it is below the limit; the run that needs less goes on.
TEST(OutOfMemory, TheRefusalWeighsTheNeedAgainstTheLimit) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer needs more address space than any limit leaves";
  testing::ScratchDir scratch;
  const CliOutcome refused =
      RunWithin(scratch, 2000, "run --kinetics continuous --size 16384 --ticks 1 --seed 1 --snapshot s.dat");
  EXPECT_EQ(refused.status, 1);
  const std::string start =
      "dravik: not enough memory for a 16384 x 16384 lattice: it needs about 6.1 GB, and this process may "
      "use ";
  ASSERT_EQ(refused.err.rfind(start, 0), 0u) << refused.err;
  // 2000 MiB is 2.1 GB; what the process holds at its start takes some.
  const std::string room = refused.err.substr(start.size());
  EXPECT_TRUE(room == "2.0 GB\n" || room == "2.1 GB\n") << room;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});

  const CliOutcome fits =
      RunWithin(scratch, 600, "run --kinetics continuous --size 4096 --ticks 2 --seed 1 --snapshot s.dat");
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.err.rfind("dravik: seed 1 --kinetics continuous --size 4096\n", 0), 0u) << fits.err;
}

// A PNG's width and height, from its header.
std::pair<std::uint32_t, std::uint32_t> PngSides(const std::string& bytes) {
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes.at(at + k));
    return value;
  };
  return {word(16), word(20)};
}

// The largest lattice, periodic: an island across its corners is one island,
// and a run from it goes on for a tick of events to a snapshot holding the
// atoms the run says it left. Both pictures are drawn smaller, and say so.
TEST(LargestLattice, IsAnalysedAndRunFrom) {
  constexpr std::size_t N = 16384;
  testing::ScratchDir scratch;
  {
    std::string sites(N * N, '\0');
    for (const std::size_t site : {std::size_t{0}, N - 1, (N - 1) * N, N * N - 1, 100 * N + 100})
      sites[site] = 1;
    testing::WriteFile(scratch.File("corner.dat"), sites);
  }
  const CliOutcome inspected = RunCli(scratch, "inspect --boundary periodic --png islands.png corner.dat");
  EXPECT_EQ(inspected.status, 0) << inspected.err;
  EXPECT_EQ(
      inspected.err,
      "dravik: the picture 'islands.png': 16384 x 16384 sites drawn one pixel per 2 x 2 sites, 8192 x 8192 "
      "pixels\n");
  EXPECT_EQ(PngSides(testing::ReadFile(scratch.File("islands.png"))), std::make_pair(8192u, 8192u));
  EXPECT_EQ(
      inspected.out.rfind("corner.dat (16384 x 16384, hexagonal, periodic): 5 atoms, coverage 0.0000, 1 monomers, 1 "
                          "islands\n",
                          0),
      0u)
      << inspected.out;

  const CliOutcome run = RunCli(
      scratch,
      "run --kinetics continuous --size 16384 --from corner.dat --ticks 1 --seed 3 --snapshot big.dat --png "
      "run.png");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "dravik: the picture 'run.png': 16384 x 16384 sites drawn one pixel per 2 x 2 sites, 8192 x 8192 "
            "pixels\ndravik: seed 3 --kinetics continuous --size 16384\n");
  EXPECT_EQ(PngSides(testing::ReadFile(scratch.File("run.png"))), std::make_pair(8192u, 8192u));
  const std::string sites = testing::ReadFile(scratch.File("big.dat"));
  ASSERT_EQ(sites.size(), N * N);
  const auto atoms = std::count(sites.begin(), sites.end(), '\1');
  EXPECT_GE(atoms, 5);
  EXPECT_EQ(std::count(sites.begin(), sites.end(), '\0') + atoms, static_cast<long>(sites.size()));
  EXPECT_NE(run.out.find(", " + std::to_string(atoms) + " atoms,"), std::string::npos) << run.out;
}

// Two large runs side by side, neither of which fits: each is marked failed
// with the reason, the sweep goes on to its end, and a sweep started again
// with the memory it needs finishes them.
TEST(OutOfMemory, ASweepMarksTheRunFailedAndGoesOn) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer needs more address space than any limit leaves";
  testing::ScratchDir scratch;
  const std::string sweep = "sweep --out study --kinetics continuous --size 4096 --seeds 1-2 --jobs 2 --ticks 2";
  const CliOutcome limited = RunWithin(scratch, 400, sweep);
  EXPECT_EQ(limited.status, 1) << limited.err;
  for (const char* run : {"p000-s0001", "p000-s0002"}) {
    const std::string line =
        std::string("dravik: run 'study/runs/") + run + "' failed: dravik: not enough memory for a 4096 x 4096 lattice";
    EXPECT_NE(limited.err.find(line), std::string::npos) << limited.err;
  }
  EXPECT_NE(limited.err.find("2 of 2 runs did not finish"), std::string::npos) << limited.err;

  const CliOutcome again = RunCli(scratch, sweep);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("2 runs"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace dravik
