/*
 * Drives a run's outputs: it hands them rows, ticks, coverage marks and the finish, and manages
 * the series files they list. Begin or Resume opens the files, EndTick and TakeMarks feed them as
 * the run goes, and Finish adds the closing row if it is still missing. Place then moves newly
 * begun files to their targets under a journal, so that a set of renames cut short can be
 * completed later. The tick of the last row is shared by these steps and saved in checkpoints,
 * which keeps the final state from being recorded twice. The first failure ends the call that met
 * it and is returned.
 */
#include "run/recorder.h"

#include <sys/stat.h>

#include <cstring>

#include "run/outputs/output.h"
#include "simulation/exact_number.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"

namespace dravik {

OutputFailure SystemFailure(const std::string& what, const std::string& path, int error) {
  return {ErrorKind::WRITE_FAILED, WriteFailure(what, path, std::strerror(error)), path, error};
}

// The outputs are made from the members, not the parameters; m_options and m_run are declared
// earlier, so they are ready by then. An output may want rows without having a file, hence the two
// flags.
Recorder::Recorder(const RecordingOptions& options, Run& run, std::vector<StatisticsRow>* rows)
    : m_options(options), m_run(run), m_outputs(MakeOutputs({m_options, m_run, rows})) {
  for (const auto& output : m_outputs) {
    output->ListSeries(m_series);
    m_recording = m_recording || output->TakesRows();
  }
  for (const SeriesSlot* slot : m_series) m_recordingFiles = m_recordingFiles || !slot->path.empty();
  m_recording = m_recording || m_recordingFiles;
}

// Defined here because the header only declares Output, and destroying the unique_ptrs needs the
// full type.
Recorder::~Recorder() = default;

OutputFailure Recorder::Begin() {
  for (SeriesSlot* slot : m_series) {
    if (slot->path.empty()) continue;
    if (const int error = slot->file.Create(slot->path, slot->header); error != 0) {
      return SystemFailure(slot->what, slot->path, error);
    }
  }
  return {};
}

// Works in two passes over the series, checking first and changing files second. The outputs get
// their own state back before either pass.
OutputFailure Recorder::Resume(const CheckpointState& checkpoint, bool rewrite) {
  // Lets Finish see that the last tick already has its row when the run resumes at its very end.
  m_lastRowTick = checkpoint.lastRowTick;
  for (const auto& output : m_outputs) output->Restore(checkpoint);
  // Without recorded series marks there is nothing to check files against, so each output resumes
  // by its own means.
  if (!checkpoint.recordingKnown) {
    for (const auto& output : m_outputs) {
      if (OutputFailure failure = output->ResumeStored(checkpoint); failure.Failed()) return failure;
    }
    return {};
  }
  const std::size_t count = m_series.size();
  // Every file is checked before any is changed, so a refusal leaves them all.
  std::vector<std::string> problems(count);
  // Matched by role, not by position or path; null means the checkpoint holds no record of that
  // series.
  std::vector<const SeriesFileMark*> marks(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    for (const SeriesFileMark& mark : checkpoint.seriesFiles) {
      if (mark.role == m_series[i]->role) marks[i] = &mark;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = m_series[i]->path;
    if (path.empty() || marks[i] == nullptr) continue;
    problems[i] = CheckSeriesFile(path, marks[i]->length, marks[i]->crc);
    // With `rewrite` the problem is kept, and the second pass begins that file afresh because of
    // it.
    if (!problems[i].empty() && !rewrite) {
      return {ErrorKind::MISMATCH, std::string("the ") + m_series[i]->what + " file '" + path +
                                       "' does not match the checkpoint: " + problems[i] +
                                       "; to write the series again from tick " +
                                       std::to_string(checkpoint.tick) + " on, resume with --rewrite-series"};
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    SeriesSlot& slot = *m_series[i];
    if (slot.path.empty()) continue;
    // Covers a series the checkpoint did not record as well as one that no longer matches. The new
    // file is placed at once, without waiting for Place.
    if (marks[i] == nullptr || !problems[i].empty()) {
      int error = slot.file.Create(slot.path, slot.header);
      if (error == 0) error = slot.file.Place(false);
      if (error != 0) return SystemFailure(slot.what, slot.path, error);
      continue;
    }
    // Adopt is given the same length and CRC and can still report a mismatch of its own, after
    // earlier files in the list may have been changed.
    if (std::string problem = slot.file.Adopt(slot.path, marks[i]->length, marks[i]->crc); !problem.empty()) {
      return {ErrorKind::MISMATCH, std::string("the ") + slot.what + " file '" + slot.path +
                                       "' does not match the checkpoint: " + problem};
    }
  }
  return {};
}

// The lists are cleared first, so a state used before keeps no old entries, and the outputs add
// theirs last, after the clearing.
void Recorder::Record(CheckpointState& checkpoint) const {
  checkpoint.recordingKnown = true;
  checkpoint.series.clear();
  checkpoint.exactSeries.clear();
  checkpoint.seriesFiles.clear();
  for (const SeriesSlot* slot : m_series) {
    if (slot->file.IsOpen())
      checkpoint.seriesFiles.push_back({slot->role, slot->file.Length(), slot->file.Crc()});
  }
  checkpoint.statsEvery = m_recordingFiles ? m_options.statsEvery : 0;
  checkpoint.lastRowTick = m_lastRowTick;
  for (const auto& output : m_outputs) output->Record(checkpoint);
}

// Takes one snapshot of the run's figures and passes it to the outputs in order. For a row of the
// rhythm at tick 120 the prefix is "120,,", with the mark's field empty.
OutputFailure Recorder::AddRow(long long tick, const RunTally& tally, long long mark) {
  m_lastRowTick = tick;
  // The one island analysis of this row, which every output reads.
  StatisticsRow row;
  row.tick = tick;
  row.tally = tally;
  row.stats = m_run.Analyse();
  row.time = m_run.Time();
  row.lost = m_run.Lost();
  row.absorbed = m_run.Absorbed();
  row.monomerIntegral = m_run.MonomerIntegral();
  if (m_run.GetLayers() == Layers::MANY) row.film = m_run.MeasureFilm();
  // `mark` counts from 0 into the coverage marks; -1 leaves the row's mark unset.
  if (mark >= 0) row.mark = m_options.coverageMarks[static_cast<std::size_t>(mark)];
  // The mark as the series' last column writes it, empty on rows of the rhythm.
  const std::string markPrefix = std::to_string(tick) + "," + (row.mark ? FormatExact(*row.mark) : "") + ",";
  const RowContext context{row, m_run, markPrefix};
  for (const auto& output : m_outputs) {
    if (OutputFailure failure = output->AtRow(context); failure.Failed()) return failure;
  }
  return {};
}

OutputFailure Recorder::TakeMarks() {
  const long long reached = m_run.MarksReached();
  // The pending marks are the last ones reached: with 5 reached and 2 pending, this visits indices
  // 3 and 4.
  for (long long mark = reached - m_run.PendingMarks(); mark < reached; ++mark) {
    if (m_recording) {
      // A row inside a tick does not stand for the tick's end, whose row
      // (the last tick's, say) is still to come; nor does the row of the step
      // that ended the run, which the row after the last tick follows.
      const long long lastRowTick = m_lastRowTick;
      if (OutputFailure failure = AddRow(m_run.RowTick(), m_run.Tally(), mark); failure.Failed())
        return failure;
      if (m_run.StepsIntoTick() != 0 || m_run.Ended()) m_lastRowTick = lastRowTick;
    }
    // Outputs hear of the mark even when no rows are taken, and after its row when they are.
    for (const auto& output : m_outputs) {
      if (OutputFailure failure = output->AtMark(mark); failure.Failed()) return failure;
    }
  }
  // Cleared only once every mark is dealt with; an earlier failure returns with them still
  // pending.
  m_run.TakePendingMarks();
  return {};
}

OutputFailure Recorder::Flush() {
  for (SeriesSlot* slot : m_series) {
    if (const int error = slot->file.Sync(); error != 0) {
      return SystemFailure(slot->what, slot->file.Path(), error);
    }
  }
  return {};
}

OutputFailure Recorder::PlaceSparing(bool durable, std::vector<std::string>& spared) {
  for (SeriesSlot* slot : m_series) {
    struct stat earlier {};
    // lstat looks at the name itself, so a symbolic link counts as an earlier file even if it
    // points nowhere.
    if (slot->file.Unplaced() && lstat(slot->file.Path().c_str(), &earlier) == 0) {
      spared.push_back(slot->file.Path());
      slot->file.Close();
    }
  }
  return Place(durable);
}

// The order is journal, checkpoint, renames. Without a checkpoint the journal stands at once; with
// one, it stands only when the checkpoint's bytes are whole.
OutputFailure Recorder::Place(bool durable, const PlacingCheckpoint* checkpoint) {
  std::vector<SeriesSlot*> unplaced;
  std::vector<Placement> placements;
  for (SeriesSlot* slot : m_series) {
    if (!slot->file.Unplaced()) continue;
    unplaced.push_back(slot);
    placements.push_back(slot->file.Pending());
  }
  // With nothing to rename no journal is needed, and the checkpoint is written with an empty
  // `complete`.
  if (unplaced.empty()) return checkpoint != nullptr ? checkpoint->write({}) : OutputFailure{};
  PlacingJournal journal;
  if (const int error = checkpoint != nullptr ? journal.Begin(placements, checkpoint->path, checkpoint->bytes)
                                              : journal.Begin(placements);
      error != 0) {
    return SystemFailure("journal of the series", PlacingJournalPath(placements.front().target), error);
  }
  if (checkpoint == nullptr) {
    journal.Stand();
  } else if (OutputFailure failure =
                 checkpoint->write([&journal](const std::string& temporary, const std::string& target) {
                   // The checkpoint's own rename is given to the journal too, so it and the series
                   // belong to one set.
                   const Placement written{temporary, target};
                   journal.Stand(&written);
                 });
             failure.Failed()) {
    // A checkpoint in place whose directory could not be synced points into
    // the new series all the same: they follow it, and the run fails.
    if (!journal.Stands()) {
      journal.Abandon();
      return failure;
    }
    // If placing fails as well, that failure is returned instead of the checkpoint's.
    if (OutputFailure placing = PlaceJournaled(unplaced, journal, durable); placing.Failed()) return placing;
    return failure;
  }
  return PlaceJournaled(unplaced, journal, durable);
}

OutputFailure Recorder::PlaceJournaled(const std::vector<SeriesSlot*>& unplaced, PlacingJournal& journal,
                                       bool durable) {
  for (std::size_t i = 0; i < unplaced.size(); ++i) {
    if (const int error = unplaced[i]->file.Place(durable); error != 0) {
      // Some may be in place already: the journal completes the rest.
      for (std::size_t rest = i; rest < unplaced.size(); ++rest) unplaced[rest]->file.LeaveUnplaced();
      return SystemFailure(unplaced[i]->what, unplaced[i]->file.Path(), error);
    }
  }
  journal.End();
  return {};
}

OutputFailure Recorder::EndTick(long long tick, const RunTally& tally) {
  // The test for a positive rhythm comes first, since 0 means no rhythm and would otherwise divide
  // by zero. With 10, rows fall at ticks 10, 20 and so on.
  if (m_recording && m_options.statsEvery > 0 && tick % m_options.statsEvery == 0) {
    if (OutputFailure failure = AddRow(tick, tally); failure.Failed()) return failure;
  }
  for (const auto& output : m_outputs) {
    if (OutputFailure failure = output->AtTick(tick); failure.Failed()) return failure;
  }
  return {};
}

OutputFailure Recorder::Finish(long long lastTick, const RunTally& tally, bool durable) {
  for (const auto& output : m_outputs) {
    if (OutputFailure failure = output->AtFinish(lastTick); failure.Failed()) return failure;
  }
  // With a rhythm of 10, a run ending at tick 25 gets an extra row and one ending at 30 does not.
  // The starting value of -1 gives a run without steps its row at tick 0.
  if (m_recording && m_lastRowTick != lastTick) {
    if (OutputFailure failure = AddRow(lastTick, tally); failure.Failed()) return failure;
  }
  // Syncing does not move new files to their targets; that is left to Place or PlaceSparing.
  return durable ? Flush() : OutputFailure{};
}

}  // namespace dravik
