#pragma once

#include <string>
#include <vector>

#include "simulation/driver.h"
#include "simulation/kinetics.h"
#include "run/run.h"

namespace dravik {

// The columns of every statistics series, in order: the one list the CSV
// header, the Python package and the summaries take.
std::vector<std::string> StatisticsColumns();

struct RecordingOptions {
  std::string statsPath;
  // The same series with every number in its shortest exact form, for tools
  // that aggregate runs (a study's means) rather than for reading.
  std::string statsExactPath;
  long long statsEvery = 10;
  std::string framesDirectory;
  long long framesEvery = 1;
};

// What a run leaves for studying its growth: a CSV time series of island
// statistics and numbered frame pictures. It only reads the lattice and the
// frame, so a run is the same with or without it.
//
// The series is kept in memory and written whole, atomically, when the run
// ends, so a failed run leaves the previous file untouched. The outputs are
// checked (and the frame directory made) by the caller before the run starts.
// Where a recorder has got to: what a checkpoint keeps so that a resumed run
// records on as if it had never stopped.
struct RecorderState {
  std::string series;       // the series so far, header included; empty without one
  std::string exactSeries;  // the same rows in exact form; empty without one
  long long lastRowTick = -1;
  long long lastFrameTick = -1;
  long long framesWritten = 0;
};

class Recorder {
 public:
  Recorder(const RecordingOptions& options, Run& run);

  // After tick `tick` (1, 2, ...) with the run's tally so far: records what
  // falls due. Returns "" or a one-line failure naming the file.
  std::string EndTick(long long tick, const RunTally& tally);
  // After the last tick (0 for a run without steps): records the final state
  // if that tick was not due, and writes the series. Returns "" or a failure.
  std::string Finish(long long lastTick, const RunTally& tally);
  // Puts the rows so far in place of the series files. Returns "" or a failure.
  std::string WriteSeries() const;

  // Where recording has got to, and going on from there. A restored series
  // that is empty while this run records one starts with its header.
  RecorderState State() const;
  void Restore(const RecorderState& state);

 private:
  bool Recording() const { return !m_options.statsPath.empty() || !m_options.statsExactPath.empty(); }
  void AddRow(long long tick, const RunTally& tally);
  std::string WriteFrame(long long tick);

  RecordingOptions m_options;
  Run& m_run;
  std::string m_series;
  std::string m_exactSeries;
  long long m_lastRowTick = -1;
  long long m_lastFrameTick = -1;
  long long m_frameNumber = 0;
};

}  // namespace dravik
