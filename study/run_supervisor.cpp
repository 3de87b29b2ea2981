#include "study/run_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "run/outputs/output.h"
#include "run/resume_policy.h"
#include "run/run.h"
#include "run/session.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/placing_journal.h"
#include "study/summary.h"

namespace dravik {

namespace {

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace

bool IsRunFinished(const std::string& directory, const StudyRun& run) {
  std::error_code error;
  return std::filesystem::exists(directory + "/" + run.directory + "/" + RUN_FINISHED_FILE, error);
}

RunPlan StudyRunPlan(const StudyDesign& design, const std::string& folder) {
  const auto file = [&folder](const char* leaf) { return folder + "/" + leaf; };
  RunPlan plan;
  plan.ticks = design.ticks;
  plan.snapshotPath = file(RUN_SNAPSHOT_FILE);
  plan.recording.statsPath = file(RUN_STATS_FILE);
  plan.recording.statsExactPath = file(RUN_EXACT_STATS_FILE);
  plan.recording.statsEvery = design.statsEvery;
  plan.recording.statsEveryGiven = true;
  plan.recording.coverageMarks = design.coverageMarks;
  if (design.sizes) plan.recording.sizesPath = file(RUN_SIZES_FILE);
  if (design.captureZones) plan.recording.captureZonesPath = file(RUN_CAPTURE_ZONES_FILE);
  if (design.voronoiZones) plan.recording.voronoiZonesPath = file(RUN_VORONOI_ZONES_FILE);
  if (design.markSnapshots) plan.recording.markSnapshotsDirectory = file(RUN_MARKS_DIRECTORY);
  plan.checkpointPath = file(RUN_CHECKPOINT_FILE);
  // Synced in batches by the supervisor before the runs are marked finished:
  // a sync per file would cost more than a short run.
  plan.durable = false;
  return plan;
}

void BlockSweepSignals(sigset_t* previous) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, previous);
}

// What the runs' threads and the supervisor share: the stop asked for, and the
// outcomes of runs that ended, waiting to be collected.
struct RunSupervisor::Shared {
  std::atomic<int> stop{0};
  std::mutex mutex;
  std::condition_variable ended;
  std::deque<RunOutcome> outcomes;
  std::map<std::size_t, double> shares;  // of the running runs, under `mutex`
};

RunSupervisor::RunSupervisor(const StudyDesign& design, std::string directory)
    : m_design(design),
      m_points(EnumeratePoints(design)),
      m_runs(EnumerateRuns(design)),
      m_directory(std::move(directory)),
      m_shared(std::make_unique<Shared>()) {}

RunSupervisor::~RunSupervisor() {
  // Only reached with runs going when the caller gave up on them: they stop
  // at the end of their tick, as on a Ctrl-C, and are not left unwatched.
  m_shared->stop = SIGTERM;
  for (auto& [run, thread] : m_threads) {
    thread.join();
  }
  FinishMarking();
}

std::vector<RunOutcome> RunSupervisor::Start(std::size_t run) {
  const StudyRun& study = m_runs.at(run);
  const std::string folder = m_directory + "/" + study.directory;
  const auto notStarted = [&](const std::string& reason) {
    return std::vector<RunOutcome>{RunOutcome{run, StudyRunEnd::NOT_STARTED, 0, 0.0, 0.0,
                                              "run '" + folder + "' could not start: " + reason, ""}};
  };
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return notStarted(error.message());
  }
  // A sweep killed while replacing a file leaves its hidden temporary behind,
  // and one killed as it placed a run's series the journal that completes them
  // with some of those temporaries: the journal is seen to first.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (IsPlacingJournalName(entry.path().filename().string())) {
      if (std::string reason = RecoverPlacingJournal(entry.path().string()); !reason.empty()) {
        return notStarted("'" + entry.path().string() + "': " + reason);
      }
    }
  }
  error.clear();
  // The run's folder, and every folder its outputs write into, as registered.
  std::vector<std::string> directories{folder};
  for (const WrittenPath& path : RunWrittenPaths(StudyRunPlan(m_design, folder))) {
    if (path.directory) directories.push_back(path.path);
  }
  for (const std::string& directory : directories) {
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (IsTemporaryName(entry.path().filename().string())) {
        std::filesystem::remove(entry.path(), error);
      }
    }
  }
  error.clear();
  // Anything at the checkpoint's name, a dangling link too, is looked at: a
  // run that saw none would trip over it when it writes its own.
  const std::filesystem::file_status entry =
      std::filesystem::symlink_status(folder + "/" + RUN_CHECKPOINT_FILE, error);
  const bool resume = !error && std::filesystem::exists(entry);
  try {
    m_threads.emplace_back(run, std::thread([this, run, folder, resume] {
                             RunOutcome outcome{run, StudyRunEnd::FAILED, 0, 0.0, 0.0, "", ""};
                             // Whatever runs out of memory where the run does
                             // not say so fails this run alone.
                             try {
                               outcome = Execute(run, folder, resume);
                             } catch (const std::bad_alloc&) {
                               outcome.problem = "run '" + folder + "' failed: dravik: not enough memory";
                             }
                             const std::lock_guard<std::mutex> lock(m_shared->mutex);
                             m_shared->outcomes.push_back(std::move(outcome));
                             m_shared->ended.notify_all();
                           }));
  } catch (const std::system_error& failure) {
    return notStarted(failure.what());
  }
  return {};
}

double RunSupervisor::ShareDone(const Run& run) const {
  double share = m_design.ticks == MAX_RUN_TICKS || m_design.ticks == 0
                     ? 0.0
                     : static_cast<double>(run.Tick()) / static_cast<double>(m_design.ticks);
  // Coverage grows with the deposits, about evenly in time.
  if (m_design.stop.untilCoverage) share = std::max(share, run.Coverage() / *m_design.stop.untilCoverage);
  if (m_design.stop.untilTime) share = std::max(share, run.Time() / *m_design.stop.untilTime);
  return std::clamp(share, 0.0, 1.0);
}

std::vector<std::pair<std::size_t, double>> RunSupervisor::Shares() const {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  return {m_shared->shares.begin(), m_shared->shares.end()};
}

namespace {

// What a step of an attempt at a run came to: go on with it, make the run
// again from its start (its checkpoint set aside), or give up on it (the
// attempt's outcome says why).
enum class Next { GO_ON, FROM_START, GIVE_UP };

// A run's folder while the supervisor runs it: its files, its log, and what
// the run comes to.
struct RunAttempt {
  RunAttempt(std::size_t index, const std::string& folder)
      : folder(folder), name("run '" + folder + "'"), log(File(RUN_LOG_FILE), std::ios::app) {
    outcome.run = index;
  }

  std::string File(const char* leaf) const { return folder + "/" + leaf; }

  // The run failed: said in its log and in its outcome.
  Next Fail(const std::string& problem) {
    log << "dravik: " << problem << "\n";
    outcome.end = StudyRunEnd::FAILED;
    outcome.problem = name + " failed: dravik: " + problem;
    return Next::GIVE_UP;
  }

  // A damaged checkpoint, or series files that no longer match it, would fail
  // the run on every restart; a run depends only on its seed and model, so it
  // is set aside and the run made again from its start, with the same result.
  // `failure` is what the run fails with when the checkpoint cannot be moved.
  Next StartAgain(const std::string& why, const std::string& failure) {
    const std::string path = File(RUN_CHECKPOINT_FILE);
    // A name of its own, even where an earlier one set aside is of a kind
    // this one cannot replace (a folder, say).
    std::string leaf = std::string(RUN_CHECKPOINT_FILE) + ".damaged";
    std::error_code error;
    for (int other = 2; other <= 100; ++other) {
      std::filesystem::rename(path, folder + "/" + leaf, error);
      if (!error) break;
      leaf = std::string(RUN_CHECKPOINT_FILE) + ".damaged-" + std::to_string(other);
    }
    note = name + ": " + why + "; set aside as '" + leaf + "', running again from the start";
    log << "dravik: " << note << "\n";
    return error ? Fail(failure) : Next::FROM_START;
  }

  const std::string& folder;
  const std::string name;
  // Appended, so that the log of an interrupted run keeps its first part.
  std::ofstream log;
  RunOutcome outcome{0, StudyRunEnd::DONE, 0, 0.0, 0.0, "", ""};
  // The last checkpoint set aside, told with the outcome of a run that finishes.
  std::string note;
};

// What the checkpoint's path holds when it is no file (a folder, a link to
// nothing, a pipe), which can never be resumed from; nothing for a file.
std::optional<std::string> NotAFile(const std::string& path) {
  std::error_code kind;
  if (std::filesystem::is_regular_file(path, kind)) return std::nullopt;
  const std::filesystem::file_status link = std::filesystem::symlink_status(path, kind);
  return std::filesystem::is_symlink(link) && !std::filesystem::exists(path, kind) ? "a link to nothing"
         : std::filesystem::is_directory(path, kind)                               ? "a folder"
                                                                                   : "not a file";
}

// The model, the seed and the stop travel in the checkpoint; one of another
// study would silently change the results. The study gives them all, a stop
// it has not included; its recording is its own.
ResumeRequest StudyResumeRequest(const StudyDesign& design, const StudyRun& study, const StudyPoint& point) {
  ResumeRequest request;
  request.seed = study.seed;
  request.model = [&point](RunModel& model) {
    model.kinetics = point.kinetics;
    model.stepped = point.model;
    model.continuous = point.continuous;
    return std::string();
  };
  request.untilCoverage = design.stop.untilCoverage;
  request.untilTime = design.stop.untilTime;
  return request;
}

// Reads the run's checkpoint into `checkpoint` when it is one the run can go
// on from; one that is there but unsound, or of another run, is set aside.
Next ReadResumable(RunAttempt& attempt, const StudyDesign& design, const StudyRun& study,
                   const StudyPoint& point, CheckpointState& checkpoint) {
  const std::string path = attempt.File(RUN_CHECKPOINT_FILE);
  if (const std::optional<std::string> what = NotAFile(path)) {
    return attempt.StartAgain("its checkpoint is " + *what, "cannot set aside the checkpoint '" + path + "'");
  }
  const CheckpointReadResult read = ReadCheckpoint(path, checkpoint);
  // A checkpoint that cannot be read at all may be fine, and fails the run
  // instead.
  if (const Error error = CheckpointError(read, "cannot resume from", path);
      error.kind == ErrorKind::NOT_FOUND || error.kind == ErrorKind::UNREADABLE) {
    return attempt.Fail(error.message);
  }
  const bool continuous = point.kinetics == Kinetics::CONTINUOUS;
  const std::uint8_t kinetics = continuous ? KINETICS_CONTINUOUS : KINETICS_STEPPED;
  if (read.problem != CheckpointProblem::NONE || checkpoint.kinetics != kinetics) {
    return attempt.StartAgain("its checkpoint " + (read.problem != CheckpointProblem::NONE
                                                       ? "cannot be read: " + DescribeCheckpointProblem(read)
                                                       : std::string("is of another kinetics")),
                              "cannot set aside the damaged checkpoint '" + path + "'");
  }
  // Resuming it would fail the run on every restart; its own start is what
  // the run needs.
  if (AgreeToResume(StudyResumeRequest(design, study, point), checkpoint, path).refusal) {
    return attempt.StartAgain("its checkpoint is of another run than this study's",
                              "cannot set aside the checkpoint '" + path + "'");
  }
  return Next::GO_ON;
}

// The run to go on with in `run`: from its checkpoint when `resume` and the
// checkpoint is sound, else from its start.
Next MakeRun(RunAttempt& attempt, const StudyDesign& design, const StudyRun& study, const StudyPoint& point,
             bool resume, std::unique_ptr<CheckpointState>& checkpoint, std::unique_ptr<Run>& run) {
  try {
    if (resume) {
      checkpoint = std::make_unique<CheckpointState>();
      if (const Next next = ReadResumable(attempt, design, study, point, *checkpoint); next != Next::GO_ON) {
        return next;
      }
      run = std::make_unique<Run>(*checkpoint, ParseEngineName(design.engine));
    } else {
      const EngineKind engine = ParseEngineName(design.engine).value_or(EngineKind::FAST);
      run = point.kinetics == Kinetics::CONTINUOUS
                ? std::make_unique<Run>(study.seed, point.continuous, engine)
                : std::make_unique<Run>(study.seed, point.model, engine);
      run->SetStopConditions(design.stop);
    }
  } catch (const std::bad_alloc&) {
    const int size = checkpoint && resume                     ? checkpoint->size
                     : point.kinetics == Kinetics::CONTINUOUS ? point.continuous.size
                                                              : LATTICE_SIZE;
    return attempt.Fail(NotEnoughMemoryFor(size, " and its engine"));
  } catch (const std::invalid_argument& refused) {
    // A run the library will not make; from a checkpoint, that is one more
    // way for it to be damaged.
    if (!resume) return attempt.Fail(refused.what());
    return attempt.StartAgain(
        std::string("its checkpoint cannot go on: ") + refused.what(),
        "cannot set aside the damaged checkpoint '" + attempt.File(RUN_CHECKPOINT_FILE) + "'");
  }
  return Next::GO_ON;
}

// The line `dravik run` starts with, so that the run can be repeated from it.
void LogStart(std::ofstream& log, const Run& run, const StudyDesign& design, bool resume) {
  log << SeedLineText(run, design.stop);
  if (resume) {
    log << ", resuming at tick " << run.Tick();
    if (design.ticks != MAX_RUN_TICKS) log << " of " << design.ticks;
  }
  log << "\n";
}

// The run's plan, with the folder of its snapshots at the marks made.
std::optional<RunPlan> PlanRun(RunAttempt& attempt, const StudyDesign& design) {
  RunPlan plan = StudyRunPlan(design, attempt.folder);
  // Every folder the run's outputs are registered to write into.
  for (const WrittenPath& path : RunWrittenPaths(plan)) {
    if (!path.directory) continue;
    std::error_code error;
    std::filesystem::create_directories(path.path, error);
    if (error) {
      attempt.Fail("cannot make '" + path.path + "': " + error.message());
      return std::nullopt;
    }
  }
  return plan;
}

RunOutcome Stopped(RunAttempt& attempt, const Run& run, const StudyDesign& design, int signal) {
  attempt.log << "dravik: stopped by " << SignalName(signal) << " after tick " << run.Tick();
  if (design.ticks != MAX_RUN_TICKS) attempt.log << " of " << design.ticks;
  attempt.log << "\n";
  attempt.outcome.end = StudyRunEnd::STOPPED;
  attempt.outcome.problem = attempt.name + " stopped on " + SignalName(signal) + " and kept a checkpoint";
  return attempt.outcome;
}

}  // namespace

RunOutcome RunSupervisor::Execute(std::size_t index, const std::string& folder, bool resume) {
  const StudyRun& study = m_runs.at(index);
  const StudyPoint& point = m_points.at(static_cast<std::size_t>(study.point));
  RunAttempt attempt(index, folder);
  // Every attempt after the first makes the run from its start.
  for (;; resume = false) {
    std::unique_ptr<CheckpointState> checkpoint;
    std::unique_ptr<Run> run;
    const Next made = MakeRun(attempt, m_design, study, point, resume, checkpoint, run);
    if (made == Next::GIVE_UP) return attempt.outcome;
    if (made == Next::FROM_START) continue;
    LogStart(attempt.log, *run, m_design, resume);
    const std::optional<RunPlan> plan = PlanRun(attempt, m_design);
    if (!plan) return attempt.outcome;
    const RunResult result = RunOn(index, *run, *plan, checkpoint.get());
    switch (result.end) {
      case RunEnd::REFUSED:
        if (attempt.StartAgain(result.error.message, result.error.message) == Next::GIVE_UP) {
          return attempt.outcome;
        }
        continue;
      case RunEnd::FAILED:
        attempt.Fail(result.error.message);
        return attempt.outcome;
      case RunEnd::STOPPED:
        return Stopped(attempt, *run, m_design, result.stopSignal);
      case RunEnd::FINISHED:
        break;
    }
    return Finished(attempt.outcome, *run, result, attempt.log, attempt.note);
  }
}

RunResult RunSupervisor::RunOn(std::size_t index, Run& run, const RunPlan& plan,
                               const CheckpointState* checkpoint) {
  RunHooks hooks;
  hooks.stopRequested = [this] { return m_shared->stop.load(std::memory_order_relaxed); };
  // How far the run is, for the sweep's time left: told a few times a
  // second, as counting a lattice's atoms costs about a tick.
  const double startShare = ShareDone(run);
  auto lastTold = std::chrono::steady_clock::now();
  hooks.progress = [&, index](long long) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTold < std::chrono::milliseconds(250)) return;
    lastTold = now;
    const double share = startShare < 1.0 ? (ShareDone(run) - startShare) / (1.0 - startShare) : 1.0;
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->shares[index] = share;
  };
  RunResult result = ExecuteRunPlan(run, plan, checkpoint, hooks);
  {
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->shares.erase(index);
  }
  return result;
}

RunOutcome RunSupervisor::Finished(RunOutcome outcome, const Run& run, const RunResult& result,
                                   std::ofstream& log, const std::string& note) {
  const std::string summary = RunSummaryText(run, result.seconds, result.engineSeconds, result.steps);
  log << summary << "\n";
  log.close();
  outcome.steps = run.Tally().steps;
  outcome.seconds = result.seconds;
  outcome.engineSeconds = result.engineSeconds;
  outcome.finishedLine = summary;
  outcome.problem = note;
  return outcome;
}

std::vector<RunOutcome> RunSupervisor::FinishMarking() {
  std::vector<RunOutcome> failed;
  MarkFinished(failed, true);
  return failed;
}

void RunSupervisor::MarkFinished(std::vector<RunOutcome>& ended, bool now) {
  for (const RunOutcome& outcome : ended) {
    if (outcome.end == StudyRunEnd::DONE) m_unmarked.push_back(outcome);
  }
  // Runs are marked in batches, at most about once a second and whenever no
  // run is going: a sync costs more than a short run.
  constexpr std::chrono::seconds BATCH{1};
  if (m_unmarked.empty() || (!now && std::chrono::steady_clock::now() - m_lastMarking < BATCH)) return;
  m_lastMarking = std::chrono::steady_clock::now();
  // One sync of the whole file system puts every finished run's files on disk
  // before any marker says so; a marker lost with the machine only makes the
  // run resume from its last checkpoint.
  const int directory = open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = directory < 0 || syncfs(directory) != 0 ? errno : 0;
  if (directory >= 0) close(directory);
  for (RunOutcome& outcome : m_unmarked) {
    const std::string path = m_directory + "/" + m_runs.at(outcome.run).directory + "/" + RUN_FINISHED_FILE;
    const std::string marker = outcome.finishedLine + "\n";
    const int error = synced != 0 ? synced : WriteFileAtomically(path, marker.data(), marker.size());
    if (error != 0) {
      // Reported as a run that did not finish after all, so the sweep fails.
      outcome.end = StudyRunEnd::NOT_STARTED;
      outcome.problem = "cannot write '" + path + "': " + std::strerror(error);
      ended.push_back(outcome);
    }
  }
  m_unmarked.clear();
}

std::vector<RunOutcome> RunSupervisor::Wait(std::chrono::milliseconds timeout) {
  // Signals are taken in short slices, so that a run's end is seen at once and
  // a stop signal within a few milliseconds.
  constexpr std::chrono::milliseconds SLICE{5};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  std::vector<RunOutcome> ended;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_shared->mutex);
      m_shared->ended.wait_for(lock, m_threads.empty() ? std::chrono::milliseconds(0) : SLICE,
                               [this] { return !m_shared->outcomes.empty(); });
      while (!m_shared->outcomes.empty()) {
        ended.push_back(std::move(m_shared->outcomes.front()));
        m_shared->outcomes.pop_front();
      }
    }
    const timespec poll{0, 0};
    siginfo_t info;
    const int signal = sigtimedwait(&signals, &info, &poll);
    if ((signal == SIGINT || signal == SIGTERM) && m_stopSignal == 0) {
      m_stopSignal = signal;
      m_shared->stop = signal;
    }
    if (!ended.empty() || m_stopSignal != 0 || std::chrono::steady_clock::now() >= deadline) break;
    if (m_threads.empty()) {
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(SLICE).count();
      const timespec wait{0, static_cast<long>(nanoseconds)};
      if (const int late = sigtimedwait(&signals, &info, &wait); late == SIGINT || late == SIGTERM) {
        m_stopSignal = late;
        m_shared->stop = late;
      }
    }
  }
  for (const RunOutcome& outcome : ended) {
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
      if (it->first == outcome.run) {
        it->second.join();
        m_threads.erase(it);
        break;
      }
    }
  }
  MarkFinished(ended, false);
  return ended;
}

}  // namespace dravik
