#include "cli/model_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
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


// Whole numbers by the rule every option follows (decimal digits, leading
// zeros however many); the caller bounds them.
bool ReadDecimal(std::string_view text, long long& value) {
  const std::optional<long long> parsed = ParseWholeNumber(text, 0, LLONG_MAX);
  value = parsed.value_or(0);
  return parsed.has_value();
}

// Reads one model value; each returns "" or a usage error naming `option`.
std::string ParseTemperature(const std::string& option, const std::string& text, double& kelvin) {
  double value = 0.0;
  if (!ReadFiniteDouble(text, value) || !(value > 0.0)) {
    return Invalid(option, text, "the temperature must be a finite number of kelvin above 0");
  }
  kelvin = value;
  return "";
}

std::string ParseHopEnergy(const std::string& option, const std::string& text, int& hopClass, double& eV) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    return Invalid(option, text, "expected CLASS=EV, e.g. 3=0.18");
  }
  long long parsedClass = 0;
  if (!ReadDecimal(std::string_view(text).substr(0, equals), parsedClass) || parsedClass >= HOP_CLASS_COUNT) {
    return Invalid(option, text, "the hop class must be 0 ... 8");
  }
  double value = 0.0;
  if (!ReadFiniteDouble(std::string_view(text).substr(equals + 1), value) || value < 0.0) {
    return Invalid(option, text, "the energy must be a finite number of eV, 0 or more");
  }
  hopClass = static_cast<int>(parsedClass);
  eV = value == 0.0 ? 0.0 : value;  // -0 reads as 0: the same rate, one spelling
  return "";
}

std::string ParseDepositChance(const std::string& option, const std::string& text, int& chance) {
  long long value = 0;
  if (!ReadDecimal(text, value) || value > MAX_DEPOSIT_CHANCE) {
    return Invalid(option, text, "the deposit chance must be a whole number 0 ... 32768");
  }
  chance = static_cast<int>(value);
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
    if (std::string error = ParseTemperature("--temperature", options.temperature[0], result.temperature);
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
    if (std::string error = ParseDepositChance("--deposit-chance", options.depositChance[0], result.depositChance);
        !error.empty()) {
      return error;
    }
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
  std::string error = ApplyModelOptions(options, result.stepped);
  if (!error.empty()) return error;
  if (!options.size.empty()) {
    const std::optional<long long> size =
        ParseWholeNumber(options.size[0], MIN_CONTINUOUS_SIZE, MAX_CONTINUOUS_SIZE);
    if (!size || *size % 2 != 0) {
      return Invalid("--size", options.size[0],
                     "the lattice size must be an even whole number " + std::to_string(MIN_CONTINUOUS_SIZE) +
                         " ... " + std::to_string(MAX_CONTINUOUS_SIZE));
    }
    result.continuous.size = static_cast<int>(*size);
  }
  if (!options.boundary.empty()) {
    const std::optional<Boundary> boundary = ParseBoundaryName(options.boundary[0]);
    if (!boundary) return Invalid("--boundary", options.boundary[0], "expected periodic or absorbing");
    result.continuous.boundary = *boundary;
  }
  if (!options.flux.empty()) {
    double flux = 0.0;
    if (!ReadFiniteDouble(options.flux[0], flux) || flux < 0.0) {
      return Invalid("--flux", options.flux[0], "the flux must be a finite number of monolayers per second, 0 or more");
    }
    result.continuous.flux = flux == 0.0 ? 0.0 : flux;
  }
  if (!options.attemptFrequency.empty()) {
    double nu = 0.0;
    if (!ReadFiniteDouble(options.attemptFrequency[0], nu) || !(nu > 0.0)) {
      return Invalid("--attempt-frequency", options.attemptFrequency[0],
                     "the attempt frequency must be a finite number per second above 0");
    }
    result.continuous.attemptFrequency = nu;
  }
  if (result.kinetics == Kinetics::STEPPED) {
    // The window's kinetics has its own lattice and edge, and no clock.
    if (!options.size.empty() && result.continuous.size != LATTICE_SIZE) {
      return Invalid("--size", options.size[0], "the stepped kinetics runs on 150 x 150 sites only; "
                                                 "other sizes need --kinetics continuous");
    }
    if (!options.boundary.empty() && result.continuous.boundary != Boundary::ABSORBING) {
      return Invalid("--boundary", options.boundary[0],
                     "the stepped kinetics has the absorbing ring only; periodic edges need --kinetics continuous");
    }
    if (!options.flux.empty()) {
      return Invalid("--flux", options.flux[0], "the stepped kinetics has no flux; it needs --kinetics continuous");
    }
    if (!options.attemptFrequency.empty()) {
      return Invalid("--attempt-frequency", options.attemptFrequency[0],
                     "the stepped kinetics has no clock; it needs --kinetics continuous");
    }
  } else {
    if (!options.depositChance.empty()) {
      return Invalid("--deposit-chance", options.depositChance[0],
                     "the continuous kinetics deposits by --flux, not by a chance per step");
    }
    result.continuous.temperature = result.stepped.temperature;
    std::copy(std::begin(result.stepped.hopEnergy), std::end(result.stepped.hopEnergy),
              std::begin(result.continuous.hopEnergy));
    if (std::string why = ValidateContinuousModel(result.continuous); !why.empty()) {
      // The values are in range one by one; together they overflow the total
      // rate. Named by the option that pushed it over.
      if (why.starts_with("flux") && !options.flux.empty()) return Invalid("--flux", options.flux[0], why);
      if (why.starts_with("attempt frequency") && !options.attemptFrequency.empty()) {
        return Invalid("--attempt-frequency", options.attemptFrequency[0], why);
      }
      return why;
    }
  }
  model = result;
  return "";
}

}  // namespace dravik
