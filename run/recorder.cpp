#include "run/recorder.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "analysis/island_stats.h"
#include "run/png_writer.h"
#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"
#include "snapshot/exact_number.h"

namespace dravik {

namespace {

}  // namespace

std::vector<std::string> StatisticsColumns() {
  std::vector<std::string> columns{"tick", "steps"};
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    columns.push_back("hops_class" + std::to_string(hopClass));
  }
  for (const char* name : {"deposits", "atoms", "coverage", "monomers", "islands", "mean_island_size",
                           "largest_island", "mean_gyration_radius"}) {
    columns.emplace_back(name);
  }
  return columns;
}

namespace {

std::string SeriesHeader() {
  std::string header;
  for (const std::string& column : StatisticsColumns()) {
    header += (header.empty() ? "" : ",") + column;
  }
  return header + "\n";
}

}  // namespace

Recorder::Recorder(const RecordingOptions& options, Run& run) : m_options(options), m_run(run) {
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
  const IslandStats stats = m_run.Analyse();
  std::string counts = std::to_string(tick) + "," + std::to_string(tally.steps);
  for (const long long hops : tally.hopsByClass) {
    counts += ',';
    counts += std::to_string(hops);
  }
  counts += ',';
  counts += std::to_string(tally.deposits);
  counts += ',';
  counts += std::to_string(stats.atoms);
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
  std::vector<std::uint8_t> frame(FRAME_BYTES);
  m_run.ShownFrame(frame.data());
  const std::string reason = WritePng(path, FrameImage(frame.data()));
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
