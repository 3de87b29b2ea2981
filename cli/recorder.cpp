#include "cli/recorder.h"

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "analysis/island_stats.h"
#include "cli/png_writer.h"
#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"

namespace dravik {

void AddRecordingOptions(CLI::App& run, RecordingOptions& options) {
  CLI::Option* stats =
      run.add_option("--stats", options.statsPath, "Write a CSV time series of island statistics to PATH")
          ->type_name("PATH");
  run.add_option("--stats-every", options.statsEvery, "A row every K ticks and after the last")
      ->type_name("K")
      ->check(CLI::PositiveNumber)
      ->needs(stats)
      ->capture_default_str();
  CLI::Option* frames = run.add_option("--frames", options.framesDirectory,
                                       "Write the picture as DIR/frame_000001.png, ... for a movie")
                            ->type_name("DIR");
  run.add_option("--frames-every", options.framesEvery, "A frame every K ticks and after the last")
      ->type_name("K")
      ->check(CLI::PositiveNumber)
      ->needs(frames)
      ->capture_default_str();
}

namespace {

std::string Failure(const char* what, const std::string& path, const std::string& reason) {
  return std::string("cannot write ") + what + " '" + path + "': " + reason;
}

}  // namespace

Recorder::Recorder(const RecordingOptions& options) : m_options(options) {}

Recorder::~Recorder() {
  // Still open here means the run did not finish: drop the partial series.
  if (m_stats != nullptr) {
    std::fclose(m_stats);
    unlink(m_temporaryPath.c_str());
  }
}

std::string Recorder::Start() {
  if (!m_options.framesDirectory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(m_options.framesDirectory, error);
    if (!error && !std::filesystem::is_directory(m_options.framesDirectory, error)) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
      return Failure("frames to", m_options.framesDirectory, error.message());
    }
  }
  if (!m_options.statsPath.empty()) {
    m_temporaryPath = TemporaryPathFor(m_options.statsPath);
    m_stats = std::fopen(m_temporaryPath.c_str(), "w");
    if (m_stats == nullptr) {
      return Failure("statistics", m_options.statsPath, std::strerror(errno));
    }
    std::fprintf(m_stats, "tick,steps");
    for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
      std::fprintf(m_stats, ",hops_class%d", hopClass);
    }
    std::fprintf(m_stats,
                 ",deposits,atoms,coverage,monomers,islands,mean_island_size,largest_island,"
                 "mean_gyration_radius\n");
  }
  return "";
}

std::string Recorder::WriteRow(long long tick, const RunTally& tally) {
  m_lastRowTick = tick;
  const IslandStats stats = AnalyseLattice(g_lattice);
  std::fprintf(m_stats, "%lld,%lld", tick, tally.steps);
  for (const long long hops : tally.hopsByClass) {
    std::fprintf(m_stats, ",%lld", hops);
  }
  std::fprintf(m_stats, ",%lld,%d,%.6f,%d,%d,%.4f,%d,%.4f\n", tally.deposits, stats.atoms, stats.coverage,
               stats.monomers, stats.islands, stats.meanIslandSize, stats.largestIsland,
               stats.meanGyrationRadius);
  // Buffered rows reach the disk in batches; a failure shows in the stream's flag.
  if (std::ferror(m_stats) != 0) {
    return Failure("statistics", m_options.statsPath, std::strerror(errno));
  }
  return "";
}

std::string Recorder::WriteFrame(long long tick) {
  m_lastFrameTick = tick;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06lld.png", ++m_frameNumber);
  const std::string path = (std::filesystem::path(m_options.framesDirectory) / name).string();
  const std::string reason = WritePng(path, FrameImage());
  return reason.empty() ? "" : Failure("frame", path, reason);
}

std::string Recorder::EndTick(long long tick, const RunTally& tally) {
  if (m_stats != nullptr && tick % m_options.statsEvery == 0) {
    if (std::string failure = WriteRow(tick, tally); !failure.empty()) {
      return failure;
    }
  }
  if (!m_options.framesDirectory.empty() && tick % m_options.framesEvery == 0) {
    return WriteFrame(tick);
  }
  return "";
}

std::string Recorder::Finish(long long lastTick, const RunTally& tally) {
  if (!m_options.framesDirectory.empty() && m_lastFrameTick != lastTick) {
    if (std::string failure = WriteFrame(lastTick); !failure.empty()) {
      return failure;
    }
  }
  if (m_stats == nullptr) {
    return "";
  }
  if (m_lastRowTick != lastTick) {
    if (std::string failure = WriteRow(lastTick, tally); !failure.empty()) {
      return failure;
    }
  }
  // The disk may only now say it is full: at the flush or at the close.
  int error = std::fflush(m_stats) != 0 ? errno : 0;
  if (std::fclose(m_stats) != 0 && error == 0) {
    error = errno;
  }
  m_stats = nullptr;
  if (error == 0 && std::rename(m_temporaryPath.c_str(), m_options.statsPath.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlink(m_temporaryPath.c_str());
    return Failure("statistics", m_options.statsPath, std::strerror(error));
  }
  return "";
}

}  // namespace dravik
