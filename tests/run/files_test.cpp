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
  if (c.entry == Entry::BYTES) testing::WriteFile(path, c.bytes);
  if (c.entry == Entry::DIRECTORY) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  // A pipe nobody writes to: a blocking read would hang the test.
  if (c.entry == Entry::FIFO) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  }
  EXPECT_EQ(StartsLikeCheckpoint(path), c.checkpoint);
}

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

}  // namespace
}  // namespace dravik
