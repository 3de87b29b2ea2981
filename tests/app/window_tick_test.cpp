/*
 * Runs the window's tick functions and checks the global frame, rates, lattice and generator state
 * they share, together with the snapshot they write. Ticks are verified by replay: the same seed
 * is run again step by step or through the other engine, and the results must agree. The fixture
 * enters a scratch directory after the base setup, so the relative snapshot name resolves there.
 */
#include "app/window_tick.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "display/frame.h"
#include "scenarios/scenarios.h"
#include "simulation/driver.h"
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
class WindowTickTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
    ASSERT_EQ(chdir(m_scratch.path().c_str()), 0);
  }
  // The working directory belongs to the whole process; without this, later tests would start in
  // this test's scratch directory.
  void TearDown() override { ASSERT_EQ(chdir(m_previous), 0); }

  testing::ScratchDir m_scratch;
  char m_previous[4096];
};

TEST_F(WindowTickTest, InitSimulationClearsTheFrameAndReturnsTheTickRate) {
  // Spoiled beforehand, so that values left by the setup cannot satisfy the checks below.
  std::fill(std::begin(g_frame), std::end(g_frame), 0xAB);
  std::fill(std::begin(g_rates), std::end(g_rates), 0.0);
  EXPECT_EQ(InitSimulation(), 10);
  EXPECT_TRUE(std::all_of(std::begin(g_frame), std::end(g_frame), [](std::uint8_t b) { return b == 0; }));
  EXPECT_GT(g_rates[1], 1.0);
}

TEST_F(WindowTickTest, TickRunsSixtyStepsAndRewritesTheSnapshot) {
  srand(777);
  EXPECT_EQ(RunTick(), std::nullopt);
  const std::string first = testing::ReadFile(SNAPSHOT_FILE_NAME);
  ASSERT_EQ(first.size(), 22500u);
  // The file is the lattice's bytes as they lie in memory, without a header.
  EXPECT_EQ(first, std::string(reinterpret_cast<const char*>(g_lattice), SITE_COUNT));

  // Sixty steps of the same seed by hand reach the same generator state.
  const std::uint32_t afterTick = g_randomState;
  ResetSimulation(777);
  for (int step = 0; step < 60; ++step) RunStep();
  EXPECT_EQ(g_randomState, afterTick);
  EXPECT_EQ(m_scratch.Entries(), std::vector<std::string>{SNAPSHOT_FILE_NAME});
}

TEST_F(WindowTickTest, TickWithTheFastEngineWritesWhatTheStraightforwardTickWrites) {
  srand(777);
  for (int tick = 0; tick < 20; ++tick) AdvanceTick(FastStep);
  ASSERT_EQ(SaveLattice(SNAPSHOT_FILE_NAME), 0);
  // Both runs use one file name and one frame, so these results are taken before the replay
  // overwrites them.
  const std::string fast = testing::ReadFile(SNAPSHOT_FILE_NAME);
  const std::uint64_t fastFrame = testing::Fnv1a(g_frame, sizeof g_frame);

  ResetSimulation(777);
  for (int tick = 0; tick < 20; ++tick) ASSERT_EQ(RunTick(), std::nullopt);
  EXPECT_EQ(testing::ReadFile(SNAPSHOT_FILE_NAME), fast);
  EXPECT_EQ(testing::Fnv1a(g_frame, sizeof g_frame), fastFrame);
}

TEST_F(WindowTickTest, TickReportsAnUnwritableSnapshotAndStillAdvances) {
  // A directory where the file should be: the write must fail, not crash.
  ASSERT_EQ(mkdir(SNAPSHOT_FILE_NAME, 0755), 0);
  srand(5);
  EXPECT_NE(RunTick(), std::nullopt);
  // A generator state moved on from the seed shows that steps ran although the save failed.
  EXPECT_NE(g_randomState, 5u);
}

}  // namespace
}  // namespace dravik
