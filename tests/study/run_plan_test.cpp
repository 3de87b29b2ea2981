// What a study's run writes, as the output registry's rows read its plan:
// every file its own, inside the run's folder, none at a name the supervisor
// keeps for itself or a folder output gives its own files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run/outputs/output.h"
#include "study/run_supervisor.h"

namespace dravik {
namespace {

TEST(StudyRunPlan, EveryPathOfARunIsItsOwnInsideItsFolder) {
  struct Case {
    const char* name;
    bool sizes, captureZones, markSnapshots;
  };
  const Case cases[] = {{"series alone", false, false, false}, {"every output", true, true, true}};
  const std::string folder = "study/runs/t060";
  for (const Case& c : cases) {
    StudyDesign design;
    design.sizes = c.sizes;
    design.captureZones = c.captureZones;
    design.markSnapshots = c.markSnapshots;
    design.coverageMarks = {0.1, 0.2};
    const std::vector<WrittenPath> paths = RunWrittenPaths(StudyRunPlan(design, folder));
    std::set<std::string> seen;
    for (const WrittenPath& path : paths) {
      const std::filesystem::path written(path.path);
      EXPECT_EQ(written.parent_path(), folder) << c.name << ": " << path.option;
      EXPECT_TRUE(seen.insert(path.path).second) << c.name << ": " << path.option << " shares " << path.path;
      for (const char* kept : {RUN_LOG_FILE, RUN_FINISHED_FILE}) {
        EXPECT_NE(written.filename(), kept) << c.name << ": " << path.option;
      }
      for (const WrittenPath& owner : paths) {
        if (owner.ownsName == nullptr || path.directory) continue;
        EXPECT_FALSE(written.parent_path() == owner.path && owner.ownsName(written.filename().string()))
            << c.name << ": " << path.option << " in " << owner.option;
      }
    }
    // The snapshot, the two series and the checkpoint, and each output asked for.
    EXPECT_EQ(paths.size(), 4U + c.sizes + c.captureZones + c.markSnapshots) << c.name;
  }
}

}  // namespace
}  // namespace dravik
