#include "run/session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "run/run.h"
#include "snapshot/checkpoint.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::ScratchDir;

// Every file under `directory`, by its name there.
std::map<std::string, std::string> FilesUnder(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), directory).string()] =
          testing::ReadFile(entry.path().string());
    }
  }
  return files;
}

// Every output of a run, marks passed inside ticks, and rhythms that do not
// divide the run's length, so that the last tick is one of its own.
RunPlan PlanIn(const std::string& directory, long long ticks) {
  std::filesystem::create_directories(directory + "/frames");
  std::filesystem::create_directories(directory + "/marks");
  RunPlan plan;
  plan.ticks = ticks;
  plan.snapshotPath = directory + "/out.dat";
  plan.snapshotEvery = 4;
  plan.pngPath = directory + "/out.png";
  plan.checkpointPath = directory + "/run.ckpt";
  plan.checkpointEvery = 6;
  plan.recording.statsPath = directory + "/stats.csv";
  plan.recording.statsExactPath = directory + "/exact.csv";
  plan.recording.statsEvery = 3;
  plan.recording.statsEveryGiven = true;
  plan.recording.coverageMarks = {0.001, 0.003, 0.005};
  plan.recording.sizesPath = directory + "/sizes.csv";
  plan.recording.markSnapshotsDirectory = directory + "/marks";
  plan.recording.framesDirectory = directory + "/frames";
  plan.recording.framesEvery = 5;
  plan.durable = false;
  return plan;
}

std::unique_ptr<dravik::Run> MakeRun(Kinetics kinetics) {
  if (kinetics == Kinetics::STEPPED) {
    ModelParameters model;
    model.depositChance = 3000;
    return std::make_unique<Run>(5, model, EngineKind::FAST);
  }
  ContinuousModel model;
  model.size = 32;
  model.attemptFrequency = 1e6;
  return std::make_unique<Run>(5, model, EngineKind::FAST);
}

// A front end that looks for its own stops drives the session in chunks: the
// files are those of one call, whatever the chunks.
TEST(RunSession, TheSameTicksInChunksWriteTheFilesOfOneCall) {
  constexpr long long TICKS = 29;
  for (const Kinetics kinetics : {Kinetics::STEPPED, Kinetics::CONTINUOUS}) {
    ScratchDir scratch;
    const RunPlan whole = PlanIn(scratch.File("whole"), TICKS);
    std::unique_ptr<dravik::Run> run = MakeRun(kinetics);
    std::vector<StatisticsRow> wholeRows;
    RunPlan kept = whole;
    kept.rows = &wholeRows;
    ASSERT_EQ(ExecuteRunPlan(*run, kept, nullptr, {}).end, RunEnd::FINISHED);
    const std::map<std::string, std::string> expected = FilesUnder(scratch.File("whole"));
    ASSERT_TRUE(expected.contains("marks/mark_00003_coverage_0.005.dat")) << KineticsName(kinetics);
    ASSERT_TRUE(expected.contains("frames/frame_000006.png")) << KineticsName(kinetics);

    for (const long long chunk : {1LL, 2LL, 7LL, 100LL}) {
      const std::string directory = scratch.File("chunks" + std::to_string(chunk));
      RunPlan plan = PlanIn(directory, TICKS);
      std::vector<StatisticsRow> rows;
      plan.rows = &rows;
      std::unique_ptr<dravik::Run> chunked = MakeRun(kinetics);
      RunSession session(*chunked, plan);
      ASSERT_TRUE(session.Begin(nullptr));
      while (session.Going()) session.Advance(chunked->Tick() + chunk, {});
      EXPECT_EQ(session.End().end, RunEnd::FINISHED);
      EXPECT_EQ(FilesUnder(directory), expected) << KineticsName(kinetics) << ", chunks of " << chunk;
      ASSERT_EQ(rows.size(), wholeRows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(FormatStatisticsRow(StatisticsCells(rows[i], kinetics, true), true),
                  FormatStatisticsRow(StatisticsCells(wholeRows[i], kinetics, true), true));
      }
    }
  }
}

// A run stopped at a checkpoint and resumed in a new session leaves every
// file of the unbroken run, its checkpoint included: each output takes up its
// files, its rhythm and its count (the frames' numbers) where it left them.
TEST(RunSession, AResumedRunWritesTheFilesOfAnUnbrokenOne) {
  constexpr long long TICKS = 29;
  for (const Kinetics kinetics : {Kinetics::STEPPED, Kinetics::CONTINUOUS}) {
    for (const long long stopAt : {7LL, 12LL}) {
      ScratchDir scratch;
      std::unique_ptr<dravik::Run> whole = MakeRun(kinetics);
      RunPlan wholePlan = PlanIn(scratch.File("whole"), TICKS);
      wholePlan.recording.captureZonesPath = scratch.File("whole/zones.csv");
      ASSERT_EQ(ExecuteRunPlan(*whole, wholePlan, nullptr, {}).end, RunEnd::FINISHED);

      RunPlan plan = PlanIn(scratch.File("resumed"), TICKS);
      plan.recording.captureZonesPath = scratch.File("resumed/zones.csv");
      {
        std::unique_ptr<dravik::Run> first = MakeRun(kinetics);
        RunSession session(*first, plan);
        ASSERT_TRUE(session.Begin(nullptr));
        session.Advance(stopAt, {});
        session.Stop(2);
        ASSERT_EQ(session.End().end, RunEnd::STOPPED);
      }
      CheckpointState checkpoint;
      ASSERT_EQ(ReadCheckpoint(plan.checkpointPath, checkpoint).problem, CheckpointProblem::NONE);
      ASSERT_EQ(checkpoint.tick, stopAt);
      dravik::Run resumed(checkpoint, std::nullopt);
      RunSession session(resumed, plan);
      ASSERT_TRUE(session.Begin(&checkpoint));
      session.Advance(TICKS, {});
      ASSERT_EQ(session.End().end, RunEnd::FINISHED);
      EXPECT_EQ(FilesUnder(scratch.File("resumed")), FilesUnder(scratch.File("whole")))
          << KineticsName(kinetics) << ", stopped after tick " << stopAt;
    }
  }
}

// The rows kept as values are the exact series' rows, cell for cell.
TEST(RunSession, KeptRowsAreTheExactSeriesRows) {
  ScratchDir scratch;
  RunPlan plan = PlanIn(scratch.path(), 17);
  std::vector<StatisticsRow> rows;
  plan.rows = &rows;
  std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::CONTINUOUS);
  ASSERT_EQ(ExecuteRunPlan(*run, plan, nullptr, {}).end, RunEnd::FINISHED);
  std::string series;
  for (const std::string& column : ExactStatisticsColumns(Kinetics::CONTINUOUS, true)) {
    series += (series.empty() ? "" : ",") + column;
  }
  series += "\n";
  for (const StatisticsRow& row : rows) {
    series += FormatStatisticsRow(ExactStatisticsCells(row, Kinetics::CONTINUOUS, true), true);
  }
  EXPECT_EQ(series, testing::ReadFile(scratch.File("exact.csv")));
  EXPECT_EQ(rows.back().tick, 17);
}

// A stop between chunks leaves what a stopped `dravik run` leaves; a failed
// output is named with its file and errno, for a front end to raise.
TEST(RunSession, StopsAndFailuresEndTheSession) {
  {
    ScratchDir scratch;
    const RunPlan plan = PlanIn(scratch.path(), 40);
    std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::STEPPED);
    RunSession session(*run, plan);
    ASSERT_TRUE(session.Begin(nullptr));
    session.Advance(8, {});
    session.Stop(2);
    EXPECT_FALSE(session.Going());
    const RunResult result = session.End();
    EXPECT_EQ(result.end, RunEnd::STOPPED);
    EXPECT_EQ(result.stopSignal, 2);
    EXPECT_EQ(run->Tick(), 8);
    EXPECT_TRUE(testing::FileExists(scratch.File("run.ckpt")));
    EXPECT_FALSE(testing::FileExists(scratch.File("out.png"))) << "the final picture is the finished run's";
  }
  ScratchDir scratch;
  const struct {
    const char* name;
    std::string RunPlan::*file;
    long long failedAfter;  // the tick of its first write, by its rhythm
  } cases[] = {
      {"snapshot", &RunPlan::snapshotPath, 4},
      {"checkpoint", &RunPlan::checkpointPath, 6},
  };
  for (const auto& c : cases) {
    RunPlan plan = PlanIn(scratch.File(c.name), 10);
    plan.*c.file = scratch.File("missing/file");
    std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::STEPPED);
    const RunResult result = ExecuteRunPlan(*run, plan, nullptr, {});
    EXPECT_EQ(result.end, RunEnd::FAILED) << c.name;
    EXPECT_EQ(result.error.kind, ErrorKind::WRITE_FAILED) << c.name;
    EXPECT_EQ(result.error.path, scratch.File("missing/file")) << c.name;
    EXPECT_EQ(result.error.systemError, ENOENT) << c.name;
    EXPECT_NE(result.error.message.find(std::string("cannot write ") + c.name), std::string::npos)
        << result.error.message;
    EXPECT_EQ(run->Tick(), c.failedAfter) << c.name << ": stopped at its first write";
  }
  // A series that cannot be begun refuses the run before its first tick.
  RunPlan plan = PlanIn(scratch.File("stats"), 10);
  plan.recording.statsPath = scratch.File("missing/file");
  std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::STEPPED);
  RunSession session(*run, plan);
  EXPECT_FALSE(session.Begin(nullptr));
  EXPECT_FALSE(session.Going());
  const RunResult result = session.End();
  EXPECT_EQ(result.end, RunEnd::REFUSED);
  EXPECT_EQ(result.error.path, scratch.File("missing/file"));
  EXPECT_EQ(run->Tick(), 0);
}

// What refuses a run before its first tick is told apart from a failed
// write: a stop it can never reach is a bad value, a series that no longer
// matches the checkpoint a file at odds with the run; neither names a file to
// raise as the system's error.
TEST(RunSession, RefusalsAreErrorsOfTheirKind) {
  {
    std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::STEPPED);
    // The window's absorbing ring is kept empty: the lattice never fills.
    run->SetStopConditions(StopConditions{1.0, std::nullopt});
    RunPlan plan;
    plan.ticks = MAX_RUN_TICKS;
    RunSession session(*run, plan);
    EXPECT_FALSE(session.Begin(nullptr));
    const RunResult result = session.End();
    EXPECT_EQ(result.error.kind, ErrorKind::INVALID_VALUE);
    EXPECT_NE(result.error.message.find("--until-coverage"), std::string::npos) << result.error.message;
    EXPECT_EQ(result.error.path, "");
    EXPECT_EQ(run->Tick(), 0);
  }
  ScratchDir scratch;
  const RunPlan plan = PlanIn(scratch.path(), 12);
  std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::STEPPED);
  ASSERT_EQ(ExecuteRunPlan(*run, plan, nullptr, {}).end, RunEnd::FINISHED);
  // The series cut short after the checkpoint was written.
  const std::string stats = testing::ReadFile(scratch.File("stats.csv"));
  testing::WriteFile(scratch.File("stats.csv"), stats.substr(0, stats.size() / 2));
  auto checkpoint = std::make_unique<CheckpointState>();
  ASSERT_EQ(ReadCheckpoint(scratch.File("run.ckpt"), *checkpoint).problem, CheckpointProblem::NONE);
  dravik::Run resumed(*checkpoint, std::nullopt);
  RunPlan longer = plan;
  longer.ticks = 20;
  RunSession session(resumed, longer);
  EXPECT_FALSE(session.Begin(checkpoint.get()));
  const RunResult result = session.End();
  EXPECT_EQ(result.end, RunEnd::REFUSED);
  EXPECT_EQ(result.error.kind, ErrorKind::MISMATCH);
  EXPECT_NE(result.error.message.find("does not match the checkpoint"), std::string::npos)
      << result.error.message;
  EXPECT_EQ(result.error.path, "");
  EXPECT_EQ(testing::ReadFile(scratch.File("stats.csv")), stats.substr(0, stats.size() / 2))
      << "left as it was";
}

// The final picture comes after the run's last row and before its series are
// put in place: a picture that cannot be written fails a run that has run all
// its ticks, and leaves an earlier series where it was.
TEST(RunSession, AFinalPictureThatCannotBeWrittenLeavesTheEarlierSeries) {
  ScratchDir scratch;
  RunPlan plan = PlanIn(scratch.path(), 10);
  plan.pngPath = scratch.File("missing/out.png");
  plan.checkpointPath.clear();  // which would place the series it points into
  testing::WriteFile(scratch.File("stats.csv"), "earlier\n");
  std::unique_ptr<dravik::Run> run = MakeRun(Kinetics::STEPPED);
  const RunResult result = ExecuteRunPlan(*run, plan, nullptr, {});
  EXPECT_EQ(result.end, RunEnd::FAILED);
  EXPECT_EQ(result.error.message, "cannot write picture '" + plan.pngPath + "': " + std::strerror(ENOENT));
  EXPECT_EQ(result.error.kind, ErrorKind::WRITE_FAILED);
  EXPECT_EQ(result.error.path, plan.pngPath);
  EXPECT_EQ(run->Tick(), 10);
  EXPECT_EQ(testing::ReadFile(scratch.File("stats.csv")), "earlier\n");
  EXPECT_TRUE(testing::FileExists(scratch.File("out.dat"))) << "the last tick's snapshot comes first";
}

}  // namespace
}  // namespace dravik
