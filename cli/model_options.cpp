#include "cli/model_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "run/numbers.h"

namespace dravik {

void AddModelOptions(CLI::App& command, ModelOptions& options, bool kinetics) {
  command.add_option("--temperature", options.temperature, "Temperature of the rate table in K (default 60)")
      ->type_name("K")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option(
          "--hop-energy", options.hopEnergies,
          "Activation energy of one of the window's hop classes, 0 ... 8, in eV; repeatable. A hop's "
          "class by the occupied neighbours f of its origin and g of its destination once moved, "
          "(f, g) -> class (default eV): (0, 0) -> 0 (0.04); (0, 1 or 2) -> 1 (0.01); (1, 1) -> 3 "
          "(0.18); (1, 2 or 3) -> 4 (0.05); (2, 1) -> 5 (0.33); (2, 2) -> 7 (0.31); (3, 1 ... 5) -> 8 "
          "(0.42); classes 2 (0.13) and 6 (0.59) never occur; no other hop: no atom detaches (g = 0 "
          "with f >= 1), none with f >= 4 or |f - g - 1| >= 4")
      ->type_name("CLASS=EV")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option("--deposit-chance", options.depositChance,
                  "A step deposits when its draw is below N: chance N/32768, 0 ... 32768 (default 93)")
      ->type_name("N")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (!kinetics) return;
  const auto add = [&command](const std::string& name, std::vector<std::string>& values,
                              const std::string& help, const std::string& type) {
    command.add_option(name, values, help)
        ->type_name(type)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  add("--kinetics", options.kinetics,
      "stepped: the window's (one hop or deposit per step, no clock); continuous: a clock, a flux, any "
      "size, periodic or absorbing edges (default: stepped)",
      "NAME");
  add("--lattice", options.lattice,
      "Continuous: the lattice's shape, " + LatticeNames() + " (default " + LatticeName(DEFAULT_LATTICE) +
          "); the stepped kinetics has the hexagonal lattice only",
      "NAME");
  add("--size", options.size,
      "Continuous: lattice of N x N sites, 8 ... 4096, N even on the hexagonal lattice (default 150)", "N");
  add("--boundary", options.boundary,
      "Continuous: periodic (the default) or absorbing, the window's emptied ring", "NAME");
  add("--flux", options.flux, "Continuous: deposition in monolayers per second, finite, 0 or more (default 1)",
      "F");
  add("--attempt-frequency", options.attemptFrequency,
      "Continuous: prefactor of the hop rates in 1/s, finite, above 0 (default 1e13)", "NU");
  std::string models = "Continuous: ";
  for (const HopModelDescriptor* model : HopModels()) {
    if (model != HopModels().front()) models += model == HopModels().back() ? " or " : ", ";
    models += std::string(model->name) + " (" + model->help + ")";
  }
  add("--hop-model", options.hopModel, models, "NAME");
  add("--barrier", options.barriers,
      "Table: barrier of the hops (f, g) in eV, finite, 0 or more; F and G each 0 ... 5 or * for all; "
      "repeatable, later ones override earlier (e.g. --barrier '*:*=0.5' --barrier 1:0=0.3)",
      "F:G=EV");
  for (const HopModelValue* value : OwnHopValues()) {
    const std::string help = TakenBy(*value) + ": " + value->symbol + ", " + value->help + ", in " +
                             value->unit + " (default " + FormatExact(value->defaultValue) + ")";
    std::string type = value->unit;
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add(value->option, options.own[value->option], help, type);
  }
  add("--landing", options.landing,
      "Continuous: lost (the default: a deposit onto an occupied site is lost) or nearest (it goes to the "
      "nearest empty site, one drawn among the nearest)",
      "NAME");
  add("--diffusion-to-flux", options.diffusionToFlux,
      "Continuous: D/F, instead of --flux: the flux is D / R, D the lone atom's hop rate per direction", "R");
}

namespace {

std::string Invalid(const std::string& option, const std::string& text, const std::string& why) {
  return option + " '" + text + "': " + why;
}

// Reads one value of `option` by its rule into `number`; "" or the usage error
// naming the option and the text as given.
std::string ReadValue(ModelValue value, const std::string& text, double& number) {
  return ReadModelValue(value, text, number) == ValueFault::NONE ? "" : RefusalOf(value, text);
}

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
    default:
      return options.depositChance;
  }
}

// The texts given for the value a refusal refuses, as typed.
const std::vector<std::string>& TextsOf(const ModelOptions& options, const KineticsRefusal& refusal) {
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
    if (texts != options.own.end() && !texts->second.empty()) given.push_back(value);
  }
  return given;
}

}  // namespace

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

std::string ApplyModelOptions(const ModelOptions& options, RunModel& model) {
  RunModel result = model;
  struct Single {
    std::string name;
    const std::vector<std::string>* values;
  };
  std::vector<Single> singles = {
      {"--kinetics", &options.kinetics}, {"--lattice", &options.lattice},
      {"--size", &options.size},         {"--boundary", &options.boundary},
      {"--flux", &options.flux},         {"--attempt-frequency", &options.attemptFrequency},
      {"--hop-model", &options.hopModel}};
  const std::vector<const HopModelValue*> ownGiven = OwnValuesGiven(options);
  for (const HopModelValue* value : ownGiven)
    singles.push_back({value->option, &options.own.find(value->option)->second});
  singles.push_back({"--landing", &options.landing});
  singles.push_back({"--diffusion-to-flux", &options.diffusionToFlux});
  for (const Single& single : singles) {
    if (single.values->size() > 1) return Invalid(single.name, (*single.values)[1], "given more than once");
  }
  if (!options.kinetics.empty()) {
    const std::optional<Kinetics> kinetics = ParseKineticsName(options.kinetics[0]);
    if (!kinetics) return Invalid("--kinetics", options.kinetics[0], "expected stepped or continuous");
    result.kinetics = *kinetics;
  }
  if (!options.lattice.empty()) {
    const std::optional<LatticeKind> lattice = ParseLatticeName(options.lattice[0]);
    if (!lattice) return Invalid("--lattice", options.lattice[0], "expected " + LatticeNames());
    if (result.kinetics != Kinetics::CONTINUOUS && *lattice != DEFAULT_LATTICE) {
      return Invalid("--lattice", options.lattice[0],
                     std::string("the stepped kinetics has the ") + LatticeName(DEFAULT_LATTICE) +
                         " lattice only; other lattices need --kinetics continuous");
    }
    result.continuous.lattice = *lattice;
  }
  if (std::string error = ApplyModelOptions(options, result.stepped); !error.empty()) return error;
  if (!options.size.empty()) {
    double size = 0.0;
    if (result.continuous.lattice == DEFAULT_LATTICE) {
      if (std::string error = ReadValue(ModelValue::SIZE, options.size[0], size); !error.empty())
        return error;
    } else {
      // Any whole number in range: no other lattice needs an even size.
      const std::optional<long long> whole =
          options.size[0].find_first_not_of("0123456789") == std::string::npos
              ? ParseWholeNumber(options.size[0], MIN_CONTINUOUS_SIZE, MAX_CONTINUOUS_SIZE)
              : std::nullopt;
      if (!whole) {
        return Invalid("--size", options.size[0],
                       "the lattice size must be a whole number " + std::to_string(MIN_CONTINUOUS_SIZE) +
                           " ... " + std::to_string(MAX_CONTINUOUS_SIZE) + " on the " +
                           LatticeName(result.continuous.lattice) + " lattice");
      }
      size = static_cast<double>(*whole);
    }
    result.continuous.size = static_cast<int>(size);
  }
  if (!options.boundary.empty()) {
    const std::optional<Boundary> boundary = ParseBoundaryName(options.boundary[0]);
    if (!boundary) return RefusalOf(ModelValue::BOUNDARY, options.boundary[0]);
    result.continuous.boundary = *boundary;
  }
  if (!options.flux.empty()) {
    if (std::string error = ReadValue(ModelValue::FLUX, options.flux[0], result.continuous.flux);
        !error.empty()) {
      return error;
    }
    // A flux given as such replaces a resumed run's D/F.
    result.continuous.diffusionToFlux.reset();
  }
  if (!options.attemptFrequency.empty()) {
    if (std::string error = ReadValue(ModelValue::ATTEMPT_FREQUENCY, options.attemptFrequency[0],
                                      result.continuous.attemptFrequency);
        !error.empty()) {
      return error;
    }
  }
  ContinuousModel& continuous = result.continuous;
  if (!options.hopModel.empty()) {
    const std::optional<HopModelKind> kind = ParseHopModelName(options.hopModel[0]);
    if (!kind) return RefusalOf(ModelValue::HOP_MODEL, options.hopModel[0]);
    // Over a resumed run's model, another model's values do not carry over.
    if (*kind != continuous.hopModel) {
      const ContinuousModel defaults;
      const HopModelDescriptor& rule = HopModelOf(*kind);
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
  for (const std::string& text : options.barriers) {
    if (std::string why = ReadBarrier(text, continuous.barrierGiven, continuous.barrier, continuous.lattice);
        !why.empty()) {
      return Invalid("--barrier", text, why);
    }
  }
  for (const HopModelValue* value : ownGiven) {
    const std::string& text = options.own.find(value->option)->second.front();
    if (ReadHopModelValue(*value, text, OwnValue(continuous, *value)) != ValueFault::NONE) {
      return RefusalOf(*value, text);
    }
  }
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
    continuous.diffusionToFlux = ratio;
  }
  KineticsValues given;
  given.hopModel = !options.hopModel.empty();
  given.barrier = !options.barriers.empty();
  given.own = ownGiven;
  given.landing = !options.landing.empty();
  given.diffusionToFlux = !options.diffusionToFlux.empty();
  given.size = !options.size.empty();
  given.otherSize = result.continuous.size != LATTICE_SIZE;
  given.boundary = !options.boundary.empty();
  given.otherBoundary = result.continuous.boundary != Boundary::ABSORBING;
  given.flux = !options.flux.empty();
  given.attemptFrequency = !options.attemptFrequency.empty();
  given.depositChance = !options.depositChance.empty();
  if (const std::optional<KineticsRefusal> refusal = RefuseForKinetics(result.kinetics, given)) {
    return Invalid(SpelledName(*refusal, Spelling::COMMAND_LINE), TextsOf(options, *refusal).front(),
                   refusal->reason);
  }
  if (result.kinetics == Kinetics::CONTINUOUS) {
    HopModelValues hopValues;
    hopValues.hopEnergy = !options.hopEnergies.empty();
    hopValues.barrier = given.barrier;
    hopValues.own = ownGiven;
    hopValues.flux = given.flux;
    hopValues.diffusionToFlux = given.diffusionToFlux;
    hopValues.anyBarrier = continuous.barrierGiven != 0;
    hopValues.loneAtomBarrier = (continuous.barrierGiven & 1u) != 0;
    if (const std::optional<KineticsRefusal> refusal = RefuseForHopModel(continuous.hopModel, hopValues)) {
      const std::vector<std::string>& texts = TextsOf(options, *refusal);
      return Invalid(SpelledName(*refusal, Spelling::COMMAND_LINE), texts.empty() ? "" : texts.front(),
                     refusal->reason);
    }
  }
  if (result.kinetics == Kinetics::STEPPED) {
    if (std::string why = ValidateSteppedModel(result.stepped); !why.empty()) return why;
  }
  if (result.kinetics == Kinetics::CONTINUOUS) {
    result.continuous.temperature = result.stepped.temperature;
    std::copy(std::begin(result.stepped.hopEnergy), std::end(result.stepped.hopEnergy),
              std::begin(result.continuous.hopEnergy));
    // Values in range one by one may together overflow the total rate: the
    // line names the value, as a sweep's point names it.
    if (std::string why = ValidateContinuousModel(result.continuous); !why.empty()) return why;
    if (std::string why = CheckFiniteClock(result.continuous); !why.empty()) return why;
  }
  model = result;
  return "";
}

void WarnOfBarrierOverrides(const std::vector<std::string>& barriers) {
  for (const std::string& line : BarrierOverrides(barriers))
    std::fprintf(stderr, "dravik: warning: %s\n", line.c_str());
}

}  // namespace dravik
