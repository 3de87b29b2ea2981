/*
 * Takes single steps by hand, BuildEventList then SelectEvent then ExecuteEvent, and checks the
 * global lattice and frame after each step; the determinism tests instead grow whole surfaces from
 * a seed and compare hashes. The state lives in globals, so equal hashes from repeated runs also
 * depend on GrowSurface carrying nothing over from the run before.
 */
#include "simulation/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "display/frame.h"
#include "scenarios/scenarios.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "snapshot/snapshot.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::SimulationTest;

// The simulation's invariants, checked after every step of a long run.
TEST_F(SimulationTest, InvariantsHoldAfterEveryStep) {
  srand(2024);
  int hops = 0;
  for (int step = 0; step < 60 * 400; ++step) {
    BuildEventList();
    const int index = SelectEvent();
    // Copied before ExecuteEvent because the checks below need the hop's sites; NO_EVENT must not
    // be used as an index into g_events.
    const HopEvent event = index == NO_EVENT ? HopEvent{} : g_events[index];
    const bool deposited = ExecuteEvent(index);

    for (int t = 0; t < LATTICE_SIZE; ++t) {
      ASSERT_EQ(g_lattice[SiteIndex(0, t)] | g_lattice[SiteIndex(149, t)] | g_lattice[SiteIndex(t, 0)] |
                    g_lattice[SiteIndex(t, 149)],
                0)
          << "border occupied after step " << step;
    }
    if (index == NO_EVENT) continue;
    ++hops;
    std::uint8_t r, g, b;
    GetFramePixel(event.x0, event.y0, r, g, b);
    ASSERT_EQ(r + g + b, 0) << "origin not black after step " << step;
    // A deposit in the same step may land on the site just vacated, so the origin has to be empty
    // only when none was made.
    if (!deposited) {
      ASSERT_EQ(g_lattice[SiteIndex(event.x0, event.y0)], 0);
    }
    GetFramePixel(event.x1, event.y1, r, g, b);
    if (OnBorderRing(event.x1, event.y1)) {
      ASSERT_TRUE(r == 255 && g == 0 && b == 0);
    } else {
      ASSERT_TRUE(r == 255 && g == 255 && b == 255) << "destination not white after step " << step;
      ASSERT_EQ(g_lattice[SiteIndex(event.x1, event.y1)], 1);
    }
  }
  EXPECT_GT(hops, 1000);
  EXPECT_TRUE(std::all_of(std::begin(g_lattice), std::end(g_lattice),
                          [](std::int8_t site) { return site == 0 || site == 1; }));
}

TEST(Determinism, SameSeedSameRunDifferentSeedDifferentRun) {
  auto run = [](std::uint32_t seed) {
    GrowSurface(seed, 300);
    std::uint64_t hash = testing::Fnv1a(g_lattice, sizeof g_lattice);
    // The lattice hash is the starting value here, so the result depends on both arrays.
    return testing::Fnv1a(g_frame, sizeof g_frame, hash);
  };
  const std::uint64_t first = run(4242);
  EXPECT_EQ(run(4242), first);
  EXPECT_NE(run(4243), first);
}

// A fixed seed and length whose lattice, frame and generator state must never
// change: any difference means trajectories differ from every earlier build.
TEST(Determinism, GoldenRun) {
  GrowSurface(SCENARIO_SEED, 600);
  EXPECT_EQ(testing::Fnv1a(g_lattice, sizeof g_lattice), 16840057472807478412ULL);
  EXPECT_EQ(testing::Fnv1a(g_frame, sizeof g_frame), 3995797466817756533ULL);
  // Catches a changed number of draws even where lattice and frame agree.
  EXPECT_EQ(g_randomState, 3614387411u);
}

}  // namespace
}  // namespace dravik
