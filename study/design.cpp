/*
 * Turns the option texts of a study into a checked StudyDesign, lists its points and named runs,
 * and writes and reads the design as JSON. ParseDesign is the one gate: DesignFromJson turns a
 * recorded study back into option texts and sends them through it, then compares the file with
 * what DesignToJson would write. The points are the product of the lists that are not empty, and
 * the run order follows from them. EnumeratePoints and VisitListPairs must take the lists in the
 * same order, because GrowDesign works out recorded point numbers from it. GrowsFrom tells whether
 * a design only adds to a recorded one; GrowDesign then lets the recorded runs keep their folders.
 */
#include "study/design.h"

#include <limits>

#include "run/model_values.h"
#include "run/numbers.h"
#include "simulation/driver.h"
#include "snapshot/checkpoint.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace dravik {

namespace {

// The whole text as a whole number of type T, by the one rule every option
// follows: decimal digits only.
template <typename T>
std::optional<T> ReadNumber(const std::string& text) {
  // The limits of T are the range allowed, so the cast below cannot change the value: for
  // std::uint32_t they are 0 and 4294967295.
  const std::optional<long long> value =
      ParseWholeNumber(text, static_cast<long long>(std::numeric_limits<T>::min()),
                       static_cast<long long>(std::numeric_limits<T>::max()));
  return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

// Empty items are kept: "1,,2" gives three items and "" gives one empty item. The result thus has
// at least one item, and ParseList can name the empty one.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      return items;
    }
    start = comma + 1;
  }
}

// A list as a message shows it: whole when it is short, else its first items
// and its length, so that a list a script made of thousands of values does
// not fill the terminal.
std::string ShownList(const std::string& text) {
  constexpr std::size_t SHOWN_BYTES = 60;
  if (text.size() <= SHOWN_BYTES) return "'" + text + "'";
  // Looks back from byte 60 for a comma, so that the text shown ends on a whole item. If there is
  // none that early, one long item is cut at 60 bytes. The count below covers the whole text, not
  // just the part shown.
  const std::size_t cut = text.rfind(',', SHOWN_BYTES);
  const std::size_t items = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  return "'" + text.substr(0, cut == std::string::npos ? SHOWN_BYTES : cut) + ",...' (" +
         std::to_string(items) + " values)";
}

// Reads a comma-separated list, each item through `read` (which returns the
// value or sets the reason), refusing empty items and repeats: a repeated value
// would be the same point twice under two names. A list of one item is shown
// whole, `whole` (e.g. "--temperature '60x'"); in a longer one the item at
// fault is named by its place after `name` (e.g. "--temperature: item 2 of 3,
// 'x', is not a decimal number"), not by echoing the list.
template <typename T, typename Read>
Parsed<std::vector<T>> ParseList(const std::string& whole, const std::string& name, const std::string& text,
                                 Read read) {
  Parsed<std::vector<T>> result;
  const std::vector<std::string> items = SplitCommas(text);
  // Places are counted from 1, as a reader counts them.
  const auto place = [&](std::size_t i) {
    return name + ": item " + std::to_string(i + 1) + " of " + std::to_string(items.size());
  };
  std::vector<T> values;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    // A single empty item means the whole text was empty, so the message shows the option instead
    // of "item 1 of 1".
    if (item.empty()) {
      result.error = items.size() == 1 ? whole + ": an empty item in the list" : place(i) + " is empty";
      return result;
    }
    std::string reason;
    const std::optional<T> value = read(item, reason);
    if (!value) {
      result.error =
          items.size() == 1 ? whole + ": '" + item + "' " + reason : place(i) + ", '" + item + "', " + reason;
      return result;
    }
    // Values are compared, not texts, so two spellings of one number count as a repeat. In a list
    // "5,7,5" the third item is reported as listed twice, as item 1.
    if (const auto same = std::find(values.begin(), values.end(), *value); same != values.end()) {
      result.error = place(i) + ", '" + item + "', is listed twice (as item " +
                     std::to_string(same - values.begin() + 1) + ")";
      return result;
    }
    values.push_back(*value);
  }
  // The value is set only when all items passed, so a caller may test it alone. A list that parses
  // is never empty, and ParseDesign counts on that to tell a given list from none.
  result.value = std::move(values);
  return result;
}

// An item of a list, read by the rule of the value it is, as `dravik run`
// reads it alone; `reason` then says briefly what is wrong with it.
template <typename T>
auto ItemReader(ModelValue value) {
  return [value](const std::string& item, std::string& reason) -> std::optional<T> {
    double number = 0.0;
    switch (ReadModelValue(value, item, number)) {
      case ValueFault::NONE:
        // Each value is read as a double and cast last. For the int lists this relies on the rule
        // having let through only whole numbers that fit, since the cast would drop a fraction
        // without a word.
        return static_cast<T>(number);
      case ValueFault::NOT_A_NUMBER:
        reason = RuleOf(value).notANumber;
        break;
      case ValueFault::OUT_OF_RANGE:
        reason = RuleOf(value).outOfRange;
        break;
    }
    return std::nullopt;
  };
}

// The same for a hop model's own value.
auto OwnItemReader(const HopModelValue& value) {
  // Holds a reference to `value`, unlike ItemReader, which copies its enum: the HopModelValue must
  // outlive the reader.
  return [&value](const std::string& item, std::string& reason) -> std::optional<double> {
    double number = 0.0;
    switch (ReadHopModelValue(value, item, number)) {
      case ValueFault::NONE:
        return number;
      case ValueFault::NOT_A_NUMBER:
        reason = RuleOf(value).notANumber;
        break;
      case ValueFault::OUT_OF_RANGE:
        reason = RuleOf(value).outOfRange;
        break;
    }
    return std::nullopt;
  };
}

template <typename T>
Parsed<std::vector<T>> ParseValueList(ModelValue value, const std::string& text) {
  const std::string option = RuleOf(value).option;
  return ParseList<T>(option + " '" + text + "'", option, text, ItemReader<T>(value));
}

// Zero has one digit. NameRun takes its widths from this: 999 needs three digits, 1000 four.
int DigitCount(unsigned long long value) { return static_cast<int>(std::to_string(value).size()); }

std::string Padded(unsigned long long value, int width) {
  std::string digits = std::to_string(value);
  // A number wider than `width` stays whole: 7 at width 3 is "007", 1234 stays "1234". The max
  // with 0 matters because a negative difference cast to std::size_t would ask for a huge string.
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0') +
         digits;
}

}  // namespace

Parsed<std::pair<std::uint32_t, std::uint32_t>> ParseSeedRange(const std::string& text) {
  Parsed<std::pair<std::uint32_t, std::uint32_t>> result;
  // The first '-' after the first character: seeds have no sign.
  const std::size_t dash = text.find('-');
  // Without a dash substr takes the whole text and `last` repeats it, so "7" is the range 7 to 7,
  // one seed. Both ends count: "3-10" is eight seeds.
  const std::string first = text.substr(0, dash);
  const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
  const std::optional<std::uint32_t> a = ReadNumber<std::uint32_t>(first);
  const std::optional<std::uint32_t> b = ReadNumber<std::uint32_t>(last);
  if (!a || !b) {
    result.error = "--seeds '" + text + "': not a range A-B of seeds 0 ... 4294967295";
    return result;
  }
  if (*b < *a) {
    result.error = "--seeds '" + text + "': the range is empty (" + last + " is below " + first + ")";
    return result;
  }
  result.value = std::make_pair(*a, *b);
  return result;
}

Parsed<std::vector<double>> ParseTemperatureList(const std::string& text) {
  return ParseValueList<double>(ModelValue::TEMPERATURE, text);
}

Parsed<std::vector<int>> ParseDepositChanceList(const std::string& text) {
  return ParseValueList<int>(ModelValue::DEPOSIT_CHANCE, text);
}

Parsed<std::vector<int>> ParseSizeList(const std::string& text) {
  return ParseValueList<int>(ModelValue::SIZE, text);
}

Parsed<std::vector<double>> ParseFluxList(const std::string& text) {
  return ParseValueList<double>(ModelValue::FLUX, text);
}

Parsed<std::vector<double>> ParseAttemptFrequencyList(const std::string& text) {
  return ParseValueList<double>(ModelValue::ATTEMPT_FREQUENCY, text);
}

// Reads one option such as "3=0.1,0.2" into class 3 and its two energies. The split is at the
// first '='; whatever follows it is left to the item reader. A repeated class is not seen here,
// since each option is read alone: ParseDesign checks for it.
Parsed<std::pair<int, std::vector<double>>> ParseHopEnergyList(const std::string& text) {
  Parsed<std::pair<int, std::vector<double>>> result;
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    result.error = "--hop-energy '" + text + "': not CLASS=LIST";
    return result;
  }
  const std::optional<int> hopClass = ReadNumber<int>(text.substr(0, equals));
  // ReadNumber<int> allows the whole range of int, so both bounds are tested here. ParseDesign
  // uses the class as an array index without another test.
  if (!hopClass || *hopClass < 0 || *hopClass >= HOP_CLASS_COUNT) {
    result.error = "--hop-energy '" + text + "': '" + text.substr(0, equals) + "' is not a hop class 0 ... 8";
    return result;
  }
  Parsed<std::vector<double>> energies =
      ParseList<double>("--hop-energy '" + text + "'", "--hop-energy class " + std::to_string(*hopClass),
                        text.substr(equals + 1), ItemReader<double>(ModelValue::HOP_ENERGY));
  if (!energies.value) {
    result.error = energies.error;
    return result;
  }
  result.value = std::make_pair(*hopClass, std::move(*energies.value));
  return result;
}

namespace {

// A value given alone ("--until-coverage 0.05"), read by its rule into `value`.
std::string ReadSingle(ModelValue what, const std::optional<std::string>& text,
                       std::optional<double>& value) {
  // "" is returned both when no text was given and when it was read well; `value` tells the two
  // apart, as it changes only in the second case.
  if (!text) return "";
  double number = 0.0;
  if (ReadModelValue(what, *text, number) != ValueFault::NONE) return RefusalOf(what, *text);
  value = number;
  return "";
}

// The given list of a hop model's own value, or null.
const std::optional<std::string>* OwnText(const DesignTexts& texts, const HopModelValue& value) {
  // A key may be present without a text: DesignFromJson makes an entry for each own value, filled
  // only when the file has that list. Both forms count as not given. The pointer leads into
  // `texts` and lives as long as it does.
  const auto given = texts.own.find(value.key);
  return given == texts.own.end() || !given->second ? nullptr : &given->second;
}

// The values only one kinetics has must belong to the kinetics chosen, by the
// rule `dravik run` follows; "" or the usage error naming the option as typed.
std::string CheckKinetics(const DesignTexts& texts, const StudyDesign& design) {
  // Collects which options were typed and asks the kinetics' rules first, then the hop model's,
  // and words the first refusal. It needs the lists as ParseDesign read them, before those the
  // kinetics lacks are cleared.
  KineticsValues given;
  given.hopModel = texts.hopModel.has_value();
  given.barrier = !texts.barriers.empty();
  for (const HopModelValue* value : OwnHopValues()) {
    if (OwnText(texts, *value) != nullptr) given.own.push_back(value);
  }
  given.landing = texts.landing.has_value();
  given.diffusionToFlux = texts.diffusionToFlux.has_value();
  given.size = texts.sizes.has_value();
  // Tells a size that differs from LATTICE_SIZE from one that merely repeats it, so the rules can
  // treat the two differently. The boundary below is told apart in the same way.
  given.otherSize = std::any_of(design.lists.sizes.begin(), design.lists.sizes.end(),
                                [](int size) { return size != LATTICE_SIZE; });
  given.boundary = texts.boundary.has_value();
  given.otherBoundary = design.boundary != Boundary::ABSORBING;
  given.flux = texts.fluxes.has_value();
  given.attemptFrequency = texts.attemptFrequencies.has_value();
  given.depositChance = texts.depositChances.has_value();
  given.untilTime = texts.untilTime.has_value();
  std::optional<KineticsRefusal> refusal = RefuseForKinetics(design.kinetics, given);
  // The hop model is asked only for the continuous kinetics, and only when the kinetics itself
  // refused nothing, so a message names one cause.
  if (!refusal && design.kinetics == Kinetics::CONTINUOUS) {
    HopModelValues hop;
    hop.hopEnergy = !texts.hopEnergies.empty();
    hop.barrier = given.barrier;
    hop.own = given.own;
    hop.flux = texts.fluxes.has_value();
    hop.diffusionToFlux = given.diffusionToFlux;
    // barrierGiven has one bit for each hop class: a value other than 0 means some barrier was
    // given, and bit 0 that class 0 has one.
    hop.anyBarrier = design.hopModel.barrierGiven != 0;
    hop.loneAtomBarrier = (design.hopModel.barrierGiven & 1u) != 0;
    refusal = RefuseForHopModel(design.hopModel.kind, hop);
  }
  if (!refusal) return "";
  // --barrier and --hop-energy may be given several times, and the first text stands for them in
  // the message. The copies are locals of this function because `text` points at one of them until
  // the return.
  const std::optional<std::string> barrier =
      texts.barriers.empty() ? std::nullopt : std::optional<std::string>(texts.barriers.front());
  const std::optional<std::string> hopEnergy =
      texts.hopEnergies.empty() ? std::nullopt : std::optional<std::string>(texts.hopEnergies.front());
  // The deposit chance is the starting choice, and the default branch of the switch keeps it.
  const std::optional<std::string>* text = &texts.depositChances;
  switch (refusal->value) {
    case ModelValue::SIZE:
      text = &texts.sizes;
      break;
    case ModelValue::BOUNDARY:
      text = &texts.boundary;
      break;
    case ModelValue::FLUX:
      text = &texts.fluxes;
      break;
    case ModelValue::ATTEMPT_FREQUENCY:
      text = &texts.attemptFrequencies;
      break;
    case ModelValue::UNTIL_TIME:
      text = &texts.untilTime;
      break;
    case ModelValue::HOP_MODEL:
      text = &texts.hopModel;
      break;
    case ModelValue::BARRIER:
      text = &barrier;
      break;
    case ModelValue::HOP_ENERGY:
      text = &hopEnergy;
      break;
    case ModelValue::LANDING:
      text = &texts.landing;
      break;
    case ModelValue::DIFFUSION_TO_FLUX:
      text = &texts.diffusionToFlux;
      break;
    default:
      break;
  }
  // A hop model's own value takes the place of whatever the switch chose. The text must exist
  // here: OwnText gives one for the values put into given.own above, and null for a value that was
  // not typed.
  if (refusal->own != nullptr) text = OwnText(texts, *refusal->own);
  const std::string option = refusal->own != nullptr ? refusal->own->listOption
                                                     : SpelledName(refusal->value, Spelling::COMMAND_LINE);
  // An option refused without a text of its own shows the hop model's name in its place.
  return option + " " + ShownList(text->value_or(HopModelName(design.hopModel.kind))) + ": " +
         refusal->reason;
}

}  // namespace

// Reads the texts in an order that later steps need: the kinetics before its defaults, the
// defaults before the typed lists that replace them, the lattice before sizes and barriers, and
// the hop model before its own values. Then come the checks that need several values at once, the
// clearing of lists the kinetics lacks, the count of runs, and last a check of each point. The
// value is set only at the very end; each earlier return carries an error.
Parsed<StudyDesign> ParseDesign(const DesignTexts& texts) {
  Parsed<StudyDesign> result;
  StudyDesign design;
  if (texts.ticks) design.ticks = *texts.ticks;
  if (texts.statsEvery) design.statsEvery = *texts.statsEvery;
  if (texts.engine) design.engine = *texts.engine;
  if (design.ticks < 0 || design.ticks > MAX_RUN_TICKS) {
    result.error = "--ticks " + std::to_string(design.ticks) + ": not a whole number from 0 ... " +
                   std::to_string(MAX_RUN_TICKS);
    return result;
  }
  if (texts.coverageMarks) {
    if (std::string why = ParseCoverageMarks(*texts.coverageMarks, design.coverageMarks, MAX_COVERAGE_MARKS);
        !why.empty()) {
      result.error = "--stats-at-coverage " + ShownList(*texts.coverageMarks) + ": " + why;
      return result;
    }
    // The marks instead of the tick rhythm, unless both are asked for.
    if (!texts.statsEvery) design.statsEvery = 0;
  }
  // Tested on the marks as read, so the request is refused when there is no mark to take a
  // snapshot at.
  if (texts.markSnapshots && design.coverageMarks.empty()) {
    result.error = "--snapshots-at-coverage needs --stats-at-coverage to say at which coverages";
    return result;
  }
  design.sizes = texts.sizeHistograms;
  design.captureZones = texts.captureZones;
  design.markSnapshots = texts.markSnapshots;
  // 0, no rhythm, only as study.json records a study of marks alone.
  if (design.statsEvery < (design.coverageMarks.empty() ? 1 : 0)) {
    result.error = "--stats-every " + std::to_string(design.statsEvery) + ": not 1 or more";
    return result;
  }
  if (design.engine != "fast" && design.engine != "reference") {
    result.error = "--engine '" + design.engine + "': not fast or reference";
    return result;
  }
  if (texts.kinetics) {
    const std::optional<Kinetics> kinetics = ParseKineticsName(*texts.kinetics);
    if (!kinetics) {
      result.error = "--kinetics '" + *texts.kinetics + "': expected stepped or continuous";
      return result;
    }
    design.kinetics = *kinetics;
  }
  if (texts.seeds) {
    const auto seeds = ParseSeedRange(*texts.seeds);
    if (!seeds.value) {
      result.error = seeds.error;
      return result;
    }
    design.firstSeed = seeds.value->first;
    design.lastSeed = seeds.value->second;
  }
  // Each list replaces its default when given; the first one wrong is named.
  const auto take = [&result](const std::optional<std::string>& text, auto parse, auto& list) {
    // After one error the later calls do nothing, so several may follow each other with one test
    // at the end, and the first error is the one reported. A list not given, or given wrongly,
    // leaves the default in place.
    if (!text || !result.error.empty()) return;
    auto parsed = parse(*text);
    if (parsed.value) {
      list = std::move(*parsed.value);
    } else {
      result.error = parsed.error;
    }
  };
  take(texts.temperatures, ParseTemperatureList, design.lists.temperatures);
  take(texts.depositChances, ParseDepositChanceList, design.lists.depositChances);
  if (!result.error.empty()) return result;
  for (const std::string& text : texts.hopEnergies) {
    auto energies = ParseHopEnergyList(text);
    if (!energies.value) {
      result.error = energies.error;
      return result;
    }
    auto& list = design.lists.hopEnergies[static_cast<std::size_t>(energies.value->first)];
    // An empty list means the class was not given yet, as ParseHopEnergyList never yields an empty
    // one. "2=0.1" followed by "2=0.2" is refused rather than joined or replaced.
    if (!list.empty()) {
      result.error = "--hop-energy '" + text + "': class " + std::to_string(energies.value->first) +
                     " is given twice";
      return result;
    }
    list = std::move(energies.value->second);
  }
  StudyLists& lists = design.lists;
  // Must come before the typed sizes, fluxes, frequencies and boundary are read below; later it
  // would overwrite them.
  if (design.kinetics == Kinetics::CONTINUOUS) {
    // That kinetics' own defaults, as `dravik run` has them.
    const ContinuousModel defaults;
    lists.sizes = {defaults.size};
    lists.fluxes = {defaults.flux};
    lists.attemptFrequencies = {defaults.attemptFrequency};
    design.boundary = defaults.boundary;
  }
  if (texts.lattice) {
    const std::optional<LatticeKind> lattice = ParseLatticeName(*texts.lattice);
    if (!lattice) {
      result.error = "--lattice '" + *texts.lattice + "': expected " + LatticeNames();
      return result;
    }
    // Naming the default lattice is allowed with the stepped kinetics, as it changes nothing.
    if (design.kinetics != Kinetics::CONTINUOUS && *lattice != DEFAULT_LATTICE) {
      result.error = "--lattice '" + *texts.lattice + "': the stepped kinetics has the " +
                     LatticeName(DEFAULT_LATTICE) +
                     " lattice only; other lattices need --kinetics continuous";
      return result;
    }
    design.lattice = *lattice;
  }
  // The default lattice keeps the size rule of ModelValue::SIZE, while the others get a reader of
  // their own here, with a message that names the lattice.
  if (design.lattice == DEFAULT_LATTICE) {
    take(texts.sizes, ParseSizeList, lists.sizes);
  } else {
    // Any whole size in range: no other lattice needs an even one.
    const std::string option = RuleOf(ModelValue::SIZE).option;
    const std::string range = "is not a whole number from " + std::to_string(MIN_CONTINUOUS_SIZE) + " to " +
                              std::to_string(MAX_CONTINUOUS_SIZE) + " on the " + LatticeName(design.lattice) +
                              " lattice";
    take(
        texts.sizes,
        [&](const std::string& text) {
          return ParseList<int>(option + " '" + text + "'", option, text,
                                [&range](const std::string& item, std::string& reason) -> std::optional<int> {
                                  // The digits are tested first, so "+20" or "2e1" is refused
                                  // whatever ParseWholeNumber would make of it. An empty item
                                  // would pass that test, but ParseList has refused it before this
                                  // is called.
                                  const std::optional<long long> whole =
                                      item.find_first_not_of("0123456789") == std::string::npos
                                          ? ParseWholeNumber(item, MIN_CONTINUOUS_SIZE, MAX_CONTINUOUS_SIZE)
                                          : std::nullopt;
                                  if (!whole) reason = range;
                                  return whole ? std::optional<int>(static_cast<int>(*whole)) : std::nullopt;
                                });
        },
        lists.sizes);
  }
  take(texts.fluxes, ParseFluxList, lists.fluxes);
  take(texts.attemptFrequencies, ParseAttemptFrequencyList, lists.attemptFrequencies);
  if (!result.error.empty()) return result;
  if (texts.hopModel) {
    const std::optional<HopModelKind> kind = ParseHopModelName(*texts.hopModel);
    if (!kind) {
      result.error = RefusalOf(ModelValue::HOP_MODEL, *texts.hopModel);
      return result;
    }
    design.hopModel.kind = *kind;
  }
  for (const std::string& text : texts.barriers) {
    // The options share one mask and one table, which gather the barriers of them all. The lattice
    // is passed too, so it has to be settled by now.
    if (std::string why =
            ReadBarrier(text, design.hopModel.barrierGiven, design.hopModel.barriers.data(), design.lattice);
        !why.empty()) {
      result.error = "--barrier '" + text + "': " + why;
      return result;
    }
  }
  if (texts.landing) {
    const std::optional<Landing> landing = ParseLandingName(*texts.landing);
    if (!landing) {
      result.error = RefusalOf(ModelValue::LANDING, *texts.landing);
      return result;
    }
    design.hopModel.landing = *landing;
  }
  // A model's own values start at their defaults, as one-value lists.
  const HopModelDescriptor& rule = HopModelOf(design.hopModel.kind);
  // Only the chosen model's values get a default list. A list of one value adds no points and no
  // part to the run names, but it is recorded.
  for (const HopModelValue& value : rule.ownValues) lists.own[value.key] = {value.defaultValue};
  // Goes through the own values of all models, not just the chosen one, so that a value typed for
  // another model is read too and CheckKinetics can refuse it by name.
  for (const HopModelValue* value : OwnHopValues()) {
    const std::optional<std::string>* text = OwnText(texts, *value);
    if (text == nullptr) continue;
    const auto list = [value](const std::string& items) {
      const std::string option = value->listOption;
      return ParseList<double>(option + " '" + items + "'", option, items, OwnItemReader(*value));
    };
    take(*text, list, lists.own[value->key]);
  }
  const auto energies = [](ModelValue value) {
    return [value](const std::string& text) { return ParseValueList<double>(value, text); };
  };
  take(texts.diffusionToFlux, energies(ModelValue::DIFFUSION_TO_FLUX), lists.diffusionToFlux);
  if (!result.error.empty()) return result;
  if (texts.boundary) {
    const std::optional<Boundary> boundary = ParseBoundaryName(*texts.boundary);
    if (!boundary) {
      result.error = RefusalOf(ModelValue::BOUNDARY, *texts.boundary);
      return result;
    }
    design.boundary = *boundary;
  }
  // Assigning cannot hide an earlier error, since those have returned by now; "" means that all is
  // well so far.
  result.error = ReadSingle(ModelValue::UNTIL_COVERAGE, texts.untilCoverage, design.stop.untilCoverage);
  if (result.error.empty())
    result.error = ReadSingle(ModelValue::UNTIL_TIME, texts.untilTime, design.stop.untilTime);
  // Has to run before the lists are cleared below, because it looks at the sizes and the boundary
  // as they were given.
  if (result.error.empty()) result.error = CheckKinetics(texts, design);
  if (!result.error.empty()) return result;
  // Whatever a kinetics does not have is no list of its points.
  if (design.kinetics == Kinetics::CONTINUOUS) {
    // An empty list counts as one factor of 1 and leaves the points alone, so what this kinetics
    // lacks neither adds runs nor shows in a name.
    lists.depositChances.clear();
  } else {
    lists.sizes.clear();
    lists.fluxes.clear();
    lists.attemptFrequencies.clear();
    design.boundary = Boundary::ABSORBING;
  }
  // D/F sets each point's flux: the fluxes are no list of its points.
  if (!lists.diffusionToFlux.empty()) lists.fluxes.clear();
  // A run that stops at a condition runs until it does, unless told otherwise.
  if (!texts.ticks && design.Stops()) design.ticks = MAX_RUN_TICKS;
  // Counted before the points are built: EnumeratePoints makes a vector of them all, which a
  // design of many long lists could not afford.
  if (CountRuns(design) > MAX_STUDY_RUNS) {
    result.error =
        "the study has " + RunCountText(design) + " runs, more than " + std::to_string(MAX_STUDY_RUNS);
    return result;
  }
  // Values each fine alone may not be together: a flux that overflows the
  // deposition rate of the largest lattice, say.
  for (const StudyPoint& point : EnumeratePoints(design)) {
    // The checks run in turn and each later one only when nothing was found, so the message is the
    // first reason of the first point at fault.
    std::string why = design.kinetics == Kinetics::CONTINUOUS ? ValidateContinuousModel(point.continuous)
                                                              : ValidateSteppedModel(point.model);
    if (why.empty() && design.kinetics == Kinetics::CONTINUOUS) why = CheckFiniteClock(point.continuous);
    // MAX_RUN_TICKS stands for no bound. Only then does a coverage that cannot be reached matter
    // this much, as a run with a smaller bound ends at its ticks in any case.
    if (why.empty() && design.stop.untilCoverage && design.ticks == MAX_RUN_TICKS) {
      const bool continuous = design.kinetics == Kinetics::CONTINUOUS;
      why =
          UnreachableCoverage(design.kinetics, continuous ? point.continuous.size : LATTICE_SIZE,
                              continuous ? point.continuous.boundary : Boundary::ABSORBING,
                              continuous ? NothingDeposited(point.continuous) : NothingDeposited(point.model),
                              0.0, *design.stop.untilCoverage);
    }
    if (!why.empty()) {
      result.error = why;
      return result;
    }
  }
  result.value = std::move(design);
  return result;
}

long long CountRuns(const StudyDesign& design) {
  // Saturating, so that an absurd design cannot overflow before it is refused.
  long long count = static_cast<long long>(design.lastSeed) - design.firstSeed + 1;
  const auto times = [&count](std::size_t size) {
    // An empty list leaves the count alone, since the model's own value then holds at each point.
    // Capping after each factor keeps the next product small: counts up to MAX_STUDY_RUNS are
    // exact, and one more than that just means too many. Ten seeds, three temperatures and two
    // sizes make 60.
    count = size == 0 ? count : std::min(count * static_cast<long long>(size), MAX_STUDY_RUNS + 1);
  };
  const StudyLists& lists = design.lists;
  times(lists.temperatures.size());
  times(lists.depositChances.size());
  for (const auto& energies : lists.hopEnergies) {
    times(energies.size());
  }
  times(lists.sizes.size());
  times(lists.fluxes.size());
  times(lists.attemptFrequencies.size());
  for (const auto& [key, list] : lists.own) times(list.size());
  times(lists.diffusionToFlux.size());
  return count;
}

std::string RunCountText(const StudyDesign& design) {
  // Decimal digits, least significant first, multiplied by each factor: a
  // design of many long lists has more runs than any integer type holds.
  std::vector<int> digits{1};
  // Long multiplication on decimal digits: starting from {1}, a factor of 12 makes 12 in the first
  // place, which leaves 2 and carries 1, so the digits are {2, 1}, read backwards as "12".
  const auto times = [&digits](unsigned long long factor) {
    // An empty list is no factor, as in CountRuns; multiplying by it would turn the whole number
    // into 0.
    if (factor == 0) return;
    unsigned long long carry = 0;
    for (int& digit : digits) {
      // factor < 2^33, so digit * factor + carry stays far below 2^64.
      const unsigned long long product = static_cast<unsigned long long>(digit) * factor + carry;
      digit = static_cast<int>(product % 10);
      carry = product / 10;
    }
    for (; carry > 0; carry /= 10) digits.push_back(static_cast<int>(carry % 10));
  };
  times(static_cast<unsigned long long>(design.lastSeed) - design.firstSeed + 1);
  const StudyLists& lists = design.lists;
  times(lists.temperatures.size());
  times(lists.depositChances.size());
  for (const auto& energies : lists.hopEnergies) times(energies.size());
  times(lists.sizes.size());
  times(lists.fluxes.size());
  times(lists.attemptFrequencies.size());
  std::string text;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) text += static_cast<char>('0' + *digit);
  return text;
}

// Builds the points by expanding one list after another, which fixes their numbers. With
// temperatures {60, 80} and deposit chances {1, 2, 3} the points are (60, 1), (60, 2), (60, 3),
// (80, 1) and so on, so point 4 is (80, 2). Run names, the recorded study and GrowDesign all
// depend on this order.
std::vector<StudyPoint> EnumeratePoints(const StudyDesign& design) {
  StudyPoint first;
  first.kinetics = design.kinetics;
  first.continuous.boundary = design.boundary;
  first.continuous.lattice = design.lattice;
  // One point with the models' defaults to start with, so a design whose lists are all empty still
  // has a point.
  std::vector<StudyPoint> points{first};
  // Each list multiplies the points so far, its values varying fastest; the
  // lists are taken slowest first.
  const auto expand = [&points](std::size_t size, const auto& set) {
    // Multiplying by an empty list would leave no points at all; skipping it keeps the value each
    // point already has.
    if (size == 0) {
      return;
    }
    std::vector<StudyPoint> expanded;
    expanded.reserve(points.size() * size);
    for (const StudyPoint& point : points) {
      for (std::size_t i = 0; i < size; ++i) {
        StudyPoint next = point;
        set(next, i);
        expanded.push_back(next);
      }
    }
    points = std::move(expanded);
  };
  const StudyLists& lists = design.lists;
  expand(lists.temperatures.size(),
         [&](StudyPoint& p, std::size_t i) { p.model.temperature = lists.temperatures[i]; });
  expand(lists.depositChances.size(),
         [&](StudyPoint& p, std::size_t i) { p.model.depositChance = lists.depositChances[i]; });
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    const auto& energies = lists.hopEnergies[static_cast<std::size_t>(hopClass)];
    expand(energies.size(), [&](StudyPoint& p, std::size_t i) { p.model.hopEnergy[hopClass] = energies[i]; });
  }
  expand(lists.sizes.size(), [&](StudyPoint& p, std::size_t i) { p.continuous.size = lists.sizes[i]; });
  expand(lists.fluxes.size(), [&](StudyPoint& p, std::size_t i) { p.continuous.flux = lists.fluxes[i]; });
  expand(lists.attemptFrequencies.size(),
         [&](StudyPoint& p, std::size_t i) { p.continuous.attemptFrequency = lists.attemptFrequencies[i]; });
  // The order comes from OwnHopValues, not from the map of lists, and VisitListPairs walks it in
  // the same way.
  for (const HopModelValue* value : OwnHopValues()) {
    const auto list = lists.own.find(value->key);
    if (list == lists.own.end()) continue;
    expand(list->second.size(),
           [&](StudyPoint& p, std::size_t i) { OwnValue(p.continuous, *value) = list->second[i]; });
  }
  expand(lists.diffusionToFlux.size(),
         [&](StudyPoint& p, std::size_t i) { p.continuous.diffusionToFlux = lists.diffusionToFlux[i]; });
  // Temperatures and hop energies are expanded in `model` for both kinetics, so they are copied
  // into `continuous` once all lists are done. Code that reads the continuous model before this
  // would see its defaults.
  if (design.kinetics == Kinetics::CONTINUOUS) {
    for (StudyPoint& point : points) {
      point.continuous.hopModel = design.hopModel.kind;
      point.continuous.barrierGiven = design.hopModel.barrierGiven;
      std::copy(design.hopModel.barriers.begin(), design.hopModel.barriers.end(), point.continuous.barrier);
      point.continuous.landing = design.hopModel.landing;
      point.continuous.temperature = point.model.temperature;
      std::copy(std::begin(point.model.hopEnergy), std::end(point.model.hopEnergy),
                std::begin(point.continuous.hopEnergy));
    }
  }
  return points;
}

namespace {

// A run's name in three parts: the point's index, the values that vary, the seed.
struct NameParts {
  std::string head;
  std::string values;
  std::string tail;
};

// Builds the parts separately so that FitName can shorten the values alone. Only lists of more
// than one value appear: point 4 with deposit chance 30 and seed 7 is "p004-D30-s0007". The index
// has at least three digits and the seed four, more when the last point or seed needs them, which
// is why a study that grows may give an old run another name.
NameParts NameRun(const StudyDesign& design, std::size_t pointCount, int point, const StudyPoint& values,
                  std::uint32_t seed) {
  const StudyLists& lists = design.lists;
  const ModelParameters& model = values.model;
  NameParts parts;
  // Widths from the whole study, so that names sort in the study's order.
  parts.head = "p" + Padded(static_cast<unsigned long long>(point), std::max(3, DigitCount(pointCount - 1)));
  std::string& name = parts.values;
  if (lists.temperatures.size() > 1) {
    name += "-T" + FormatExact(model.temperature);
  }
  if (lists.depositChances.size() > 1) {
    name += "-D" + std::to_string(model.depositChance);
  }
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    if (lists.hopEnergies[static_cast<std::size_t>(hopClass)].size() > 1) {
      name += "-E" + std::to_string(hopClass) + "_" + FormatExact(model.hopEnergy[hopClass]);
    }
  }
  if (lists.sizes.size() > 1) name += "-N" + std::to_string(values.continuous.size);
  if (lists.fluxes.size() > 1) name += "-F" + FormatExact(values.continuous.flux);
  if (lists.attemptFrequencies.size() > 1) name += "-nu" + FormatExact(values.continuous.attemptFrequency);
  for (const HopModelValue* value : OwnHopValues()) {
    const auto list = lists.own.find(value->key);
    if (list != lists.own.end() && list->second.size() > 1)
      name += std::string("-") + value->symbol + FormatExact(OwnValue(values.continuous, *value));
  }
  if (lists.diffusionToFlux.size() > 1) name += "-R" + FormatExact(*values.continuous.diffusionToFlux);
  parts.tail = "-s" + Padded(seed, std::max(4, DigitCount(design.lastSeed)));
  return parts;
}

// FNV-1a: the same 64 bits for the same text on every machine and build.
std::string StableHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    // The cast matters: where char is signed, a byte above 127 would be extended with ones and
    // hash differently. The product wraps at 64 bits, which unsigned arithmetic defines.
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  static const char HEX[] = "0123456789abcdef";
  std::string hex(16, '0');
  // Filled from the right, four bits at a time, over a string of zeros, so the result always has
  // 16 digits.
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = HEX[hash & 0xF];
  return hex;
}

// The name whole when it fits a folder; else its values cut short and
// followed by '~' and the hash of them all, which keeps names of different
// values apart. The point's index and the seed, which make a name unique in
// its study, always stay.
std::string FitName(const NameParts& parts) {
  std::string whole = parts.head + parts.values + parts.tail;
  if (whole.size() <= MAX_FOLDER_NAME) return whole;
  const std::string hash = "~" + StableHash(parts.values);
  // Unsigned, so head, tail and hash must fit the limit or the difference would wrap. At most they
  // take 11, 12 and 17 bytes, 40 in all. The hash is of the full values, so two long names that
  // differ only past the cut still differ here.
  const std::size_t room = MAX_FOLDER_NAME - parts.head.size() - parts.tail.size() - hash.size();
  return parts.head + parts.values.substr(0, room) + hash + parts.tail;
}

}  // namespace

// Gives the name that follows from the design's values. It does not look at runFolders, so for a
// grown study the folder is the one EnumerateRuns gives. A point outside the design makes at()
// throw.
std::string RunName(const StudyDesign& design, int point, std::uint32_t seed) {
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  return FitName(NameRun(design, points.size(), point, points.at(static_cast<std::size_t>(point)), seed));
}

// Lists the runs by point and, within a point, by seed, so run number = point * seeds + (seed -
// firstSeed). GrowDesign uses this to find a recorded run.
std::vector<StudyRun> EnumerateRuns(const StudyDesign& design) {
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  std::vector<StudyRun> runs;
  runs.reserve(static_cast<std::size_t>(CountRuns(design)));
  for (std::size_t point = 0; point < points.size(); ++point) {
    // Counted in 64 bits because the last seed may be 4294967295: a 32-bit counter would wrap to 0
    // and the loop would not end.
    for (std::uint64_t seed = design.firstSeed; seed <= design.lastSeed; ++seed) {
      const auto s = static_cast<std::uint32_t>(seed);
      const int index = static_cast<int>(point);
      runs.push_back(
          StudyRun{index, s, "runs/" + FitName(NameRun(design, points.size(), index, points[point], s))});
    }
  }
  // A grown study's runs keep the folders they were made in.
  if (design.runFolders.size() == runs.size()) {
    // Folders are matched to runs by position alone, so runFolders must be in the order built
    // above. A list of another length is ignored as a whole.
    for (std::size_t run = 0; run < runs.size(); ++run) runs[run].directory = design.runFolders[run];
  }
  return runs;
}

namespace {

// Where each value of `given` was in `recorded` (-1 for a new one), when
// `given` is `recorded` with values added and the recorded ones in their order.
template <typename T>
std::optional<std::vector<long long>> GrowthMap(const std::vector<T>& recorded, const std::vector<T>& given) {
  // No values grow only into no values. A list that appears where there was none is not taken as
  // growth.
  if (recorded.empty())
    return given.empty() ? std::optional<std::vector<long long>>(std::vector<long long>{}) : std::nullopt;
  std::vector<long long> map;
  std::size_t next = 0;
  for (const T& value : given) {
    // `next` is the recorded value due now. With {60, 80} recorded, {50, 60, 70, 80} maps to {-1,
    // 0, -1, 1}, while {80, 60} fails at once, because 80 is recorded but 60 is due.
    if (next < recorded.size() && value == recorded[next]) {
      map.push_back(static_cast<long long>(next++));
    } else if (std::find(recorded.begin(), recorded.end(), value) != recorded.end()) {
      return std::nullopt;  // a recorded value out of its order: the points would change places
    } else {
      map.push_back(-1);
    }
  }
  // Some recorded value was not met again, so the new list dropped it: {60} does not grow from
  // {60, 80}.
  if (next != recorded.size()) return std::nullopt;
  return map;
}

// `visit(recorded, given)` for each list of the points' values, in the order
// EnumeratePoints expands them, slowest first. A new list of values goes here too.
template <typename Visit>
void VisitListPairs(const StudyLists& recorded, const StudyLists& given, const Visit& visit) {
  // The visitor is called with vectors of int and of double, so it has to be generic, as the
  // lambdas in GrowsFrom and GrowDesign are.
  visit(recorded.temperatures, given.temperatures);
  visit(recorded.depositChances, given.depositChances);
  for (std::size_t hopClass = 0; hopClass < recorded.hopEnergies.size(); ++hopClass) {
    visit(recorded.hopEnergies[hopClass], given.hopEnergies[hopClass]);
  }
  visit(recorded.sizes, given.sizes);
  visit(recorded.fluxes, given.fluxes);
  visit(recorded.attemptFrequencies, given.attemptFrequencies);
  // A list one side lacks is the empty list there.
  static const std::vector<double> none;
  for (const HopModelValue* value : OwnHopValues()) {
    const auto a = recorded.own.find(value->key), b = given.own.find(value->key);
    // A key neither side has is passed over, just as EnumeratePoints makes no points for it.
    if (a == recorded.own.end() && b == given.own.end()) continue;
    visit(a == recorded.own.end() ? none : a->second, b == given.own.end() ? none : b->second);
  }
  visit(recorded.diffusionToFlux, given.diffusionToFlux);
}

// The new range must contain the recorded one: 5-10 may grow into 1-10 or 5-20, but not into 6-20.
bool SeedsGrow(const StudyDesign& given, const StudyDesign& recorded) {
  return given.firstSeed <= recorded.firstSeed && given.lastSeed >= recorded.lastSeed;
}

}  // namespace

bool ListGrows(const std::vector<double>& recorded, const std::vector<double>& given) {
  return GrowthMap(recorded, given).has_value();
}

bool ListGrows(const std::vector<int>& recorded, const std::vector<int>& given) {
  return GrowthMap(recorded, given).has_value();
}

// Asks two things: whether each list and the seed range only gained values, and whether the rest
// of the design is unchanged. Both are needed, as recorded runs remain valid only if their
// settings stay the same.
bool GrowsFrom(const StudyDesign& given, const StudyDesign& recorded) {
  bool lists = true;
  VisitListPairs(recorded.lists, given.lists,
                 [&lists](const auto& r, const auto& g) { lists = lists && GrowthMap(r, g).has_value(); });
  if (!lists || !SeedsGrow(given, recorded)) return false;
  // Everything else, whatever it is, the same: compared with the lists and
  // seeds put back as recorded.
  StudyDesign rest = given;
  // Putting back what may differ and comparing whole designs means that no other field has to be
  // named here.
  rest.lists = recorded.lists;
  rest.firstSeed = recorded.firstSeed;
  rest.lastSeed = recorded.lastSeed;
  return rest == recorded;
}

// Works in three steps: finds which recorded point each new point was, gives the runs of those
// points and seeds their old folders, and then names the new runs so that none takes a folder
// already in use. runFolders is filled only when some folder differs from the name the design
// would give by itself.
StudyDesign GrowDesign(StudyDesign given, const StudyDesign& recorded) {
  // Cleared first because EnumerateRuns(given) below would otherwise return these folders in place
  // of the names that follow from the values.
  given.runFolders.clear();
  // Per list of more than no value: where each of its values was, and how
  // many it had.
  std::vector<std::vector<long long>> maps;
  std::vector<long long> recordedSizes;
  VisitListPairs(recorded.lists, given.lists, [&](const auto& r, const auto& g) {
    // An empty list expands nothing, so it is no digit of a point's number. It has to be empty in
    // `recorded` as well, which GrowsFrom makes sure of.
    if (g.empty()) return;
    // A list that did not grow from the recorded one has all its values marked as new, so none of
    // its points is matched to an old one.
    maps.push_back(GrowthMap(r, g).value_or(std::vector<long long>(g.size(), -1)));
    recordedSizes.push_back(static_cast<long long>(r.size()));
  });
  // Taken with the recorded runFolders, so a folder survives any number of growths.
  const std::vector<StudyRun> old = EnumerateRuns(recorded);
  const std::vector<StudyPoint> points = EnumeratePoints(given);
  const long long oldSeeds = static_cast<long long>(recorded.lastSeed) - recorded.firstSeed + 1;
  // The recorded point of each point (-1 for a new one): its index is mixed
  // radix over the lists, the last varying fastest.
  std::vector<long long> oldPoint(points.size(), -1);
  for (std::size_t point = 0; point < points.size(); ++point) {
    long long rest = static_cast<long long>(point);
    long long index = 0;
    long long weight = 1;
    bool kept = true;
    // Takes the point's number apart from the fastest list up and builds the old number beside it.
    // With maps {-1, 0, 1} and {0, 1, -1}, each list having had two values, point 7 gives 7 % 3 =
    // 1, old place 1, then 7 / 3 = 2, old place 1: the recorded point is 1 + 1 * 2 = 3.
    for (std::size_t list = maps.size(); list-- > 0;) {
      const long long size = static_cast<long long>(maps[list].size());
      const long long was = maps[list][static_cast<std::size_t>(rest % size)];
      rest /= size;
      // One new value makes the whole point new. The -1 still goes into `index`, which means
      // nothing then and is not stored.
      kept = kept && was >= 0;
      index += was * weight;
      weight *= recordedSizes[list];
    }
    if (kept) oldPoint[point] = index;
  }
  const std::vector<StudyRun> named = EnumerateRuns(given);
  std::vector<StudyRun> runs = named;
  std::vector<bool> isNew(runs.size(), true);
  std::set<std::string> taken;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const long long was = oldPoint[static_cast<std::size_t>(runs[run].point)];
    // The seed must lie in the recorded range too: a kept point also gets new seeds, and the index
    // into `old` below would be wrong for those. Point 3 with recorded seeds 1 to 10 and seed 4 is
    // old run 33.
    if (was >= 0 && runs[run].seed >= recorded.firstSeed && runs[run].seed <= recorded.lastSeed) {
      runs[run].directory =
          old[static_cast<std::size_t>(was * oldSeeds + (runs[run].seed - recorded.firstSeed))].directory;
      isNew[run] = false;
      // All kept folders are collected in this first pass. If new runs were named in the same
      // pass, one could take a folder that a kept run further on already owns.
      taken.insert(runs[run].directory);
    }
  }
  bool renamed = false;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (!isNew[run]) {
      // A kept run may now have another name by the rules, because a list gained its second value,
      // say. The design must then record the folders, or the old ones would be lost.
      renamed = renamed || runs[run].directory != named[run].directory;
      continue;
    }
    // A new run takes its own name unless a kept run has it.
    const StudyPoint& values = points[static_cast<std::size_t>(runs[run].point)];
    NameParts parts = NameRun(given, points.size(), runs[run].point, values, runs[run].seed);
    const std::string values0 = parts.values;
    // Tried only while the folder is in use. Each try hashes the values with another number, from
    // 2 up, and adds eight digits of it; the name stays within the limit through FitName. If the
    // cut there removes those digits, its own hash covers them, so the tries still differ.
    for (int other = 2; taken.contains(runs[run].directory); ++other) {
      parts.values = values0 + "~" + StableHash(values0 + "~" + std::to_string(other)).substr(0, 8);
      runs[run].directory = "runs/" + FitName(parts);
      renamed = true;
    }
    taken.insert(runs[run].directory);
  }
  // All folders are recorded or none: EnumerateRuns matches them by position, so a list of just
  // the renamed ones would not do. Left empty, the design can still be written in a version
  // without folders.
  if (renamed) {
    for (const StudyRun& run : runs) given.runFolders.push_back(run.directory);
  }
  return given;
}

namespace {

// What earlier versions of Dravik record and read: the window's kinetics,
// run for its ticks.
bool FirstVersionDesign(const StudyDesign& design) {
  // DesignToJson picks the version by this, so a setting that adds a key to the file has to be
  // tested here too. The continuous settings need no test of their own, as the kinetics rules them
  // out.
  return design.kinetics == Kinetics::STEPPED && !design.Stops() && design.coverageMarks.empty() &&
         !design.sizes && !design.markSnapshots && !design.captureZones;
}

// Writes each list under the key that DesignFromJson reads it by, and only those lists the
// kinetics has.
nlohmann::ordered_json ListsToJson(const StudyLists& lists, Kinetics kinetics) {
  nlohmann::ordered_json json;
  json["temperature"] = lists.temperatures;
  if (kinetics == Kinetics::STEPPED) json["deposit_chance"] = lists.depositChances;
  nlohmann::ordered_json energies = nlohmann::ordered_json::object();
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    if (!lists.hopEnergies[static_cast<std::size_t>(hopClass)].empty()) {
      energies[std::to_string(hopClass)] = lists.hopEnergies[static_cast<std::size_t>(hopClass)];
    }
  }
  // Written even when no class is given, as an empty object, because DesignFromJson requires the
  // key.
  json["hop_energy"] = energies;
  if (kinetics == Kinetics::CONTINUOUS) {
    json["size"] = lists.sizes;
    // With D/F given the fluxes were cleared. An empty array here would come back as an empty
    // text, which ParseList refuses, so the key is left out; the same goes for the own values
    // below.
    if (lists.diffusionToFlux.empty()) json["flux"] = lists.fluxes;
    json["attempt_frequency"] = lists.attemptFrequencies;
    // Only the lists a study has, so that a study of the window's model
    // records what it always did.
    for (const HopModelValue* value : OwnHopValues()) {
      const auto list = lists.own.find(value->key);
      if (list != lists.own.end() && !list->second.empty()) json[value->key] = list->second;
    }
    if (!lists.diffusionToFlux.empty()) json["diffusion_to_flux"] = lists.diffusionToFlux;
  }
  return json;
}

}  // namespace

// The result must depend on the design alone: DesignFromJson rebuilds it and compares it with the
// file. Settings at their default are mostly left out, so a key added here for a new setting
// should be written only when the setting is used, or files recorded before would no longer match.
std::string DesignToJson(const StudyDesign& design) {
  const bool continuous = design.kinetics == Kinetics::CONTINUOUS;
  nlohmann::ordered_json json;
  const bool first = FirstVersionDesign(design) && design.runFolders.empty();
  // The lattice is tested first, as a grown study on another lattice has folders too;
  // DesignFromJson reads the folders in both of these versions.
  json["version"] = design.lattice != DEFAULT_LATTICE ? STUDY_VERSION_LATTICE
                    : !design.runFolders.empty()      ? STUDY_VERSION_FOLDERS
                    : first                           ? STUDY_VERSION
                                                      : STUDY_VERSION_KINETICS;
  if (!first) json["kinetics"] = KineticsName(design.kinetics);
  // A study that stops at a condition has no tick bound unless given one: null.
  if (design.Stops() && design.ticks == MAX_RUN_TICKS) {
    // A bound typed as exactly MAX_RUN_TICKS is written as null too. It reads back the same,
    // because ParseDesign fills in that number when a study with a stop condition has no ticks.
    json["ticks"] = nullptr;
  } else {
    json["ticks"] = design.ticks;
  }
  json["stats_every"] = design.statsEvery;
  json["engine"] = design.engine;
  json["seeds"] = {{"first", design.firstSeed}, {"last", design.lastSeed}};
  if (continuous) json["boundary"] = BoundaryName(design.boundary);
  if (design.lattice != DEFAULT_LATTICE) json["lattice"] = LatticeName(design.lattice);
  if (design.stop.untilCoverage) json["until_coverage"] = *design.stop.untilCoverage;
  if (design.stop.untilTime) json["until_time"] = *design.stop.untilTime;
  if (!design.coverageMarks.empty()) json["stats_at_coverage"] = design.coverageMarks;
  if (design.sizes) json["sizes"] = true;
  if (design.markSnapshots) json["snapshots_at_coverage"] = true;
  if (design.captureZones) json["capture_zones"] = true;
  const StudyHopModel& hop = design.hopModel;
  if (hop.kind != HopModelKind::WINDOW) json["hop_model"] = HopModelName(hop.kind);
  if (hop.barrierGiven != 0) {
    nlohmann::ordered_json barriers = nlohmann::ordered_json::object();
    for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
      // Tests bit c, as the shift binds before the &: a mask of 5 writes classes 0 and 2.
      if ((hop.barrierGiven >> c & 1u) == 0) continue;
      barriers[TablePairName(c)] = hop.barriers[static_cast<std::size_t>(c)];
    }
    json["barriers"] = barriers;
  }
  if (hop.landing != Landing::LOST) json["landing"] = LandingName(hop.landing);
  json["lists"] = ListsToJson(design.lists, design.kinetics);
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const StudyPoint& point : EnumeratePoints(design)) {
    nlohmann::ordered_json entry;
    if (continuous) {
      // The keys of the summary's columns, so that a reader finds each value
      // under one name.
      const ContinuousModel& model = point.continuous;
      entry["kinetics"] = KineticsName(Kinetics::CONTINUOUS);
      entry["temperature"] = model.temperature;
      entry["hop_energy"] = model.hopEnergy;
      entry["size"] = model.size;
      entry["boundary"] = BoundaryName(model.boundary);
      // The flux D/F came to, when it is given.
      entry["flux"] = ContinuousFlux(model);
      entry["attempt_frequency"] = model.attemptFrequency;
      const HopModelDescriptor& rule = HopModelOf(model.hopModel);
      for (const HopModelValue& value : rule.ownValues) entry[value.key] = OwnValue(model, value);
      if (model.diffusionToFlux) entry["diffusion_to_flux"] = *model.diffusionToFlux;
    } else {
      entry["temperature"] = point.model.temperature;
      entry["deposit_chance"] = point.model.depositChance;
      entry["hop_energy"] = point.model.hopEnergy;
    }
    points.push_back(entry);
  }
  json["points"] = points;
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  // Takes the folders as EnumerateRuns gives them, so a grown study records the kept ones.
  // DesignFromJson needs them in this order.
  for (const StudyRun& run : EnumerateRuns(design)) {
    runs.push_back({{"point", run.point}, {"seed", run.seed}, {"dir", run.directory}});
  }
  json["runs"] = runs;
  return json.dump(2) + "\n";
}

Parsed<StudyDesign> DesignFromJson(const std::string& text) {
  Parsed<StudyDesign> result;
  // The recorded lists are read back through the same checks as typed ones,
  // and the whole file must be what this design would write: a file edited by
  // hand into something else is not quietly reinterpreted.
  try {
    const nlohmann::json json = nlohmann::json::parse(text);
    const int version = json.at("version").get<int>();
    if (version != STUDY_VERSION && version != STUDY_VERSION_KINETICS && version != STUDY_VERSION_FOLDERS &&
        version != STUDY_VERSION_LATTICE) {
      result.error = "version " + json.at("version").dump() + " is not " + std::to_string(STUDY_VERSION) +
                     ", " + std::to_string(STUDY_VERSION_KINETICS) + ", " +
                     std::to_string(STUDY_VERSION_FOLDERS) + " or " + std::to_string(STUDY_VERSION_LATTICE);
      return result;
    }
    // Back to option texts, exactly (shortest round-trip numbers), so that the
    // recorded design passes the same checks as a typed one.
    const auto number = [](const nlohmann::json& value) {
      // A whole number is written as it stands and any other through FormatExact, so the text
      // gives back the same double and the comparison at the end can be exact.
      return value.is_number_integer() ? value.dump() : FormatExact(value.get<double>());
    };
    const auto join = [&number](const nlohmann::json& values) {
      std::string text;
      for (const nlohmann::json& value : values) {
        text += text.empty() ? "" : ",";
        text += number(value);
      }
      return text;
    };
    DesignTexts texts;
    // null leaves the text unset, as if --ticks had not been typed. A key that is missing
    // altogether makes at() throw, which the catch at the end turns into the error.
    if (!json.at("ticks").is_null()) texts.ticks = json.at("ticks").get<long long>();
    // Always passed on, so the rule in ParseDesign that marks switch off the tick rhythm does not
    // apply here: the recorded rhythm stays, whether 0 or not.
    texts.statsEvery = json.at("stats_every").get<long long>();
    texts.engine = json.at("engine").get<std::string>();
    texts.seeds = std::to_string(json.at("seeds").at("first").get<std::uint32_t>()) + "-" +
                  std::to_string(json.at("seeds").at("last").get<std::uint32_t>());
    const nlohmann::json& lists = json.at("lists");
    texts.temperatures = join(lists.at("temperature"));
    // Builds the typed form again, one option for each class: key "3" with two energies becomes
    // "3=0.1,0.2".
    for (const auto& [key, energies] : lists.at("hop_energy").items()) {
      texts.hopEnergies.push_back(key + "=" + join(energies));
    }
    // What only some designs record; a value that is there is read as typed.
    const auto optional = [](const nlohmann::json& object, const char* key, std::optional<std::string>& text,
                             const auto& read) {
      // A missing key leaves the text unset, so the default holds, just as for an option that was
      // not typed.
      if (object.contains(key)) text = read(object.at(key));
    };
    const auto name = [](const nlohmann::json& value) { return value.get<std::string>(); };
    optional(lists, "deposit_chance", texts.depositChances, join);
    optional(lists, "size", texts.sizes, join);
    optional(lists, "flux", texts.fluxes, join);
    optional(lists, "attempt_frequency", texts.attemptFrequencies, join);
    optional(json, "kinetics", texts.kinetics, name);
    optional(json, "boundary", texts.boundary, name);
    optional(json, "lattice", texts.lattice, name);
    optional(json, "until_coverage", texts.untilCoverage, number);
    optional(json, "until_time", texts.untilTime, number);
    optional(json, "stats_at_coverage", texts.coverageMarks, join);
    optional(json, "hop_model", texts.hopModel, name);
    optional(json, "landing", texts.landing, name);
    for (const HopModelValue* value : OwnHopValues())
      optional(lists, value->key, texts.own[value->key], join);
    optional(lists, "diffusion_to_flux", texts.diffusionToFlux, join);
    if (json.contains("barriers")) {
      for (const auto& [pair, eV] : json.at("barriers").items())
        texts.barriers.push_back(pair + "=" + number(eV));
    }
    texts.sizeHistograms = json.value("sizes", false);
    texts.markSnapshots = json.value("snapshots_at_coverage", false);
    texts.captureZones = json.value("capture_zones", false);
    Parsed<StudyDesign> parsed = ParseDesign(texts);
    if (!parsed.value) {
      result.error = parsed.error;
      return result;
    }
    StudyDesign& design = *parsed.value;
    // A grown study's runs keep the folders of its earlier design: each where
    // study.json says, in a folder of its own.
    if (version == STUDY_VERSION_FOLDERS || version == STUDY_VERSION_LATTICE) {
      const nlohmann::json& runs = json.at("runs");
      // EnumerateRuns would ignore a list of another length without a word, so the count is
      // compared first. The design has no folders yet at this point, and the count follows from
      // its lists and seeds.
      if (!runs.is_array() || runs.size() != EnumerateRuns(design).size()) {
        result.error = "its points or runs do not follow from its lists";
        return result;
      }
      std::set<std::string> seen;
      for (const nlohmann::json& run : runs) {
        const std::string folder = run.at("dir").get<std::string>();
        // Drops the five characters of "runs/". The min keeps substr from throwing on a shorter
        // text, which the prefix test below then refuses.
        const std::string name = folder.substr(std::min<std::size_t>(folder.size(), 5));
        // The rest must be one plain name directly under runs/. The two characters searched for
        // are '/' and the NUL, so the length 2 is needed: without it the string would end at the
        // NUL. The insert comes last in the chain, so only a name that passed the other tests is
        // remembered, and it fails when an earlier run has the same name.
        if (folder.rfind("runs/", 0) != 0 || name.empty() || name == "." || name == ".." ||
            name.size() > MAX_FOLDER_NAME || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
            !seen.insert(name).second) {
          result.error = "run folder " + run.at("dir").dump() + " is not a folder of its own under runs/";
          return result;
        }
        design.runFolders.push_back(folder);
      }
    }
    // Parsed again into a plain json value, which does not keep the order of keys, so a file with
    // its keys in another order still matches. The folders read above must already be in the
    // design, as the runs are written from them.
    const nlohmann::json expected = nlohmann::json::parse(DesignToJson(design));
    // Compared before the rest so that the message can name it: a study on the default lattice
    // marked STUDY_VERSION_LATTICE, say, ends here.
    if (expected.at("version") != json.at("version")) {
      result.error = "version " + json.at("version").dump() + " is not " + expected.at("version").dump();
      return result;
    }
    // Earlier versions recorded "no bound" as the largest tick count.
    nlohmann::json recorded = json;
    if (expected.at("ticks").is_null() && recorded.at("ticks") == MAX_RUN_TICKS) recorded["ticks"] = nullptr;
    if (expected != recorded) {
      result.error = "its points or runs do not follow from its lists";
      return result;
    }
    result.value = design;
  } catch (const nlohmann::json::exception& e) {
    // Text that is no JSON, a missing key and a value of the wrong type all arrive here. The value
    // is then still unset, as it is assigned last.
    result.error = e.what();
  }
  return result;
}

}  // namespace dravik
