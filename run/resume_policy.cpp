/*
 * Decides whether a run may go on from a checkpoint under what the caller gives, and words the
 * reason when it may not. AgreeToResume rebuilds the checkpoint's model once and uses it twice: as
 * the plan's model and as the recorded side that Disagreement compares with. A mismatch travels as
 * a ResumeRefusal made of plain texts, so DescribeResumeRefusal needs neither the request nor the
 * checkpoint's state. Both ends share one convention: an empty text means that side has nothing,
 * and the wording turns on it. No state is kept between calls.
 */
#include "run/resume_policy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "run/outputs/output.h"
#include "run/session.h"
#include "simulation/exact_number.h"
#include "simulation/hop_models/registry.h"
#include "snapshot/checkpoint.h"

namespace dravik {

RunModel CheckpointModel(const CheckpointState& checkpoint) {
  RunModel model;
  model.stepped = checkpoint.parameters;
  if (checkpoint.kinetics != KINETICS_CONTINUOUS) return model;
  model.kinetics = Kinetics::CONTINUOUS;
  // Run::Capture writes a deposit chance of 0 for a continuous run, so the recorded number is no
  // setting of the run. The default goes back in its place, for a request that reads its options
  // over this model and switches the kinetics to stepped.
  model.stepped.depositChance = ModelParameters{}.depositChance;
  model.continuous = ContinuousModelOf(checkpoint);
  return model;
}

// Two continuous models that differ in stepped.temperature alone are the same run; two stepped
// ones with that difference are not.
bool SameModel(const RunModel& a, const RunModel& b) {
  return a.kinetics == b.kinetics &&
         (a.kinetics == Kinetics::CONTINUOUS ? a.continuous == b.continuous : a.stepped == b.stepped);
}

namespace {

std::string DescribeModel(const RunModel& model) {
  return model.kinetics == Kinetics::CONTINUOUS ? DescribeModelOptions(model.continuous)
                                                : DescribeModelOptions(model.stepped);
}

ResumeRefusal Refusal(ResumeDisagreement what, std::string option, std::string given, std::string recorded) {
  return ResumeRefusal{what, std::move(option), std::move(given), std::move(recorded)};
}

// One option of a model as the command line gives it, "--temperature 60": a
// value as typed, or "(none)" for a barrier the table has not.
struct ModelOptionText {
  std::string option;
  // Option and value together, and the part ModelRefusal compares. The option above is just the
  // name to report, and for the flux it can differ from the first word here.
  std::string text;
};

// Two models of the same kinetics must give lists of equal length and order, because ModelRefusal
// pairs the entries by index. An option that applies to some models alone still needs an entry in
// each list, as a barrier not given has with "(none)".
std::vector<ModelOptionText> ModelOptionTexts(const RunModel& model) {
  std::vector<ModelOptionText> texts;
  const auto add = [&texts](const std::string& option, const std::string& value) {
    texts.push_back({option, option + " " + value});
  };
  // First on purpose: models of different kinetics already differ at entry 0, before their lists
  // stop matching entry by entry.
  add("--kinetics", KineticsName(model.kinetics));
  const bool continuous = model.kinetics == Kinetics::CONTINUOUS;
  const double temperature = continuous ? model.continuous.temperature : model.stepped.temperature;
  const double* hopEnergy = continuous ? model.continuous.hopEnergy : model.stepped.hopEnergy;
  if (!continuous) {
    add("--temperature", FormatExact(temperature));
    for (int c = 0; c < HOP_CLASS_COUNT; ++c)
      add("--hop-energy", std::to_string(c) + "=" + FormatExact(hopEnergy[c]));
    add("--deposit-chance", std::to_string(model.stepped.depositChance));
    return texts;
  }
  const ContinuousModel& m = model.continuous;
  add("--lattice", LatticeName(m.lattice));
  add("--size", std::to_string(m.size));
  add("--boundary", BoundaryName(m.boundary));
  // One of two options sets the flux: each side is told by the one it has.
  if (m.diffusionToFlux) {
    add("--diffusion-to-flux", FormatExact(*m.diffusionToFlux));
  } else {
    add("--flux", FormatExact(m.flux));
  }
  // Both spellings are reported as --flux, while the text keeps the option really set. A flux
  // against a D/F therefore differs in its first word, even where both would come to the same
  // flux.
  texts.back().option = "--flux";
  add("--attempt-frequency", FormatExact(m.attemptFrequency));
  add("--temperature", FormatExact(temperature));
  for (int c = 0; c < HOP_CLASS_COUNT; ++c)
    add("--hop-energy", std::to_string(c) + "=" + FormatExact(hopEnergy[c]));
  add("--hop-model", HopModelName(m.hopModel));
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    // The shift binds before the &, so this reads bit c: a barrierGiven of 5, binary 101, marks
    // the pairs 0 and 2 as given. A number left in barrier[c] with its bit clear is not shown.
    const bool given = (m.barrierGiven >> c & 1U) != 0;
    add("--barrier", TablePairName(c) + "=" + (given ? FormatExact(m.barrier[c]) : std::string("(none)")));
  }
  for (const HopModelValue* value : OwnHopValues()) add(value->option, FormatExact(OwnValue(m, *value)));
  add("--landing", LandingName(m.landing));
  return texts;
}

// The first option, in the order of the options' help, whose value differs:
// the refusal names it with both values, as it names a recording option.
ResumeRefusal ModelRefusal(const RunModel& asked, const RunModel& recorded) {
  const std::vector<ModelOptionText> a = ModelOptionTexts(asked);
  const std::vector<ModelOptionText> b = ModelOptionTexts(recorded);
  // The lengths can differ between the two kinetics, but then entry 0 has already differed; the
  // smaller size just keeps the index within both lists.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i].text != b[i].text) return Refusal(ResumeDisagreement::MODEL, a[i].option, a[i].text, b[i].text);
  }
  // Alike in every option (two values one text shows alike): the whole model.
  return Refusal(ResumeDisagreement::MODEL, "the model options", "", DescribeModel(recorded));
}

// A folder's name as a one-line message shows it: a control character (a
// newline in a name, or in a damaged checkpoint's record) as \xNN.
std::string OnOneLine(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // A plain char may be signed, and a byte such as 0xc3 would then be negative, fall below 0x20
    // and be escaped. As unsigned it passes, so UTF-8 names stay readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    // Four characters and the terminator fit: a newline becomes \x0a.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  }
  return shown;
}

// Outputs are compared by whether they exist, not by path, so a series may go on under another
// file name. The mark snapshots' folder is the exception and is compared by its place. The two
// rhythms come last, as they matter just for outputs that are asked for.
std::optional<ResumeRefusal> RecordingRefusal(const RecordingOptions& recording,
                                              const CheckpointState& checkpoint,
                                              const std::string& checkpointPath) {
  if (!checkpoint.recordingKnown) return std::nullopt;
  const auto has = [&checkpoint](std::uint8_t role) {
    return std::any_of(checkpoint.seriesFiles.begin(), checkpoint.seriesFiles.end(),
                       [role](const SeriesFileMark& mark) { return mark.role == role; });
  };
  // Each output's files, as it registered them: asked for exactly when written.
  bool recordsRows = false;
  for (const OutputFiles& files : RegisteredOutputFiles()) {
    for (const SeriesKind& kind : files.series) {
      // A pointer to member: each registered output says which field of RecordingOptions holds its
      // path, so this loop needs no list of the outputs.
      const std::string& given = recording.*kind.path;
      recordsRows = recordsRows || !given.empty();
      // True when exactly one side has the series. The recorded text stays empty, because the
      // message needs no more than whether the option was given.
      if (!given.empty() != has(kind.role))
        return Refusal(ResumeDisagreement::SERIES, kind.option, given, "");
    }
    for (const FolderKind& kind : files.folders) {
      // A folder kind without a test of its own cannot be told from the checkpoint and is passed
      // over.
      if (kind.recorded == nullptr) continue;
      const std::string& given = recording.*kind.path;
      if (!given.empty() != kind.recorded(checkpoint)) {
        return Refusal(ResumeDisagreement::SERIES, kind.option, given, "");
      }
    }
  }
  // The lists must match in count, order and exact value. The message gives the asked marks in
  // full but sums up the recorded ones, as in "3 coverage marks from" the first.
  if (recording.coverageMarks != checkpoint.coverageMarks) {
    std::string given;
    for (const double mark : recording.coverageMarks) {
      if (!given.empty()) given += ',';
      given += FormatExact(mark);
    }
    return Refusal(ResumeDisagreement::COVERAGE_MARKS, "--stats-at-coverage", given,
                   checkpoint.coverageMarks.empty()
                       ? std::string()
                       : std::to_string(checkpoint.coverageMarks.size()) + " coverage marks from " +
                             FormatExact(checkpoint.coverageMarks.front()));
  }
  // Unset, the checkpoint does not say where the snapshots went, and the folder goes unchecked.
  // Set but empty, it is worded as written without them.
  if (checkpoint.markSnapshotsDirectory) {
    const std::string& recorded = *checkpoint.markSnapshotsDirectory;
    // Compared as the checkpoint keeps it: beside itself, so that a folder
    // moved as a whole still resumes.
    if (RecordedMarkDirectory(recording.markSnapshotsDirectory, checkpointPath) != recorded) {
      return Refusal(ResumeDisagreement::MARK_SNAPSHOTS, "--snapshots-at-coverage",
                     OnOneLine(recording.markSnapshotsDirectory), OnOneLine(recorded));
    }
  }
  // Every series file takes the rows of the tick rhythm.
  if (recordsRows && recording.statsEvery != checkpoint.statsEvery) {
    return Refusal(ResumeDisagreement::STATS_EVERY, "--stats-every", std::to_string(recording.statsEvery),
                   std::to_string(checkpoint.statsEvery));
  }
  if (!recording.framesDirectory.empty() && recording.framesEvery != checkpoint.framesEvery) {
    return Refusal(ResumeDisagreement::FRAMES_EVERY, "--frames-every", std::to_string(recording.framesEvery),
                   std::to_string(checkpoint.framesEvery));
  }
  return std::nullopt;
}

std::optional<ResumeRefusal> Disagreement(const ResumeRequest& request, const CheckpointState& checkpoint,
                                          const std::string& checkpointPath, const RunModel& recorded) {
  if (request.seed && *request.seed != checkpoint.seed) {
    return Refusal(ResumeDisagreement::SEED, "--seed", std::to_string(*request.seed),
                   std::to_string(checkpoint.seed));
  }
  if (request.model) {
    // Starts as a copy of the recorded model, so an option left out keeps the checkpoint's value
    // and cannot cause a disagreement.
    RunModel asked = recorded;
    if (std::string error = request.model(asked); !error.empty()) {
      return Refusal(ResumeDisagreement::MODEL_UNREADABLE, "the model options", std::move(error), "");
    }
    if (!SameModel(asked, recorded)) return ModelRefusal(asked, recorded);
  }
  const auto text = [](const std::optional<double>& value) {
    return value ? FormatExact(*value) : std::string();
  };
  // The members are references into the request and the checkpoint, which both outlive this table.
  const struct {
    const char* option;
    const std::optional<std::optional<double>>& asked;
    const std::optional<double>& recorded;
  } stops[] = {{"--until-coverage", request.untilCoverage, checkpoint.untilCoverage},
               {"--until-time", request.untilTime, checkpoint.untilTime}};
  for (const auto& stop : stops) {
    // Two layers of optional: an outer one unset skips the check. The inner ones compare as
    // optionals, so none equals none, none differs from 0.5, and two values must be exactly equal.
    if (stop.asked && *stop.asked != stop.recorded) {
      return Refusal(ResumeDisagreement::STOP, stop.option, text(*stop.asked), text(stop.recorded));
    }
  }
  if (request.recording != nullptr) {
    if (std::optional<ResumeRefusal> refusal =
            RecordingRefusal(*request.recording, checkpoint, checkpointPath)) {
      return refusal;
    }
  }
  // Equality passes: at tick 500, --ticks 500 is accepted and --ticks 499 is refused.
  if (request.ticks && *request.ticks < checkpoint.tick) {
    return Refusal(ResumeDisagreement::TICKS, "--ticks", std::to_string(*request.ticks),
                   std::to_string(checkpoint.tick));
  }
  return std::nullopt;
}

}  // namespace

ResumeAgreement AgreeToResume(const ResumeRequest& request, const CheckpointState& checkpoint,
                              const std::string& checkpointPath) {
  ResumeAgreement agreement;
  // Must be set before the next line, which compares the request with it. The plan is filled in
  // even on a refusal, so a caller has to look at the refusal first.
  agreement.plan.model = CheckpointModel(checkpoint);
  agreement.refusal = Disagreement(request, checkpoint, checkpointPath, agreement.plan.model);
  agreement.plan.stops.untilCoverage = checkpoint.untilCoverage;
  agreement.plan.stops.untilTime = checkpoint.untilTime;
  agreement.plan.ticks = request.ticks.value_or(checkpoint.runTicks);
  return agreement;
}

std::string DescribeResumeRefusal(const ResumeRefusal& refusal, const std::string& checkpointPath) {
  const std::string where = "the checkpoint '" + checkpointPath + "'";
  const bool given = !refusal.given.empty();
  const bool recorded = !refusal.recorded.empty();
  // There is no default, so a compiler can warn when a new enumerator has no case. The return
  // after the switch covers a value outside the enumeration.
  switch (refusal.what) {
    case ResumeDisagreement::SEED:
      return "--seed " + refusal.given + " disagrees with " + where + ", which continues seed " +
             refusal.recorded;
    case ResumeDisagreement::MODEL_UNREADABLE:
      return refusal.given;
    case ResumeDisagreement::MODEL:
      // The given text already begins with its option, as in "--size 128", so refusal.option is
      // not put before it.
      if (given) return refusal.given + " disagrees with " + where + ", which runs with " + refusal.recorded;
      // ModelRefusal's fallback gives no asked text. The recorded one is empty when a stepped
      // model has the defaults throughout, since DescribeModelOptions lists just what differs from
      // them.
      return "the model options disagree with " + where + ", which runs " +
             (recorded ? "with " + refusal.recorded : std::string("the window's model"));
    case ResumeDisagreement::STOP:
      // Given as none (a caller that knows all its stops): the checkpoint has one.
      if (!given) return refusal.option + " is missing but " + where + " stops at " + refusal.recorded;
      return refusal.option + " " + refusal.given + " disagrees with " + where + ", which " +
             (recorded ? "stops at " + refusal.recorded : std::string("has no such stop"));
    // The given text alone picks the wording: "--stats is missing but the checkpoint 'x' was
    // written with it" comes from an empty one.
    case ResumeDisagreement::SERIES:
      return refusal.option + (given ? " is given but " : " is missing but ") + where +
             (given ? " was written without it" : " was written with it");
    case ResumeDisagreement::COVERAGE_MARKS:
      return refusal.option + (given ? " disagrees with " : " is missing but ") + where + ", which " +
             (recorded ? "takes rows at " + refusal.recorded : std::string("has no coverage marks"));
    case ResumeDisagreement::MARK_SNAPSHOTS:
      if (!recorded) return refusal.option + " is given but " + where + " was written without it";
      return refusal.option + (given ? " '" + refusal.given + "' disagrees with " : " is missing but ") +
             where + ", which writes them to '" + refusal.recorded + "' beside it";
    case ResumeDisagreement::STATS_EVERY:
      return refusal.option + " " + refusal.given + " disagrees with " + where +
             ", which records a row every " + refusal.recorded + " ticks";
    case ResumeDisagreement::FRAMES_EVERY:
      return refusal.option + " " + refusal.given + " disagrees with " + where +
             ", which records a frame every " + refusal.recorded + " ticks";
    case ResumeDisagreement::TICKS:
      return refusal.option + " " + refusal.given + " ends before " + where + ", which is at tick " +
             refusal.recorded;
  }
  return "";
}

}  // namespace dravik
