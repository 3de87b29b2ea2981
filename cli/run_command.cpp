#include "cli/run_command.h"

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
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "snapshot/snapshot.h"

namespace dravik {

CLI::App* AddRunCommand(CLI::App& app, RunOptions& options) {
  CLI::App* run = app.add_subcommand("run", "Run the simulation without a window");
  run->add_option("--ticks", options.ticks, "Ticks to run, 60 steps each; 0 writes the starting surface")
      ->transform(WholeNumber(0, LLONG_MAX))
      ->type_name("N")
      ->capture_default_str();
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
  if (!options.recording.framesDirectory.empty()) {
    outputs.push_back({"frames to", options.recording.framesDirectory, true});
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

namespace {

void ReportFailure(const std::string& failure) { std::fprintf(stderr, "dravik: %s\n", failure.c_str()); }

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

}  // namespace

int ExecuteRun(const RunOptions& options) {
  InitSimulation();
  srand(options.seed ? *options.seed : SystemSeed());
  // Printed either way, so that any run can be repeated.
  std::fprintf(stderr, "dravik: seed %u\n", g_randomState);

  if (const int status = CheckOutputs(RunOutputs(options)); status != 0) {
    return status;
  }
  Recorder recorder(options.recording);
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
    if (SnapshotDue(tick, options.ticks, options.snapshotEvery, now - lastSnapshot)) {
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
    progress.Update(tick);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Finish();
  if (options.ticks == 0) {
    // No step has run: paint the border ring (and empty it, as it already is)
    // as every step does, so the picture, the frames and the snapshot all show
    // the starting surface as the window would.
    ClearBorderRing();
    if (!WriteSnapshot(options.snapshotPath)) {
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
