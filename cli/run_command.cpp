#include "cli/run_command.h"

#include <signal.h>
#include <sys/random.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "cli/option_values.h"
#include "cli/png_writer.h"
#include "cli/progress.h"
#include "cli/stop_signal.h"
#include "display/frame.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/snapshot.h"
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
  run->add_option("--resume", options.resumePath,
                  "Go on with the run kept in this checkpoint; its model and seed hold")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  run->add_option(
         "--engine", options.engine,
         "Engine taking the steps: fast, or reference (the straightforward one); same run either way")
      ->check(CLI::IsMember({"fast", "reference"}))
      ->capture_default_str();
  return run;
}

std::vector<NamedOutput> RunOutputs(const RunOptions& options) {
  std::vector<NamedOutput> outputs{{"snapshot", options.snapshotPath}};
  if (!options.pngPath.empty()) {
    outputs.push_back({"picture", options.pngPath});
  }
  if (!options.recording.statsPath.empty()) {
    outputs.push_back({"statistics", options.recording.statsPath});
  }
  if (!options.recording.statsExactPath.empty()) {
    outputs.push_back({"statistics", options.recording.statsExactPath});
  }
  if (!options.recording.framesDirectory.empty()) {
    outputs.push_back({"frames to", options.recording.framesDirectory, true});
  }
  if (!options.checkpointPath.empty()) {
    outputs.push_back({"checkpoint", options.checkpointPath});
  }
  return outputs;
}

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

bool WriteSnapshot(const std::string& path) {
  if (const int error = SaveLattice(path); error != 0) {
    ReportFailure(WriteFailure("snapshot", path, std::strerror(error)));
    return false;
  }
  return true;
}

// Runs started together must differ: the clock's whole seconds would give
// them all one seed.
std::uint32_t SystemSeed() {
  std::uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  return std::random_device{}();
}

void PrintSummary(const RunOptions& options, const RunTally& tally, double seconds, double engineSeconds) {
  const double stepsPerSecond = seconds > 0.0 ? static_cast<double>(tally.steps) / seconds : 0.0;
  const double engineStepsPerSecond =
      engineSeconds > 0.0 ? static_cast<double>(tally.steps) / engineSeconds : 0.0;
  std::printf(
      "%lld ticks, %lld steps, %lld hops, %lld deposits, %d atoms, %.3f s, %.0f steps/s, "
      "%s engine %.3f s, %.0f steps/s\n",
      options.ticks, tally.steps, tally.hops, tally.deposits, CountAtoms(), seconds, stepsPerSecond,
      options.engine.c_str(), engineSeconds, engineStepsPerSecond);
}

// Without a step the ring has not been painted yet; the picture of the
// starting surface shows it as every later one does. The lattice is left as
// it started: emptying the ring is the first step's work.
void PaintBorderRing() {
  for (int t = 0; t < LATTICE_SIZE; ++t) {
    SetFramePixel(0, t, 255, 0, 0);
    SetFramePixel(LATTICE_SIZE - 1, t, 255, 0, 0);
    SetFramePixel(t, 0, 255, 0, 0);
    SetFramePixel(t, LATTICE_SIZE - 1, 255, 0, 0);
  }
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
  return "";
}

// Everything a run's checkpoint holds besides the simulation itself.
struct RunPosition {
  std::uint32_t seed;
  long long tick;
  long long runTicks;
  const RunTally* tally;
  const Recorder* recorder;
  const std::string* engine;
};

bool WriteCheckpointFile(const std::string& path, const RunPosition& position) {
  static CheckpointState state;
  CaptureSimulation(state);
  state.seed = position.seed;
  state.tick = position.tick;
  state.runTicks = position.runTicks;
  state.tally = *position.tally;
  RecorderState recorded = position.recorder->State();
  state.series = std::move(recorded.series);
  state.exactSeries = std::move(recorded.exactSeries);
  state.lastRowTick = recorded.lastRowTick;
  state.lastFrameTick = recorded.lastFrameTick;
  state.framesWritten = recorded.framesWritten;
  state.engine = *position.engine;
  // The series text travels in the checkpoint, as version 1 has it.
  state.recordingKnown = false;
  std::vector<std::uint8_t> bytes;
  if (const CheckpointReadResult refused = EncodeCheckpoint(state, bytes);
      refused.problem != CheckpointProblem::NONE) {
    ReportFailure(WriteFailure("checkpoint", path, DescribeCheckpointProblem(refused)));
    return false;
  }
  if (const int error = WriteFileAtomically(path, bytes.data(), bytes.size()); error != 0) {
    ReportFailure(WriteFailure("checkpoint", path, std::strerror(error)));
    return false;
  }
  return true;
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

int ExecuteRun(const RunOptions& givenOptions) {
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

  InitSimulation();
  std::uint32_t seed = 0;
  long long startTick = 0;
  RunTally tally;
  Recorder recorder(options.recording);
  if (resuming) {
    RestoreSimulation(checkpoint);
    seed = checkpoint.seed;
    startTick = checkpoint.tick;
    tally = checkpoint.tally;
    recorder.Restore({checkpoint.series, checkpoint.exactSeries, checkpoint.lastRowTick, checkpoint.lastFrameTick,
                      checkpoint.framesWritten});
  } else {
    seed = options.seed ? *options.seed : SystemSeed();
    SetModelParameters(parameters);
    srand(seed);
    if (!options.fromPath.empty()) {
      std::memcpy(g_lattice, startingSurface, sizeof g_lattice);
    }
    SyncFastEngine();
  }
  // Printed either way, with every model value that differs from the window's,
  // so that any run can be repeated from this line.
  const std::string model = DescribeModelOptions(parameters);
  std::fprintf(stderr, "dravik: seed %u%s%s", seed, model.empty() ? "" : " ", model.c_str());
  if (resuming) {
    std::fprintf(stderr, ", resuming at tick %lld of %lld", startTick, options.ticks);
  }
  std::fprintf(stderr, "\n");

  const StepFunction takeStep = options.engine == "reference" ? RunStep : FastStep;
  const RunPosition position{seed, startTick, options.ticks, &tally, &recorder, &options.engine};
  auto checkpointAt = [&](long long tick) {
    RunPosition at = position;
    at.tick = tick;
    return options.checkpointPath.empty() || WriteCheckpointFile(options.checkpointPath, at);
  };

  InstallStopHandlers();
  ProgressBar progress(options.ticks - startTick);
  const auto start = std::chrono::steady_clock::now();
  // The engine's own time, without the file writes, to compare engines by.
  std::chrono::steady_clock::duration stepping{};
  auto lastSnapshot = start;
  long long tick = startTick;
  int stopSignal = 0;
  while (tick < options.ticks && stopSignal == 0) {
    ++tick;
    const auto tickStart = std::chrono::steady_clock::now();
    AdvanceTick(takeStep, &tally);
    const auto now = std::chrono::steady_clock::now();
    stepping += now - tickStart;
    const bool snapshotDue =
        SnapshotDue(tick - startTick, options.ticks - startTick, options.snapshotEvery, now - lastSnapshot);
    if (snapshotDue) {
      lastSnapshot = now;
      if (!WriteSnapshot(options.snapshotPath)) {
        progress.Finish();
        return 1;
      }
    }
    if (const std::string failure = recorder.EndTick(tick, tally); !failure.empty()) {
      progress.Finish();
      ReportFailure(failure);
      return 1;
    }
    // After the recorders, so that the checkpoint holds this tick's row.
    const bool checkpointDue = options.checkpointEvery
                                   ? tick % *options.checkpointEvery == 0 || tick == options.ticks
                                   : snapshotDue;
    if (checkpointDue && !checkpointAt(tick)) {
      progress.Finish();
      return 1;
    }
    progress.Update(tick - startTick);
    stopSignal = StopRequested();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Finish();

  if (stopSignal != 0 && tick < options.ticks) {
    // Everything whole as of this tick, and the checkpoint to go on from.
    if (!WriteSnapshot(options.snapshotPath) || !checkpointAt(tick)) {
      return 1;
    }
    if (const std::string failure = recorder.WriteSeries(); !failure.empty()) {
      ReportFailure(failure);
      return 1;
    }
    if (options.checkpointPath.empty()) {
      std::fprintf(stderr, "dravik: stopped by %s after tick %lld of %lld; without --checkpoint it cannot be resumed\n",
                   SignalName(stopSignal), tick, options.ticks);
    } else {
      std::fprintf(stderr, "dravik: stopped by %s after tick %lld of %lld; resume with: %s\n", SignalName(stopSignal),
                   tick, options.ticks, ResumeCommand(options.commandLine, options.checkpointPath).c_str());
    }
    return StopStatus(stopSignal);
  }

  if (startTick == options.ticks) {
    // No step ran here: the files show the surface as it is.
    if (tick == 0) {
      PaintBorderRing();
    }
    if (!WriteSnapshot(options.snapshotPath) || !checkpointAt(tick)) {
      return 1;
    }
  }
  if (const std::string failure = recorder.Finish(options.ticks, tally); !failure.empty()) {
    ReportFailure(failure);
    return 1;
  }
  if (!options.pngPath.empty()) {
    if (const std::string reason = WritePng(options.pngPath, FrameImage()); !reason.empty()) {
      ReportFailure(WriteFailure("picture", options.pngPath, reason));
      return 1;
    }
  }
  PrintSummary(options, tally, seconds, std::chrono::duration<double>(stepping).count());
  return 0;
}

}  // namespace dravik
