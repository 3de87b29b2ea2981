/*
 * Reads the values a user gives for a model, checks them one by one and in combination, and words
 * the refusals. A text goes through ReadModelValue to CheckModelValue, and a hop model's own value
 * is checked against the minimum its registry entry holds; RuleOf supplies the words for both.
 * RefuseForKinetics and RefuseForHopModel then look for values that do not suit the chosen model,
 * and CheckFiniteClock looks at the rates of a complete one. Barrier entries have one parser,
 * shared by ReadBarrier, which stores them, and BarrierOverrides, which reports wide entries that
 * replace narrower ones.
 */
#include "run/model_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <iterator>
#include <vector>

#include "run/numbers.h"
#include "simulation/continuous.h"
#include "simulation/exact_number.h"
#include "simulation/film/film_model.h"
#include "simulation/hop_model.h"
#include "simulation/kinetics.h"
#include "simulation/lattices/lattices.h"

namespace dravik {

// The words below state these ranges.
static_assert(MIN_CONTINUOUS_SIZE == 8 && MAX_CONTINUOUS_SIZE == 16384);
static_assert(MAX_DEPOSIT_CHANCE == 32768);

namespace {

constexpr const char* NOT_A_DECIMAL = "is not a decimal number";

// `requirement` stands as a clause of its own after the option and the text in RefusalOf, while
// the two fault phrases begin with "is" and need a subject before them. Plain pointers let the
// table be constexpr.
struct RuleWords {
  const char* option;
  const char* requirement;
  const char* notANumber;
  const char* outOfRange;
};

// The hop model's words list the registered models, and the words of a hop
// model's own value are its row's: both are written in RuleOf.
constexpr RuleWords RULES[] = {
    {"--temperature", "the temperature must be a finite number of kelvin above 0", NOT_A_DECIMAL,
     "is not above 0 K"},
    {"--hop-energy", "the energy must be a finite number of eV, 0 or more", NOT_A_DECIMAL, "is below 0 eV"},
    {"--deposit-chance", "the deposit chance must be a whole number 0 ... 32768",
     "is not a whole number from 0 to 32768", "is not a whole number from 0 to 32768"},
    {"--size", "the lattice size must be an even whole number 8 ... 16384",
     "is not an even whole number from 8 to 16384", "is not an even whole number from 8 to 16384"},
    {"--boundary", "expected periodic or absorbing", "is not periodic or absorbing",
     "is not periodic or absorbing"},
    {"--flux", "the flux must be a finite number of monolayers per second, 0 or more", NOT_A_DECIMAL,
     "is below 0 monolayers per second"},
    {"--attempt-frequency", "the attempt frequency must be a finite number per second above 0", NOT_A_DECIMAL,
     "is not above 0 per second"},
    {"--until-coverage", "the coverage must be a number above 0 and at most 1", NOT_A_DECIMAL,
     "is not above 0 and at most 1"},
    {"--until-time", "the time must be a finite number of seconds, 0 or more", NOT_A_DECIMAL, "is below 0 s"},
    {"--hop-model", "", "", ""},
    {"--barrier", "expected F:G=EV, F and G each 0 ... 5 or *, EV a finite number of eV, 0 or more",
     "is not F:G=EV", "is not F:G=EV"},
    {"--diffusion-barrier", "", "", ""},
    {"--bond-energy", "", "", ""},
    {"--landing", "expected lost or nearest", "is not lost or nearest", "is not lost or nearest"},
    {"--diffusion-to-flux", "D/F must be a finite number above 0", NOT_A_DECIMAL, "is not above 0"},
};
// RuleOf indexes RULES by the enum's number, so the rows must stand in the enum's order. This
// checks their count only, and counts on DIFFUSION_TO_FLUX being the last enumerator: a value
// added after it needs a row and a new name here.
static_assert(std::size(RULES) == static_cast<std::size_t>(ModelValue::DIFFUSION_TO_FLUX) + 1);

// These two are read as digits only: the text "150.0" is refused, though the number 150.0 passes
// CheckModelValue.
bool IsWholeNumber(ModelValue value) {
  return value == ModelValue::DEPOSIT_CHANCE || value == ModelValue::SIZE;
}

}  // namespace

ValueRule RuleOf(ModelValue value) {
  const RuleWords& words = RULES[static_cast<int>(value)];
  if (value == ModelValue::HOP_MODEL) {
    // Asked of the registry at each call, so a model registered while the program runs is named
    // too.
    const std::string names = HopModelNames("or");
    return {words.option, "expected " + names, "is not " + names, "is not " + names};
  }
  // A value that belongs to a hop model has only its option in RULES, with empty words. The lookup
  // by option finds its registry entry and takes the words from there; for any other option it
  // finds none and the table's words hold.
  if (const HopModelValue* own = FindHopModelValue(words.option)) return RuleOf(*own);
  return {words.option, words.requirement, words.notANumber, words.outOfRange};
}

// Builds the words from the entry's name, unit and minimum, so the text and the test in
// CheckHopModelValue cannot drift apart.
ValueRule RuleOf(const HopModelValue& value) {
  const std::string least = FormatExact(value.minimum) + " " + value.unit;
  return {value.option,
          std::string("the ") + value.name + " must be a finite number of " + value.unit + ", " +
              FormatExact(value.minimum) + " or more",
          NOT_A_DECIMAL, "is below " + least};
}

ValueFault CheckHopModelValue(const HopModelValue& value, double number) {
  // Comes first because infinity would pass the comparison with the minimum, and NaN would fail it
  // and be reported as out of range.
  if (!std::isfinite(number)) return ValueFault::NOT_A_NUMBER;
  return number >= value.minimum ? ValueFault::NONE : ValueFault::OUT_OF_RANGE;
}

// `number` is written on success only; after a fault it still holds what the caller put there.
ValueFault ReadHopModelValue(const HopModelValue& value, std::string_view text, double& number) {
  double read = 0.0;
  if (!ReadFiniteDouble(text, read)) return ValueFault::NOT_A_NUMBER;
  if (const ValueFault fault = CheckHopModelValue(value, read); fault != ValueFault::NONE) return fault;
  // "-0" passes a minimum of 0, since -0.0 equals 0.0. This stores it as plain 0, without the
  // sign.
  number = read == 0.0 ? 0.0 : read;
  return ValueFault::NONE;
}

std::string RefusalOf(const HopModelValue& value, std::string_view text) {
  return std::string(value.option) + " '" + std::string(text) + "': " + RuleOf(value).requirement;
}

// Also serves numbers that never were text, so it repeats the tests for finite and whole numbers
// that reading a text makes.
ValueFault CheckModelValue(ModelValue value, double number) {
  if (!std::isfinite(number)) return ValueFault::NOT_A_NUMBER;
  // A fraction counts as no number of the wanted kind, not as out of range: a size of 150.5 is
  // NOT_A_NUMBER, while 151 is whole and goes on to the range test.
  if (IsWholeNumber(value) && number != std::floor(number)) return ValueFault::NOT_A_NUMBER;
  bool taken = false;
  // Without a default case, a compiler that checks switches can point out a new enumerator that
  // has no rule here.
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
    case ModelValue::DIFFUSION_BARRIER:
    case ModelValue::BOND_ENERGY:
      // The minimum is the registry's, found by the option's spelling in RULES. The lookup is
      // dereferenced at once, so both options must be registered under exactly that spelling.
      return CheckHopModelValue(*FindHopModelValue(RULES[static_cast<int>(value)].option), number);
    case ModelValue::DIFFUSION_TO_FLUX:
      taken = number > 0.0;
      break;
    case ModelValue::DEPOSIT_CHANCE:
      taken = number >= 0.0 && number <= MAX_DEPOSIT_CHANCE;
      break;
    case ModelValue::SIZE:
      // Bounds are inclusive and odd sizes are out of range: 8, 150 and 16384 pass, 7 and 151 do
      // not.
      taken = number >= MIN_CONTINUOUS_SIZE && number <= MAX_CONTINUOUS_SIZE && std::fmod(number, 2.0) == 0.0;
      break;
    case ModelValue::UNTIL_COVERAGE:
      taken = number > 0.0 && number <= 1.0;
      break;
    case ModelValue::BOUNDARY:
    case ModelValue::HOP_MODEL:
    case ModelValue::BARRIER:
    case ModelValue::LANDING:
      // These are names or F:G=EV entries, so no number can stand for them; their texts have to be
      // read by other functions.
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
      // A sign, blank, point or exponent ends here, so a size of "-8" is NOT_A_NUMBER and not
      // OUT_OF_RANGE.
      return ValueFault::NOT_A_NUMBER;
    }
    const std::optional<long long> whole = ParseWholeNumber(text, 0, LLONG_MAX);
    // Only digits are left at this point, so a failed parse means the number is too large for a
    // long long, as 99999999999999999999 is.
    if (!whole) return ValueFault::OUT_OF_RANGE;
    // A double cannot hold every long long exactly, but the rounding starts beyond 2^53, far above
    // both upper bounds, so it cannot change the verdict.
    read = static_cast<double>(*whole);
  } else if (value == ModelValue::BOUNDARY || value == ModelValue::HOP_MODEL ||
             value == ModelValue::BARRIER || value == ModelValue::LANDING || !ReadFiniteDouble(text, read)) {
    // The names are tested before ReadFiniteDouble in the condition, so a boundary given as "1" is
    // refused without being parsed.
    return ValueFault::NOT_A_NUMBER;
  }
  const ValueFault fault = CheckModelValue(value, read);
  // Written only when the check passed, and with a negative zero made plain, as in
  // ReadHopModelValue.
  if (fault == ValueFault::NONE) number = read == 0.0 ? 0.0 : read;
  return fault;
}

// Gives, for instance, "--temperature '-5': the temperature must be a finite number of kelvin
// above 0". The option is spelled as on the command line.
std::string RefusalOf(ModelValue value, std::string_view text) {
  const ValueRule rule = RuleOf(value);
  return rule.option + " '" + std::string(text) + "': " + rule.requirement;
}

namespace {

// The film's checks and its clock's, as CheckFiniteClock's for a hop model.
std::string CheckFilmClock(const ContinuousModel& model, double longestDraw) {
  const FilmModel film = FilmModelOf(model);
  // The model's own faults are reported before any rate is computed from it.
  if (std::string why = ValidateFilmModel(film); !why.empty()) return why;
  const double deposition = FilmDepositionRate(film);
  // A rate of 0 is accepted, since then no deposit is waited for. Only a positive rate can be too
  // small: dividing 64 by 1e-306 gives 6.4e307, still a double, while 1e-307 gives 6.4e308, past
  // the largest double of about 1.8e308.
  if (deposition > 0 && !std::isfinite(longestDraw / deposition)) {
    return "flux " + FormatExact(FilmFlux(film)) + " is so small that the time to a deposit on " +
           std::to_string(model.size) + " x " + std::to_string(model.size) + " sites is not finite";
  }
  // The number of classes is a compile-time constant of each lattice's type, so WithLattice is
  // needed to get from the lattice known at run time to that constant.
  const int classes =
      WithLattice(model.lattice, [](auto shape) { return FILM_CLASS_COUNT<decltype(shape)>; });
  std::vector<double> rates(static_cast<std::size_t>(classes));
  FilmRates(film, classes, rates.data());
  for (int c = 0; c < classes; ++c) {
    // Each class is tested by itself, because late in a run it may be the only one with an atom to
    // move, and its rate alone then sets the wait. Classes with rate 0 are passed over.
    if (rates[static_cast<std::size_t>(c)] > 0 &&
        !std::isfinite(longestDraw / rates[static_cast<std::size_t>(c)])) {
      return "the film's hop class " + std::to_string(c) + ", " + FormatExact(FilmClassEnergy(film, c)) +
             " eV, gives at temperature " + FormatExact(model.temperature) + " a rate of " +
             FormatExact(rates[static_cast<std::size_t>(c)]) +
             " per second, so small that the time to its hop is not finite";
    }
  }
  return "";
}

}  // namespace

std::string CheckFiniteClock(const ContinuousModel& model) {
  // The clock moves by -ln(1 - u) / total, at most 37 / total: a rate so small
  // that this is infinite (a subnormal flux, say) would stop the clock at inf.
  constexpr double LONGEST_DRAW = 64.0;
  // Goes before everything else because a film does not read `hopModel`, and the checks below
  // would test rates it does not run by. The 64 lies well above the 37 that a draw can reach,
  // which leaves a margin.
  if (model.layers == Layers::MANY) return CheckFilmClock(model, LONGEST_DRAW);
  const double deposition = ContinuousDepositionRate(model);
  if (deposition > 0 && !std::isfinite(LONGEST_DRAW / deposition)) {
    return "flux " + FormatExact(ContinuousFlux(model)) + " is so small that the time to a deposit on " +
           std::to_string(model.size) + " x " + std::to_string(model.size) + " sites is not finite";
  }
  // Sized for the largest hop model; the loop below reads only the first classCount entries, those
  // of this model.
  double rates[MAX_HOP_CLASS_COUNT];
  ComputeContinuousRates(model, rates);
  const HopModelDescriptor& rule = HopModelOf(model.hopModel);
  for (int c = 0; c < rule.classCount; ++c) {
    if (rates[c] > 0 && !std::isfinite(LONGEST_DRAW / rates[c])) {
      return rule.energyName(c) + ", " + FormatExact(HopClassEnergy(model, c).value_or(0.0)) +
             ", gives at temperature " + FormatExact(model.temperature) + " a rate of " +
             FormatExact(rates[c]) + " per second, so small that the time to its hop is not finite";
    }
  }
  return "";
}

// Returns the first clash found, so the order of the tests decides which of several misplaced
// values the user hears about. Nothing here looks at the values themselves, only at the flags of
// what was given.
std::optional<KineticsRefusal> RefuseForKinetics(Kinetics kinetics, const KineticsValues& given,
                                                 Spelling spelling) {
  const bool python = spelling == Spelling::PYTHON;
  const std::string continuous = python ? "kinetics='continuous'" : "--kinetics continuous";
  if (kinetics == Kinetics::CONTINUOUS) {
    // The only value the continuous kinetics refuses. Whether the hop energies and barriers suit
    // its hop model is for RefuseForHopModel.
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
  // Unlike size and boundary, this and the values after it have no setting that fits the stepped
  // kinetics, so being given at all is enough.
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
  const std::string window =
      "the stepped kinetics has the window's hop classes only; hop models need " + continuous;
  if (given.hopModel) return KineticsRefusal{ModelValue::HOP_MODEL, window};
  if (given.barrier) return KineticsRefusal{ModelValue::BARRIER, window};
  // Walks the registry and not the given values, so with several given the first registered is
  // reported, whatever order the user wrote them in.
  for (const HopModelValue* value : OwnHopValues()) {
    if (std::find(given.own.begin(), given.own.end(), value) != given.own.end()) {
      // A hop model's own value travels in the third member; HOP_MODEL only fills the required
      // field, and SpelledName prefers the pointer.
      return KineticsRefusal{ModelValue::HOP_MODEL, window, value};
    }
  }
  if (given.landing) {
    return KineticsRefusal{
        ModelValue::LANDING,
        "the stepped kinetics loses every deposit onto an occupied site; landing rules need " + continuous};
  }
  if (given.diffusionToFlux) {
    return KineticsRefusal{ModelValue::DIFFUSION_TO_FLUX,
                           "the stepped kinetics has no flux; it needs " + continuous};
  }
  return std::nullopt;
}

// Python's keyword is the option without its two dashes and with underscores:
// "--attempt-frequency" becomes "attempt_frequency". The two plural names are exceptions and must
// match the `python` fields set in the model table.
std::string SpelledName(ModelValue value, Spelling spelling) {
  std::string name = RuleOf(value).option;
  if (spelling == Spelling::COMMAND_LINE) return name;
  name.erase(0, 2);
  for (char& c : name) c = c == '-' ? '_' : c;
  // The package takes the hop energies as one list and the barriers as a dict.
  if (value == ModelValue::HOP_ENERGY) return "hop_energies";
  if (value == ModelValue::BARRIER) return "barriers";
  return name;
}

std::string SpelledName(const HopModelValue& value, Spelling spelling) {
  std::string name = value.option;
  if (spelling == Spelling::COMMAND_LINE) return name;
  name.erase(0, 2);
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

std::string TakenBy(const HopModelValue& value) {
  std::string models;
  for (const HopModelDescriptor* model : HopModelsTaking(value)) {
    models += models.empty() ? "" : ", ";
    models += model->name;
  }
  // Capitalises only the first letter of the whole list, since the text opens a help sentence. The
  // test for empty keeps models[0] from touching a string with no characters when no model takes
  // the value.
  if (!models.empty()) models[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(models[0])));
  return models;
}

std::string SpelledName(const KineticsRefusal& refusal, Spelling spelling) {
  // With `own` set, `value` is just HOP_MODEL, and spelling that would blame the wrong option.
  return refusal.own != nullptr ? SpelledName(*refusal.own, spelling) : SpelledName(refusal.value, spelling);
}

// Tests for values the hop model does not take come first, then for what it lacks, then for D/F.
// The first clash is returned, and some of the texts, such as "an option of ...", read on from the
// option's name.
std::optional<KineticsRefusal> RefuseForHopModel(HopModelKind kind, const HopModelValues& given,
                                                 Spelling spelling) {
  const auto model = [spelling](HopModelKind k) {
    return spelling == Spelling::PYTHON ? std::string("hop_model='") + HopModelName(k) + "'"
                                        : std::string("--hop-model ") + HopModelName(k);
  };
  const HopModelDescriptor& rule = HopModelOf(kind);
  // A value given to a model that does not take it names the model that does.
  const struct {
    bool given;
    HopValue own;
    ModelValue value;
  } classValues[] = {
      {given.hopEnergy, HOP_ENERGIES, ModelValue::HOP_ENERGY},
      {given.barrier, BARRIERS, ModelValue::BARRIER},
  };
  for (const auto& v : classValues) {
    // The model named as the right one comes from the registry, so the text stays true when
    // another model takes over these values.
    if (v.given && !rule.Takes(v.own)) {
      return KineticsRefusal{v.value,
                             "an option of " + model(HopModelTaking(v.own).kind) + ", not of " + model(kind)};
    }
  }
  for (const HopModelValue* value : OwnHopValues()) {
    // Skips values not given and those the model takes; what is left is given to the wrong model.
    if (std::find(given.own.begin(), given.own.end(), value) == given.own.end() || rule.Takes(*value))
      continue;
    return KineticsRefusal{
        ModelValue::HOP_MODEL,
        "an option of " + model(HopModelsTaking(*value).front()->kind) + ", not of " + model(kind), value};
  }
  const std::string barrier = SpelledName(ModelValue::BARRIER, spelling);
  // A pair without a barrier has no hop, so a table with no entry would leave every atom where it
  // landed.
  if (rule.Takes(BARRIERS) && !given.anyBarrier) {
    return KineticsRefusal{ModelValue::HOP_MODEL, std::string("the ") + rule.name + " needs at least one " +
                                                      barrier +
                                                      (spelling == Spelling::PYTHON ? " entry" : " F:G=EV")};
  }
  // D/F and the flux fix the same quantity: with D = 1000 per second and D/F = 1e6 the flux is
  // 0.001. A second flux beside it would contradict that or say it twice.
  if (given.diffusionToFlux && given.flux) {
    return KineticsRefusal{
        ModelValue::DIFFUSION_TO_FLUX,
        "sets the flux as D over it; give it or " + SpelledName(ModelValue::FLUX, spelling) + ", not both"};
  }
  // A model of given barriers has D only when the lone atom's pair is among them.
  if (given.diffusionToFlux && rule.Takes(BARRIERS) && !given.loneAtomBarrier) {
    return KineticsRefusal{
        ModelValue::DIFFUSION_TO_FLUX,
        "D is the rate of the table's pair 0:0, the lone atom's hop, which has no " + barrier};
  }
  return std::nullopt;
}

namespace {

// The pairs "F:G=EV" names, F0 ... F1 by G0 ... G1, and its EV; "" or why not.
std::string ParseBarrier(std::string_view text, int& f0, int& f1, int& g0, int& g1, double& eV,
                         LatticeKind lattice = DEFAULT_LATTICE) {
  // The count runs over the neighbours an atom can have at origin or destination, 0 ... side - 1.
  // A hopping atom has at least one empty neighbour, so `side` itself cannot occur; the hexagonal
  // lattice's six give 0 ... 5.
  const int side = WithLattice(lattice, [](auto shape) { return decltype(shape)::NEIGHBOUR_COUNT; });
  const std::size_t colon = text.find(':'), equals = text.find('=');
  // The order matters as well as the presence: "0.3=1:0" has both signs but is refused, and the
  // lengths computed below would otherwise go wrong.
  if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) {
    return "expected F:G=EV, e.g. 1:0=0.3 or *:*=0.5";
  }
  // A whole number 0 ... 5, or * for all six.
  const auto read = [side](std::string_view part, int& first, int& last) {
    if (part == "*") {
      first = 0;
      last = side - 1;
      return true;
    }
    // One character exactly, so "", "10" and "+1" are refused.
    if (part.size() != 1 || part[0] < '0' || part[0] >= '0' + side) return false;
    first = last = part[0] - '0';
    return true;
  };
  // In "1:0=0.3" the colon is at 1 and the equals sign at 3, so F is the text before 1 and G the
  // one character from 2. The outputs may be partly written when this fails; callers use them only
  // after "".
  if (!read(text.substr(0, colon), f0, f1) || !read(text.substr(colon + 1, equals - colon - 1), g0, g1)) {
    if (lattice == DEFAULT_LATTICE) return "F and G must each be 0 ... 5 or *";
    return "F and G must each be 0 ... " + std::to_string(side - 1) + " or * on the " + LatticeName(lattice) +
           " lattice";
  }
  // A barrier obeys the rule of a hop energy, finite and 0 or more, so its reader is borrowed; the
  // message is written here to name the barrier instead.
  if (ReadModelValue(ModelValue::HOP_ENERGY, text.substr(equals + 1), eV) != ValueFault::NONE) {
    return "the barrier must be a finite number of eV, 0 or more";
  }
  return "";
}

}  // namespace

std::string ReadBarrier(std::string_view text, std::uint64_t& given, double* barriers) {
  return ReadBarrier(text, given, barriers, DEFAULT_LATTICE);
}

// Adds one entry to what earlier calls stored. Calling it once per entry in the given order is
// what makes later entries override earlier ones.
std::string ReadBarrier(std::string_view text, std::uint64_t& given, double* barriers, LatticeKind lattice) {
  int f0 = 0, f1 = 0, g0 = 0, g1 = 0;
  double eV = 0.0;
  // The whole text is parsed before anything is stored, so a refused entry leaves `given` and
  // `barriers` as they were.
  if (std::string why = ParseBarrier(text, f0, f1, g0, g1, eV, lattice); !why.empty()) return why;
  for (int f = f0; f <= f1; ++f) {
    for (int g = g0; g <= g1; ++g) {
      barriers[TableClass(f, g)] = eV;
      // The 1 must be 64 bits wide: six by six pairs need numbers past 31, which a shift of a
      // plain int cannot reach. Bits are only ever added.
      given |= std::uint64_t{1} << TableClass(f, g);
    }
  }
  return "";
}

// Reports entries that undo a narrower earlier one, which is legal but easily done by mistake. It
// changes nothing; ReadBarrier does the storing.
std::vector<std::string> BarrierOverrides(const std::vector<std::string>& entries) {
  struct Entry {
    int pairs = 0;
    double eV = 0.0;
  };
  std::vector<Entry> read;
  // The entry whose value each pair holds so far, or none.
  int owner[TABLE_SIDE * TABLE_SIDE];
  std::fill(std::begin(owner), std::end(owner), -1);
  std::vector<std::string> lines;
  const auto value = [](const std::string& text) { return text.substr(text.find('=') + 1); };
  for (const std::string& text : entries) {
    int f0 = 0, f1 = 0, g0 = 0, g1 = 0;
    Entry entry;
    // An entry that does not read is refused by ReadBarrier, and takes no pair here.
    const bool valid = ParseBarrier(text, f0, f1, g0, g1, entry.eV).empty();
    // On the default lattice "*:*" covers 36 pairs, "1:*" six and "1:0" one.
    if (valid) entry.pairs = (f1 - f0 + 1) * (g1 - g0 + 1);
    const int self = static_cast<int>(read.size());
    // Pushed even when invalid, so that an index into `read` is also the index into `entries`,
    // which the message below depends on.
    read.push_back(entry);
    if (!valid) continue;
    // The earliest entry of fewer pairs whose value this one replaces, and its first such pair.
    int earlier = -1, pair = -1;
    for (int f = f0; f <= f1; ++f) {
      for (int g = g0; g <= g1; ++g) {
        const int held = owner[TableClass(f, g)];
        // An entry as wide as the earlier one, or narrower, is the normal way to override and is
        // not reported, nor is one that sets the same energy. Of several replaced entries the
        // earliest is kept, so each entry yields one line at most.
        if (held >= 0 && read[held].pairs < entry.pairs && read[held].eV != entry.eV &&
            (earlier < 0 || held < earlier)) {
          earlier = held;
          pair = TableClass(f, g);
        }
        // The pair changes hands whether or not it is reported, so the next entry is compared with
        // the value really in force.
        owner[TableClass(f, g)] = self;
      }
    }
    if (earlier < 0) continue;
    const std::string& before = entries[static_cast<std::size_t>(earlier)];
    // For "1:0=0.3" followed by "*:*=0.5", the second covers 36 pairs against one and the line
    // says (1, 0) is 0.5 eV, not 0.3. In the other order the narrow entry comes last and nothing
    // is reported. Division and remainder by TABLE_SIDE turn the pair's number back into f and g,
    // and the energies are quoted as typed.
    lines.push_back("--barrier '" + text + "' overrides the earlier --barrier '" + before +
                    "', which covers fewer pairs: (" + std::to_string(pair / TABLE_SIDE) + ", " +
                    std::to_string(pair % TABLE_SIDE) + ") is " + value(text) + " eV, not " + value(before) +
                    "; give the wider entry first");
  }
  return lines;
}

}  // namespace dravik
