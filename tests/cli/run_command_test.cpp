// The run command's pure pieces: the snapshot's rhythm and the reading of numbers.
#include "cli/run_command.h"

#include <gtest/gtest.h>

#include <climits>

#include "cli/option_values.h"

namespace dravik {
namespace {

using std::chrono::milliseconds;

// Checks two functions, SnapshotDue and ParseWholeNumber, by direct calls over tables of cases,
// without starting the program or touching a file. The time since the last write is passed in as a
// plain value, so the rhythm cases need no clock and no waiting. Each rhythm case is a test of its
// own, while the number cases share one test and are told apart by their text on failure.
struct RhythmCase {
  const char* name;
  long long tick;
  long long lastTick;
  // Empty means that the elapsed time decides; a value K means that multiples of K decide and the
  // time is ignored.
  std::optional<long long> every;
  milliseconds sinceLastWrite;
  bool due;
  friend std::ostream& operator<<(std::ostream& os, const RhythmCase& c) { return os << c.name; }
};

class SnapshotRhythmTest : public ::testing::TestWithParam<RhythmCase> {};

TEST_P(SnapshotRhythmTest, DueAsTheOptionsSay) {
  const RhythmCase& c = GetParam();
  EXPECT_EQ(SnapshotDue(c.tick, c.lastTick, c.every, c.sinceLastWrite), c.due);
}

// With no K, tick 7 is refused at 99 ms and due at 100. With K = 10, tick 20 is due but 21 is not,
// even after 5000 ms. The last tick is due either way, the first only without K.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotRhythmTest,
    ::testing::Values(RhythmCase{"FirstTickAlways", 1, 100, std::nullopt, milliseconds(0), true},
                      RhythmCase{"LastTickAlways", 100, 100, std::nullopt, milliseconds(0), true},
                      RhythmCase{"LastTickOffTheBeat", 25, 25, 10, milliseconds(0), true},
                      RhythmCase{"NoStepRunStillWrites", 0, 0, std::nullopt, milliseconds(0), true},
                      RhythmCase{"TooSoon", 7, 100, std::nullopt, milliseconds(99), false},
                      RhythmCase{"PeriodReached", 7, 100, std::nullopt, milliseconds(100), true},
                      RhythmCase{"EveryKOnTheBeat", 20, 100, 10, milliseconds(0), true},
                      RhythmCase{"EveryKIgnoresTheClock", 21, 100, 10, milliseconds(5000), false},
                      RhythmCase{"EveryKSkipsTheFirst", 1, 100, 10, milliseconds(0), false}),
    [](const auto& info) { return info.param.name; });

struct NumberCase {
  const char* text;
  long long min;
  long long max;
  // Empty means the text must be refused. Both ends of the range are allowed values.
  std::optional<long long> value;
};

TEST(WholeNumber, ReadsDecimalDigitsOnlyWithinTheRange) {
  // "-1" is refused although the range starts at -5, so it is the sign that is rejected. Leading
  // zeros do not count towards overflow, but one past LLONG_MAX is refused, not clamped.
  const NumberCase cases[] = {
      {"0", 0, 10, 0},
      {"010", 0, 100, 10},  // never octal
      {"09", 0, 100, 9},
      {"0x10", 0, 100, std::nullopt},
      {"+5", 0, 100, std::nullopt},
      {"-1", -5, 100, std::nullopt},
      {" 5", 0, 100, std::nullopt},
      {"5k", 0, 100, std::nullopt},
      {"", 0, 100, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
      {"9223372036854775807", 0, LLONG_MAX, LLONG_MAX},
      {"9223372036854775808", 0, LLONG_MAX, std::nullopt},
      {"4294967295", 0, 4294967295LL, 4294967295LL},
      {"4294967296", 0, 4294967295LL, std::nullopt},
      {"0", 1, 10, std::nullopt},
      {"000000000000000000000000000001", 1, 10, 1},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(ParseWholeNumber(c.text, c.min, c.max), c.value) << c.text;
}

}  // namespace
}  // namespace dravik
