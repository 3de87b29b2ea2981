/*
 * Checks how a surface file is recognised and loaded. StartsLikeCheckpoint looks at the leading
 * bytes of a path, and ReadSurfaceFile fills either the caller's checkpoint or the caller's
 * snapshot, returning the side length, a pointer to the sites and any error. That pointer refers
 * to the caller's buffers, so they have to outlive the result. Inputs are stored fixtures or files
 * written to a scratch directory.
 */
#include "run/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace dravik {
namespace {

using testing::ScratchDir;

// What the file holds, or a kind of entry that is not a regular file.
enum class Entry { BYTES, MISSING, DIRECTORY, FIFO };

// One path to test: bytes is written only for Entry::BYTES, and checkpoint is the expected answer.
// The name doubles as the test's suffix and as its printed form in failure messages.
struct StartCase {
  const char* name;
  Entry entry;
  std::string bytes;
  bool checkpoint;
  friend std::ostream& operator<<(std::ostream& os, const StartCase& c) { return os << c.name; }
};

class StartsLikeCheckpointTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartsLikeCheckpointTest, TellsACheckpointByItsFirstFourBytes) {
  const StartCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("file");
  // Entry::MISSING matches none of these branches, so the path is never created.
  if (c.entry == Entry::BYTES) testing::WriteFile(path, c.bytes);
  if (c.entry == Entry::DIRECTORY) {
    // Asserted because a failed mkdir would leave the path missing, which also expects false, and
    // the case would pass without testing a directory.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  // A pipe nobody writes to: a blocking read would hang the test.
  if (c.entry == Entry::FIFO) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  }
  EXPECT_EQ(StartsLikeCheckpoint(path), c.checkpoint);
}

// The signature is split after \x89 because a hex escape takes in every hex digit that follows,
// and D and C are hex digits; the P of PNG is not, so that literal needs no split. The damaged
// case keeps the first four bytes and still counts as a checkpoint, while the PNG shares only the
// first byte. The snapshot is 150 x 150 = 22500 zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, StartsLikeCheckpointTest,
    ::testing::Values(StartCase{"whole_signature", Entry::BYTES,
                                std::string("\x89"
                                            "DCP\r\n\x1a\n",
                                            8) +
                                    "rest",
                                true},
                      StartCase{"damaged_line_endings", Entry::BYTES,
                                std::string("\x89"
                                            "DCP\n\n\n\n",
                                            8),
                                true},
                      StartCase{"four_bytes_only", Entry::BYTES,
                                "\x89"
                                "DCP",
                                true},
                      StartCase{"three_bytes", Entry::BYTES,
                                "\x89"
                                "DC",
                                false},
                      StartCase{"snapshot", Entry::BYTES, std::string(22500, '\0'), false},
                      StartCase{"png", Entry::BYTES, "\x89PNG\r\n\x1a\n", false},
                      StartCase{"empty", Entry::BYTES, "", false},
                      StartCase{"missing", Entry::MISSING, "", false},
                      StartCase{"directory", Entry::DIRECTORY, "", false},
                      StartCase{"fifo", Entry::FIFO, "", false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(StartsLikeCheckpoint, TakesTheStoredOlderCheckpoint) {
  EXPECT_TRUE(StartsLikeCheckpoint(std::string(DRAVIK_FIXTURES) + "/checkpoint-v1.dck"));
}

// Each file kind lands in its own buffer and the result points into it.
TEST(ReadSurfaceFile, ReadsACheckpointIntoTheCheckpoint) {
  CheckpointState checkpoint;
  SizedSnapshot snapshot;
  const SurfaceFile read = ReadSurfaceFile(std::string(DRAVIK_FIXTURES) + "/checkpoint-v1.dck", "cannot read",
                                           checkpoint, snapshot);
  EXPECT_FALSE(read.error.Failed());
  EXPECT_TRUE(read.checkpoint);
  EXPECT_EQ(read.size, 150);
  // Pointer equality shows that the sites are the checkpoint's own lattice and not a copy.
  EXPECT_EQ(read.sites, checkpoint.lattice.data());
  EXPECT_TRUE(snapshot.sites.empty());
}

TEST(ReadSurfaceFile, ReadsAnythingElseAsASnapshotOfAnySize) {
  ScratchDir dir;
  // 64 bytes make an 8 x 8 surface, since the side is derived from the file's length; byte 9 is
  // site x 1, y 1.
  std::string bytes(64, '\0');
  bytes[9] = 1;
  testing::WriteFile(dir.File("small.dat"), bytes);
  CheckpointState checkpoint;
  SizedSnapshot snapshot;
  const SurfaceFile read = ReadSurfaceFile(dir.File("small.dat"), "cannot read", checkpoint, snapshot);
  EXPECT_FALSE(read.error.Failed());
  EXPECT_FALSE(read.checkpoint);
  EXPECT_EQ(read.size, 8);
  EXPECT_EQ(read.sites, snapshot.sites.data());
  EXPECT_EQ(read.sites[9], 1);
}

// A film's height map is read whole when heights are asked for, on a lattice
// of an odd side too, and refused by its first height above 1 otherwise.
TEST(ReadSurfaceFile, ReadsAHeightMapWhenAskedForHeights) {
  ScratchDir dir;
  // 81 bytes give side 9, so byte 10 is site x 1, y 1 (1 * 9 + 1) and byte 80 is the last site.
  std::string bytes(81, '\0');
  bytes[10] = 7;
  // 200 is above 127, so it checks that heights survive storage in a signed byte.
  bytes[80] = static_cast<char>(200);
  testing::WriteFile(dir.File("film.dat"), bytes);
  CheckpointState checkpoint;
  SizedSnapshot snapshot;
  const SurfaceFile read = ReadSurfaceFile(dir.File("film.dat"), "cannot read", checkpoint, snapshot,
                                           LatticeKind::SQUARE, SnapshotBytes::HEIGHTS);
  ASSERT_FALSE(read.error.Failed()) << read.error.message;
  EXPECT_EQ(read.size, 9);
  EXPECT_EQ(read.sites[10], 7);
  // A signed byte holds 200 as -56; the cast brings back the height before comparing.
  EXPECT_EQ(static_cast<std::uint8_t>(read.sites[80]), 200);
  // Without SnapshotBytes::HEIGHTS the same file must hold only 0 and 1. Byte 10 is reported, not
  // byte 80, because it comes first. This call reuses the snapshot, so the checks on the earlier
  // result's sites come before it.
  const SurfaceFile refused =
      ReadSurfaceFile(dir.File("film.dat"), "cannot read", checkpoint, snapshot, LatticeKind::SQUARE);
  EXPECT_EQ(refused.error.message,
            "cannot read '" + dir.File("film.dat") + "': byte 10 (site x 1, y 1) is 7, not 0 or 1");
}

// A file that fails is named by the reader of the kind it starts like.
TEST(ReadSurfaceFile, NamesTheProblemOfTheKindTheFileStartsLike) {
  ScratchDir dir;
  CheckpointState checkpoint;
  SizedSnapshot snapshot;
  // A path that cannot be opened does not start like a checkpoint, so the result is marked as a
  // snapshot and carries the not-found error.
  const SurfaceFile missing = ReadSurfaceFile(dir.File("missing.dat"), "cannot read", checkpoint, snapshot);
  EXPECT_FALSE(missing.checkpoint);
  EXPECT_EQ(missing.error.kind, ErrorKind::NOT_FOUND);
  EXPECT_EQ(missing.error.message, "cannot read '" + dir.File("missing.dat") + "': no such file");
  const std::string whole = testing::ReadFile(std::string(DRAVIK_FIXTURES) + "/checkpoint-v1.dck");
  // Half the file still begins with the checkpoint's first four bytes, so it goes to the
  // checkpoint reader and fails there as an invalid file.
  testing::WriteFile(dir.File("cut.dck"), whole.substr(0, whole.size() / 2));
  const SurfaceFile cut = ReadSurfaceFile(dir.File("cut.dck"), "cannot read", checkpoint, snapshot);
  EXPECT_TRUE(cut.checkpoint);
  EXPECT_EQ(cut.error.kind, ErrorKind::INVALID_FILE);
  EXPECT_EQ(cut.error.message.find("N x N"), std::string::npos);  // not the snapshot reader's
}

}  // namespace
}  // namespace dravik
