#include "run/model_values.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "run/numbers.h"
#include "simulation/continuous.h"
#include "simulation/kinetics.h"
#include "simulation/exact_number.h"

namespace dravik {

// The words below state these ranges.
static_assert(MIN_CONTINUOUS_SIZE == 8 && MAX_CONTINUOUS_SIZE == 4096);
static_assert(MAX_DEPOSIT_CHANCE == 32768);

namespace {

constexpr const char* NOT_A_DECIMAL = "is not a decimal number";

constexpr ValueRule RULES[] = {
    {"--temperature", "the temperature must be a finite number of kelvin above 0", NOT_A_DECIMAL,
     "is not above 0 K"},
    {"--hop-energy", "the energy must be a finite number of eV, 0 or more", NOT_A_DECIMAL, "is below 0 eV"},
    {"--deposit-chance", "the deposit chance must be a whole number 0 ... 32768",
     "is not a whole number from 0 to 32768", "is not a whole number from 0 to 32768"},
    {"--size", "the lattice size must be an even whole number 8 ... 4096",
     "is not an even whole number from 8 to 4096", "is not an even whole number from 8 to 4096"},
    {"--boundary", "expected periodic or absorbing", "is not periodic or absorbing",
     "is not periodic or absorbing"},
    {"--flux", "the flux must be a finite number of monolayers per second, 0 or more", NOT_A_DECIMAL,
     "is below 0 monolayers per second"},
    {"--attempt-frequency", "the attempt frequency must be a finite number per second above 0", NOT_A_DECIMAL,
     "is not above 0 per second"},
    {"--until-coverage", "the coverage must be a number above 0 and at most 1", NOT_A_DECIMAL,
     "is not above 0 and at most 1"},
    {"--until-time", "the time must be a finite number of seconds, 0 or more", NOT_A_DECIMAL, "is below 0 s"},
};

bool IsWholeNumber(ModelValue value) {
  return value == ModelValue::DEPOSIT_CHANCE || value == ModelValue::SIZE;
}

}  // namespace

const ValueRule& RuleOf(ModelValue value) { return RULES[static_cast<int>(value)]; }

ValueFault CheckModelValue(ModelValue value, double number) {
  if (!std::isfinite(number)) return ValueFault::NOT_A_NUMBER;
  if (IsWholeNumber(value) && number != std::floor(number)) return ValueFault::NOT_A_NUMBER;
  bool taken = false;
  switch (value) {
    case ModelValue::TEMPERATURE:
    case ModelValue::ATTEMPT_FREQUENCY:
      taken = number > 0.0;
      break;
    case ModelValue::HOP_ENERGY:
    case ModelValue::FLUX:
    case ModelValue::UNTIL_TIME:
      taken = number >= 0.0;
      break;
    case ModelValue::DEPOSIT_CHANCE:
      taken = number >= 0.0 && number <= MAX_DEPOSIT_CHANCE;
      break;
    case ModelValue::SIZE:
      taken = number >= MIN_CONTINUOUS_SIZE && number <= MAX_CONTINUOUS_SIZE && std::fmod(number, 2.0) == 0.0;
      break;
    case ModelValue::UNTIL_COVERAGE:
      taken = number > 0.0 && number <= 1.0;
      break;
    case ModelValue::BOUNDARY:
      return ValueFault::NOT_A_NUMBER;
  }
  return taken ? ValueFault::NONE : ValueFault::OUT_OF_RANGE;
}

ValueFault ReadModelValue(ModelValue value, std::string_view text, double& number) {
  double read = 0.0;
  if (IsWholeNumber(value)) {
    // Whole numbers by the rule every option follows; beyond a long long is
    // out of range as surely as beyond the rule's own bounds.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return ValueFault::NOT_A_NUMBER;
    }
    const std::optional<long long> whole = ParseWholeNumber(text, 0, LLONG_MAX);
    if (!whole) return ValueFault::OUT_OF_RANGE;
    read = static_cast<double>(*whole);
  } else if (value == ModelValue::BOUNDARY || !ReadFiniteDouble(text, read)) {
    return ValueFault::NOT_A_NUMBER;
  }
  const ValueFault fault = CheckModelValue(value, read);
  if (fault == ValueFault::NONE) number = read == 0.0 ? 0.0 : read;
  return fault;
}

std::string RefusalOf(ModelValue value, std::string_view text) {
  const ValueRule& rule = RuleOf(value);
  return std::string(rule.option) + " '" + std::string(text) + "': " + rule.requirement;
}

std::string CheckFiniteClock(const ContinuousModel& model) {
  // The clock moves by -ln(1 - u) / total, at most 37 / total: a rate so small
  // that this is infinite (a subnormal flux, say) would stop the clock at inf.
  constexpr double LONGEST_DRAW = 64.0;
  const double deposition = ContinuousDepositionRate(model);
  if (deposition > 0 && !std::isfinite(LONGEST_DRAW / deposition)) {
    return "flux " + FormatExact(model.flux) + " is so small that the time to a deposit on " +
           std::to_string(model.size) + " x " + std::to_string(model.size) + " sites is not finite";
  }
  double rates[HOP_CLASS_COUNT];
  ComputeContinuousRates(model, rates);
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    if (rates[c] > 0 && !std::isfinite(LONGEST_DRAW / rates[c])) {
      return "hop energy of class " + std::to_string(c) + ", " + FormatExact(model.hopEnergy[c]) +
             ", gives at temperature " + FormatExact(model.temperature) + " a rate of " +
             FormatExact(rates[c]) + " per second, so small that the time to its hop is not finite";
    }
  }
  return "";
}

std::optional<KineticsRefusal> RefuseForKinetics(Kinetics kinetics, const KineticsValues& given,
                                                 Spelling spelling) {
  const bool python = spelling == Spelling::PYTHON;
  const std::string continuous = python ? "kinetics='continuous'" : "--kinetics continuous";
  if (kinetics == Kinetics::CONTINUOUS) {
    if (given.depositChance) {
      return KineticsRefusal{ModelValue::DEPOSIT_CHANCE, std::string("the continuous kinetics deposits by ") +
                                                             (python ? "flux" : "--flux") +
                                                             ", not by a chance per step"};
    }
    return std::nullopt;
  }
  // The window's kinetics has its own lattice and edge, and no clock.
  if (given.size && given.otherSize) {
    return KineticsRefusal{
        ModelValue::SIZE,
        "the stepped kinetics runs on 150 x 150 sites only; other sizes need " + continuous};
  }
  if (given.boundary && given.otherBoundary) {
    return KineticsRefusal{
        ModelValue::BOUNDARY,
        "the stepped kinetics has the absorbing ring only; periodic edges need " + continuous};
  }
  if (given.flux)
    return KineticsRefusal{ModelValue::FLUX, "the stepped kinetics has no flux; it needs " + continuous};
  if (given.attemptFrequency) {
    return KineticsRefusal{ModelValue::ATTEMPT_FREQUENCY,
                           "the stepped kinetics has no clock; it needs " + continuous};
  }
  if (given.untilTime) {
    return KineticsRefusal{ModelValue::UNTIL_TIME,
                           "the stepped kinetics has no clock; it needs " + continuous};
  }
  return std::nullopt;
}

}  // namespace dravik
