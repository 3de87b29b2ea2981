#include "cli/run_command.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/png_writer.h"
#include "cli/progress.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "snapshot/snapshot.h"

namespace dravik {

CLI::App* AddRunCommand(CLI::App& app, RunOptions& options) {
  CLI::App* run = app.add_subcommand("run", "Run the simulation without a window");
  run->add_option("--ticks", options.ticks, "Ticks to run, 60 steps each")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  run->add_option_function<std::uint64_t>(
         "--seed", [&options](const std::uint64_t& seed) { options.seed = static_cast<std::uint32_t>(seed); },
         "Generator state after seeding, 0 ... 4294967295 (default: the clock)")
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{4294967295ULL}));
  run->add_option("--snapshot", options.snapshotPath, "Snapshot file, rewritten as the run goes")
      ->capture_default_str();
  run->add_option_function<long long>(
         "--snapshot-every", [&options](const long long& every) { options.snapshotEvery = every; },
         "Rewrite the snapshot after every K-th tick and after the last "
         "(default: at most ten times a second, as the window does, and after the last tick)")
      ->check(CLI::PositiveNumber);
  run->add_option("--png", options.pngPath, "Write the final picture as a 150 x 150 PNG");
  AddRecordingOptions(*run, options.recording);
  run->add_option(
         "--engine", options.engine,
         "Engine taking the steps: fast, or reference (the straightforward one); same run either way")
      ->check(CLI::IsMember({"fast", "reference"}))
      ->capture_default_str();
  return run;
}

namespace {

constexpr std::chrono::milliseconds SNAPSHOT_INTERVAL{1000 / TICKS_PER_SECOND};

void ReportWriteFailure(const char* what, const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "dravik: cannot write %s '%s': %s\n", what, path.c_str(), reason.c_str());
}

}  // namespace

int ExecuteRun(const RunOptions& options) {
  InitSimulation();
  if (options.seed) {
    srand(*options.seed);
  }
  // Without --seed this is the clock's seed; either way it repeats the run.
  const std::uint32_t seed = g_randomState;
  std::fprintf(stderr, "dravik: seed %u\n", seed);

  Recorder recorder(options.recording);
  if (const std::string failure = recorder.Start(); !failure.empty()) {
    std::fprintf(stderr, "dravik: %s\n", failure.c_str());
    return 1;
  }
  const StepFunction takeStep = options.engine == "reference" ? RunStep : FastStep;

  RunTally tally;
  ProgressBar progress(options.ticks);
  const auto start = std::chrono::steady_clock::now();
  // The engine's own time, without the snapshot writes, to compare engines by.
  std::chrono::steady_clock::duration stepping{};
  auto lastSnapshot = start;
  for (long long tick = 1; tick <= options.ticks; ++tick) {
    const auto tickStart = std::chrono::steady_clock::now();
    AdvanceTick(takeStep, &tally);
    const auto now = std::chrono::steady_clock::now();
    stepping += now - tickStart;
    // Each atomic replacement costs a file system round trip, far more than a
    // tick of the fast engine; nobody can read thousands of snapshots a second,
    // so unless asked for every K-th tick they follow the window's rhythm. The
    // first tick always writes, so that an unwritable path is reported at once.
    const bool due = options.snapshotEvery ? tick % *options.snapshotEvery == 0
                                           : tick == 1 || now - lastSnapshot >= SNAPSHOT_INTERVAL;
    if (due || tick == options.ticks) {
      lastSnapshot = now;
      const int error = SaveLattice(options.snapshotPath);
      if (error != 0) {
        progress.Finish();
        ReportWriteFailure("snapshot", options.snapshotPath, std::strerror(error));
        return 1;
      }
    }
    if (const std::string failure = recorder.EndTick(tick, tally); !failure.empty()) {
      progress.Finish();
      std::fprintf(stderr, "dravik: %s\n", failure.c_str());
      return 1;
    }
    progress.Update(tick);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Finish();
  if (const std::string failure = recorder.Finish(options.ticks, tally); !failure.empty()) {
    std::fprintf(stderr, "dravik: %s\n", failure.c_str());
    return 1;
  }

  if (!options.pngPath.empty()) {
    const std::string reason = WritePng(options.pngPath, FrameImage());
    if (!reason.empty()) {
      ReportWriteFailure("picture", options.pngPath, reason);
      return 1;
    }
  }

  const double stepsPerSecond = seconds > 0.0 ? static_cast<double>(tally.steps) / seconds : 0.0;
  const double engineSeconds = std::chrono::duration<double>(stepping).count();
  const double engineStepsPerSecond =
      engineSeconds > 0.0 ? static_cast<double>(tally.steps) / engineSeconds : 0.0;
  std::printf(
      "%lld ticks, %lld steps, %lld hops, %lld deposits, %d atoms, %.3f s, %.0f steps/s, "
      "%s engine %.3f s, %.0f steps/s\n",
      options.ticks, tally.steps, tally.hops, tally.deposits, CountAtoms(), seconds, stepsPerSecond,
      options.engine.c_str(), engineSeconds, engineStepsPerSecond);
  return 0;
}

}  // namespace dravik
