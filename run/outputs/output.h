#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/recorder.h"

namespace dravik {

struct CheckpointState;
struct RunPlan;

// A kind of series file an output writes, as the checkpoint, the resume
// agreement and messages know it. The registry gives each output its kinds.
struct SeriesKind {
  const char* option;                   // the option asking for it, as messages spell it
  std::string RecordingOptions::*path;  // where that option puts it, "" for none
  std::uint8_t role;                    // its role in a checkpoint's record
  const char* what;                     // its kind, as messages name it
  int checkOrder;                       // its place among a run's paths (WrittenPath)
};

// An option naming a folder an output writes its files into besides series
// files. Its use the checkpoint shows in its own way (frames: a frame
// rhythm), or the resume agreement checks it apart (no `recorded`).
struct FolderKind {
  const char* option;
  std::string RecordingOptions::*path;
  bool (*recorded)(const CheckpointState&);  // whether the checkpoint's run wrote it, or null
  const char* what;                          // as a failure names it: "frames to"
  bool (*ownsName)(std::string_view name);   // whether a file name is one it gives its own files
  int checkOrder;                            // its place among a run's paths (WrittenPath)
};

// What the resume agreement checks of an output: a resumed run asks for each
// of its files exactly when the checkpoint's run did, or the files of two
// runs would be left in one.
struct OutputFiles {
  std::span<const SeriesKind> series;  // in the order it writes them
  std::span<const FolderKind> folders;
};

// A series file of an output, as the recorder begins it, takes it over from a
// checkpoint, syncs, places and records it: alike for every output's files.
struct SeriesSlot {
  std::string path;                 // none when empty
  std::uint8_t role = 0;            // its role in a checkpoint's record
  std::string header;               // what it begins with
  const char* what = "statistics";  // its kind, as messages name it
  SeriesFile file;

  // Of `kind`, where `options` put it.
  void Take(const SeriesKind& kind, const RecordingOptions& options) {
    path = options.*kind.path;
    role = kind.role;
    what = kind.what;
  }
};

// What every output reads as a row is taken, computed once for them all: the
// row's values, the run (whose island analysis is that of the row's lattice)
// and the "tick,coverage_mark," every per-island line begins with.
struct RowContext {
  const StatisticsRow& row;
  const Run& run;
  const std::string& markPrefix;
};

// What an output is made from.
struct OutputSetting {
  const RecordingOptions& options;
  const Run& run;
  std::vector<StatisticsRow>* rows;         // where rows are kept as values, or null
  std::span<const SeriesKind> series = {};  // its own, as registered
};

// One kind of output a run records. The recorder calls every output at each
// moment below, in the order they are registered; each does what its options
// ask for and nothing otherwise. Its series files it only lists: the recorder
// begins, resumes, syncs, places and records them.
class Output {
 public:
  virtual ~Output() = default;

  // Its series files, in the order it writes them.
  virtual void ListSeries(std::vector<SeriesSlot*>& /*slots*/) {}
  // Whether it asks for rows without a series file.
  virtual bool TakesRows() const { return false; }
  // A row is taken: of the tick rhythm, at a coverage mark, or the last.
  [[nodiscard]] virtual OutputFailure AtRow(const RowContext& /*context*/) { return {}; }
  // Coverage mark `index` (0, 1, ...) is passed, after its row.
  [[nodiscard]] virtual OutputFailure AtMark(long long /*index*/) { return {}; }
  // Tick `tick` ended, after its row if one was due.
  [[nodiscard]] virtual OutputFailure AtTick(long long /*tick*/) { return {}; }
  // The run ended after `lastTick`, before the row of its final state.
  [[nodiscard]] virtual OutputFailure AtFinish(long long /*lastTick*/) { return {}; }
  // Resumed from an older checkpoint, which stores the statistics series as
  // text rather than the files' marks: no failure, or why it cannot be taken
  // (a series at odds with the run, or a file that cannot be written).
  [[nodiscard]] virtual OutputFailure ResumeStored(const CheckpointState& /*checkpoint*/) { return {}; }
  // Its own state, besides its series files, from and into a checkpoint.
  virtual void Restore(const CheckpointState& /*checkpoint*/) {}
  virtual void Record(CheckpointState& /*checkpoint*/) const {}
};

// What a run leaves of its surface as it stands, written whole in place of the
// last: the snapshot and the final picture. The session calls each at its
// moments, in the order they are registered, and stops at the first failure.
class SurfaceOutput {
 public:
  virtual ~SurfaceOutput() = default;

  // The session's snapshot moment: a tick of its rhythm (before the tick's
  // row), a stop, or a run that ends without ending a tick.
  [[nodiscard]] virtual OutputFailure AtSnapshot(bool /*durable*/) { return {}; }
  // The run's end, after its last row and before its series are placed.
  [[nodiscard]] virtual OutputFailure AtEnd(bool /*durable*/) { return {}; }
};

// What a surface output is made from: the session's plan names its files.
struct SurfaceSetting {
  const RunPlan& plan;
  const Run& run;
};

// An output of one series file that appends some lines at every row: what it
// writes of a row is all it has to say.
class RowLinesOutput : public Output {
 public:
  RowLinesOutput(const OutputSetting& setting, const char* header) {
    m_slot.Take(setting.series[0], setting.options);
    m_slot.header = header;
  }

  void ListSeries(std::vector<SeriesSlot*>& slots) final { slots.push_back(&m_slot); }

  OutputFailure AtRow(const RowContext& context) final {
    if (!m_slot.file.IsOpen()) return {};
    if (const int error = m_slot.file.Append(RowLines(context)); error != 0) {
      return SystemFailure(m_slot.what, m_slot.file.Path(), error);
    }
    return {};
  }

 protected:
  // The row's lines, each beginning with the context's mark prefix.
  virtual std::string RowLines(const RowContext& context) const = 0;

 private:
  SeriesSlot m_slot;
};

// A file or folder a run writes, as the checks before the run name it (that
// it can be written, that no two are one file): every registered output's,
// the surface outputs' and the checkpoint's, from their rows in the registry.
struct WrittenPath {
  const char* option;  // the option naming it, "--stats"
  const char* what;    // as a failure names it: "statistics", "frames to"
  std::string path;
  bool directory = false;  // a folder the run writes files into
  // For a folder: whether a file name is one the run gives its own files there.
  bool (*ownsName)(std::string_view name) = nullptr;
  // Where a plan holds it: a field of the plan, or of its recording options.
  std::string RunPlan::*planField = nullptr;
  std::string RecordingOptions::*recordingField = nullptr;

  // Its path in `plan`, to be read or given.
  std::string& In(RunPlan& plan) const;
};

// The orders a run's paths are listed in: that of the checks before a run (a
// collision names the earlier first), or that of the registry (each output's
// series and folders as the recorder walks them, then the surface outputs',
// then the checkpoint).
enum class PathOrder { CHECKS, REGISTRY };

// The paths `plan` has its run write, those given (not empty), in the order
// the checks name them.
std::vector<WrittenPath> RunWrittenPaths(const RunPlan& plan);
// Every path a run can write, without its path, in `order`.
std::vector<WrittenPath> RegisteredWrittenPaths(PathOrder order = PathOrder::CHECKS);

// Every output a run can record, made, in the order the recorder walks them.
std::vector<std::unique_ptr<Output>> MakeOutputs(const OutputSetting& setting);
// The files of every output, in that order.
std::vector<OutputFiles> RegisteredOutputFiles();
// Every surface output, made, in the order the session calls them.
std::vector<std::unique_ptr<SurfaceOutput>> MakeSurfaceOutputs(const SurfaceSetting& setting);

}  // namespace dravik
