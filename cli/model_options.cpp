#include "cli/model_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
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
      .add_option("--hop-energy", options.hopEnergies,
                  "Activation energy of one hop class, 0 ... 8, in eV; repeatable (default: the window's table)")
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
  const auto add = [&command](const char* name, std::vector<std::string>& values, const char* help,
                              const char* type) {
    command.add_option(name, values, help)
        ->type_name(type)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  add("--kinetics", options.kinetics,
      "stepped: the window's (one hop or deposit per step, no clock); continuous: a clock, a flux, any "
      "size, periodic or absorbing edges (default: stepped)",
      "NAME");
  add("--size", options.size, "Continuous: lattice of N x N sites, N even, 8 ... 4096 (default 150)", "N");
  add("--boundary", options.boundary,
      "Continuous: periodic (the default) or absorbing, the window's emptied ring", "NAME");
  add("--flux", options.flux, "Continuous: deposition in monolayers per second, finite, 0 or more (default 1)",
      "F");
  add("--attempt-frequency", options.attemptFrequency,
      "Continuous: prefactor of the hop rates in 1/s, finite, above 0 (default 1e13)", "NU");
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
  const struct {
    const char* name;
    const std::vector<std::string>* values;
  } singles[] = {{"--kinetics", &options.kinetics},
                 {"--size", &options.size},
                 {"--boundary", &options.boundary},
                 {"--flux", &options.flux},
                 {"--attempt-frequency", &options.attemptFrequency}};
  for (const auto& single : singles) {
    if (single.values->size() > 1) return Invalid(single.name, (*single.values)[1], "given more than once");
  }
  if (!options.kinetics.empty()) {
    const std::optional<Kinetics> kinetics = ParseKineticsName(options.kinetics[0]);
    if (!kinetics) return Invalid("--kinetics", options.kinetics[0], "expected stepped or continuous");
    result.kinetics = *kinetics;
  }
  if (std::string error = ApplyModelOptions(options, result.stepped); !error.empty()) return error;
  if (!options.size.empty()) {
    double size = 0.0;
    if (std::string error = ReadValue(ModelValue::SIZE, options.size[0], size); !error.empty()) return error;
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
  }
  if (!options.attemptFrequency.empty()) {
    if (std::string error = ReadValue(ModelValue::ATTEMPT_FREQUENCY, options.attemptFrequency[0],
                                      result.continuous.attemptFrequency);
        !error.empty()) {
      return error;
    }
  }
  KineticsValues given;
  given.size = !options.size.empty();
  given.otherSize = result.continuous.size != LATTICE_SIZE;
  given.boundary = !options.boundary.empty();
  given.otherBoundary = result.continuous.boundary != Boundary::ABSORBING;
  given.flux = !options.flux.empty();
  given.attemptFrequency = !options.attemptFrequency.empty();
  given.depositChance = !options.depositChance.empty();
  if (const std::optional<KineticsRefusal> refusal = RefuseForKinetics(result.kinetics, given)) {
    const std::vector<std::string>& texts = refusal->value == ModelValue::SIZE       ? options.size
                                            : refusal->value == ModelValue::BOUNDARY ? options.boundary
                                            : refusal->value == ModelValue::FLUX     ? options.flux
                                            : refusal->value == ModelValue::ATTEMPT_FREQUENCY
                                                ? options.attemptFrequency
                                                : options.depositChance;
    return Invalid(RuleOf(refusal->value).option, texts.front(), refusal->reason);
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

}  // namespace dravik
