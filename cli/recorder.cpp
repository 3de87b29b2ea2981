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
#include "snapshot/exact_number.h"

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
  run.add_option("--stats-exact", options.statsExactPath,
                 "Also write the series with every number in its shortest exact form, for aggregating runs")
      ->check(NonEmptyPath())
      ->type_name("PATH")
      ->needs(stats);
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

namespace {

std::string SeriesHeader() {
  std::string header = "tick,steps";
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    header += ",hops_class" + std::to_string(hopClass);
  }
  return header +
         ",deposits,atoms,coverage,monomers,islands,mean_island_size,largest_island,mean_gyration_radius\n";
}

}  // namespace

Recorder::Recorder(const RecordingOptions& options) : m_options(options) {
  if (!m_options.statsPath.empty()) {
    m_series = SeriesHeader();
  }
  if (!m_options.statsExactPath.empty()) {
    m_exactSeries = SeriesHeader();
  }
}

RecorderState Recorder::State() const {
  return {m_series, m_exactSeries, m_lastRowTick, m_lastFrameTick, m_frameNumber};
}

void Recorder::Restore(const RecorderState& state) {
  if (!m_options.statsPath.empty() && !state.series.empty()) {
    m_series = state.series;
  }
  if (!m_options.statsExactPath.empty() && !state.exactSeries.empty()) {
    m_exactSeries = state.exactSeries;
  }
  m_lastRowTick = state.lastRowTick;
  m_lastFrameTick = state.lastFrameTick;
  m_frameNumber = state.framesWritten;
}

void Recorder::AddRow(long long tick, const RunTally& tally) {
  m_lastRowTick = tick;
  const IslandStats stats = AnalyseLattice(g_lattice);
  std::string counts = std::to_string(tick) + "," + std::to_string(tally.steps);
  for (const long long hops : tally.hopsByClass) {
    counts += "," + std::to_string(hops);
  }
  counts += "," + std::to_string(tally.deposits) + "," + std::to_string(stats.atoms);
  if (!m_options.statsPath.empty()) {
    char rest[160];
    std::snprintf(rest, sizeof rest, ",%.6f,%d,%d,%.4f,%d,%.4f\n", stats.coverage, stats.monomers, stats.islands,
                  stats.meanIslandSize, stats.largestIsland, stats.meanGyrationRadius);
    m_series += counts + rest;
  }
  if (!m_options.statsExactPath.empty()) {
    m_exactSeries += counts + "," + FormatExact(stats.coverage) + "," + std::to_string(stats.monomers) + "," +
                     std::to_string(stats.islands) + "," + FormatExact(stats.meanIslandSize) + "," +
                     std::to_string(stats.largestIsland) + "," + FormatExact(stats.meanGyrationRadius) + "\n";
  }
}

std::string Recorder::WriteFrame(long long tick) {
  m_lastFrameTick = tick;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06lld.png", ++m_frameNumber);
  const std::string path = (std::filesystem::path(m_options.framesDirectory) / name).string();
  const std::string reason = WritePng(path, FrameImage());
  return reason.empty() ? "" : WriteFailure("frame", path, reason);
}

std::string Recorder::WriteSeries() const {
  const std::pair<const std::string*, const std::string*> series[] = {
      {&m_options.statsPath, &m_series}, {&m_options.statsExactPath, &m_exactSeries}};
  for (const auto& [path, text] : series) {
    if (path->empty()) {
      continue;
    }
    if (const int error = WriteFileAtomically(*path, text->data(), text->size()); error != 0) {
      return WriteFailure("statistics", *path, std::strerror(error));
    }
  }
  return "";
}

std::string Recorder::EndTick(long long tick, const RunTally& tally) {
  if (Recording() && tick % m_options.statsEvery == 0) {
    AddRow(tick, tally);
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
  if (Recording() && m_lastRowTick != lastTick) {
    AddRow(lastTick, tally);
  }
  return WriteSeries();
}

}  // namespace dravik
