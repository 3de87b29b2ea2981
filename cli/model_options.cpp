/*
 * Turns the model options typed on the command line into a checked model, in two phases.
 * AddModelOptions registers an option for the rows of the model table it has a place for and
 * leaves the typed texts in a ModelOptions; ApplyModelOptions later reads those texts over a model
 * the caller passes in, which may come from a resumed run. Reading goes in a fixed order, because
 * later steps judge a value by what earlier ones stored: kinetics, then lattice, size, hop model
 * and layers. Every reader returns an empty string on success or the finished error text, and the
 * caller's model changes only when all steps pass.
 */
#include "cli/model_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

#include "run/model_table.h"

#include "run/numbers.h"

namespace dravik {

namespace {

// Where the texts given for a row's option are kept; null for an own value
// not given, when `options` is read only.
template <typename Options>
auto TextsFor(Options& options, const ModelValueRow& row) -> decltype(&options.kinetics) {
  if (row.own != nullptr) {
    if constexpr (std::is_const_v<Options>) {
      // A const map has no operator[], so the read-only instantiation looks the option up and
      // gives null when it has no entry. The branch must be if constexpr, or the other half would
      // not compile for it.
      const auto given = options.own.find(row.option);
      return given == options.own.end() ? nullptr : &given->second;
    } else {
      // Makes an empty entry if there is none, so that the parser has a vector to fill. An entry
      // in `own` therefore does not mean the option was given; OwnValuesGiven tests for texts as
      // well.
      return &options.own[row.option];
    }
  }
  // Paired with `keys` by position: a field added here needs its key at the same place below. The
  // assertion compares only the lengths, so two swapped entries would compile and send one
  // option's texts to another's field.
  decltype(&options.kinetics) const fields[] = {
      &options.kinetics,         &options.lattice,  &options.temperature, &options.hopEnergies,
      &options.depositChance,    &options.size,     &options.boundary,    &options.flux,
      &options.attemptFrequency, &options.hopModel, &options.barriers,    &options.landing,
      &options.diffusionToFlux,  &options.layers,   &options.stepBarrier};
  const char* const keys[] = {"kinetics",          "lattice",   "temperature", "hop_energy",
                              "deposit_chance",    "size",      "boundary",    "flux",
                              "attempt_frequency", "hop_model", "barrier",     "landing",
                              "diffusion_to_flux", "layers",    "step_barrier"};
  static_assert(std::size(fields) == std::size(keys));
  for (std::size_t at = 0; at < std::size(keys); ++at) {
    if (row.key == keys[at]) return fields[at];
  }
  // A row with no field here yields null, and AddModelOptions then registers no option for it.
  return nullptr;
}

}  // namespace

// The parser keeps references to the vectors inside `options`, so that object must stay in place
// and alive until parsing is done. With `kinetics` false the continuous-only rows are not
// registered and their texts stay empty.
void AddModelOptions(CLI::App& command, ModelOptions& options, bool kinetics) {
  // The values every kinetics reads first, then those given with the kinetics.
  const std::vector<ModelValueRow> rows = ModelValueRows();
  for (const bool continuousOnly : {false, true}) {
    if (continuousOnly && !kinetics) break;
    for (const ModelValueRow& row : rows) {
      if (row.continuousOnly != continuousOnly) continue;
      std::vector<std::string>* texts = TextsFor(options, row);
      if (texts == nullptr) continue;
      // Each occurrence takes exactly one value, so a positional argument after it is not
      // swallowed, and TakeAll keeps every occurrence. That lets a repeat be refused later with
      // the repeated text quoted, instead of being dropped by the parser.
      command.add_option(row.option, *texts, row.help)
          ->type_name(row.typeName)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
  }
}

namespace {

// The one shape of a usage error built here: option `--size`, text `7` and a reason give "--size
// '7': reason".
std::string Invalid(const std::string& option, const std::string& text, const std::string& why) {
  return option + " '" + text + "': " + why;
}

// Reads one value of `option` by its rule into `number`; "" or the usage error
// naming the option and the text as given.
std::string ReadValue(ModelValue value, const std::string& text, double& number) {
  return ReadModelValue(value, text, number) == ValueFault::NONE ? "" : RefusalOf(value, text);
}

// Splits at the first equals sign: `3=0.18` has it at index 1, so the class is read from `3` and
// the energy from `0.18`. Both outputs are written only once both halves have been accepted.
std::string ParseHopEnergy(const std::string& option, const std::string& text, int& hopClass, double& eV) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    return Invalid(option, text, "expected CLASS=EV, e.g. 3=0.18");
  }
  const std::optional<long long> parsedClass =
      ParseWholeNumber(std::string_view(text).substr(0, equals), 0, HOP_CLASS_COUNT - 1);
  if (!parsedClass) {
    return Invalid(option, text, "the hop class must be 0 ... 8");
  }
  double value = 0.0;
  if (ReadModelValue(ModelValue::HOP_ENERGY, std::string_view(text).substr(equals + 1), value) !=
      ValueFault::NONE) {
    return Invalid(option, text, RuleOf(ModelValue::HOP_ENERGY).requirement);
  }
  hopClass = static_cast<int>(*parsedClass);
  eV = value;
  return "";
}

// The texts given for `value`, as typed.
const std::vector<std::string>& TextsOf(const ModelOptions& options, ModelValue value) {
  switch (value) {
    case ModelValue::SIZE:
      return options.size;
    case ModelValue::BOUNDARY:
      return options.boundary;
    case ModelValue::FLUX:
      return options.flux;
    case ModelValue::ATTEMPT_FREQUENCY:
      return options.attemptFrequency;
    case ModelValue::HOP_ENERGY:
      return options.hopEnergies;
    case ModelValue::HOP_MODEL:
      return options.hopModel;
    case ModelValue::BARRIER:
      return options.barriers;
    case ModelValue::LANDING:
      return options.landing;
    case ModelValue::DIFFUSION_TO_FLUX:
      return options.diffusionToFlux;
    // The deposit chance is served by this branch. A value that a refusal can newly name needs a
    // case of its own, or the error would quote the text given for --deposit-chance.
    default:
      return options.depositChance;
  }
}

// The texts given for the value a refusal refuses, as typed.
const std::vector<std::string>& TextsOf(const ModelOptions& options, const KineticsRefusal& refusal) {
  // Static because a reference is returned: an own value that was not given needs an empty list
  // that outlives the call.
  static const std::vector<std::string> none;
  if (refusal.own == nullptr) return TextsOf(options, refusal.value);
  const auto given = options.own.find(refusal.own->option);
  return given == options.own.end() ? none : given->second;
}

// The hop models' own values given, in the registered order.
std::vector<const HopModelValue*> OwnValuesGiven(const ModelOptions& options) {
  std::vector<const HopModelValue*> given;
  for (const HopModelValue* value : OwnHopValues()) {
    const auto texts = options.own.find(value->option);
    // The emptiness test matters, since registering the options already made an empty entry for
    // each own value. ReadHopModel relies on it when it takes the first text of everything listed
    // here.
    if (texts != options.own.end() && !texts->second.empty()) given.push_back(value);
  }
  return given;
}

}  // namespace

// Works on a copy and assigns it at the end, so an error halfway leaves `parameters` as it was.
// Values not given keep what the caller passed in. The RunModel overload runs this as one of its
// steps, on the model's stepped part.
std::string ApplyModelOptions(const ModelOptions& options, ModelParameters& parameters) {
  ModelParameters result = parameters;
  if (options.temperature.size() > 1) {
    return Invalid("--temperature", options.temperature[1], "given more than once");
  }
  if (options.depositChance.size() > 1) {
    return Invalid("--deposit-chance", options.depositChance[1], "given more than once");
  }
  if (!options.temperature.empty()) {
    if (std::string error = ReadValue(ModelValue::TEMPERATURE, options.temperature[0], result.temperature);
        !error.empty()) {
      return error;
    }
  }
  // Different classes may each be given once, in any order. After `3=0.18`, a second `3=0.2` is
  // refused with its own text quoted; classes not named keep the energy they had.
  bool seen[HOP_CLASS_COUNT] = {};
  for (const std::string& text : options.hopEnergies) {
    int hopClass = 0;
    double eV = 0.0;
    if (std::string error = ParseHopEnergy("--hop-energy", text, hopClass, eV); !error.empty()) {
      return error;
    }
    if (seen[hopClass]) {
      return Invalid("--hop-energy", text, "class " + std::to_string(hopClass) + " given more than once");
    }
    seen[hopClass] = true;
    result.hopEnergy[hopClass] = eV;
  }
  if (!options.depositChance.empty()) {
    double chance = 0.0;
    if (std::string error = ReadValue(ModelValue::DEPOSIT_CHANCE, options.depositChance[0], chance);
        !error.empty()) {
      return error;
    }
    result.depositChance = static_cast<int>(chance);
  }
  parameters = result;
  return "";
}

namespace {

// A value given twice where it is taken once.
std::string RefuseRepeats(const ModelOptions& options) {
  for (const ModelValueRow& row : ModelValueRows()) {
    // Rows that every kinetics reads are left to the ModelParameters overload, which counts its
    // own texts. This step has to come before the readers, because they look at the first text
    // only and would silently ignore a second.
    if (!row.continuousOnly || row.repeatable) continue;
    const std::vector<std::string>* texts = TextsFor(options, row);
    if (texts != nullptr && texts->size() > 1) return Invalid(row.option, (*texts)[1], "given more than once");
  }
  return "";
}

std::string ReadKineticsAndLattice(const ModelOptions& options, RunModel& model) {
  if (!options.kinetics.empty()) {
    const std::optional<Kinetics> kinetics = ParseKineticsName(options.kinetics[0]);
    if (!kinetics) return Invalid("--kinetics", options.kinetics[0], "expected stepped or continuous");
    model.kinetics = *kinetics;
  }
  if (!options.lattice.empty()) {
    const std::optional<LatticeKind> lattice = ParseLatticeName(options.lattice[0]);
    if (!lattice) return Invalid("--lattice", options.lattice[0], "expected " + LatticeNames());
    // Uses the kinetics just stored, or the passed-in model's when none was typed, which is why
    // the lattice is read second. Naming the default lattice under the stepped kinetics is
    // accepted.
    if (model.kinetics != Kinetics::CONTINUOUS && *lattice != DEFAULT_LATTICE) {
      return Invalid("--lattice", options.lattice[0],
                     std::string("the stepped kinetics has the ") + LatticeName(DEFAULT_LATTICE) +
                         " lattice only; other lattices need --kinetics continuous");
    }
    model.continuous.lattice = *lattice;
  }
  return "";
}

// The size by the rule of the lattice already read: even on the hexagonal
// lattice, any whole number in range on another.
std::string ReadSize(const std::string& text, ContinuousModel& continuous) {
  double size = 0.0;
  if (continuous.lattice == DEFAULT_LATTICE) {
    if (std::string error = ReadValue(ModelValue::SIZE, text, size); !error.empty()) return error;
  } else {
    // Only texts made of digits go on to the range check, so `+20`, `-20` and `2e1` are refused
    // here whatever number they would mean.
    const std::optional<long long> whole = text.find_first_not_of("0123456789") == std::string::npos
                                               ? ParseWholeNumber(text, MIN_CONTINUOUS_SIZE, MAX_CONTINUOUS_SIZE)
                                               : std::nullopt;
    if (!whole) {
      return Invalid("--size", text,
                     "the lattice size must be a whole number " + std::to_string(MIN_CONTINUOUS_SIZE) + " ... " +
                         std::to_string(MAX_CONTINUOUS_SIZE) + " on the " + LatticeName(continuous.lattice) +
                         " lattice");
    }
    size = static_cast<double>(*whole);
  }
  continuous.size = static_cast<int>(size);
  return "";
}

std::string ReadSurfaceAndFlux(const ModelOptions& options, ContinuousModel& continuous) {
  if (!options.size.empty()) {
    // Needs the lattice already stored, since ReadSize picks its rule by it.
    if (std::string error = ReadSize(options.size[0], continuous); !error.empty()) return error;
  }
  if (!options.boundary.empty()) {
    const std::optional<Boundary> boundary = ParseBoundaryName(options.boundary[0]);
    if (!boundary) return RefusalOf(ModelValue::BOUNDARY, options.boundary[0]);
    continuous.boundary = *boundary;
  }
  if (!options.flux.empty()) {
    if (std::string error = ReadValue(ModelValue::FLUX, options.flux[0], continuous.flux); !error.empty())
      return error;
    // A flux given as such replaces a resumed run's D/F.
    continuous.diffusionToFlux.reset();
  }
  if (!options.attemptFrequency.empty()) {
    return ReadValue(ModelValue::ATTEMPT_FREQUENCY, options.attemptFrequency[0], continuous.attemptFrequency);
  }
  return "";
}

std::string ReadHopModel(const ModelOptions& options, const std::vector<const HopModelValue*>& ownGiven,
                         ContinuousModel& continuous) {
  if (!options.hopModel.empty()) {
    const std::optional<HopModelKind> kind = ParseHopModelName(options.hopModel[0]);
    if (!kind) return RefusalOf(ModelValue::HOP_MODEL, options.hopModel[0]);
    // Over a resumed run's model, another model's values do not carry over.
    if (*kind != continuous.hopModel) {
      const ContinuousModel defaults;
      const HopModelDescriptor& rule = HopModelOf(*kind);
      // Only what the new model does not take is reset; a value both models take stays. The mask
      // is cleared along with the table because RefuseWhatDoesNotBelong reads it to tell whether
      // the model holds barriers.
      if (!rule.Takes(BARRIERS)) {
        continuous.barrierGiven = 0;
        std::copy(std::begin(defaults.barrier), std::end(defaults.barrier), std::begin(continuous.barrier));
      }
      for (const HopModelValue* value : OwnHopValues()) {
        if (!rule.Takes(*value)) OwnValue(continuous, *value) = value->defaultValue;
      }
    }
    continuous.hopModel = *kind;
  }
  // Barriers are added to those the model still holds after the reset above, so they must be read
  // after the hop model. The lattice is passed along and must be settled by then too.
  for (const std::string& text : options.barriers) {
    if (std::string why = ReadBarrier(text, continuous.barrierGiven, continuous.barrier, continuous.lattice);
        !why.empty()) {
      return Invalid("--barrier", text, why);
    }
  }
  for (const HopModelValue* value : ownGiven) {
    // The lookup finds an entry with at least one text, because `ownGiven` lists only such
    // options.
    const std::string& text = options.own.find(value->option)->second.front();
    if (ReadHopModelValue(*value, text, OwnValue(continuous, *value)) != ValueFault::NONE) {
      return RefusalOf(*value, text);
    }
  }
  return "";
}

std::string ReadLandingAndRatio(const ModelOptions& options, ContinuousModel& continuous) {
  if (!options.landing.empty()) {
    const std::optional<Landing> landing = ParseLandingName(options.landing[0]);
    if (!landing) return RefusalOf(ModelValue::LANDING, options.landing[0]);
    continuous.landing = *landing;
  }
  if (!options.diffusionToFlux.empty()) {
    double ratio = 0.0;
    if (std::string error = ReadValue(ModelValue::DIFFUSION_TO_FLUX, options.diffusionToFlux[0], ratio);
        !error.empty()) {
      return error;
    }
    // Runs after ReadSurfaceAndFlux, where a given --flux clears the ratio, so a ratio typed here
    // stands. The flux field is left alone; when both options are typed, both are reported to
    // RefuseForHopModel.
    continuous.diffusionToFlux = ratio;
  }
  return "";
}

// The layers and the film's step barrier. A film runs its own rule with the
// bond model's Ed and Eb, so the bond model is its hop model, and what only
// another hop model or the landing rules read is refused naming both.
std::string ReadLayers(const ModelOptions& options, RunModel& model) {
  ContinuousModel& continuous = model.continuous;
  const bool stepped = model.kinetics != Kinetics::CONTINUOUS;
  if (!options.layers.empty()) {
    const std::optional<Layers> layers = ParseLayersName(options.layers[0]);
    if (!layers) return Invalid("--layers", options.layers[0], "expected one or many");
    // Checked after the name is parsed and whatever it says, so even `--layers one` is refused
    // under the stepped kinetics.
    if (stepped) {
      return Invalid("--layers", options.layers[0],
                     "the stepped kinetics has one layer only; --layers needs --kinetics continuous");
    }
    continuous.layers = *layers;
  }
  if (!options.stepBarrier.empty()) {
    const std::string& text = options.stepBarrier[0];
    if (stepped) {
      return Invalid("--step-barrier", text,
                     "the stepped kinetics has one layer only; it needs --kinetics continuous --layers many");
    }
    // Looks at the model, not at the option: a passed-in model that already has many layers takes
    // a step barrier without --layers being repeated.
    if (continuous.layers != Layers::MANY) {
      return Invalid("--step-barrier", text, "an option of --layers many, not of --layers one");
    }
    double number = 0.0;
    if (!ReadFiniteDouble(text, number) || !(number >= 0)) {
      return Invalid("--step-barrier", text, "the step barrier must be a finite number of eV, 0 or more");
    }
    // `-0` passes the check above, because minus zero compares equal to zero. It is stored as
    // plain 0, so the model does not carry a negative sign.
    continuous.stepBarrier = number == 0.0 ? 0.0 : number;
  }
  if (stepped || continuous.layers != Layers::MANY) return "";
  const std::string many =
      "not with --layers many, which runs its own rule (Ed + f Eb, and Es up or down a step)";
  // ReadHopModel has already stored the typed model, so `--hop-model bond` passes here and any
  // other name is refused.
  if (!options.hopModel.empty() && continuous.hopModel != HopModelKind::BOND) {
    return Invalid("--hop-model", options.hopModel[0], many + "; --hop-model bond is the same");
  }
  if (!options.hopEnergies.empty()) return Invalid("--hop-energy", options.hopEnergies[0], many);
  if (!options.barriers.empty()) return Invalid("--barrier", options.barriers[0], many);
  if (!options.landing.empty()) {
    return Invalid("--landing", options.landing[0],
                   "not with --layers many, where every deposit stays on its column");
  }
  // Replaces another hop model that came with the passed-in model, without an error. It has to
  // happen before RefuseWhatDoesNotBelong, which then judges the own values given by the bond
  // model's rules.
  continuous.hopModel = HopModelKind::BOND;
  return "";
}

// A value given that the model's kinetics, or its hop model, does not take.
std::string RefuseWhatDoesNotBelong(const ModelOptions& options, const std::vector<const HopModelValue*>& ownGiven,
                                    const RunModel& model) {
  const ContinuousModel& continuous = model.continuous;
  // The flags tell what was typed, except `otherSize` and `otherBoundary`, which tell how the
  // resulting model differs from the window's. Typing the window's own size sets `size` but not
  // `otherSize`; a passed-in model of another size does the reverse.
  KineticsValues given;
  given.hopModel = !options.hopModel.empty();
  given.barrier = !options.barriers.empty();
  given.own = ownGiven;
  given.landing = !options.landing.empty();
  given.diffusionToFlux = !options.diffusionToFlux.empty();
  given.size = !options.size.empty();
  given.otherSize = continuous.size != LATTICE_SIZE;
  given.boundary = !options.boundary.empty();
  given.otherBoundary = continuous.boundary != Boundary::ABSORBING;
  given.flux = !options.flux.empty();
  given.attemptFrequency = !options.attemptFrequency.empty();
  given.depositChance = !options.depositChance.empty();
  if (const std::optional<KineticsRefusal> refusal = RefuseForKinetics(model.kinetics, given)) {
    return Invalid(SpelledName(*refusal, Spelling::COMMAND_LINE), TextsOf(options, *refusal).front(),
                   refusal->reason);
  }
  if (model.kinetics != Kinetics::CONTINUOUS) return "";
  HopModelValues hopValues;
  hopValues.hopEnergy = !options.hopEnergies.empty();
  hopValues.barrier = given.barrier;
  hopValues.own = ownGiven;
  hopValues.flux = given.flux;
  hopValues.diffusionToFlux = given.diffusionToFlux;
  // These two look at the model's mask, so they also count barriers that were not typed this time.
  // Bit 0 stands for class 0: a mask of binary 100 sets only `anyBarrier`, and 101 sets both.
  hopValues.anyBarrier = continuous.barrierGiven != 0;
  hopValues.loneAtomBarrier = (continuous.barrierGiven & 1u) != 0;
  if (const std::optional<KineticsRefusal> refusal = RefuseForHopModel(continuous.hopModel, hopValues)) {
    // A refusal may name a value that has no text on the command line; the error then shows empty
    // quotes after the option's name.
    const std::vector<std::string>& texts = TextsOf(options, *refusal);
    return Invalid(SpelledName(*refusal, Spelling::COMMAND_LINE), texts.empty() ? "" : texts.front(),
                   refusal->reason);
  }
  return "";
}

// The whole model checked once every value is read: values in range one by
// one may together overflow the total rate, and the line names the value, as
// a sweep's point names it.
std::string ValidateModel(RunModel& model) {
  if (model.kinetics == Kinetics::STEPPED) return ValidateSteppedModel(model.stepped);
  // More than a check: the shared temperature and hop energies are read into the stepped part, and
  // this is where they reach the continuous one. Without the copy a continuous run would keep its
  // earlier values. For the stepped kinetics the continuous part is neither updated nor validated.
  model.continuous.temperature = model.stepped.temperature;
  std::copy(std::begin(model.stepped.hopEnergy), std::end(model.stepped.hopEnergy),
            std::begin(model.continuous.hopEnergy));
  if (std::string why = ValidateContinuousModel(model.continuous); !why.empty()) return why;
  return CheckFiniteClock(model.continuous);
}

}  // namespace

// The first failing step decides the message, and `model` is then left untouched.
std::string ApplyModelOptions(const ModelOptions& options, RunModel& model) {
  RunModel result = model;
  const std::vector<const HopModelValue*> ownGiven = OwnValuesGiven(options);
  // The lambdas share `result` and run one by one inside the loop, so each sees what the earlier
  // ones stored. Refusals come after the readers because they judge the finished combination, and
  // validation comes last because it also completes the continuous part.
  for (const auto& step : std::initializer_list<std::function<std::string()>>{
           [&] { return RefuseRepeats(options); }, [&] { return ReadKineticsAndLattice(options, result); },
           [&] { return ApplyModelOptions(options, result.stepped); },
           [&] { return ReadSurfaceAndFlux(options, result.continuous); },
           [&] { return ReadHopModel(options, ownGiven, result.continuous); },
           [&] { return ReadLandingAndRatio(options, result.continuous); },
           [&] { return ReadLayers(options, result); },
           [&] { return RefuseWhatDoesNotBelong(options, ownGiven, result); },
           [&] { return ValidateModel(result); }}) {
    if (std::string error = step(); !error.empty()) return error;
  }
  model = result;
  return "";
}

// Only prints, one line to stderr for each override found; it neither changes a model nor reports
// failure to the caller.
void WarnOfBarrierOverrides(const std::vector<std::string>& barriers) {
  for (const std::string& line : BarrierOverrides(barriers))
    std::fprintf(stderr, "dravik: warning: %s\n", line.c_str());
}

}  // namespace dravik
