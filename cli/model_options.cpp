#include "cli/model_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

#include "run/numbers.h"

namespace dravik {

void AddModelOptions(CLI::App& command, ModelOptions& options) {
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
}

namespace {

std::string Invalid(const std::string& option, const std::string& text, const std::string& why) {
  return option + " '" + text + "': " + why;
}

// A finite decimal number, the whole text and nothing else: from_chars reads
// neither leading blanks nor a '+', and never the locale's decimal comma.
bool ReadFiniteDouble(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return error == std::errc() && stop == end && std::isfinite(value);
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

}  // namespace dravik
