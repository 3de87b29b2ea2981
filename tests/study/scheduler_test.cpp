#include "study/scheduler.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace dravik {
namespace {

// A batch system or taskset gives a process fewer CPUs than the machine has;
// the sweep's default must follow the set it was given, which the calling
// thread's affinity stands for here.
class AffinityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof m_saved, &m_saved), 0); }
  void TearDown() override { EXPECT_EQ(sched_setaffinity(0, sizeof m_saved, &m_saved), 0); }

  std::vector<int> AllowedCpus() const {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &m_saved)) cpus.push_back(cpu);
    }
    return cpus;
  }

  cpu_set_t m_saved{};
};

TEST_F(AffinityTest, DefaultJobsCountsTheCpusThisProcessMayUse) {
  const std::vector<int> cpus = AllowedCpus();
  EXPECT_EQ(DefaultJobs(), static_cast<int>(cpus.size()));
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > cpus.size()) continue;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    EXPECT_EQ(DefaultJobs(), static_cast<int>(count)) << count << " CPUs allowed";
  }
}

}  // namespace
}  // namespace dravik
