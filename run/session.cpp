#include "run/session.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "run/png_writer.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/snapshot.h"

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
                   std::chrono::steady_clock::duration sinceLastWrite, std::chrono::steady_clock::duration interval) {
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

class Session {
 public:
  Session(Run& run, const RunPlan& plan) : m_run(run), m_plan(plan), m_recorder(plan.recording, run) {}

  bool WriteSnapshot(bool durable = false) {
    if (m_plan.snapshotPath.empty()) return true;
    if (const int error = WriteFileAtomically(m_plan.snapshotPath, m_run.Lattice(),
                                              static_cast<std::size_t>(m_run.SiteCount()), durable);
        error != 0) {
      m_failure = WriteFailure("snapshot", m_plan.snapshotPath, std::strerror(error));
      return false;
    }
    return true;
  }

  bool WriteCheckpoint() {
    if (m_plan.checkpointPath.empty()) return true;
    // 113 KB and more: kept off the stack of whichever thread runs.
    if (!m_checkpoint) m_checkpoint = std::make_unique<CheckpointState>();
    CheckpointState& state = *m_checkpoint;
    // The series it points into must be on disk before it is.
    if (std::string failure = m_plan.durable ? m_recorder.Flush() : ""; !failure.empty()) {
      m_failure = failure;
      return false;
    }
    // A run that can be resumed from here stands behind its series.
    if (std::string failure = m_recorder.Place(m_plan.durable); !failure.empty()) {
      m_failure = failure;
      return false;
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
    // Refused here whatever a reader would refuse, before the file is replaced.
    if (const CheckpointReadResult refused = EncodeCheckpoint(state, m_bytes);
        refused.problem != CheckpointProblem::NONE) {
      m_failure = WriteFailure("checkpoint", m_plan.checkpointPath, DescribeCheckpointProblem(refused));
      return false;
    }
    if (const int error = WriteFileAtomically(m_plan.checkpointPath, m_bytes.data(), m_bytes.size(), m_plan.durable);
        error != 0) {
      m_failure = WriteFailure("checkpoint", m_plan.checkpointPath, std::strerror(error));
      return false;
    }
    return true;
  }

  RunResult Execute(const CheckpointState* checkpoint, const RunHooks& hooks) {
    using Clock = std::chrono::steady_clock;
    {
      RunResult begun;
      // Refused before any file is touched: with no tick bound, the run would
      // go on forever (a bound makes the stop an upper limit, as it may be).
      if (std::string why = m_plan.ticks == MAX_RUN_TICKS ? m_run.UnreachableStop() : ""; !why.empty()) {
        begun.end = RunEnd::FAILED;
        begun.failure = why;
        return begun;
      }
      // A resumed run holds its marks and how many it passed already.
      if (checkpoint == nullptr) m_run.SetCoverageMarks(m_plan.recording.coverageMarks, 0);
      m_failure = checkpoint != nullptr ? m_recorder.Resume(*checkpoint, m_plan.rewriteSeries) : m_recorder.Begin();
      if (!m_failure.empty()) {
        begun.end = RunEnd::REFUSED;
        begun.failure = m_failure;
        return begun;
      }
    }
    const long long startTick = m_run.Tick();
    const long long lastTick = m_plan.ticks;
    const long long startSteps = m_run.Tally().steps;
    const auto start = Clock::now();
    Clock::duration stepping{};
    auto lastSnapshot = start;
    auto lastCheckpoint = start;
    RunResult result;
    int stopSignal = 0;
    // Whether the last tick's snapshot and checkpoint are written, as they are
    // when the loop ends a tick that is the run's last.
    bool endWritten = false;
    while (m_run.Tick() < lastTick && !m_run.Ended() && stopSignal == 0) {
      const auto tickStart = Clock::now();
      const long long stepsBefore = m_run.Tally().steps;
      m_run.AdvanceTick();
      stepping += Clock::now() - tickStart;
      // Nothing could happen as a tick began: no tick to end, the run is over.
      if (m_run.Tally().steps == stepsBefore) break;
      if (m_run.PendingMarks() > 0) {
        if (const std::string failure = m_recorder.TakeMarks(); !failure.empty()) {
          m_failure = failure;
          return Failed(result);
        }
        // A mark inside a tick: the tick goes on.
        if (m_run.StepsIntoTick() != 0 && !m_run.Ended()) continue;
      }
      const long long tick = m_run.Tick();
      const auto now = Clock::now();
      // A run that met its stop condition ends with this tick.
      const long long endTick = m_run.Ended() ? tick : lastTick;
      const bool snapshotDue = SnapshotDue(tick - startTick, endTick - startTick, m_plan.snapshotEvery,
                                           now - lastSnapshot);
      if (snapshotDue) {
        lastSnapshot = now;
        if (!WriteSnapshot(m_plan.durable && tick == endTick)) return Failed(result);
      }
      endWritten = tick == endTick;
      if (const std::string failure = m_recorder.EndTick(tick, m_run.Tally()); !failure.empty()) {
        m_failure = failure;
        return Failed(result);
      }
      // After the recorders, so that the checkpoint holds this tick's row.
      if (CheckpointDue(tick, startTick, endTick, m_plan.checkpointEvery, now - lastCheckpoint,
                        m_plan.checkpointInterval)) {
        lastCheckpoint = now;
        if (!WriteCheckpoint()) return Failed(result);
      }
      if (hooks.progress) hooks.progress(tick - startTick);
      if (hooks.stopRequested) stopSignal = hooks.stopRequested();
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.engineSeconds = std::chrono::duration<double>(stepping).count();
    result.steps = m_run.Tally().steps - startSteps;

    if (stopSignal != 0 && m_run.Tick() < lastTick && !m_run.Ended()) {
      // Everything whole as of this tick, and the checkpoint to go on from.
      if (!WriteSnapshot(m_plan.durable) || !WriteCheckpoint()) return Failed(result);
      if (const std::string failure = m_plan.durable ? m_recorder.Flush() : ""; !failure.empty()) {
        m_failure = failure;
        return Failed(result);
      }
      // A clean stop leaves everything as of its tick, the series included.
      if (const std::string failure = m_recorder.Place(m_plan.durable); !failure.empty()) {
        m_failure = failure;
        return Failed(result);
      }
      result.end = RunEnd::STOPPED;
      result.stopSignal = stopSignal;
      return result;
    }

    const long long endTick = m_run.Tick();
    if (!endWritten) {
      // No tick ended here (none was left to run, or nothing could happen as
      // one began): the files show the surface as it is.
      if (!WriteSnapshot(m_plan.durable) || !WriteCheckpoint()) return Failed(result);
    }
    if (const std::string failure = m_recorder.Finish(endTick, m_run.Tally(), m_plan.durable); !failure.empty()) {
      m_failure = failure;
      return Failed(result);
    }
    if (!m_plan.pngPath.empty()) {
      std::vector<std::uint8_t> frame(static_cast<std::size_t>(m_run.SiteCount()) * 4);
      m_run.ShownFrame(frame.data());
      if (const std::string reason = WritePng(m_plan.pngPath, FrameImage(frame.data(), m_run.Size()), m_plan.durable);
          !reason.empty()) {
        m_failure = WriteFailure("picture", m_plan.pngPath, reason);
        return Failed(result);
      }
    }
    // Last, so that a run failing anywhere before leaves an earlier series.
    if (const std::string failure = m_recorder.Place(m_plan.durable); !failure.empty()) {
      m_failure = failure;
      return Failed(result);
    }
    return result;
  }

 private:
  RunResult Failed(RunResult result) const {
    result.end = RunEnd::FAILED;
    result.failure = m_failure;
    return result;
  }

  Run& m_run;
  const RunPlan& m_plan;
  Recorder m_recorder;
  std::unique_ptr<CheckpointState> m_checkpoint;
  std::vector<std::uint8_t> m_bytes;
  std::string m_failure;
};

}  // namespace

RunResult ExecuteRunPlan(Run& run, const RunPlan& plan, const CheckpointState* checkpoint, const RunHooks& hooks) {
  Session session(run, plan);
  return session.Execute(checkpoint, hooks);
}

}  // namespace dravik
