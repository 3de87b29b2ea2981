#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "run/recorder.h"
#include "run/run.h"

namespace dravik {

struct CheckpointState;

// The model a run follows, of either kinetics.
struct RunModel {
  Kinetics kinetics = Kinetics::STEPPED;
  ModelParameters stepped;     // the window's kinetics
  ContinuousModel continuous;  // the continuous kinetics
};

// The model `checkpoint` runs, as options would give it.
[[nodiscard]] RunModel CheckpointModel(const CheckpointState& checkpoint);
// Whether two models make the same run: the other kinetics' half is not compared.
[[nodiscard]] bool SameModel(const RunModel& a, const RunModel& b);

// What is given for a run that goes on from a checkpoint. The model, the seed
// and the stops travel in the checkpoint: what is left out is taken from it,
// what is given must repeat it (the same command line resumes), or it would
// silently start another run. The recording must repeat it too, or the files
// of two runs would be left in one. Of the run itself only its ticks may
// change; where its files go and which engine runs it are the caller's.
struct ResumeRequest {
  std::optional<std::uint32_t> seed;
  // Reads the model as given over the checkpoint's: "" or the one-line reason
  // it cannot be read. Unset: the checkpoint's model.
  std::function<std::string(RunModel&)> model;
  // Each stop: unset when left out; set (to a value or to none) when given,
  // so that a caller that knows every stop of its run can say it has none.
  std::optional<std::optional<double>> untilCoverage;
  std::optional<std::optional<double>> untilTime;
  // Unset: the recording is not asked about (the caller's is the checkpoint's
  // by construction). Checkpoints of the first version did not record it, and
  // take what is given.
  const RecordingOptions* recording = nullptr;
  // Unset: the run's own ticks, as the checkpoint kept them.
  std::optional<long long> ticks;
};

// What a resume is refused for. The option named is the one at fault.
enum class ResumeDisagreement {
  SEED,              // --seed
  MODEL_UNREADABLE,  // the model options cannot be read over the checkpoint's
  MODEL,             // the model options
  STOP,              // --until-coverage or --until-time
  SERIES,            // a file of an output (--stats, --sizes, --frames, ...): given but
                     // not written, or written but not given
  COVERAGE_MARKS,    // --stats-at-coverage
  MARK_SNAPSHOTS,    // --snapshots-at-coverage
  STATS_EVERY,       // --stats-every
  FRAMES_EVERY,      // --frames-every
  TICKS,             // --ticks ends before the checkpoint's tick
};

struct ResumeRefusal {
  ResumeDisagreement what = ResumeDisagreement::SEED;
  std::string option;  // as typed on the command line
  // Both sides as the message gives them; empty for what is left out or
  // absent (a series not written, no stop, no marks). For MODEL_UNREADABLE,
  // `given` is the reason the options cannot be read.
  std::string given;
  std::string recorded;
};

// The run as it goes on: the checkpoint's model and stops, and its ticks.
struct ResumePlan {
  RunModel model;
  StopConditions stops;
  long long ticks = 0;
};

struct ResumeAgreement {
  std::optional<ResumeRefusal> refusal;  // set: the run does not go on
  ResumePlan plan;                       // when there is no refusal
};

// Checks `request` against `checkpoint`, read from `checkpointPath`, in the
// order of the options' help: the seed, the model, the stops, the recording,
// then the ticks; the first disagreement found is the refusal.
[[nodiscard]] ResumeAgreement AgreeToResume(const ResumeRequest& request, const CheckpointState& checkpoint,
                                            const std::string& checkpointPath);

// The one-line account of `refusal`, naming the option, both values and the
// checkpoint at `checkpointPath`, without the program's prefix.
[[nodiscard]] std::string DescribeResumeRefusal(const ResumeRefusal& refusal,
                                                const std::string& checkpointPath);

}  // namespace dravik
