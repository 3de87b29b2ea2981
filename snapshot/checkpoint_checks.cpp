// What a reader refuses of a decoded state, and the writer too before it writes.

#include "snapshot/checkpoint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "display/frame.h"
#include "simulation/exact_number.h"
#include "simulation/random.h"
#include "snapshot/checkpoint_format.h"

namespace dravik::checkpoint_detail {

namespace {

CheckpointReadResult HopModelProblem(std::string why) {
  CheckpointReadResult result = Problem(CheckpointProblem::BAD_HOP_MODEL);
  result.chunk = std::move(why);
  return result;
}

// What the run's own checks refuse of values each in range: a run is never
// made of a model its engine would not take.
CheckpointReadResult ModelProblem(std::string why) {
  CheckpointReadResult result = Problem(CheckpointProblem::BAD_MODEL);
  result.chunk = std::move(why);
  return result;
}

CheckpointReadResult CheckHopModel(const CheckpointState& state) {
  if (state.kinetics == KINETICS_STEPPED) {
    if (HasHopModel(state))
      return HopModelProblem("a stepped run has the window's hop classes and landing only");
    if (std::string why = ValidateSteppedModel(state.parameters); !why.empty()) return ModelProblem(why);
    return {};
  }
  if (FindHopModel(static_cast<HopModelKind>(state.hopModel)) == nullptr) {
    std::string codes;
    const std::span<const HopModelDescriptor* const> models = HopModels();
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (i > 0) codes += i + 1 == models.size() ? " and " : ", ";
      codes += std::to_string(i) + " (" + models[i]->name + ")";
    }
    return HopModelProblem("the hop model code " + std::to_string(state.hopModel) + " is none of " + codes);
  }
  if (state.landing > LANDING_NEAREST) {
    return HopModelProblem("the landing code " + std::to_string(state.landing) +
                           " is neither 0 (lost) nor 1 (nearest)");
  }
  // The hop model reads only the bits of its classes: any other is no table's.
  if (const std::uint64_t beyond = state.barrierGiven >> MAX_HOP_CLASS_COUNT; beyond != 0) {
    return HopModelProblem("its barrier mask sets bit " +
                           std::to_string(MAX_HOP_CLASS_COUNT + std::countr_zero(beyond)) +
                           ", beyond the table's classes 0 ... " + std::to_string(MAX_HOP_CLASS_COUNT - 1));
  }
  ContinuousModel model;
  model.lattice = static_cast<LatticeKind>(state.latticeKind);
  model.size = state.size;
  model.temperature = state.parameters.temperature;
  std::copy(std::begin(state.parameters.hopEnergy), std::end(state.parameters.hopEnergy),
            std::begin(model.hopEnergy));
  model.attemptFrequency = state.attemptFrequency;
  model.hopModel = static_cast<HopModelKind>(state.hopModel);
  model.diffusionBarrier = state.diffusionBarrier;
  model.bondEnergy = state.bondEnergy;
  model.barrierGiven = state.barrierGiven;
  std::copy(state.barriers.begin(), state.barriers.end(), model.barrier);
  model.landing = static_cast<Landing>(state.landing);
  model.diffusionToFlux = state.diffusionToFlux;
  // Only values of the model's own with no fixed field are kept by key.
  const HopModelDescriptor& rule = HopModelOf(model.hopModel);
  for (const auto& [key, number] : state.ownValues) {
    const HopModelValue* value = FindHopModelValue(key);
    if (value == nullptr || value->field != nullptr || !rule.Takes(*value)) {
      return HopModelProblem("its value by key " + key + " is none the " + rule.name +
                             " hop model keeps by key");
    }
    OwnValue(model, *value) = number;
  }
  if (std::string why = ValidateContinuousHopModel(model); !why.empty()) return HopModelProblem(why);
  model.boundary = state.boundary == BOUNDARY_PERIODIC ? Boundary::PERIODIC : Boundary::ABSORBING;
  // Under D/F the flux field holds what D/F came to, checked below; the run
  // takes its flux from D/F again.
  if (!model.diffusionToFlux) model.flux = state.flux;
  if (std::string why = ValidateContinuousModel(model); !why.empty()) return ModelProblem(why);
  // Under D/F the flux is what D/F comes to, which a reader shows and the
  // resumed run computes again: any other value is no run's.
  if (model.diffusionToFlux) {
    const double flux = ContinuousFlux(model);
    if (std::bit_cast<std::uint64_t>(state.flux) != std::bit_cast<std::uint64_t>(flux)) {
      return HopModelProblem("its flux " + FormatExact(state.flux) + " ML/s is not the " + FormatExact(flux) +
                             " ML/s its D/F " + FormatExact(*model.diffusionToFlux) + " comes to");
    }
  }
  for (int c = HopClassCount(model.hopModel); c < MAX_HOP_CLASS_COUNT; ++c) {
    if (state.tally.hopsByClass[c] != 0) {
      return HopModelProblem("it counts hops of class " + std::to_string(c) + ", which the " +
                             HopModelName(model.hopModel) + " has not");
    }
  }
  return {};
}

CheckpointReadResult CheckModel(const CheckpointState& state) {
  const bool stepped = state.kinetics == KINETICS_STEPPED;
  const ModelParameters& parameters = state.parameters;
  if (NotFinite(parameters.temperature) || parameters.temperature <= 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_TEMPERATURE, 0, parameters.temperature);
  }
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    if (NotFinite(parameters.hopEnergy[c]) || parameters.hopEnergy[c] < 0.0) {
      return IndexedProblem(CheckpointProblem::BAD_HOP_ENERGY, c, parameters.hopEnergy[c]);
    }
  }
  if (stepped ? parameters.depositChance < 0 || parameters.depositChance > MAX_DEPOSIT_CHANCE
              : parameters.depositChance != 0) {
    CheckpointReadResult result =
        ValueProblem(CheckpointProblem::BAD_DEPOSIT_CHANCE, parameters.depositChance, MAX_DEPOSIT_CHANCE);
    result.index = stepped ? 0 : 1;
    return result;
  }
  // The fields of the other kinetics stay zero, so that a state has one encoding.
  if (stepped ? state.flux != 0.0 : NotFinite(state.flux) || state.flux < 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_FLUX, stepped ? 1 : 0, state.flux);
  }
  if (stepped ? state.attemptFrequency != 0.0
              : NotFinite(state.attemptFrequency) || state.attemptFrequency <= 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_ATTEMPT_FREQUENCY, stepped ? 1 : 0, state.attemptFrequency);
  }
  if (stepped ? state.time != 0.0 : NotFinite(state.time) || state.time < 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_TIME, stepped ? 1 : 0, state.time);
  }
  // Kept once the clock has moved, so that a run that has not waited yet
  // has one encoding; it may pass the largest double before the clock does.
  if (state.monomerIntegral &&
      (stepped || state.time == 0.0 || std::isnan(*state.monomerIntegral) || *state.monomerIntegral < 0.0)) {
    const int index = stepped ? 3 : state.time == 0.0 ? 4 : 2;
    return IndexedProblem(CheckpointProblem::BAD_TIME, index, *state.monomerIntegral);
  }
  if (state.untilCoverage && (!(*state.untilCoverage > 0.0) || *state.untilCoverage > 1.0)) {
    return IndexedProblem(CheckpointProblem::BAD_STOP, 0, *state.untilCoverage);
  }
  if (state.untilTime && (stepped || NotFinite(*state.untilTime) || *state.untilTime < 0.0)) {
    return IndexedProblem(CheckpointProblem::BAD_STOP, stepped ? 2 : 1, *state.untilTime);
  }
  return {};
}

CheckpointReadResult CheckGenerator(const CheckpointState& state) {
  const auto& words = state.generatorWords;
  if (state.kinetics == KINETICS_STEPPED) {
    if (std::any_of(words.begin(), words.end(), [](std::uint64_t w) { return w != 0; })) {
      return IndexedProblem(CheckpointProblem::BAD_GENERATOR, 2);
    }
    return {};
  }
  if (state.randomState != 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_GENERATOR, state.randomState);
    result.index = 3;
    return result;
  }
  if (words[GENERATOR_WORDS - 1] > GENERATOR_WORDS - 1) {
    CheckpointReadResult result =
        UnsignedProblem(CheckpointProblem::BAD_GENERATOR, words[GENERATOR_WORDS - 1], GENERATOR_WORDS - 1);
    result.index = 0;
    return result;
  }
  // All-zero words would make the generator draw zeros for ever.
  if (std::all_of(words.begin(), words.end() - 1, [](std::uint64_t w) { return w == 0; })) {
    return IndexedProblem(CheckpointProblem::BAD_GENERATOR, 1);
  }
  return {};
}

CheckpointReadResult CheckTally(const CheckpointState& state) {
  const bool stepped = state.kinetics == KINETICS_STEPPED;
  const RunTally& tally = state.tally;
  const bool negative = tally.steps < 0 || tally.hops < 0 || tally.deposits < 0 || state.lostDeposits < 0 ||
                        std::any_of(std::begin(tally.hopsByClass), std::end(tally.hopsByClass),
                                    [](long long n) { return n < 0; });
  if (negative) {
    return Problem(CheckpointProblem::NEGATIVE_TALLY);
  }
  // A run that ended at a stop condition may have ended at any step, and a
  // tick counts once its first step happened: 60 (tick - 1) < steps <= 60
  // tick, and 60 tick exactly unless the run has ended.
  const long long full = STEPS_PER_TICK * state.tick;
  const bool fits = !state.ended
                        ? tally.steps == full
                        : tally.steps <= full && (state.tick == 0 || tally.steps > full - STEPS_PER_TICK);
  if (!fits) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::TALLY_STEPS, tally.steps, full);
    result.index = !state.ended ? 0 : 1;
    return result;
  }
  // A step hops at most once and deposits at most once.
  if (tally.hops > tally.steps || tally.deposits > tally.steps) {
    return Problem(CheckpointProblem::TALLY_EXCESS);
  }
  // Stops once past the hops, so that the sum cannot overflow.
  unsigned long long byClass = 0;
  for (const long long hops : tally.hopsByClass) {
    byClass += static_cast<unsigned long long>(hops);
    if (byClass > static_cast<unsigned long long>(tally.hops)) {
      break;
    }
  }
  if (byClass != static_cast<unsigned long long>(tally.hops)) {
    return ValueProblem(CheckpointProblem::TALLY_HOPS, tally.hops,
                        static_cast<long long>(std::min<unsigned long long>(byClass, LLONG_MAX)));
  }
  // Every continuous event is a hop or a deposit; both are at most the steps, so the sum cannot overflow.
  if (!stepped && tally.hops + tally.deposits != tally.steps) {
    return ValueProblem(CheckpointProblem::TALLY_EVENTS, tally.hops + tally.deposits, tally.steps);
  }
  if (stepped ? state.lostDeposits != 0 : state.lostDeposits > tally.deposits) {
    CheckpointReadResult result =
        ValueProblem(CheckpointProblem::TALLY_LOST, state.lostDeposits, tally.deposits);
    result.index = stepped ? 1 : 0;
    return result;
  }
  return {};
}

// The starting atoms, once recorded, with the deposits that stayed account
// for every atom on the lattice: the ring only ever takes atoms away. A file
// without them (a run from an empty surface, or one written before they were
// recorded) is taken as it is.
CheckpointReadResult CheckStartAtoms(const CheckpointState& state) {
  if (state.startAtoms == 0) return {};
  const auto sites = static_cast<long long>(Sites(state));
  if (state.kinetics == KINETICS_STEPPED || state.startAtoms < 0 || state.startAtoms > sites) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_START_ATOMS, state.startAtoms, sites);
    result.index = state.kinetics == KINETICS_STEPPED ? 1 : 0;
    return result;
  }
  const long long atoms = std::count(state.lattice.begin(), state.lattice.end(), std::int8_t{1});
  // The tally was checked first: lost <= deposits, both >= 0.
  const long long stayed = state.startAtoms + (state.tally.deposits - state.lostDeposits);
  if (atoms > stayed) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_START_ATOMS, atoms, stayed);
    result.index = 2;
    return result;
  }
  return {};
}

CheckpointReadResult CheckSurface(const CheckpointState& state) {
  const std::size_t sites = Sites(state);
  if (state.lattice.size() != sites || state.frame.size() != 4 * sites) {
    CheckpointReadResult result = UnsignedProblem(CheckpointProblem::BAD_SIZE, state.lattice.size(), sites);
    result.index = 2;
    return result;
  }
  for (std::size_t i = 0; i < sites; ++i) {
    if (state.lattice[i] != 0 && state.lattice[i] != 1) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_LATTICE_SITE,
                                                 static_cast<std::uint8_t>(state.lattice[i]), state.size);
      result.index = static_cast<int>(i);
      return result;
    }
  }
  // The fourth byte of a pixel is never written, so it stays as the frame was cleared.
  for (std::size_t pixel = 0; pixel < sites; ++pixel) {
    const std::uint8_t fourth = state.frame[pixel * FRAME_BYTES_PER_PIXEL + 3];
    if (fourth != 0) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FRAME_BYTE, fourth, state.size);
      result.index = static_cast<int>(pixel);
      return result;
    }
  }
  return CheckStartAtoms(state);
}

CheckpointReadResult CheckRecording(const CheckpointState& state) {
  if (!state.recordingKnown) {
    // Version 1 holds none of these: a state with them cannot be written as it.
    const char* extra = state.kinetics != KINETICS_STEPPED                        ? "a continuous run"
                        : state.untilCoverage || state.untilTime                  ? "a stop condition"
                        : state.ended                                             ? "an ended run"
                        : !state.seriesFiles.empty()                              ? "series files"
                        : state.statsEvery != 0 || state.framesEvery != 0         ? "a row or frame rhythm"
                        : !state.coverageMarks.empty() || state.marksReached != 0 ? "coverage marks"
                                                                                  : nullptr;
    if (extra != nullptr) {
      CheckpointReadResult result = Problem(CheckpointProblem::NOT_VERSION_1);
      result.chunk = extra;
      return result;
    }
    for (const std::string* text : {&state.series, &state.exactSeries}) {
      if (text->size() > MAX_SERIES_BYTES) {
        CheckpointReadResult result =
            UnsignedProblem(CheckpointProblem::BAD_SERIES, text->size(), MAX_SERIES_BYTES);
        result.index = 1;
        return result;
      }
      if (!text->empty() && text->back() != '\n') {
        return Problem(CheckpointProblem::PARTIAL_SERIES);
      }
    }
  } else if (!state.series.empty() || !state.exactSeries.empty()) {
    return Problem(CheckpointProblem::SERIES_TEXT);
  }
  if (state.markSnapshotsDirectory &&
      (!state.recordingKnown || state.markSnapshotsDirectory->size() > MAX_MARK_DIRECTORY_BYTES ||
       state.markSnapshotsDirectory->find('\0') != std::string::npos)) {
    return Problem(CheckpointProblem::BAD_MARK_DIRECTORY);
  }

  if (state.statsEvery < 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_RHYTHM, state.statsEvery);
    result.chunk = "row";
    return result;
  }
  if (state.framesEvery < 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_RHYTHM, state.framesEvery);
    result.chunk = "frame";
    return result;
  }
  if (state.coverageMarks.size() > MAX_COVERAGE_MARKS) {
    CheckpointReadResult result =
        UnsignedProblem(CheckpointProblem::BAD_COVERAGE_MARK, state.coverageMarks.size(), MAX_COVERAGE_MARKS);
    result.index = -1;
    return result;
  }
  double below = 0.0;
  for (std::size_t i = 0; i < state.coverageMarks.size(); ++i) {
    const double mark = state.coverageMarks[i];
    if (!(mark > below) || mark > 1.0) {
      return IndexedProblem(CheckpointProblem::BAD_COVERAGE_MARK, static_cast<int>(i), mark);
    }
    below = mark;
  }
  if (state.marksReached < 0 || state.marksReached > static_cast<long long>(state.coverageMarks.size())) {
    return ValueProblem(CheckpointProblem::BAD_MARKS_REACHED, state.marksReached,
                        static_cast<long long>(state.coverageMarks.size()));
  }
  // On a periodic lattice no atom ever leaves, so the coverage never fell:
  // no mark above it was passed. (An absorbing ring takes atoms away, and a
  // mark passed may lie above the coverage left.)
  if (state.boundary == BOUNDARY_PERIODIC && state.lattice.size() == Sites(state)) {
    const auto atoms = std::count(state.lattice.begin(), state.lattice.end(), std::int8_t{1});
    // As the run measures it, so that a mark met exactly counts as met.
    const double coverage = static_cast<double>(atoms) / static_cast<double>(Sites(state));
    const auto below = std::upper_bound(state.coverageMarks.begin(), state.coverageMarks.end(), coverage) -
                       state.coverageMarks.begin();
    if (state.marksReached > below) {
      CheckpointReadResult result =
          ValueProblem(CheckpointProblem::BAD_MARKS_REACHED, state.marksReached, below);
      result.index = 1;
      result.number = coverage;
      return result;
    }
  }

  if (state.seriesFiles.size() > SERIES_ROLE_COUNT) {
    CheckpointReadResult result =
        UnsignedProblem(CheckpointProblem::BAD_SERIES_FILE, state.seriesFiles.size(), SERIES_ROLE_COUNT);
    result.index = 4;
    return result;
  }
  bool seen[SERIES_ROLE_COUNT] = {};
  for (const SeriesFileMark& mark : state.seriesFiles) {
    CheckpointReadResult result = UnsignedProblem(CheckpointProblem::BAD_SERIES_FILE, mark.role);
    if (mark.role >= SERIES_ROLE_COUNT) {
      result.index = 0;
      return result;
    }
    if (seen[mark.role]) {
      result.index = 1;
      return result;
    }
    seen[mark.role] = true;
    if (mark.length > MAX_SERIES_FILE_BYTES) {
      result.index = 2;
      result.expected = mark.length;
      return result;
    }
    // crc32 of no bytes is 0.
    if (mark.length == 0 && mark.crc != 0) {
      result.index = 3;
      result.expected = mark.crc;
      return result;
    }
  }

  const bool rows = state.recordingKnown ? !state.seriesFiles.empty() : !state.series.empty();
  if (state.lastRowTick < -1 || state.lastRowTick > state.tick || (!rows && state.lastRowTick != -1)) {
    return ValueProblem(CheckpointProblem::BAD_ROW_TICK, state.lastRowTick, state.tick);
  }
  if (state.lastFrameTick < -1 || state.lastFrameTick > state.tick) {
    return ValueProblem(CheckpointProblem::BAD_FRAME_TICK, state.lastFrameTick, state.tick);
  }
  // At most one frame per tick, tick 0 included, and one per coverage mark;
  // none exactly when there is no last one.
  if (state.framesWritten < 0 || state.framesWritten > state.tick + 1 + state.marksReached ||
      (state.framesWritten == 0) != (state.lastFrameTick == -1)) {
    return ValueProblem(CheckpointProblem::BAD_FRAME_COUNT, state.framesWritten, state.lastFrameTick);
  }
  if (state.recordingKnown && state.framesEvery == 0 && state.framesWritten != 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FRAME_COUNT, state.framesWritten);
    result.index = 1;
    return result;
  }
  return {};
}

}  // namespace

CheckpointReadResult CheckShape(const CheckpointState& state, bool latticeKnown) {
  if (state.kinetics != KINETICS_STEPPED && state.kinetics != KINETICS_CONTINUOUS) {
    return ValueProblem(CheckpointProblem::BAD_KINETICS, state.kinetics);
  }
  if (state.boundary != BOUNDARY_PERIODIC && state.boundary != BOUNDARY_ABSORBING) {
    return ValueProblem(CheckpointProblem::BAD_BOUNDARY, state.boundary);
  }
  if (state.kinetics == KINETICS_STEPPED) {
    if (state.boundary != BOUNDARY_ABSORBING) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_BOUNDARY, state.boundary);
      result.index = 1;
      return result;
    }
    if (state.size != LATTICE_SIZE) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_SIZE, state.size);
      result.index = 1;
      return result;
    }
    if (state.latticeKind != static_cast<std::uint8_t>(LatticeKind::HEXAGONAL)) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_LATTICE, state.latticeKind);
      result.index = 1;
      return result;
    }
  } else if (!IsLatticeKind(static_cast<LatticeKind>(state.latticeKind))) {
    return ValueProblem(CheckpointProblem::BAD_LATTICE, state.latticeKind);
  } else if (state.size < MIN_CONTINUOUS_SIZE || state.size > MAX_CONTINUOUS_SIZE ||
             (state.size % 2 != 0 && latticeKnown &&
              state.latticeKind == static_cast<std::uint8_t>(LatticeKind::HEXAGONAL))) {
    return ValueProblem(CheckpointProblem::BAD_SIZE, state.size);
  }
  return {};
}

bool HasHopModel(const CheckpointState& state) {
  const CheckpointState defaults;
  return state.hopModel != defaults.hopModel || state.landing != defaults.landing || state.diffusionToFlux ||
         state.barrierGiven != 0 || state.barriers != defaults.barriers ||
         state.diffusionBarrier != defaults.diffusionBarrier || state.bondEnergy != defaults.bondEnergy ||
         !state.ownValues.empty() ||
         std::any_of(std::begin(state.tally.hopsByClass) + CLASS_COUNT, std::end(state.tally.hopsByClass),
                     [](long long n) { return n != 0; });
}

CheckpointReadResult CheckState(const CheckpointState& state) {
  if (CheckpointReadResult result = CheckShape(state); result.problem != CheckpointProblem::NONE) {
    return result;
  }
  if (state.runTicks < 0 || state.runTicks > MAX_RUN_TICKS) {
    return ValueProblem(CheckpointProblem::BAD_RUN_LENGTH, state.runTicks, MAX_RUN_TICKS);
  }
  if (state.tick < 0 || state.tick > state.runTicks) {
    return ValueProblem(CheckpointProblem::BAD_TICK, state.tick, state.runTicks);
  }
  for (auto check : {CheckModel, CheckTally, CheckHopModel, CheckSurface, CheckGenerator, CheckRecording}) {
    if (CheckpointReadResult result = check(state); result.problem != CheckpointProblem::NONE) {
      return result;
    }
  }
  if (state.engine.size() > MAX_ENGINE_NAME_BYTES ||
      !std::all_of(state.engine.begin(), state.engine.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    return Problem(CheckpointProblem::BAD_ENGINE_NAME);
  }
  return {};
}

}  // namespace dravik::checkpoint_detail
