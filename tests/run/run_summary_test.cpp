#include <gtest/gtest.h>

#include <string>

#include "run/run.h"

namespace dravik {
namespace {

// A resumed run has the steps of its earlier processes in its tally, but its
// seconds are this process's: the rates are of the steps timed alone.
TEST(RunSummary, RatesAreOfTheStepsTimed) {
  RunTally tally;
  tally.steps = 6'000'000;
  const struct {
    long long timedSteps;
    const char* rates;
  } cases[] = {
      {-1, "6000000 steps/s, fast engine 0.500 s, 12000000 steps/s"},
      {600, "600 steps/s, fast engine 0.500 s, 1200 steps/s"},
  };
  for (const auto& c : cases) {
    const std::string line = RunSummaryText(100'000, tally, 5, EngineKind::FAST, 1.0, 0.5, c.timedSteps);
    EXPECT_NE(line.find(c.rates), std::string::npos) << line;
    EXPECT_EQ(line.rfind("100000 ticks, 6000000 steps,", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace dravik
