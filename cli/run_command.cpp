#include "cli/run_command.h"

#include <signal.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "cli/option_values.h"
#include "cli/progress.h"
#include "cli/recording_options.h"
#include "cli/stop_signal.h"
#include "run/files.h"
#include "run/numbers.h"
#include "run/outputs/output.h"
#include "run/resume_policy.h"
#include "run/run.h"
#include "run/session.h"

namespace dravik {

CLI::App* AddRunCommand(CLI::App& app, RunOptions& options) {
  CLI::App* run = app.add_subcommand("run", "Run the simulation without a window");
  run->add_option_function<long long>(
         "--ticks",
         [&options](const long long& ticks) {
           options.ticks = ticks;
           options.ticksGiven = true;
         },
         "Ticks to run, 60 steps (events) each, counted from the run's start; 0 writes the starting surface "
         "(default: 600, none with --until-coverage or --until-time, or for --resume the ticks the run was "
         "started for)")
      ->transform(WholeNumber(0, LLONG_MAX / STEPS_PER_TICK))
      ->type_name("N");
  run->add_option_function<long long>(
         "--seed", [&options](const long long& seed) { options.seed = static_cast<std::uint32_t>(seed); },
         "Generator state after seeding, 0 ... 4294967295 (default: from the system's random source)")
      ->transform(WholeNumber(0, UINT32_MAX))
      ->type_name("S");
  run->add_option("--snapshot", options.snapshotPath, "Snapshot file, rewritten as the run goes")
      ->check(NonEmptyPath())
      ->type_name("PATH")
      ->capture_default_str();
  run->add_option_function<long long>(
         "--snapshot-every", [&options](const long long& every) { options.snapshotEvery = every; },
         "Rewrite the snapshot after every K-th tick and after the last "
         "(default: at most ten times a second, as the window does, and after the last tick)")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->type_name("K");
  run->add_option("--png", options.pngPath, "Write the final picture as a PNG, a pixel a site")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  AddRecordingOptions(*run, options.recording);
  AddModelOptions(*run, options.model, true);
  run->add_option("--until-coverage", options.untilCoverage,
                  "Stop after the first step after which atoms / sites reaches THETA, 0 < THETA <= 1; a start "
                  "already there runs no step")
      ->type_name("THETA")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_option("--until-time", options.untilTime,
                  "Continuous: stop after the first event after which the simulated time reaches T seconds")
      ->type_name("T")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_option("--from", options.fromPath,
                  "Start from this snapshot (N x N bytes of 0 and 1; 22,500 for the stepped kinetics) instead "
                  "of the empty surface")
      ->check(NonEmptyPath())
      ->type_name("FILE");
  CLI::Option* checkpoint =
      run->add_option("--checkpoint", options.checkpointPath,
                      "Keep everything needed to continue the run exactly in PATH, rewritten as the run goes")
          ->check(NonEmptyPath())
          ->type_name("PATH");
  run->add_option_function<long long>(
         "--checkpoint-every", [&options](const long long& every) { options.checkpointEvery = every; },
         "Rewrite the checkpoint after every K-th tick and after the last (default: after the first tick, "
         "then "
         "every 30 s of wall time, and after the last)")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->type_name("K")
      ->needs(checkpoint);
  CLI::Option* resume = run->add_option("--resume", options.resumePath,
                                        "Go on with the run kept in this checkpoint; its model and seed hold")
                            ->check(NonEmptyPath())
                            ->type_name("PATH");
  run->add_flag("--quiet", options.quiet, "No progress line on a terminal");
  run->add_flag("--rewrite-series", options.rewriteSeries,
                "Resuming: write a statistics file that no longer matches the checkpoint again from the "
                "checkpoint's tick on, instead of refusing to go on")
      ->needs(resume);
  run->add_option(
         "--engine", options.engine,
         "Engine taking the steps: fast, or reference (the straightforward one); same run either way")
      ->check(CLI::IsMember({"fast", "reference"}))
      ->capture_default_str();
  return run;
}

std::vector<NamedOutput> RunOutputs(const RunOptions& options) {
  // The paths as the run's plan will hold them, read by the registry's rows.
  RunPlan plan;
  plan.snapshotPath = options.snapshotPath;
  plan.pngPath = options.pngPath;
  plan.recording = options.recording;
  plan.checkpointPath = options.checkpointPath;
  std::vector<NamedOutput> outputs;
  for (WrittenPath& path : RunWrittenPaths(plan)) {
    outputs.push_back({path.what, std::move(path.path), path.directory, path.option, path.ownsName});
  }
  return outputs;
}

// Rebuilds the command line as text that can be pasted into a POSIX shell, and appends --resume
// with the checkpoint unless the words already hold a --resume.
std::string ResumeCommand(const std::vector<std::string>& commandLine, const std::string& checkpoint) {
  auto quote = [](const std::string& word) {
    // An empty word has to be quoted, or the shell would drop it and shift the arguments after it.
    // Characters outside this list may mean something to a shell, so a word with one of them is
    // quoted whole.
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./=,:+-@%") == std::string::npos;
    if (plain) {
      return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting opened again: it's becomes 'it'\''s'.
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  };
  std::string command;
  bool resuming = false;
  for (const std::string& word : commandLine) {
    // Both spellings count, the separate word and the one joined with '='; rfind from position 0
    // is a test for the prefix.
    resuming = resuming || word == "--resume" || word.rfind("--resume=", 0) == 0;
    command += (command.empty() ? "" : " ") + quote(word);
  }
  return resuming ? command : command + " --resume " + quote(checkpoint);
}

namespace {

void ReportFailure(const std::string& failure) { std::fprintf(stderr, "dravik: %s\n", failure.c_str()); }

// Returns the status for a usage error, so that a caller can print and leave in one statement.
// Failures that are not the command line's fault go through ReportFailure and end with 1.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "dravik: %s (see dravik --help)\n", message.c_str());
  return 2;
}

// A resumed run goes on as it began: the run library's policy says what must
// agree with the checkpoint and what the run then is.
ResumeAgreement AgreeWithCheckpoint(const RunOptions& options, const StopConditions& conditions,
                                    const CheckpointState& checkpoint) {
  ResumeRequest request;
  request.seed = options.seed;
  request.model = [&options](RunModel& model) { return ApplyModelOptions(options.model, model); };
  // A stop left out is the checkpoint's.
  if (conditions.untilCoverage) request.untilCoverage = conditions.untilCoverage;
  if (conditions.untilTime) request.untilTime = conditions.untilTime;
  request.recording = &options.recording;
  if (options.ticksGiven) request.ticks = options.ticks;
  return AgreeToResume(request, checkpoint, options.resumePath);
}

// Reads the stop conditions; "" or a usage error naming the option. A film's
// coverage counts monolayers, up to a column's FILM_MAX_HEIGHT atoms.
std::string ReadStopConditions(const RunOptions& options, const RunModel& model, StopConditions& conditions) {
  const bool film = model.kinetics == Kinetics::CONTINUOUS && model.continuous.layers == Layers::MANY;
  if (options.untilCoverage.size() > 1) {
    return "--until-coverage '" + options.untilCoverage[1] + "': given more than once";
  }
  if (options.untilTime.size() > 1) return "--until-time '" + options.untilTime[1] + "': given more than once";
  if (film && !options.untilCoverage.empty()) {
    double theta = 0.0;
    if (!ReadFiniteDouble(options.untilCoverage[0], theta) || !(theta > 0) || theta > FILM_MAX_HEIGHT) {
      return "--until-coverage '" + options.untilCoverage[0] +
             "': with --layers many the coverage must be a number of monolayers above 0 and at most " +
             std::to_string(FILM_MAX_HEIGHT);
    }
    conditions.untilCoverage = theta;
  } else if (!options.untilCoverage.empty()) {
    double theta = 0.0;
    if (ReadModelValue(ModelValue::UNTIL_COVERAGE, options.untilCoverage[0], theta) != ValueFault::NONE) {
      return RefusalOf(ModelValue::UNTIL_COVERAGE, options.untilCoverage[0]);
    }
    conditions.untilCoverage = theta;
  }
  if (!options.untilTime.empty()) {
    double seconds = 0.0;
    if (ReadModelValue(ModelValue::UNTIL_TIME, options.untilTime[0], seconds) != ValueFault::NONE) {
      return RefusalOf(ModelValue::UNTIL_TIME, options.untilTime[0]);
    }
    conditions.untilTime = seconds;
  }
  return "";
}

// What a film does not record yet, refused rather than written as if it
// were one layer's: one line naming the option.
std::string RefuseForFilm(const RunOptions& options) {
  const std::pair<bool, const char*> notYet[] = {
      {!options.checkpointPath.empty(), "--checkpoint"},
      {!options.recording.sizesPath.empty(), "--sizes"},
      {!options.recording.captureZonesPath.empty(), "--capture-zones"},
      {!options.recording.framesDirectory.empty(), "--frames"},
  };
  for (const auto& [given, option] : notYet) {
    if (given) return std::string(option) + ": not yet with --layers many";
  }
  return "";
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

// What a run is made of once its options are read: the model and stops of a
// new run, or of the run a checkpoint holds, and where it starts.
struct RunStart {
  RunModel model;
  StopConditions conditions;
  SizedSnapshot surface;  // a --from snapshot's sites, or none
};

// The usage errors, before any file is read or written: an exit status to end
// with, or none. Settles what the options leave to them (the statistics'
// rhythm with marks, the tick bound with a stop).
std::optional<int> ReadUsage(RunOptions& options, RunStart& start) {
  const bool resuming = !options.resumePath.empty();
  // A resumed run's model is the checkpoint's, and what is left out of it
  // (the kinetics, the hop model, ...) is taken from there: its options are
  // read over that model once the checkpoint is read, by the agreement below,
  // and would be misjudged over the defaults here.
  if (!resuming) {
    if (std::string error = ApplyModelOptions(options.model, start.model); !error.empty()) {
      return UsageError(error);
    }
  }
  const bool film =
      !resuming && start.model.kinetics == Kinetics::CONTINUOUS && start.model.continuous.layers == Layers::MANY;
  if (resuming && std::find(options.model.layers.begin(), options.model.layers.end(), "many") !=
                      options.model.layers.end()) {
    return UsageError("--resume: not yet with --layers many");
  }
  if (std::string error = film ? RefuseForFilm(options) : ""; !error.empty()) return UsageError(error);
  if (std::string error = ReadStopConditions(options, start.model, start.conditions); !error.empty()) {
    return UsageError(error);
  }
  if (!options.recording.markSnapshotsDirectory.empty() && options.recording.coverageMarks.empty()) {
    return UsageError("--snapshots-at-coverage needs --stats-at-coverage to say at which coverages");
  }
  if (!options.recording.coverageMarks.empty() && !options.recording.statsEveryGiven) {
    options.recording.statsEvery = 0;  // the marks instead of the tick rhythm
  }
  if (!resuming) {
    KineticsValues given;
    given.untilTime = start.conditions.untilTime.has_value();
    if (const std::optional<KineticsRefusal> refusal = RefuseForKinetics(start.model.kinetics, given)) {
      return UsageError("--until-time '" + options.untilTime[0] + "': " + refusal->reason);
    }
  }
  if (!resuming && !options.ticksGiven && (start.conditions.untilCoverage || start.conditions.untilTime)) {
    options.ticks = MAX_RUN_TICKS;
  }
  return std::nullopt;
}

// What a reader or the run itself cannot allocate ends the run with one line.
int OutOfMemory(const std::string& what) {
  ReportFailure("not enough memory " + what);
  return 1;
}

// Reads what the run starts from: the checkpoint it resumes, which settles its
// model, stops and ticks, or the --from snapshot. An exit status to end with,
// or none.
std::optional<int> ReadStart(RunOptions& options, RunStart& start, CheckpointState& checkpoint) {
  if (!options.resumePath.empty()) {
    CheckpointReadResult read;
    try {
      read = ReadCheckpoint(options.resumePath, checkpoint);
    } catch (const std::bad_alloc&) {
      return OutOfMemory("to read the checkpoint '" + options.resumePath + "'");
    }
    if (const Error error = CheckpointError(read, "cannot resume from", options.resumePath); error) {
      ReportFailure(error.message);
      return 1;
    }
    const ResumeAgreement agreement = AgreeWithCheckpoint(options, start.conditions, checkpoint);
    if (agreement.refusal) {
      return UsageError(DescribeResumeRefusal(*agreement.refusal, options.resumePath));
    }
    start.model = agreement.plan.model;
    start.conditions = agreement.plan.stops;
    options.ticks = agreement.plan.ticks;
  } else if (!options.fromPath.empty()) {
    const int size =
        start.model.kinetics == Kinetics::CONTINUOUS ? start.model.continuous.size : LATTICE_SIZE;
    SnapshotReadResult read;
    try {
      // A film's snapshot is its height map: every byte a column's atoms.
      const bool film = start.model.kinetics == Kinetics::CONTINUOUS && start.model.continuous.layers == Layers::MANY;
      read = ReadSnapshotOfAnySize(options.fromPath, size, start.surface,
                                   film ? SnapshotBytes::HEIGHTS : SnapshotBytes::SITES);
    } catch (const std::bad_alloc&) {
      return OutOfMemory("to read '" + options.fromPath + "'");
    }
    if (const Error error = SnapshotError(read, "cannot start from", options.fromPath); error) {
      ReportFailure(error.message);
      return 1;
    }
  }
  return std::nullopt;
}

// Checks every output before the first step, and clears what an earlier run
// of them left: an exit status to end with, or none.
std::optional<int> PrepareOutputs(const RunOptions& options) {
  const bool resuming = !options.resumePath.empty();
  // The starting surface may not be overwritten by the run it starts; the
  // checkpoint a run resumes from is the one it goes on writing.
  std::vector<NamedOutput> outputs = RunOutputs(options);
  if (const int status = CheckOutputs(outputs, resuming || options.fromPath.empty()
                                                   ? std::vector<std::string>{}
                                                   : std::vector<std::string>{options.fromPath});
      status != 0) {
    return status;
  }
  if (resuming) {
    std::erase_if(outputs, [&](const NamedOutput& output) { return output.path == options.checkpointPath; });
    if (const int status = CheckOutputs(outputs, {options.resumePath}); status != 0) {
      return status;
    }
  }

  // A run of these outputs killed as it placed its series left them for this
  // one to complete or undo, with the temporaries that hold them: first.
  if (const OutputFailure failure = RecoverSeriesPlacing(options.recording, options.checkpointPath);
      failure.Failed()) {
    ReportFailure(failure.message);
    return 1;
  }
  // A run of these outputs killed earlier left its temporaries beside them,
  // and in the folders it names its own files in; a writer that is still
  // alive holds its own locked, and keeps it.
  for (const NamedOutput& output : RunOutputs(options)) {
    if (!output.directory) {
      (void)RemoveStaleTemporaries(output.path);
    } else if (output.ownsName != nullptr) {
      (void)RemoveStaleTemporariesIn(output.path, output.ownsName);
    }
  }
  return std::nullopt;
}

// The run: the checkpoint's, or a new one of the model from its start; null
// (said in one line) when it cannot be allocated.
std::unique_ptr<Run> MakeRun(const RunOptions& options, const RunStart& start,
                             const CheckpointState& checkpoint) {
  const bool resuming = !options.resumePath.empty();
  const EngineKind engine = ParseEngineName(options.engine).value_or(EngineKind::FAST);
  const std::uint32_t seed = options.seed ? *options.seed : SystemSeed();
  const RunModel& model = start.model;
  try {
    if (resuming) return std::make_unique<Run>(checkpoint, engine);
    if (model.kinetics == Kinetics::CONTINUOUS) {
      const auto* sites = reinterpret_cast<const std::uint8_t*>(start.surface.sites.data());
      return std::make_unique<Run>(seed, model.continuous, engine,
                                   std::span<const std::uint8_t>(sites, start.surface.sites.size()));
    }
    return std::make_unique<Run>(seed, model.stepped, engine,
                                 options.fromPath.empty() ? nullptr : start.surface.sites.data());
  } catch (const std::bad_alloc&) {
    const int size = resuming                                 ? checkpoint.size
                     : model.kinetics == Kinetics::CONTINUOUS ? model.continuous.size
                                                              : LATTICE_SIZE;
    ReportFailure(NotEnoughMemoryFor(size, " and its engine"));
    return nullptr;
  }
}

// The seed line, printed either way, with every model value that differs from
// the window's, so that any run can be repeated from it.
void PrintSeedLine(const RunOptions& options, const Run& run, const StopConditions& conditions) {
  std::fputs(SeedLineText(run, conditions).c_str(), stderr);
  if (!options.resumePath.empty()) {
    if (options.ticks == MAX_RUN_TICKS) {
      std::fprintf(stderr, ", resuming at tick %lld", run.Tick());
    } else {
      std::fprintf(stderr, ", resuming at tick %lld of %lld", run.Tick(), options.ticks);
    }
  }
  std::fprintf(stderr, "\n");
}

RunPlan PlanOf(const RunOptions& options) {
  RunPlan plan;
  plan.ticks = options.ticks;
  plan.snapshotPath = options.snapshotPath;
  plan.snapshotEvery = options.snapshotEvery;
  plan.pngPath = options.pngPath;
  plan.recording = options.recording;
  plan.checkpointPath = options.checkpointPath;
  plan.checkpointEvery = options.checkpointEvery;
  plan.rewriteSeries = options.rewriteSeries;
  return plan;
}

// The progress line after every tick, and one line, once, for a tick that
// loses most of its deposits: the run goes on, but its flux is not what lands
// (a covered lattice, or a full one with nearest landing, where every deposit
// also costs a search).
class ProgressWatch {
 public:
  ProgressWatch(const Run& run, long long tickGoal, bool shown)
      : m_run(run),
        m_tickGoal(tickGoal),
        m_progress(shown),
        m_started(std::chrono::steady_clock::now()),
        m_startEvents(run.Tally().steps),
        m_deposits(run.Tally().deposits),
        m_lost(run.Lost()) {}

  void AfterTick() {
    const long long tickDeposits = m_run.Tally().deposits - m_deposits, tickLost = m_run.Lost() - m_lost;
    m_deposits = m_run.Tally().deposits;
    m_lost = m_run.Lost();
    if (!m_lossTold && 2 * tickLost > tickDeposits && tickDeposits > 0) {
      m_lossTold = true;
      m_progress.Finish();
      const bool nearest = m_run.ContinuousParameters().landing == Landing::NEAREST;
      std::fprintf(stderr, "dravik: tick %lld lost %lld of its %lld deposits, %s (said once)\n", m_run.Tick(),
                   tickLost, tickDeposits, nearest ? "the lattice being full" : "onto occupied sites");
    }
    RunProgress now;
    now.tick = m_run.Tick();
    if (m_tickGoal != MAX_RUN_TICKS) now.tickGoal = m_tickGoal;
    now.coverage = m_run.Coverage();
    now.coverageGoal = m_run.Conditions().untilCoverage;
    if (m_run.GetKinetics() == Kinetics::CONTINUOUS) {
      now.time = m_run.Time();
      now.timeGoal = m_run.Conditions().untilTime;
    }
    now.events = m_run.Tally().steps - m_startEvents;
    now.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    m_progress.Update(now);
  }

  void Finish() { m_progress.Finish(); }

 private:
  const Run& m_run;
  long long m_tickGoal;
  ProgressLine m_progress;
  std::chrono::steady_clock::time_point m_started;
  long long m_startEvents;
  long long m_deposits, m_lost;
  bool m_lossTold = false;
};

// Tells how the run ended and returns the exit status.
int ReportEnd(const RunOptions& options, const Run& run, const RunResult& result) {
  if (result.end == RunEnd::FAILED || result.end == RunEnd::REFUSED) {
    ReportFailure(result.error.message);
    return 1;
  }
  if (result.end == RunEnd::STOPPED) {
    const long long tick = run.Tick();
    const std::string ofTicks = options.ticks == MAX_RUN_TICKS ? "" : " of " + std::to_string(options.ticks);
    if (options.checkpointPath.empty()) {
      std::fprintf(stderr, "dravik: stopped by %s after tick %lld%s; without --checkpoint it cannot be resumed\n",
                   SignalName(result.stopSignal), tick, ofTicks.c_str());
      for (const std::string& path : result.sparedSeries) {
        std::fprintf(stderr, "dravik: '%s' is left as it was before this run, which did not end\n", path.c_str());
      }
    } else {
      std::fprintf(stderr, "dravik: stopped by %s after tick %lld%s; resume with: %s\n",
                   SignalName(result.stopSignal), tick, ofTicks.c_str(),
                   ResumeCommand(options.commandLine, options.checkpointPath).c_str());
    }
    return StopStatus(result.stopSignal);
  }
  switch (run.Ending()) {
    case RunEnding::HALTED:
      std::fprintf(
          stderr,
          "dravik: nothing can happen any more after %lld events: no hop is possible and the flux is 0\n",
          run.Tally().steps);
      break;
    case RunEnding::COVERAGE:
      std::fprintf(stderr, "dravik: coverage %s reached after %lld steps\n",
                   FormatExact(run.Coverage()).c_str(), run.Tally().steps);
      break;
    case RunEnding::TIME:
      std::fprintf(stderr, "dravik: time %s s reached after %lld events\n", FormatExact(run.Time()).c_str(),
                   run.Tally().steps);
      break;
    case RunEnding::NONE:
    case RunEnding::CLOCK_OVERFLOW:  // the session's failure, reported above
    case RunEnding::COLUMN_FULL:
      break;
  }
  std::printf("%s\n", RunSummaryText(run, result.seconds, result.engineSeconds, result.steps).c_str());
  return 0;
}

}  // namespace

int ExecuteRun(const RunOptions& givenOptions) {
  // Already done by the program's start; again here so that a run started any
  // other way is as stoppable before its first tick (a stop already asked holds).
  InstallStopHandlers();
  RunOptions options = givenOptions;
  const bool resuming = !options.resumePath.empty();

  RunStart start;
  if (const std::optional<int> status = ReadUsage(options, start)) return *status;
  // A checkpoint is large: kept in static storage, as the simulation is.
  static CheckpointState checkpoint;
  if (const std::optional<int> status = ReadStart(options, start, checkpoint)) return *status;
  // What the run will need, said on a terminal and refused before anything is written.
  if (start.model.kinetics == Kinetics::CONTINUOUS &&
      SayOrRefuseRunMemory(start.model.continuous, options.pngPath, options.recording.framesDirectory,
                           !options.checkpointPath.empty(), options.quiet) != 0) {
    return 1;
  }
  if (const std::optional<int> status = PrepareOutputs(options)) return *status;

  const std::unique_ptr<Run> run = MakeRun(options, start, checkpoint);
  if (!run) return 1;
  if (!resuming) run->SetStopConditions(start.conditions);
  // Without a tick bound, a stop that cannot be reached would never end the run.
  if (std::string why = options.ticks == MAX_RUN_TICKS ? run->UnreachableStop() : ""; !why.empty()) {
    return UsageError(why);
  }
  // Said once the run is sure to start, before its seed line.
  WarnOfBarrierOverrides(options.model.barriers);
  PrintSeedLine(options, *run, start.conditions);

  ProgressWatch watch(*run, options.ticks, !options.quiet);
  RunHooks hooks;
  hooks.stopRequested = StopRequested;
  hooks.progress = [&watch](long long) { watch.AfterTick(); };
  const RunResult result = ExecuteRunPlan(*run, PlanOf(options), resuming ? &checkpoint : nullptr, hooks);
  watch.Finish();
  return ReportEnd(options, *run, result);
}

}  // namespace dravik
