#include "simulation/random.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace dravik {
namespace {

TEST(Random, SeedOneGivesTheWellKnownSequence) {
  // Seed 1 is also the state before any srand(); this is the sequence every
  // build of this recurrence draws from it.
  srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int value : expected) {
    EXPECT_EQ(rand(), value);
  }
}

TEST(Random, FollowsTheRecurrenceAndStaysIn15Bits) {
  srand(0xFFFFFFFFu);
  std::uint32_t state = 0xFFFFFFFFu;
  for (int i = 0; i < 1000; ++i) {
    state = state * 214013u + 2531011u;
    const int value = rand();
    ASSERT_EQ(value, static_cast<int>((state >> 16) & 0x7FFF)) << "draw " << i;
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
  }
  EXPECT_EQ(g_randomState, state);
}

TEST(Random, StateBeforeDrawProducesThatDraw) {
  for (int r : {0, 1, 92, 93, 16384, 32766, 32767}) {
    srand(testing::StateBeforeDraw(r));
    EXPECT_EQ(rand(), r);
  }
}

}  // namespace
}  // namespace dravik
