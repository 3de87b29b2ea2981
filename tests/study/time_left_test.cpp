// The sweep's time left, priced point by point from the runs' costs.
#include "study/time_left.h"

#include <gtest/gtest.h>

namespace dravik {
namespace {

// Two points of two runs each (runs 0, 1 of point 0; 2, 3 of point 1), one at a time.
TimeLeftEstimator TwoPoints(std::size_t slots = 1) {
  return TimeLeftEstimator({0, 0, 1, 1}, {0, 1, 2, 3}, slots);
}

TEST(TimeLeft, NothingIsKnownBeforeARunHasGoneFar) {
  TimeLeftEstimator estimate = TwoPoints();
  EXPECT_FALSE(estimate.Estimate(0.0));
  estimate.Started(0, 0.0);
  estimate.Progress(0, 0.05);  // too early for its pace to mean much
  EXPECT_FALSE(estimate.Estimate(1.0));
  estimate.Progress(0, 0.2);
  ASSERT_TRUE(estimate.Estimate(2.0));
  // 8 s more for run 0 at its own pace, then three more like it, as a guess.
  EXPECT_DOUBLE_EQ(estimate.Estimate(2.0)->seconds, 8.0 + 3 * 10.0);
  EXPECT_TRUE(estimate.Estimate(2.0)->rough);
}

// A cheap point finished says little about a costly one: the time left is
// rough until a run of the costly point has gone far, then priced from it.
TEST(TimeLeft, EachPointIsPricedByItsOwnRuns) {
  TimeLeftEstimator estimate = TwoPoints();
  estimate.Started(0, 0.0);
  estimate.Ended(0, 1.0, true, 1.0);
  estimate.Started(1, 1.0);
  estimate.Ended(1, 2.0, true, 1.0);
  std::optional<TimeLeft> left = estimate.Estimate(2.0);
  ASSERT_TRUE(left);
  EXPECT_DOUBLE_EQ(left->seconds, 2.0);
  EXPECT_TRUE(left->rough);

  estimate.Started(2, 2.0);
  estimate.Progress(2, 0.25);
  left = estimate.Estimate(27.0);  // a quarter in 25 s: 100 s a run
  ASSERT_TRUE(left);
  EXPECT_DOUBLE_EQ(left->seconds, 75.0 + 100.0);
  EXPECT_TRUE(left->rough) << "a quarter of one run is not yet enough to go by";
  estimate.Progress(2, 0.5);
  left = estimate.Estimate(52.0);
  ASSERT_TRUE(left);
  EXPECT_DOUBLE_EQ(left->seconds, 50.0 + 100.0);
  EXPECT_FALSE(left->rough);

  estimate.Ended(2, 102.0, true, 100.0);
  estimate.Started(3, 102.0);
  left = estimate.Estimate(112.0);
  ASSERT_TRUE(left);
  EXPECT_DOUBLE_EQ(left->seconds, 90.0);
  EXPECT_FALSE(left->rough);
  // Longer than its point's run took: how much longer is a guess.
  left = estimate.Estimate(250.0);
  EXPECT_DOUBLE_EQ(left->seconds, 0.0);
  EXPECT_TRUE(left->rough);
  estimate.Ended(3, 260.0, true, 158.0);
  left = estimate.Estimate(260.0);
  EXPECT_DOUBLE_EQ(left->seconds, 0.0);
  EXPECT_FALSE(left->rough);
}

// Runs at once share the work left, but a run still going is not shared; a
// run that failed is not waited for, nor priced; runs of earlier sweeps are
// not the sweep's.
TEST(TimeLeft, SlotsShareTheWorkAndFailedOrEarlierRunsCountNot) {
  TimeLeftEstimator estimate({0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, 2);
  estimate.Started(1, 0.0);
  estimate.Started(2, 0.0);
  estimate.Ended(1, 10.0, true, 10.0);
  estimate.Ended(2, 1.0, false, 0.0);
  estimate.Started(3, 10.0);
  estimate.Started(4, 10.0);
  // Runs 3 and 4 have 8 s each to go, run 5 10 s: 26 s over two slots.
  EXPECT_DOUBLE_EQ(estimate.Estimate(12.0)->seconds, 13.0);
  estimate.Ended(3, 20.0, true, 10.0);
  estimate.Ended(4, 20.0, true, 10.0);
  estimate.Started(5, 20.0);
  EXPECT_DOUBLE_EQ(estimate.Estimate(21.0)->seconds, 9.0);
}

}  // namespace
}  // namespace dravik
