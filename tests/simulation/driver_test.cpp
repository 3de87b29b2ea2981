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

// Runs inside a scratch directory, since RunTick writes to the current one.
class DriverTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
    ASSERT_EQ(chdir(m_scratch.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(m_previous), 0); }

  testing::ScratchDir m_scratch;
  char m_previous[4096];
};

TEST_F(DriverTest, InitSimulationClearsTheFrameAndReturnsTheTickRate) {
  std::fill(std::begin(g_frame), std::end(g_frame), 0xAB);
  std::fill(std::begin(g_rates), std::end(g_rates), 0.0);
  EXPECT_EQ(InitSimulation(), 10);
  EXPECT_TRUE(std::all_of(std::begin(g_frame), std::end(g_frame), [](std::uint8_t b) { return b == 0; }));
  EXPECT_GT(g_rates[1], 1.0);
}

TEST_F(DriverTest, TickRunsSixtyStepsAndRewritesTheSnapshot) {
  srand(777);
  EXPECT_EQ(RunTick(), std::nullopt);
  const std::string first = testing::ReadFile(SNAPSHOT_FILE_NAME);
  ASSERT_EQ(first.size(), 22500u);
  EXPECT_EQ(first, std::string(reinterpret_cast<const char*>(g_lattice), SITE_COUNT));

  // Sixty steps of the same seed by hand reach the same generator state.
  const std::uint32_t afterTick = g_randomState;
  ResetSimulation(777);
  for (int step = 0; step < 60; ++step) RunStep();
  EXPECT_EQ(g_randomState, afterTick);
  EXPECT_EQ(m_scratch.Entries(), std::vector<std::string>{SNAPSHOT_FILE_NAME});
}

TEST_F(DriverTest, TickWithTheFastEngineWritesWhatTheStraightforwardTickWrites) {
  srand(777);
  for (int tick = 0; tick < 20; ++tick) AdvanceTick(FastStep);
  ASSERT_EQ(SaveLattice(SNAPSHOT_FILE_NAME), 0);
  const std::string fast = testing::ReadFile(SNAPSHOT_FILE_NAME);
  const std::uint64_t fastFrame = testing::Fnv1a(g_frame, sizeof g_frame);

  ResetSimulation(777);
  for (int tick = 0; tick < 20; ++tick) ASSERT_EQ(RunTick(), std::nullopt);
  EXPECT_EQ(testing::ReadFile(SNAPSHOT_FILE_NAME), fast);
  EXPECT_EQ(testing::Fnv1a(g_frame, sizeof g_frame), fastFrame);
}

TEST_F(DriverTest, TickReportsAnUnwritableSnapshotAndStillAdvances) {
  // A directory where the file should be: the write must fail, not crash.
  ASSERT_EQ(mkdir(SNAPSHOT_FILE_NAME, 0755), 0);
  srand(5);
  EXPECT_NE(RunTick(), std::nullopt);
  EXPECT_NE(g_randomState, 5u);
}

// The simulation's invariants, checked after every step of a long run.
TEST_F(SimulationTest, InvariantsHoldAfterEveryStep) {
  srand(2024);
  int hops = 0;
  for (int step = 0; step < 60 * 400; ++step) {
    BuildEventList();
    const int index = SelectEvent();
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
  EXPECT_EQ(g_randomState, 3614387411u);
}

}  // namespace
}  // namespace dravik
