#include "cli/run_command.h"

#include <signal.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/option_values.h"
#include "cli/progress.h"
#include "cli/recording_options.h"
#include "run/run.h"
#include "run/session.h"
#include "cli/stop_signal.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/snapshot_reader.h"

namespace dravik {

CLI::App* AddRunCommand(CLI::App& app, RunOptions& options) {
  CLI::App* run = app.add_subcommand("run", "Run the simulation without a window");
  run->add_option_function<long long>(
         "--ticks",
         [&options](const long long& ticks) {
           options.ticks = ticks;
           options.ticksGiven = true;
         },
         "Ticks to run, 60 steps each, counted from the run's start; 0 writes the starting surface "
         "(default: 600, or for --resume the ticks the run was started for)")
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
  run->add_option("--png", options.pngPath, "Write the final picture as a 150 x 150 PNG")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  AddRecordingOptions(*run, options.recording);
  AddModelOptions(*run, options.model);
  run->add_option("--from", options.fromPath,
                  "Start from this snapshot (22,500 bytes of 0 and 1) instead of the empty surface")
      ->check(NonEmptyPath())
      ->type_name("FILE");
  CLI::Option* checkpoint =
      run->add_option("--checkpoint", options.checkpointPath,
                      "Keep everything needed to continue the run exactly in PATH, rewritten as the run goes")
          ->check(NonEmptyPath())
          ->type_name("PATH");
  run->add_option_function<long long>(
         "--checkpoint-every", [&options](const long long& every) { options.checkpointEvery = every; },
         "Rewrite the checkpoint after every K-th tick and after the last (default: with the snapshot)")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->type_name("K")
      ->needs(checkpoint);
  CLI::Option* resume = run->add_option("--resume", options.resumePath,
                                        "Go on with the run kept in this checkpoint; its model and seed hold")
                            ->check(NonEmptyPath())
                            ->type_name("PATH");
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

namespace {

// The recorder's frame names, frame_NNNNNN.png with six digits or more.
bool IsFrameName(std::string_view name) {
  constexpr std::string_view prefix = "frame_";
  constexpr std::string_view suffix = ".png";
  if (name.size() < prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<NamedOutput> RunOutputs(const RunOptions& options) {
  std::vector<NamedOutput> outputs{{"snapshot", options.snapshotPath, false, "--snapshot"}};
  if (!options.pngPath.empty()) {
    outputs.push_back({"picture", options.pngPath, false, "--png"});
  }
  if (!options.recording.statsPath.empty()) {
    outputs.push_back({"statistics", options.recording.statsPath, false, "--stats"});
  }
  if (!options.recording.statsExactPath.empty()) {
    outputs.push_back({"statistics", options.recording.statsExactPath, false, "--stats-exact"});
  }
  if (!options.recording.framesDirectory.empty()) {
    outputs.push_back({"frames to", options.recording.framesDirectory, true, "--frames", IsFrameName});
  }
  if (!options.checkpointPath.empty()) {
    outputs.push_back({"checkpoint", options.checkpointPath, false, "--checkpoint"});
  }
  return outputs;
}

std::string ResumeCommand(const std::vector<std::string>& commandLine, const std::string& checkpoint) {
  auto quote = [](const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./=,:+-@%") == std::string::npos;
    if (plain) {
      return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  };
  std::string command;
  bool resuming = false;
  for (const std::string& word : commandLine) {
    resuming = resuming || word == "--resume" || word.rfind("--resume=", 0) == 0;
    command += (command.empty() ? "" : " ") + quote(word);
  }
  return resuming ? command : command + " --resume " + quote(checkpoint);
}

namespace {

void ReportFailure(const std::string& failure) { std::fprintf(stderr, "dravik: %s\n", failure.c_str()); }

int UsageError(const std::string& message) {
  std::fprintf(stderr, "dravik: %s (see dravik --help)\n", message.c_str());
  return 2;
}


// A resumed run records as it began: a series added, dropped or given another
// rhythm would leave files of two runs in one. Returns "" or the disagreement,
// naming the option and both values. Checkpoints of the first version did not
// record these, and take what is given.
std::string CheckRecordingAgreement(const RecordingOptions& recording, const CheckpointState& checkpoint,
                                    const std::string& where) {
  if (!checkpoint.recordingKnown) return "";
  const auto has = [&checkpoint](std::uint8_t role) {
    return std::any_of(checkpoint.seriesFiles.begin(), checkpoint.seriesFiles.end(),
                       [role](const SeriesFileMark& mark) { return mark.role == role; });
  };
  const struct {
    const char* option;
    bool asked;
    bool recorded;
  } series[] = {{"--stats", !recording.statsPath.empty(), has(SERIES_STATS)},
                {"--stats-exact", !recording.statsExactPath.empty(), has(SERIES_STATS_EXACT)},
                {"--frames", !recording.framesDirectory.empty(), checkpoint.framesEvery > 0}};
  for (const auto& s : series) {
    if (s.asked != s.recorded) {
      return std::string(s.option) + (s.asked ? " is given but " : " is missing but ") + where +
             (s.recorded ? " was written with it" : " was written without it");
    }
  }
  const bool recordsRows = !recording.statsPath.empty() || !recording.statsExactPath.empty();
  if (recordsRows && recording.statsEvery != checkpoint.statsEvery) {
    return "--stats-every " + std::to_string(recording.statsEvery) + " disagrees with " + where +
           ", which records a row every " + std::to_string(checkpoint.statsEvery) + " ticks";
  }
  if (!recording.framesDirectory.empty() && recording.framesEvery != checkpoint.framesEvery) {
    return "--frames-every " + std::to_string(recording.framesEvery) + " disagrees with " + where +
           ", which records a frame every " + std::to_string(checkpoint.framesEvery) + " ticks";
  }
  return "";
}

// A resumed run takes its model and seed from the checkpoint; an option that
// repeats them is welcome (the same command line resumes), one that does not
// would silently start another run. Returns "" or the disagreement.
std::string CheckAgreement(const RunOptions& options, const CheckpointState& checkpoint) {
  const std::string where = "the checkpoint '" + options.resumePath + "'";
  if (options.seed && *options.seed != checkpoint.seed) {
    return "--seed " + std::to_string(*options.seed) + " disagrees with " + where + ", which continues seed " +
           std::to_string(checkpoint.seed);
  }
  ModelParameters asked = checkpoint.parameters;
  if (std::string error = ApplyModelOptions(options.model, asked); !error.empty()) {
    return error;
  }
  if (!(asked == checkpoint.parameters)) {
    const std::string recorded = DescribeModelOptions(checkpoint.parameters);
    return "the model options disagree with " + where + ", which runs " +
           (recorded.empty() ? std::string("the window's model") : "with " + recorded);
  }
  return CheckRecordingAgreement(options.recording, checkpoint, where);
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

int ExecuteRun(const RunOptions& givenOptions) {
  // Already done by the program's start; again here so that a run started any
  // other way is as stoppable before its first tick (a stop already asked holds).
  InstallStopHandlers();
  RunOptions options = givenOptions;
  const bool resuming = !options.resumePath.empty();

  // Usage errors first, before any file is read or written.
  ModelParameters parameters;
  if (std::string error = ApplyModelOptions(options.model, parameters); !error.empty()) {
    return UsageError(error);
  }

  // A checkpoint is large: kept in static storage, as the simulation is.
  static CheckpointState checkpoint;
  static std::int8_t startingSurface[SITE_COUNT];
  if (resuming) {
    if (const CheckpointReadResult read = ReadCheckpoint(options.resumePath, checkpoint);
        read.problem != CheckpointProblem::NONE) {
      ReportFailure("cannot resume from '" + options.resumePath + "': " + DescribeCheckpointProblem(read));
      return 1;
    }
    if (checkpoint.kinetics != KINETICS_STEPPED) {
      ReportFailure("cannot resume from '" + options.resumePath +
                    "': it is a checkpoint of a continuous run, which this run does not resume yet");
      return 1;
    }
    if (checkpoint.kinetics != KINETICS_STEPPED) {
      ReportFailure("cannot resume from '" + options.resumePath +
                    "': it is a checkpoint of the continuous kinetics, which this dravik does not run");
      return 1;
    }
    if (std::string error = CheckAgreement(options, checkpoint); !error.empty()) {
      return UsageError(error);
    }
    parameters = checkpoint.parameters;
    if (!options.ticksGiven) {
      options.ticks = checkpoint.runTicks;
    }
    if (options.ticks < checkpoint.tick) {
      return UsageError("--ticks " + std::to_string(options.ticks) + " ends before the checkpoint '" +
                        options.resumePath + "', which is at tick " + std::to_string(checkpoint.tick));
    }
  } else if (!options.fromPath.empty()) {
    if (const SnapshotReadResult read = ReadSnapshot(options.fromPath, startingSurface);
        read.problem != SnapshotProblem::NONE) {
      ReportFailure("cannot start from '" + options.fromPath + "': " + DescribeSnapshotProblem(read));
      return 1;
    }
  }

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

  std::unique_ptr<Run> run;
  if (resuming) {
    run = std::make_unique<Run>(checkpoint, ParseEngineName(options.engine));
  } else {
    run = std::make_unique<Run>(options.seed ? *options.seed : SystemSeed(), parameters,
                                ParseEngineName(options.engine).value_or(EngineKind::FAST),
                                options.fromPath.empty() ? nullptr : startingSurface);
  }
  const long long startTick = run->Tick();
  // Printed either way, with every model value that differs from the window's,
  // so that any run can be repeated from this line.
  std::fprintf(stderr, "%s", SeedLineText(run->Seed(), parameters).c_str());
  if (resuming) {
    std::fprintf(stderr, ", resuming at tick %lld of %lld", startTick, options.ticks);
  }
  std::fprintf(stderr, "\n");

  RunPlan plan;
  plan.ticks = options.ticks;
  plan.snapshotPath = options.snapshotPath;
  plan.snapshotEvery = options.snapshotEvery;
  plan.pngPath = options.pngPath;
  plan.recording = options.recording;
  plan.checkpointPath = options.checkpointPath;
  plan.checkpointEvery = options.checkpointEvery;
  plan.rewriteSeries = options.rewriteSeries;

  ProgressBar progress(options.ticks - startTick);
  RunHooks hooks;
  hooks.stopRequested = StopRequested;
  hooks.progress = [&progress](long long done) { progress.Update(done); };
  const RunResult result = ExecuteRunPlan(*run, plan, resuming ? &checkpoint : nullptr, hooks);
  progress.Finish();

  if (result.end == RunEnd::FAILED || result.end == RunEnd::REFUSED) {
    ReportFailure(result.failure);
    return 1;
  }
  if (result.end == RunEnd::STOPPED) {
    const long long tick = run->Tick();
    if (options.checkpointPath.empty()) {
      std::fprintf(stderr, "dravik: stopped by %s after tick %lld of %lld; without --checkpoint it cannot be resumed\n",
                   SignalName(result.stopSignal), tick, options.ticks);
    } else {
      std::fprintf(stderr, "dravik: stopped by %s after tick %lld of %lld; resume with: %s\n",
                   SignalName(result.stopSignal), tick, options.ticks,
                   ResumeCommand(options.commandLine, options.checkpointPath).c_str());
    }
    return StopStatus(result.stopSignal);
  }
  std::printf("%s\n", RunSummaryText(options.ticks, run->Tally(), CountAtoms(run->State().lattice), run->Engine(),
                                     result.seconds, result.engineSeconds)
                          .c_str());
  return 0;
}

}  // namespace dravik
