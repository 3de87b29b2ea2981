// A design's runs and the names of their folders.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "study/design_runs.h"
#include "study/design_texts.h"
#include "study/designs.h"

namespace dravik {
namespace {

using testing::ThreeListDesign;

TEST(StudyRuns, NamedByPointWhatVariesAndSeedUniquelyInStudyOrder) {
  const StudyDesign design = ThreeListDesign();
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  ASSERT_EQ(runs.size(), 16u);
  EXPECT_EQ(runs[0].directory, "runs/p000-T80-D93-E3_0.1-s0009");
  EXPECT_EQ(runs[1].directory, "runs/p000-T80-D93-E3_0.1-s0010");
  EXPECT_EQ(runs[15].directory, "runs/p007-T60-D200-E3_0.2-s0010");
  EXPECT_EQ(runs[15].point, 7);
  EXPECT_EQ(runs[15].seed, 10u);
  EXPECT_EQ(RunName(design, 5, 9), "p005-T60-D93-E3_0.2-s0009");
  std::set<std::string> names;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    names.insert(runs[i].directory);
    // Names sort as the study runs, so a listing reads in order.
    if (i > 0) {
      EXPECT_LT(runs[i - 1].directory, runs[i].directory);
    }
  }
  EXPECT_EQ(names.size(), runs.size());

  // Only what varies; widths grow with the study.
  DesignTexts seedsOnly;
  seedsOnly.seeds = "1-12345";
  EXPECT_EQ(RunName(*ParseDesign(seedsOnly).value, 0, 77), "p000-s00077");
}

// Ten varying values of 22 digits each would name a folder beyond what a file
// system takes: the name keeps its start, the point and the seed, and ends its
// values with a hash of them all (64-bit FNV-1a), the same on every machine.
TEST(StudyRuns, NamesTooLongForAFolderAreCutShortWithAStableHash) {
  DesignTexts texts;
  texts.seeds = "1-2";
  texts.temperatures = "61.23456789012345,62.23456789012345";
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    texts.hopEnergies.push_back(std::to_string(hopClass) + "=1.2345678901234567e-10,2.2345678901234567e-10");
  }
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  ASSERT_EQ(runs.size(), 2048u);
  std::set<std::string> names;
  for (const StudyRun& run : runs) {
    const std::string name = run.directory.substr(5);
    EXPECT_LE(name.size(), MAX_FOLDER_NAME) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), runs.size());
  const std::string first = runs[0].directory.substr(5);
  EXPECT_EQ(first.size(), MAX_FOLDER_NAME);
  EXPECT_EQ(first.rfind("p0000-T61.23456789012345-E0_1.2345678901234568e-10-E1_1.2345678901234568e-10-", 0),
            0u)
      << first;
  EXPECT_EQ(first.substr(first.size() - 23), "~a35a021a87bfaed0-s0001") << first;
  // A name that fits stays whole.
  texts.hopEnergies.resize(2);
  const std::string fits = RunName(*ParseDesign(texts).value, 4, 2);
  EXPECT_EQ(fits, "p004-T62.23456789012345-E0_1.2345678901234568e-10-E1_1.2345678901234568e-10-s0002");
}

}  // namespace
}  // namespace dravik
