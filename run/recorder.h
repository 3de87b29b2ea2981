#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/film_stats.h"
#include "analysis/island_stats.h"
#include "base/error.h"
#include "run/outputs/series_file.h"
#include "run/run.h"
#include "simulation/driver.h"
#include "simulation/kinetics.h"

namespace dravik {

struct CheckpointState;
class Output;
class PlacingJournal;
struct SeriesSlot;

// The checkpoint that points into series about to be placed: its file, the
// bytes it will hold, and what writes them there, calling `complete` with its
// temporary and its target once they are whole and before the rename.
struct PlacingCheckpoint {
  using Complete = std::function<void(const std::string& temporary, const std::string& target)>;
  const std::string& path;
  std::span<const std::uint8_t> bytes;
  std::function<Error(const Complete& complete)> write;
};

// The columns of every statistics series, in order: the one list the CSV
// header, the Python package and the summaries take.
// Hop counts by class are named by the hop model: hops_class0 ... for the
// window, hops_f0_g0 ... for the others.
std::vector<std::string> StatisticsColumns(HopModelKind hopModel = HopModelKind::WINDOW);
// The columns of a run of `kinetics`: the continuous kinetics adds the
// simulated time in seconds and the deposits lost onto occupied sites.
std::vector<std::string> StatisticsColumns(Kinetics kinetics, HopModelKind hopModel = HopModelKind::WINDOW);
// With coverage marks, a column names the mark a row was taken at (empty on
// rows of the tick rhythm). A continuous run's last column, after it, counts
// the atoms its absorbing ring removed (always 0 with periodic edges).
// Only the hop classes that can occur on the lattice are named. A film's
// hop classes are hops_f{f}_terrace and hops_f{f}_interlayer, and its
// measures follow the ring's count, last: mean_height, roughness,
// step_density, anti_bragg and highest_layer; its island columns describe
// the columns holding atoms (h >= 1), the film's first layer.
std::vector<std::string> StatisticsColumns(Kinetics kinetics, bool marks,
                                           HopModelKind hopModel = HopModelKind::WINDOW,
                                           LatticeKind lattice = DEFAULT_LATTICE,
                                           Layers layers = Layers::ONE);

// One row of the statistics series as values: where the run stood when it was
// taken and the island statistics of its lattice then.
struct StatisticsRow {
  long long tick = 0;
  RunTally tally;
  IslandStats stats;
  double time = 0.0;           // simulated seconds, continuous
  long long lost = 0;          // deposits lost onto occupied sites, continuous
  std::optional<double> mark;  // the coverage mark it was taken at, if any
  long long absorbed = 0;      // atoms the absorbing ring removed, continuous
  // The time integral of the monomers from the run's start, atom seconds,
  // continuous (Run::MonomerIntegral): none where the run cannot know it.
  std::optional<double> monomerIntegral;
  FilmRowStats film;           // the height map's measures, a film's only
};

// The exact twin of a continuous run's series ends, after StatisticsColumns,
// with the time integral of the monomers from the run's start in atom seconds
// (empty where the run cannot know it): the mean density between two rows is
// its difference over theirs in time, over the sites. The plain series, read
// by eye, and the rows kept as values go without it.
inline constexpr const char* MONOMER_INTEGRAL_COLUMN = "monomer_integral";

// One cell of a row: a whole number, a real number (written `plainFormat` in
// the series, in shortest exact form in its exact twin and wherever
// `plainFormat` is null) or nothing (the mark of a row of the tick rhythm).
struct StatisticsCell {
  enum class Kind { WHOLE, REAL, EMPTY };
  Kind kind = Kind::EMPTY;
  long long whole = 0;
  double real = 0.0;
  const char* plainFormat = nullptr;
};

// The cells of `row` in the order of StatisticsColumns(kinetics, marks).
std::vector<StatisticsCell> StatisticsCells(const StatisticsRow& row, Kinetics kinetics, bool marks,
                                            HopModelKind hopModel = HopModelKind::WINDOW,
                                            LatticeKind lattice = DEFAULT_LATTICE,
                                            Layers layers = Layers::ONE);
// The columns and cells of the exact twin: those above and, for the
// continuous kinetics on one layer, MONOMER_INTEGRAL_COLUMN's.
std::vector<std::string> ExactStatisticsColumns(Kinetics kinetics, bool marks,
                                                HopModelKind hopModel = HopModelKind::WINDOW,
                                                LatticeKind lattice = DEFAULT_LATTICE,
                                                Layers layers = Layers::ONE);
std::vector<StatisticsCell> ExactStatisticsCells(const StatisticsRow& row, Kinetics kinetics, bool marks,
                                                 HopModelKind hopModel = HopModelKind::WINDOW,
                                                 LatticeKind lattice = DEFAULT_LATTICE,
                                                 Layers layers = Layers::ONE);
// A line of the series (`exact`: of its exact twin), with its newline.
std::string FormatStatisticsRow(const std::vector<StatisticsCell>& cells, bool exact);

// An output that could not be written: the library's Error, of kind
// WRITE_FAILED with the one line naming it, the file, and the system's error
// number where the reason is one (0 otherwise).
using OutputFailure = Error;

// The failure `what` `path` with errno `error`, in WriteFailure's wording.
OutputFailure SystemFailure(const std::string& what, const std::string& path, int error);

// The island size histogram written with each row: one line per size present.
inline constexpr const char* SIZES_HEADER = "tick,coverage_mark,size,count\n";

// Every island's capture zone with each row: one line per island, numbered
// from 1 in the order of their first sites, its size and its zone's area.
inline constexpr const char* CAPTURE_ZONES_HEADER = "tick,coverage_mark,island,size,zone_area\n";

// Every island's Voronoi capture zone (analysis/voronoi_zones.h) with each
// row, numbered as the capture zones are.
inline constexpr const char* VORONOI_ZONES_HEADER = "tick,coverage_mark,island,size,voronoi_area\n";

// The snapshot taken at coverage mark `index` (1, 2, ...) of value `mark`:
// the index zero-padded, so that sorting the names sorts the marks.
std::string MarkSnapshotName(long long index, double mark);

struct RecordingOptions {
  std::string statsPath;
  // The same series with every number in its shortest exact form, for tools
  // that aggregate runs (a study's means) rather than for reading.
  std::string statsExactPath;
  // A row every K ticks; 0 for none, when the rows are taken at coverage marks.
  long long statsEvery = 10;
  bool statsEveryGiven = false;  // as typed: with marks alone the rhythm is off
  // A row at the first step after which the coverage reaches each of these
  // (ascending, each in (0, 1]), besides the tick rhythm.
  std::vector<double> coverageMarks;
  // The size histogram of every row's lattice, and a snapshot at every mark.
  std::string sizesPath;
  std::string captureZonesPath;
  std::string voronoiZonesPath;
  std::string markSnapshotsDirectory;
  std::string framesDirectory;
  long long framesEvery = 1;
};

// What a run leaves for studying its growth: a CSV time series of island
// statistics (and its exact twin), the size histograms and capture zones of
// its rows, snapshots at coverage marks and numbered frame pictures, each an
// output of run/outputs/ that it walks in their registered order. It only
// reads the lattice and the frame, so a run is the same with or without it.
//
// The series files are written as the run goes; a checkpoint records how far
// they had got, and a resumed run cuts them back to that and goes on. The
// outputs are checked (and the frame directory made) by the caller first.
class Recorder {
 public:
  // With `rows`, every row is also kept there as values, whether or not a
  // series file is written.
  Recorder(const RecordingOptions& options, Run& run, std::vector<StatisticsRow>* rows = nullptr);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A run from its start: the series files begin with their header.
  [[nodiscard]] OutputFailure Begin();
  // A run resumed from `checkpoint`: the series files are taken over as it
  // recorded them. With `rewrite`, a file that no longer matches is begun
  // afresh from the checkpoint's tick instead of refused. A file at odds
  // with the checkpoint is a MISMATCH naming it and what is wrong, and changes
  // no file; one that cannot be begun again is the write's failure.
  [[nodiscard]] OutputFailure Resume(const CheckpointState& checkpoint, bool rewrite);

  // After tick `tick` (1, 2, ...) with the run's tally so far: records what
  // falls due.
  [[nodiscard]] OutputFailure EndTick(long long tick, const RunTally& tally);
  // After a step that passed coverage marks (the run's pending marks): a row
  // at each, and its snapshot.
  [[nodiscard]] OutputFailure TakeMarks();
  // After the last tick (0 for a run without steps): records the final state
  // if that tick was not due, and, when `durable`, puts the series on disk.
  [[nodiscard]] OutputFailure Finish(long long lastTick, const RunTally& tally, bool durable = true);
  // Puts the series written so far on disk.
  [[nodiscard]] OutputFailure Flush();
  // Puts the series begun afresh in place of their targets, replacing any
  // earlier file: once the run's end, a clean stop or a checkpoint stands
  // behind them. The renames are one step (a PlacingJournal): a process ended
  // among them, or a rename that fails, leaves them for the next run on these
  // paths to complete. With a `checkpoint`, it is written after the journal
  // and before the first rename, and its failure leaves every earlier file.
  [[nodiscard]] OutputFailure Place(bool durable, const PlacingCheckpoint* checkpoint = nullptr);
  // Places the series that replace no earlier file, and drops those that
  // would, naming them in `spared`: for a run stopped for good, whose series
  // no checkpoint stands behind, so that its stop loses nothing written before.
  [[nodiscard]] OutputFailure PlaceSparing(bool durable, std::vector<std::string>& spared);

  // Where recording has got to, into a checkpoint: the series files' lengths
  // and CRCs, the rhythms and the frames.
  void Record(CheckpointState& checkpoint) const;

 private:
  // A row of the lattice as it stands; `mark` the index of the coverage mark
  // it is taken at, or -1 for a row of the tick rhythm.
  OutputFailure AddRow(long long tick, const RunTally& tally, long long mark = -1);
  // The renames of series a journal stands behind, in order; a failure
  // leaves the rest to the journal's next run.
  OutputFailure PlaceJournaled(const std::vector<SeriesSlot*>& unplaced, PlacingJournal& journal,
                               bool durable);

  RecordingOptions m_options;
  Run& m_run;
  // Every output, as run/outputs/ registers them, and their series files in
  // that order.
  std::vector<std::unique_ptr<Output>> m_outputs;
  std::vector<SeriesSlot*> m_series;
  // Whether rows go to a file (a checkpoint records their rhythm only then),
  // and whether they are taken at all.
  bool m_recordingFiles = false;
  bool m_recording = false;
  long long m_lastRowTick = -1;
};

}  // namespace dravik
