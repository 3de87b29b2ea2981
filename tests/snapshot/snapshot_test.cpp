/*
 * Checks how the global lattice is saved to a file and loaded back. Tests set sites in g_lattice,
 * call SaveLattice and compare the file's bytes, or call LoadLattice and compare the lattice and
 * the line it prints. Saving reports by its return value, 0 or an error number, while loading is
 * judged by its printed line. Failed saves must leave both the earlier file and the directory's
 * listing as they were.
 */
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"
#include "support/test_support.h"

namespace dravik {
namespace {

class SnapshotTest : public testing::SimulationTest {
 protected:
  std::string Path(const char* name = "lattice.dat") const { return m_scratch.File(name); }
  static std::string Bytes(std::initializer_list<std::pair<int, char>> set = {}) {
    std::string bytes(SITE_COUNT, '\0');
    for (const auto& [index, value] : set) bytes[index] = value;
    return bytes;
  }
  // GoogleTest builds a new fixture for every test, so the directory holds nothing but what the
  // running test made.
  testing::ScratchDir m_scratch;
};

TEST_F(SnapshotTest, EmptyLatticeIs22500ZeroBytes) {
  ASSERT_EQ(SaveLattice(Path()), 0);
  EXPECT_EQ(testing::ReadFile(Path()), Bytes());
}

TEST_F(SnapshotTest, SiteIsStoredRowMajorAsARawByte) {
  Occupy({{2, 1}});
  ASSERT_EQ(SaveLattice(Path()), 0);
  // The site x 2, y 1 lands at 1 * 150 + 2 = 152.
  EXPECT_EQ(testing::ReadFile(Path()), Bytes({{152, '\1'}}));
}

TEST_F(SnapshotTest, SavingAgainReplacesAndLeavesNoTemporaryFile) {
  Occupy({{2, 1}});
  ASSERT_EQ(SaveLattice(Path()), 0);
  ClearLattice();
  Occupy({{0, 0}});
  ASSERT_EQ(SaveLattice(Path()), 0);
  EXPECT_EQ(testing::ReadFile(Path()), Bytes({{0, '\1'}}));
  // A temporary file left behind would show up as a second entry.
  EXPECT_EQ(m_scratch.Entries(), std::vector<std::string>{"lattice.dat"});
}

TEST_F(SnapshotTest, SaveThenLoadRestoresTheLatticeExactly) {
  // 150 is not a multiple of 7, so the pattern shifts from row to row and a load that mixed up x
  // and y would not match.
  for (int i = 0; i < SITE_COUNT; i += 7) g_lattice[i] = 1;
  ASSERT_EQ(SaveLattice(Path()), 0);
  std::int8_t saved[SITE_COUNT];
  std::copy(std::begin(g_lattice), std::end(g_lattice), saved);
  ClearLattice();
  ::testing::internal::CaptureStdout();
  LoadLattice(Path(), SNAPSHOT_BYTES);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File " + Path() + " read\n");
  EXPECT_TRUE(std::equal(std::begin(g_lattice), std::end(g_lattice), saved));
}

struct LoadCase {
  const char* name;
  int fileBytes;  // -1: no file at all
  int byteCount;
  int sitesReplaced;
  bool opened;
  friend std::ostream& operator<<(std::ostream& os, const LoadCase& c) { return os << c.name; }
};

// SnapshotTest is already a test fixture, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class LoadTest : public SnapshotTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ReplacesOnlyWhatWasReadAndSaysSo) {
  const LoadCase& c = GetParam();
  if (c.fileBytes >= 0) testing::WriteFile(Path(), std::string(static_cast<std::size_t>(c.fileBytes), '\0'));
  // The file holds zeros and the lattice ones, so each 0 found afterwards marks a site that was
  // replaced.
  std::fill(std::begin(g_lattice), std::end(g_lattice), 1);
  ::testing::internal::CaptureStdout();
  LoadLattice(Path(), c.byteCount);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, c.opened ? "File " + Path() + " read\n" : "File could not be opened\n");
  const auto replaced = std::count(std::begin(g_lattice), std::end(g_lattice), 0);
  EXPECT_EQ(replaced, c.sitesReplaced);
  // Together with the count above, this shows that the replaced sites are the leading ones and the
  // rest kept their 1.
  for (int i = 0; i < c.sitesReplaced; ++i) ASSERT_EQ(g_lattice[i], 0);
}

// The sites replaced are the smallest of the file's length, the count asked for and 22,500, and
// none for a negative count: 100, 22500 gives 100 and 40000, 1000000 gives 22500. An empty file
// still counts as read, since it could be opened.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(LoadCase{"Missing", -1, 22500, 0, false}, LoadCase{"Empty", 0, 22500, 0, true},
                      LoadCase{"Short", 100, 22500, 100, true}, LoadCase{"Whole", 22500, 22500, 22500, true},
                      LoadCase{"CountBelowFile", 22500, 300, 300, true},
                      LoadCase{"CountBeyondLatticeIsClamped", 40000, 1000000, 22500, true},
                      LoadCase{"NegativeCountReadsNothing", 22500, -5, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SnapshotTest, FailedSaveReportsAndKeepsThePreviousFile) {
  Occupy({{2, 1}});
  ASSERT_EQ(SaveLattice(Path()), 0);
  ClearLattice();
  struct Case {
    std::string path;
    int error;
  };
  // The directory part of the path is a regular file, or does not exist.
  const Case cases[] = {{Path() + "/inside.dat", ENOTDIR}, {Path("missing") + "/x.dat", ENOENT}};
  for (const Case& c : cases) EXPECT_EQ(SaveLattice(c.path), c.error) << c.path;
  // The target is a directory: the rename fails and the temporary file goes.
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  EXPECT_NE(SaveLattice(Path("dir")), 0);
  // The lattice was cleared after the good save, so a failed save that reached this file would
  // have turned byte 152 into 0.
  EXPECT_EQ(testing::ReadFile(Path()), Bytes({{152, '\1'}}));
  EXPECT_EQ(m_scratch.Entries(), (std::vector<std::string>{"dir", "lattice.dat"}));
}

TEST_F(SnapshotTest, AtomicWriteHandlesPathsWithoutADirectory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The bare name resolves against the working directory, so the test moves into the scratch
  // directory first. That directory belongs to the whole process and is put back at the end.
  ASSERT_EQ(chdir(m_scratch.path().c_str()), 0);
  EXPECT_EQ(WriteFileAtomically("plain.bin", "abc", 3), 0);
  EXPECT_EQ(testing::ReadFile("plain.bin"), "abc");
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
}  // namespace dravik
