/*
 * Builds a CSV series in memory and writes numbered PNG frames while a run goes on. EndTick is
 * meant to follow each tick and adds a row or a frame when the tick is a multiple of the chosen
 * rhythm; Finish adds the last state if it is still lacking and then puts the series on disk. The
 * ticks of the latest row and frame, kept in the object, stop Finish from recording one tick
 * twice.
 */
#include "cli/recorder.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "analysis/island_stats.h"
#include "cli/option_values.h"
#include "cli/png_writer.h"
#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"

namespace dravik {

void AddRecordingOptions(CLI::App& run, RecordingOptions& options) {
  CLI::Option* stats =
      run.add_option("--stats", options.statsPath, "Write a CSV time series of island statistics to PATH")
          ->check(NonEmptyPath())
          ->type_name("PATH");
  run.add_option("--stats-every", options.statsEvery, "A row every K ticks and after the last")
      ->type_name("K")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->needs(stats)
      ->capture_default_str();
  CLI::Option* frames = run.add_option("--frames", options.framesDirectory,
                                       "Write the picture as DIR/frame_000001.png, ... for a movie")
                            ->check(NonEmptyPath())
                            ->type_name("DIR");
  run.add_option("--frames-every", options.framesEvery, "A frame every K ticks and after the last")
      ->type_name("K")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->needs(frames)
      ->capture_default_str();
}

Recorder::Recorder(const RecordingOptions& options) : m_options(options) {
  if (m_options.statsPath.empty()) {
    return;
  }
  // The column order here has to match the order in which AddRow prints its values.
  m_series = "tick,steps";
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    m_series += ",hops_class" + std::to_string(hopClass);
  }
  m_series +=
      ",deposits,atoms,coverage,monomers,islands,mean_island_size,largest_island,mean_gyration_radius\n";
}

void Recorder::AddRow(long long tick, const RunTally& tally) {
  m_lastRowTick = tick;
  const IslandStats stats = AnalyseLattice(g_lattice);
  char cell[64];
  std::snprintf(cell, sizeof cell, "%lld,%lld", tick, tally.steps);
  m_series += cell;
  for (const long long hops : tally.hopsByClass) {
    std::snprintf(cell, sizeof cell, ",%lld", hops);
    m_series += cell;
  }
  char rest[256];
  std::snprintf(rest, sizeof rest, ",%lld,%d,%.6f,%d,%d,%.4f,%d,%.4f\n", tally.deposits, stats.atoms,
                stats.coverage, stats.monomers, stats.islands, stats.meanIslandSize, stats.largestIsland,
                stats.meanGyrationRadius);
  m_series += rest;
}

std::string Recorder::WriteFrame(long long tick) {
  m_lastFrameTick = tick;
  char name[32];
  // The number counts frames, not ticks: with a frame every 10 ticks, tick 20 gives
  // frame_000002.png. It goes up before the write, so a failed write uses up its number too.
  std::snprintf(name, sizeof name, "frame_%06lld.png", ++m_frameNumber);
  const std::string path = (std::filesystem::path(m_options.framesDirectory) / name).string();
  const std::string reason = WritePng(path, FrameImage());
  return reason.empty() ? "" : WriteFailure("frame", path, reason);
}

std::string Recorder::WriteSeries() const {
  if (m_options.statsPath.empty()) {
    return "";
  }
  const int error = WriteFileAtomically(m_options.statsPath, m_series.data(), m_series.size());
  return error == 0 ? "" : WriteFailure("statistics", m_options.statsPath, std::strerror(error));
}

std::string Recorder::EndTick(long long tick, const RunTally& tally) {
  // The path is tested first, so the remainder is taken only for a recording that is on; with a
  // rhythm of 10, ticks 10 and 20 get a row and 25 does not.
  if (!m_options.statsPath.empty() && tick % m_options.statsEvery == 0) {
    AddRow(tick, tally);
  }
  if (!m_options.framesDirectory.empty() && tick % m_options.framesEvery == 0) {
    return WriteFrame(tick);
  }
  return "";
}

std::string Recorder::Finish(long long lastTick, const RunTally& tally) {
  // Both remembered ticks start at -1, so a run that ends at tick 0 still gets its frame and row.
  // A frame that fails returns here, before the series is written.
  if (!m_options.framesDirectory.empty() && m_lastFrameTick != lastTick) {
    if (std::string failure = WriteFrame(lastTick); !failure.empty()) {
      return failure;
    }
  }
  if (!m_options.statsPath.empty() && m_lastRowTick != lastTick) {
    AddRow(lastTick, tally);
  }
  return WriteSeries();
}

}  // namespace dravik
