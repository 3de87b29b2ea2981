#include "run/session.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "run/outputs/output.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/placing_journal.h"

namespace dravik {

bool SnapshotDue(long long tick, long long lastTick, std::optional<long long> every,
                 std::chrono::steady_clock::duration sinceLastWrite) {
  // Each atomic replacement costs a file system round trip, far more than a
  // tick of the fast engine; nobody can read thousands of snapshots a second,
  // so unless asked for every K-th tick they follow the window's rhythm.
  constexpr std::chrono::milliseconds interval{1000 / TICKS_PER_SECOND};
  if (tick == lastTick) {
    return true;
  }
  if (every) {
    return tick % *every == 0;
  }
  return tick == 1 || sinceLastWrite >= interval;
}

bool CheckpointDue(long long tick, long long firstTick, long long lastTick, std::optional<long long> every,
                   std::chrono::steady_clock::duration sinceLastWrite,
                   std::chrono::steady_clock::duration interval) {
  if (tick == lastTick) {
    return true;
  }
  if (every) {
    return tick % *every == 0;
  }
  return tick == firstTick + 1 || sinceLastWrite >= interval;
}

std::string RecordedMarkDirectory(const std::string& directory, const std::string& checkpointPath) {
  if (directory.empty()) return "";
  namespace fs = std::filesystem;
  std::error_code error;
  const auto canonical = [&error](const fs::path& path) {
    return fs::weakly_canonical(fs::absolute(path, error), error).lexically_normal();
  };
  const fs::path base =
      canonical(fs::path(checkpointPath).parent_path().empty() ? fs::path(".")
                                                               : fs::path(checkpointPath).parent_path());
  fs::path relative = canonical(directory).lexically_relative(base);
  std::string text = relative.empty() ? canonical(directory).string() : relative.string();
  // "marks/" and "marks" are one folder.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

namespace {

// Encodes `state` into `bytes`; refused here whatever a reader would refuse,
// before any file is replaced.
OutputFailure EncodeCheckpointFile(const CheckpointState& state, std::vector<std::uint8_t>& bytes,
                                   const std::string& path) {
  // A state no reader would take is a value no run can have (a time gone
  // infinite, say), not a file that failed: nothing is written.
  if (Error refused = CheckpointError(EncodeCheckpoint(state, bytes), "cannot write checkpoint", path);
      refused) {
    refused.kind = ErrorKind::INVALID_VALUE;
    return refused;
  }
  return {};
}

// Replaces the checkpoint `path` with `bytes`, calling `complete` as OutputFile::Commit does.
OutputFailure WriteCheckpointBytes(const std::vector<std::uint8_t>& bytes, const std::string& path,
                                   bool durable, const PlacingCheckpoint::Complete& complete = {}) {
  OutputFile file;
  int error = file.Open(path);
  if (error == 0) error = file.Write(bytes.data(), bytes.size());
  if (error == 0) error = file.Commit(durable, complete);
  if (error != 0) return SystemFailure("checkpoint", path, error);
  return {};
}

OutputFailure WriteCheckpointFile(const CheckpointState& state, std::vector<std::uint8_t>& bytes,
                                  const std::string& path, bool durable) {
  if (OutputFailure refused = EncodeCheckpointFile(state, bytes, path); refused.Failed()) return refused;
  return WriteCheckpointBytes(bytes, path, durable);
}

}  // namespace

OutputFailure SaveCheckpoint(const Run& run, long long runTicks, const std::string& path, bool durable) {
  // 113 KB and more: kept off the stack of whichever thread runs.
  auto state = std::make_unique<CheckpointState>();
  run.Capture(*state);
  state->runTicks = runTicks;
  std::vector<std::uint8_t> bytes;
  return WriteCheckpointFile(*state, bytes, path, durable);
}

RunSession::RunSession(Run& run, const RunPlan& plan)
    : m_run(run),
      m_plan(plan),
      m_recorder(plan.recording, run, plan.rows),
      m_surfaces(MakeSurfaceOutputs({plan, run})) {}

RunSession::~RunSession() = default;

bool RunSession::Fail(OutputFailure failure) {
  m_failure = std::move(failure);
  return false;
}

bool RunSession::WriteSnapshot(bool durable) {
  for (const auto& output : m_surfaces) {
    if (OutputFailure failure = output->AtSnapshot(durable); failure.Failed())
      return Fail(std::move(failure));
  }
  return true;
}

bool RunSession::WriteCheckpoint() {
  if (m_plan.checkpointPath.empty()) return true;
  if (!m_checkpoint) m_checkpoint = std::make_unique<CheckpointState>();
  CheckpointState& state = *m_checkpoint;
  // The series it points into must be on disk before it is.
  if (OutputFailure failure = m_plan.durable ? m_recorder.Flush() : OutputFailure{}; failure.Failed()) {
    return Fail(std::move(failure));
  }
  m_run.Capture(state);
  state.runTicks = m_plan.ticks;
  m_recorder.Record(state);
  // Told by a resume that names another folder, or none, for the marks.
  if (m_plan.recording.coverageMarks.empty()) {
    state.markSnapshotsDirectory.reset();
  } else {
    state.markSnapshotsDirectory =
        RecordedMarkDirectory(m_plan.recording.markSnapshotsDirectory, m_plan.checkpointPath);
  }
  if (OutputFailure refused = EncodeCheckpointFile(state, m_bytes, m_plan.checkpointPath); refused.Failed()) {
    return Fail(std::move(refused));
  }
  // A run that can be resumed from here stands behind its series, which
  // replace the earlier files only once the checkpoint is written: a kill or
  // a failure before then leaves those as they were.
  const PlacingCheckpoint checkpoint{
      m_plan.checkpointPath, m_bytes, [this](const PlacingCheckpoint::Complete& complete) {
        return WriteCheckpointBytes(m_bytes, m_plan.checkpointPath, m_plan.durable, complete);
      }};
  if (OutputFailure failure = m_recorder.Place(m_plan.durable, &checkpoint); failure.Failed()) {
    return Fail(std::move(failure));
  }
  return true;
}

OutputFailure RecoverSeriesPlacing(const RecordingOptions& recording, const std::string& checkpointPath) {
  std::vector<std::string> paths;
  for (const OutputFiles& files : RegisteredOutputFiles()) {
    for (const SeriesKind& kind : files.series) {
      if (!(recording.*kind.path).empty()) paths.push_back(recording.*kind.path);
    }
  }
  if (!checkpointPath.empty()) paths.push_back(checkpointPath);
  for (const std::string& path : paths) {
    if (std::string reason = RecoverPlacing(path); !reason.empty()) {
      const OutputTarget target = ResolveOutputTarget(path);
      const std::string journal = PlacingJournalPath(target.path);
      return {
          ErrorKind::WRITE_FAILED,
          "cannot complete the placing of series that an earlier run left in '" + journal + "': " + reason,
          journal};
    }
  }
  return {};
}

bool RunSession::Begin(const CheckpointState* checkpoint) {
  // Refused before any file is touched: with no tick bound, the run would go
  // on forever (a bound makes the stop an upper limit, as it may be).
  if (std::string why = m_plan.ticks == MAX_RUN_TICKS ? m_run.UnreachableStop() : ""; !why.empty()) {
    return Fail({ErrorKind::INVALID_VALUE, std::move(why)});
  }
  if (m_run.Broken()) return Fail({ErrorKind::INVALID_VALUE, m_run.ClockOverflow()});
  // A run killed as it placed its series left them for this one to complete
  // (or undo) before anything reads them.
  if (OutputFailure failure = RecoverSeriesPlacing(m_plan.recording, m_plan.checkpointPath);
      failure.Failed()) {
    m_refused = true;
    return Fail(std::move(failure));
  }
  // A resumed run holds its marks and how many it passed already.
  if (checkpoint == nullptr) m_run.SetCoverageMarks(m_plan.recording.coverageMarks, 0);
  if (checkpoint != nullptr) {
    if (OutputFailure refusal = m_recorder.Resume(*checkpoint, m_plan.rewriteSeries); refusal.Failed()) {
      m_refused = true;
      return Fail(std::move(refusal));
    }
  } else if (OutputFailure failure = m_recorder.Begin(); failure.Failed()) {
    // Refused as a resume is: nothing ran.
    m_refused = true;
    return Fail(std::move(failure));
  }
  m_begun = true;
  m_startTick = m_run.Tick();
  m_startSteps = m_run.Tally().steps;
  m_start = std::chrono::steady_clock::now();
  m_lastSnapshot = m_start;
  m_lastCheckpoint = m_start;
  return true;
}

bool RunSession::Going() const {
  return m_begun && !m_failure.Failed() && !m_stuck && m_stopSignal == 0 && m_run.Tick() < m_plan.ticks &&
         !m_run.Ended();
}

void RunSession::Advance(long long untilTick, const RunHooks& hooks) {
  using Clock = std::chrono::steady_clock;
  const long long lastTick = m_plan.ticks;
  const long long chunkEnd = std::min(untilTick, lastTick);
  while (m_run.Tick() < chunkEnd && Going()) {
    const auto tickStart = Clock::now();
    const long long stepsBefore = m_run.Tally().steps;
    m_run.AdvanceTick();
    m_stepping += Clock::now() - tickStart;
    // Before anything of the tick is written: no row, mark or file holds an
    // infinite time.
    if (m_run.Broken()) {
      Fail({ErrorKind::INVALID_VALUE, m_run.ClockOverflow()});
      return;
    }
    if (m_run.Tally().steps == stepsBefore) {
      m_stuck = true;
      return;
    }
    if (m_run.PendingMarks() > 0) {
      if (OutputFailure failure = m_recorder.TakeMarks(); failure.Failed()) {
        Fail(std::move(failure));
        return;
      }
      // A mark inside a tick: the tick goes on.
      if (m_run.StepsIntoTick() != 0 && !m_run.Ended()) continue;
    }
    const long long tick = m_run.Tick();
    const auto now = Clock::now();
    // A run that met its stop condition ends with this tick.
    const long long endTick = m_run.Ended() ? tick : lastTick;
    const bool snapshotDue =
        SnapshotDue(tick - m_startTick, endTick - m_startTick, m_plan.snapshotEvery, now - m_lastSnapshot);
    if (snapshotDue) {
      m_lastSnapshot = now;
      if (!WriteSnapshot(m_plan.durable && tick == endTick)) return;
    }
    m_endWritten = tick == endTick;
    if (OutputFailure failure = m_recorder.EndTick(tick, m_run.Tally()); failure.Failed()) {
      Fail(std::move(failure));
      return;
    }
    // After the recorders, so that the checkpoint holds this tick's row.
    if (CheckpointDue(tick, m_startTick, endTick, m_plan.checkpointEvery, now - m_lastCheckpoint,
                      m_plan.checkpointInterval)) {
      m_lastCheckpoint = now;
      if (!WriteCheckpoint()) return;
    }
    if (hooks.progress) hooks.progress(tick - m_startTick);
    if (hooks.stopRequested) m_stopSignal = hooks.stopRequested();
  }
}

RunResult RunSession::Failed(RunResult result) const {
  result.end = m_refused ? RunEnd::REFUSED : RunEnd::FAILED;
  result.error = m_failure;
  return result;
}

RunResult RunSession::End() {
  RunResult result;
  if (m_failure.Failed()) return Failed(result);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  result.engineSeconds = std::chrono::duration<double>(m_stepping).count();
  result.steps = m_run.Tally().steps - m_startSteps;
  const long long lastTick = m_plan.ticks;

  if (m_stopSignal != 0 && m_run.Tick() < lastTick && !m_run.Ended()) {
    // Everything whole as of this tick, and the checkpoint to go on from.
    if (!WriteSnapshot(m_plan.durable) || !WriteCheckpoint()) return Failed(result);
    if (OutputFailure failure = m_plan.durable ? m_recorder.Flush() : OutputFailure{}; failure.Failed()) {
      Fail(std::move(failure));
      return Failed(result);
    }
    // A clean stop leaves everything as of its tick, the series included, but
    // with no checkpoint to go on from it is no end of the run: its series
    // replace no file written before it.
    if (OutputFailure failure = m_plan.checkpointPath.empty()
                                    ? m_recorder.PlaceSparing(m_plan.durable, result.sparedSeries)
                                    : m_recorder.Place(m_plan.durable);
        failure.Failed()) {
      Fail(std::move(failure));
      return Failed(result);
    }
    result.end = RunEnd::STOPPED;
    result.stopSignal = m_stopSignal;
    return result;
  }

  const long long endTick = m_run.Tick();
  if (!m_endWritten) {
    // No tick ended here (none was left to run, or nothing could happen as
    // one began): the files show the surface as it is.
    if (!WriteSnapshot(m_plan.durable) || !WriteCheckpoint()) return Failed(result);
  }
  if (OutputFailure failure = m_recorder.Finish(endTick, m_run.Tally(), m_plan.durable); failure.Failed()) {
    Fail(std::move(failure));
    return Failed(result);
  }
  for (const auto& output : m_surfaces) {
    if (OutputFailure failure = output->AtEnd(m_plan.durable); failure.Failed()) {
      Fail(std::move(failure));
      return Failed(result);
    }
  }
  // Last, so that a run failing anywhere before leaves an earlier series.
  if (OutputFailure failure = m_recorder.Place(m_plan.durable); failure.Failed()) {
    Fail(std::move(failure));
    return Failed(result);
  }
  return result;
}

RunResult ExecuteRunPlan(Run& run, const RunPlan& plan, const CheckpointState* checkpoint,
                         const RunHooks& hooks) {
  try {
    RunSession session(run, plan);
    if (session.Begin(checkpoint)) session.Advance(plan.ticks, hooks);
    return session.End();
  } catch (const std::bad_alloc&) {
    // Mostly the recording's (the statistics' labels, the picture, the
    // checkpoint's bytes), which are made as they are first needed. Unwinding
    // removed the temporaries, so the files are as after any other failure.
    RunResult failed;
    failed.end = RunEnd::FAILED;
    failed.error = {ErrorKind::OUT_OF_MEMORY,
                    NotEnoughMemoryFor(run.Size(), " to go on after tick " + std::to_string(run.Tick()))};
    return failed;
  }
}

}  // namespace dravik
