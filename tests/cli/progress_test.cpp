/*
 * Checks the text of a run's progress line and the fraction behind it, without starting a run.
 * Each test builds snapshots by hand, sets goals on them and compares the whole string, spacing
 * included. ProgressText takes a start and a current snapshot: percentages come from the current
 * one, pace from the difference between the two.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace dravik {
namespace {

// Goals and simulated time keep their defaults, so a test sets the ones it needs afterwards.
RunProgress At(long long tick, double coverage, double seconds, long long events = 0) {
  RunProgress progress;
  progress.tick = tick;
  progress.coverage = coverage;
  progress.seconds = seconds;
  progress.events = events;
  return progress;
}

TEST(ProgressText, TheNearestGoalSetsThePercentageAndTheTimeLeft) {
  struct Case {
    const char* name;
    RunProgress start;
    RunProgress now;
    const char* expected;
  };
  // 250 ticks in 10 s leave 750, hence 30 s; 15000 events over 10 s give 1500 events/s.
  RunProgress ticks = At(250, 0.01, 10, 15000);
  ticks.tickGoal = 1000;
  RunProgress ticksStart = At(0, 0, 0);
  ticksStart.tickGoal = 1000;
  // Resumed at tick 500: the pace since then, not since tick 0, tells the rest.
  RunProgress resumedStart = At(500, 0.02, 0);
  resumedStart.tickGoal = 1000;
  // 250 ticks in 10 s leave 250, hence 10 s, yet the percentage still counts from tick 0:
  // 750/1000.
  RunProgress resumed = At(750, 0.03, 10, 15000);
  resumed.tickGoal = 1000;
  // Coverage 0.05 of 0.1 is further than tick 100 of 1000: it ends the run first.
  RunProgress both = At(100, 0.05, 100, 6000000);
  both.tickGoal = 1000;
  both.coverageGoal = 0.1;
  RunProgress bothStart = At(0, 0, 0);
  bothStart.tickGoal = 1000;
  bothStart.coverageGoal = 0.1;
  // Seconds are wall time, time is simulated: 3600 took 7200 s, so the last 100 need 200 s.
  RunProgress clock = At(7, 0.001, 7200, 7);
  clock.time = 3600;
  clock.timeGoal = 3700;
  RunProgress clockStart = At(0, 0, 0);
  clockStart.time = 0;
  clockStart.timeGoal = 3700;
  // Half a second says nothing of the pace yet.
  RunProgress early = At(1, 0.0001, 0.5, 60);
  early.tickGoal = 600;
  RunProgress earlyStart = At(0, 0, 0);
  earlyStart.tickGoal = 600;
  const Case cases[] = {
      {"ticks", ticksStart, ticks, " 25%  30 s left  tick 250/1000  coverage 0.01  1500 events/s"},
      {"resumed", resumedStart, resumed, " 75%  10 s left  tick 750/1000  coverage 0.03  1500 events/s"},
      {"coverage first", bothStart, both,
       " 50%  1 min 40 s left  tick 100/1000  coverage 0.05  60000 events/s"},
      {"simulated time", clockStart, clock, " 97%  3 min 20 s left  coverage 0.001  t 3600 s  0 events/s"},
      {"too early", earlyStart, early, "  0%  tick 1/600  coverage 0.0001  120 events/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.start, c.now), c.expected) << c.name;
}

TEST(ProgressText, SaysMillionsAndHoursInTheirUnits) {
  RunProgress start = At(0, 0, 0);
  start.tickGoal = 100000;
  // 1% took 100 s, so 99% needs 9900 s, which is 2 h 45 min.
  RunProgress now = At(1000, 0.1, 100, 350000000);
  now.tickGoal = 100000;
  EXPECT_EQ(ProgressText(start, now),
            "  1%  2 h 45 min left  tick 1000/100000  coverage 0.1  3.5 M events/s");
}

TEST(ProgressText, HasNoPaceAtTheFirstUpdate) {
  // With one snapshot as both start and now, no time has elapsed to divide by, so both rates are
  // left out.
  RunProgress first = At(1, 0.001, 0.2, 60);
  first.coverageGoal = 0.1;
  EXPECT_EQ(ProgressText(first, first), "  1%  coverage 0.001");
}

TEST(FractionDone, IsNoneWithoutAGoalAndAtMostOne) {
  EXPECT_FALSE(FractionDone(At(10, 0.5, 1)).has_value());
  // 0.5 of 0.25 would be 2, capped at 1.
  RunProgress past = At(10, 0.5, 1);
  past.coverageGoal = 0.25;
  EXPECT_EQ(FractionDone(past), 1.0);
}

}  // namespace
}  // namespace dravik
