#pragma once

#include <string>

#include "simulation/driver.h"
#include "simulation/kinetics.h"

namespace CLI {
class App;
}

namespace dravik {

struct RecordingOptions {
  std::string statsPath;
  long long statsEvery = 10;
  std::string framesDirectory;
  long long framesEvery = 1;
};

// Registers --stats, --stats-every, --frames and --frames-every on `run`.
void AddRecordingOptions(CLI::App& run, RecordingOptions& options);

// What a run leaves for studying its growth: a CSV time series of island
// statistics and numbered frame pictures. It only reads the lattice and the
// frame, so a run is the same with or without it.
//
// The series is kept in memory and written whole, atomically, when the run
// ends, so a failed run leaves the previous file untouched. The outputs are
// checked (and the frame directory made) by the caller before the run starts.
class Recorder {
 public:
  explicit Recorder(const RecordingOptions& options);

  // After tick `tick` (1, 2, ...) with the run's tally so far: records what
  // falls due. Returns "" or a one-line failure naming the file.
  std::string EndTick(long long tick, const RunTally& tally);
  // After the last tick (0 for a run without steps): records the final state
  // if that tick was not due, and writes the series. Returns "" or a failure.
  std::string Finish(long long lastTick, const RunTally& tally);
  // Puts the rows so far in place of the series file. Returns "" or a failure.
  std::string WriteSeries() const;

 private:
  void AddRow(long long tick, const RunTally& tally);
  std::string WriteFrame(long long tick);

  RecordingOptions m_options;
  std::string m_series;
  long long m_lastRowTick = -1;
  long long m_lastFrameTick = -1;
  long long m_frameNumber = 0;
};

}  // namespace dravik
