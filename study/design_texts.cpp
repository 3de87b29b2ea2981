/*
 * Turns the option texts of a study into a checked StudyDesign, or into a single error message
 * that quotes the option at fault. ParseDesign drives it: it reads the texts step by step into a
 * design that starts at its defaults, then checks the values against the kinetics, the number of
 * runs and finally every point. Lists go through ParseList, which splits them at commas and hands
 * each item to a reader built from that value's rule. Order matters, since kinetics and lattice
 * decide which defaults and size rules apply, and CheckKinetics needs the lists before the unused
 * ones are cleared. Each parser sets `value` on success and `error` on failure.
 */
#include "study/design_texts.h"

#include <algorithm>
#include <limits>

#include "run/model_values.h"
#include "run/numbers.h"
#include "snapshot/checkpoint.h"
#include "study/design_points.h"

namespace dravik {

namespace {

// The whole text as a whole number of type T, by the one rule every option
// follows: decimal digits only.
template <typename T>
std::optional<T> ReadNumber(const std::string& text) {
  // T's own limits are the bounds, so the cast back to T loses nothing: for std::uint32_t the
  // range is 0 ... 4294967295. T must itself fit in long long, or the limits passed here would
  // already be wrong.
  const std::optional<long long> value =
      ParseWholeNumber(text, static_cast<long long>(std::numeric_limits<T>::min()),
                       static_cast<long long>(std::numeric_limits<T>::max()));
  return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

// Keeps empty items, so that ParseList can refuse them by their place: "60,,80" gives "60", "" and
// "80". There is one item more than there are commas, so even an empty text gives one (empty) item
// and the result is never an empty vector.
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
  // The last comma at or before byte 60, so that the cut falls between two items. Forty two-digit
  // values make 119 bytes with commas at 2, 5, 8 ...; the cut is at 59, and 20 whole items are
  // shown with "(40 values)". A text with no comma that early is cut at 60 bytes.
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
  // Places count from 1, as a user counts them, while `i` counts from 0.
  const auto place = [&](std::size_t i) {
    return name + ": item " + std::to_string(i + 1) + " of " + std::to_string(items.size());
  };
  std::vector<T> values;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item.empty()) {
      // One empty item means that the list itself was empty, so a place in it would tell the user
      // nothing.
      result.error = items.size() == 1 ? whole + ": an empty item in the list" : place(i) + " is empty";
      return result;
    }
    std::string reason;
    // `read` fills `reason` only when it refuses the item; the text continues a sentence that
    // starts with the item, as in "is not a decimal number".
    const std::optional<T> value = read(item, reason);
    if (!value) {
      result.error =
          items.size() == 1 ? whole + ": '" + item + "' " + reason : place(i) + ", '" + item + "', " + reason;
      return result;
    }
    // Compares the values read, not their texts, so two spellings of one number count as a repeat.
    // Every earlier item was either stored or ended the parse, so an index in `values` is also the
    // index of its item: in "60,80,60" item 3 is reported as listed twice, as item 1.
    if (const auto same = std::find(values.begin(), values.end(), *value); same != values.end()) {
      result.error = place(i) + ", '" + item + "', is listed twice (as item " +
                     std::to_string(same - values.begin() + 1) + ")";
      return result;
    }
    values.push_back(*value);
  }
  result.value = std::move(values);
  return result;
}

// An item of a list, read by the rule of the value it is, as `dravik run`
// reads it alone; `reason` then says briefly what is wrong with it.
template <typename T>
auto ItemReader(ModelValue value) {
  // Captures the value's kind by copy, so the reader may outlive this call. The number arrives as
  // a double even where T is int; the cast would drop a fraction, so the value's rule has to admit
  // whole numbers alone for such lists.
  return [value](const std::string& item, std::string& reason) -> std::optional<T> {
    double number = 0.0;
    switch (ReadModelValue(value, item, number)) {
      case ValueFault::NONE:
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
  // Captures `value` by reference, unlike ItemReader: the descriptor must live as long as the
  // reader is used. ParseDesign passes an entry of OwnHopValues() and uses the reader within the
  // same expression.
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

// Takes the option's name from the value's rule, so the messages and the reading of the items
// follow the same entry.
template <typename T>
Parsed<std::vector<T>> ParseValueList(ModelValue value, const std::string& text) {
  const std::string option = RuleOf(value).option;
  return ParseList<T>(option + " '" + text + "'", option, text, ItemReader<T>(value));
}

}  // namespace

// Both ends belong to the range: "3-7" gives seeds 3 to 7, and "5" alone gives the pair 5, 5, a
// single seed. In "1-2-3" the second part is "2-3", which is not all digits, so the text is
// refused.
Parsed<std::pair<std::uint32_t, std::uint32_t>> ParseSeedRange(const std::string& text) {
  Parsed<std::pair<std::uint32_t, std::uint32_t>> result;
  // The first '-' after the first character: seeds have no sign.
  const std::size_t dash = text.find('-');
  // Without a dash, substr(0, npos) is the whole text, which then serves as both ends.
  const std::string first = text.substr(0, dash);
  const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
  const std::optional<std::uint32_t> a = ReadNumber<std::uint32_t>(first);
  const std::optional<std::uint32_t> b = ReadNumber<std::uint32_t>(last);
  if (!a || !b) {
    result.error = "--seeds '" + text + "': not a range A-B of seeds 0 ... 4294967295";
    return result;
  }
  // Equal ends pass, since they still hold one seed; "7-3" is refused with "3 is below 7".
  if (*b < *a) {
    result.error = "--seeds '" + text + "': the range is empty (" + last + " is below " + first + ")";
    return result;
  }
  result.value = std::make_pair(*a, *b);
  return result;
}

// This and the list parsers below share one shape, text in and Parsed list out, which is what
// `take` in ParseDesign calls.
Parsed<std::vector<double>> ParseTemperatureList(const std::string& text) {
  return ParseValueList<double>(ModelValue::TEMPERATURE, text);
}

Parsed<std::vector<int>> ParseDepositChanceList(const std::string& text) {
  return ParseValueList<int>(ModelValue::DEPOSIT_CHANCE, text);
}

// Applies the size rule of the default lattice. ParseDesign reads sizes on other lattices with a
// reader of its own, so a change here does not reach them.
Parsed<std::vector<int>> ParseSizeList(const std::string& text) {
  return ParseValueList<int>(ModelValue::SIZE, text);
}

Parsed<std::vector<double>> ParseFluxList(const std::string& text) {
  return ParseValueList<double>(ModelValue::FLUX, text);
}

Parsed<std::vector<double>> ParseAttemptFrequencyList(const std::string& text) {
  return ParseValueList<double>(ModelValue::ATTEMPT_FREQUENCY, text);
}

// Reads one class with its energies: "2=0.5,0.6" gives the pair 2 and {0.5, 0.6}. The split is at
// the first '='; a later one stays in the list and is judged as part of an item. That a class is
// given once is checked by the caller, which sees all the texts.
Parsed<std::pair<int, std::vector<double>>> ParseHopEnergyList(const std::string& text) {
  Parsed<std::pair<int, std::vector<double>>> result;
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    result.error = "--hop-energy '" + text + "': not CLASS=LIST";
    return result;
  }
  // ReadNumber bounds the class by the limits of int alone, so the range of classes is checked
  // here. ParseDesign later uses the number as an array index without another check.
  const std::optional<int> hopClass = ReadNumber<int>(text.substr(0, equals));
  if (!hopClass || *hopClass < 0 || *hopClass >= HOP_CLASS_COUNT) {
    result.error = "--hop-energy '" + text + "': '" + text.substr(0, equals) + "' is not a hop class 0 ... 8";
    return result;
  }
  // The name includes the class because the option can be given several times, and "item 2 of 3"
  // alone would not say in which list.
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
  // An absent text is no error and leaves `value` as it was.
  if (!text) return "";
  double number = 0.0;
  if (ReadModelValue(what, *text, number) != ValueFault::NONE) return RefusalOf(what, *text);
  // Stored after the rule has accepted it, so a refused text never leaves a half-read number in
  // the design.
  value = number;
  return "";
}

// The given list of a hop model's own value, or null.
const std::optional<std::string>* OwnText(const DesignTexts& texts, const HopModelValue& value) {
  // Null covers both a key that is absent and one whose text was not given. The pointer leads into
  // `texts` and is good only as long as that lives.
  const auto given = texts.own.find(value.key);
  return given == texts.own.end() || !given->second ? nullptr : &given->second;
}

// The values only one kinetics has must belong to the kinetics chosen, by the
// rule `dravik run` follows; "" or the usage error naming the option as typed.
std::string CheckKinetics(const DesignTexts& texts, const StudyDesign& design) {
  // Collects which options were typed, since a value typed at its default can still be one the
  // kinetics does not have. It must run once the lists and the boundary are read, because
  // `otherSize` and `otherBoundary` look at the parsed design, and before ParseDesign clears the
  // lists a kinetics does not use.
  KineticsValues given;
  given.hopModel = texts.hopModel.has_value();
  given.barrier = !texts.barriers.empty();
  for (const HopModelValue* value : OwnHopValues()) {
    if (OwnText(texts, *value) != nullptr) given.own.push_back(value);
  }
  given.landing = texts.landing.has_value();
  given.diffusionToFlux = texts.diffusionToFlux.has_value();
  given.size = texts.sizes.has_value();
  given.otherSize = std::any_of(design.lists.sizes.begin(), design.lists.sizes.end(),
                                [](int size) { return size != LATTICE_SIZE; });
  given.boundary = texts.boundary.has_value();
  given.otherBoundary = design.boundary != Boundary::ABSORBING;
  given.flux = texts.fluxes.has_value();
  given.attemptFrequency = texts.attemptFrequencies.has_value();
  given.depositChance = texts.depositChances.has_value();
  given.untilTime = texts.untilTime.has_value();
  // The rule of the kinetics comes first. The hop model is judged only under the continuous
  // kinetics and only when the first rule found nothing, so there is one refusal to report.
  std::optional<KineticsRefusal> refusal = RefuseForKinetics(design.kinetics, given);
  if (!refusal && design.kinetics == Kinetics::CONTINUOUS) {
    HopModelValues hop;
    hop.hopEnergy = !texts.hopEnergies.empty();
    hop.barrier = given.barrier;
    hop.own = given.own;
    hop.flux = texts.fluxes.has_value();
    hop.diffusionToFlux = given.diffusionToFlux;
    // `barrierGiven` is a set of bits: any bit set means some barrier was given, and bit 0 stands
    // for the lone atom's.
    hop.anyBarrier = design.hopModel.barrierGiven != 0;
    hop.loneAtomBarrier = (design.hopModel.barrierGiven & 1u) != 0;
    refusal = RefuseForHopModel(design.hopModel.kind, hop);
  }
  if (!refusal) return "";
  // Barriers and hop energies may be given repeatedly, so the first text stands for them in the
  // message. These copies are locals because `text` below points at an optional; they must stay in
  // scope until the message is built.
  const std::optional<std::string> barrier =
      texts.barriers.empty() ? std::nullopt : std::optional<std::string>(texts.barriers.front());
  const std::optional<std::string> hopEnergy =
      texts.hopEnergies.empty() ? std::nullopt : std::optional<std::string>(texts.hopEnergies.front());
  // The deposit chances are the starting choice, and the default case of the switch keeps them. A
  // new ModelValue that can be refused needs its own case, or the message would quote the wrong
  // text.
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
  // A refused own value overrides what the switch chose: its text and its option name both come
  // from its own entry, not from `refusal->value`.
  if (refusal->own != nullptr) text = OwnText(texts, *refusal->own);
  const std::string option = refusal->own != nullptr ? refusal->own->listOption
                                                     : SpelledName(refusal->value, Spelling::COMMAND_LINE);
  // The refused value may not have been typed at all, such as a hop model left at its default; the
  // name of the model in force is then shown instead.
  return option + " " + ShownList(text->value_or(HopModelName(design.hopModel.kind))) + ": " +
         refusal->reason;
}

}  // namespace

// Stops at the first error and returns it with no value. The sequence of the steps is part of the
// behaviour: it decides which of several errors is reported, and later steps rely on the kinetics,
// lattice and hop model settled earlier.
Parsed<StudyDesign> ParseDesign(const DesignTexts& texts) {
  Parsed<StudyDesign> result;
  StudyDesign design;
  if (texts.ticks) design.ticks = *texts.ticks;
  if (texts.statsEvery) design.statsEvery = *texts.statsEvery;
  if (texts.engine) design.engine = *texts.engine;
  // Checks the number in force, whether typed or default. Zero ticks are allowed.
  if (design.ticks < 0 || design.ticks > MAX_RUN_TICKS) {
    result.error = "--ticks " + std::to_string(design.ticks) + ": not a whole number from 0 ... " +
                   std::to_string(MAX_RUN_TICKS);
    return result;
  }
  if (texts.coverageMarks) {
    // The marks are written straight into the design; an empty reason means success. Later checks
    // use `coverageMarks.empty()` to tell whether marks were asked for.
    if (std::string why = ParseCoverageMarks(*texts.coverageMarks, design.coverageMarks, MAX_COVERAGE_MARKS);
        !why.empty()) {
      result.error = "--stats-at-coverage " + ShownList(*texts.coverageMarks) + ": " + why;
      return result;
    }
    // The marks instead of the tick rhythm, unless both are asked for.
    if (!texts.statsEvery) design.statsEvery = 0;
  }
  if (texts.markSnapshots && design.coverageMarks.empty()) {
    result.error = "--snapshots-at-coverage needs --stats-at-coverage to say at which coverages";
    return result;
  }
  design.sizes = texts.sizeHistograms;
  design.captureZones = texts.captureZones;
  design.voronoiZones = texts.voronoiZones;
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
    // Does nothing once an error is set, so several calls in a row keep the first error and one
    // check after them is enough. A list that was not given keeps its default.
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
  // Needed before the loop, which assigns `result.error` itself and would replace an earlier
  // message with its own.
  if (!result.error.empty()) return result;
  for (const std::string& text : texts.hopEnergies) {
    auto energies = ParseHopEnergyList(text);
    if (!energies.value) {
      result.error = energies.error;
      return result;
    }
    auto& list = design.lists.hopEnergies[static_cast<std::size_t>(energies.value->first)];
    // An accepted list has at least one value, because ParseList refuses empty items, so a list
    // that is not empty here was filled by an earlier text for the same class.
    if (!list.empty()) {
      result.error = "--hop-energy '" + text + "': class " + std::to_string(energies.value->first) +
                     " is given twice";
      return result;
    }
    list = std::move(energies.value->second);
  }
  StudyLists& lists = design.lists;
  // Has to stand before the sizes, fluxes, frequencies and boundary are read: a given text then
  // replaces the default, whereas afterwards the default would overwrite what was typed.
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
    // Naming the default lattice under the stepped kinetics is accepted, since it changes nothing.
    if (design.kinetics != Kinetics::CONTINUOUS && *lattice != DEFAULT_LATTICE) {
      result.error = "--lattice '" + *texts.lattice + "': the stepped kinetics has the " +
                     LatticeName(DEFAULT_LATTICE) +
                     " lattice only; other lattices need --kinetics continuous";
      return result;
    }
    design.lattice = *lattice;
  }
  // The lattice must be settled by now, as it decides which rule the sizes are read by.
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
                                  // The digits are checked first, so that a sign or a space is
                                  // refused whatever the number would be. An empty item would pass
                                  // this test, but ParseList has refused it before calling the
                                  // reader.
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
    // Fills the barriers and the bits in `barrierGiven`, which CheckKinetics reads later. The
    // lattice is passed along, so this must follow the choice of lattice.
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
  // Gives a list to the chosen model's own values alone; a list typed below then replaces its
  // default.
  for (const HopModelValue& value : rule.ownValues) lists.own[value.key] = {value.defaultValue};
  // Goes through the registered values of all models, not just the chosen one's. A value of
  // another model is thus still read, and a malformed list is reported as such before
  // CheckKinetics judges whether it belongs.
  for (const HopModelValue* value : OwnHopValues()) {
    const std::optional<std::string>* text = OwnText(texts, *value);
    if (text == nullptr) continue;
    const auto list = [value](const std::string& items) {
      const std::string option = value->listOption;
      return ParseList<double>(option + " '" + items + "'", option, items, OwnItemReader(*value));
    };
    take(*text, list, lists.own[value->key]);
  }
  // Binds the kind of value, giving `take` a parser that needs only the text.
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
  // Assigning `result.error` outright is fine here because it was empty just above. Each following
  // step runs only if the one before found nothing, which keeps the first error.
  result.error = ReadSingle(ModelValue::UNTIL_COVERAGE, texts.untilCoverage, design.stop.untilCoverage);
  if (result.error.empty())
    result.error = ReadSingle(ModelValue::UNTIL_TIME, texts.untilTime, design.stop.untilTime);
  if (result.error.empty()) result.error = CheckKinetics(texts, design);
  if (!result.error.empty()) return result;
  // Whatever a kinetics does not have is no list of its points.
  if (design.kinetics == Kinetics::CONTINUOUS) {
    // Cleared after CheckKinetics, so a deposit chance typed by the user has been judged before
    // its list disappears.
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
  // CountRuns saturates just above the limit, so the comparison holds for any design, while
  // RunCountText supplies the full number. Seeds 1-1000 with 1001 temperatures and one value
  // elsewhere make 1001000 runs and are refused; exactly 1000000 pass. This comes before
  // EnumeratePoints below, which would otherwise build a huge vector first.
  if (CountRuns(design) > MAX_STUDY_RUNS) {
    result.error =
        "the study has " + RunCountText(design) + " runs, more than " + std::to_string(MAX_STUDY_RUNS);
    return result;
  }
  // Values each fine alone may not be together: a flux that overflows the
  // deposition rate of the largest lattice, say.
  for (const StudyPoint& point : EnumeratePoints(design)) {
    // Points are tried in the order of the lists, and the first one refused ends the parse, so one
    // bad combination refuses the whole study.
    std::string why = design.kinetics == Kinetics::CONTINUOUS ? ValidateContinuousModel(point.continuous)
                                                              : ValidateSteppedModel(point.model);
    // Each further check runs only if the point has passed the ones before it.
    if (why.empty() && design.kinetics == Kinetics::CONTINUOUS) why = CheckFiniteClock(point.continuous);
    // With a lower tick limit a run ends there even if the coverage is never met. At
    // MAX_RUN_TICKS, typed or set above, the condition is what should end it, so a coverage that
    // cannot be reached is refused.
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
  // Moved out last, which ends the use of `lists`, a reference into `design`.
  result.value = std::move(design);
  return result;
}

}  // namespace dravik
