#include "study/design.h"

#include <limits>
#include <type_traits>

#include "run/numbers.h"
#include "simulation/driver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace dravik {

namespace {

// The whole text as one number of type T, read without the locale.
template <typename T>
std::optional<T> ReadNumber(const std::string& text) {
  if constexpr (std::is_integral_v<T>) {
    // Whole numbers by the one rule every option follows: decimal digits only.
    const std::optional<long long> value =
        ParseWholeNumber(text, static_cast<long long>(std::numeric_limits<T>::min()),
                         static_cast<long long>(std::numeric_limits<T>::max()));
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
  }
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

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

// Reads a comma-separated list, each item through `read` (which returns the
// value or sets the reason), refusing empty items and repeats: a repeated value
// would be the same point twice under two names.
// `label` starts every error, e.g. "--temperature '60,x'".
template <typename T, typename Read>
Parsed<std::vector<T>> ParseList(const std::string& label, const std::string& text, Read read) {
  Parsed<std::vector<T>> result;
  std::vector<T> values;
  for (const std::string& item : SplitCommas(text)) {
    if (item.empty()) {
      result.error = label + ": an empty item in the list";
      return result;
    }
    std::string reason;
    const std::optional<T> value = read(item, reason);
    if (!value) {
      result.error = label + ": '" + item + "' " + reason;
      return result;
    }
    if (std::find(values.begin(), values.end(), *value) != values.end()) {
      result.error = label + ": '" + item + "' is listed twice";
      return result;
    }
    values.push_back(*value);
  }
  result.value = std::move(values);
  return result;
}

std::optional<double> ReadTemperature(const std::string& item, std::string& reason) {
  const std::optional<double> value = ReadNumber<double>(item);
  if (!value || !std::isfinite(*value)) {
    reason = "is not a decimal number";
    return std::nullopt;
  }
  if (*value <= 0.0) {
    reason = "is not above 0 K";
    return std::nullopt;
  }
  return value;
}

std::optional<double> ReadHopEnergy(const std::string& item, std::string& reason) {
  const std::optional<double> value = ReadNumber<double>(item);
  if (!value || !std::isfinite(*value)) {
    reason = "is not a decimal number";
    return std::nullopt;
  }
  if (*value < 0.0) {
    reason = "is below 0 eV";
    return std::nullopt;
  }
  // -0 is the same rate as 0: one value, one name.
  return *value == 0.0 ? 0.0 : *value;
}

std::optional<int> ReadDepositChance(const std::string& item, std::string& reason) {
  const std::optional<int> value = ReadNumber<int>(item);
  if (!value || *value < 0 || *value > MAX_DEPOSIT_CHANCE) {
    reason = "is not a whole number from 0 to " + std::to_string(MAX_DEPOSIT_CHANCE);
    return std::nullopt;
  }
  return value;
}

int DigitCount(unsigned long long value) { return static_cast<int>(std::to_string(value).size()); }

std::string Padded(unsigned long long value, int width) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0') +
         digits;
}

}  // namespace

Parsed<std::pair<std::uint32_t, std::uint32_t>> ParseSeedRange(const std::string& text) {
  Parsed<std::pair<std::uint32_t, std::uint32_t>> result;
  // The first '-' after the first character: seeds have no sign.
  const std::size_t dash = text.find('-');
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
  return ParseList<double>("--temperature '" + text + "'", text, ReadTemperature);
}

Parsed<std::vector<int>> ParseDepositChanceList(const std::string& text) {
  return ParseList<int>("--deposit-chance '" + text + "'", text, ReadDepositChance);
}

Parsed<std::pair<int, std::vector<double>>> ParseHopEnergyList(const std::string& text) {
  Parsed<std::pair<int, std::vector<double>>> result;
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    result.error = "--hop-energy '" + text + "': not CLASS=LIST";
    return result;
  }
  const std::optional<int> hopClass = ReadNumber<int>(text.substr(0, equals));
  if (!hopClass || *hopClass < 0 || *hopClass >= HOP_CLASS_COUNT) {
    result.error = "--hop-energy '" + text + "': '" + text.substr(0, equals) + "' is not a hop class 0 ... 8";
    return result;
  }
  Parsed<std::vector<double>> energies =
      ParseList<double>("--hop-energy '" + text + "'", text.substr(equals + 1), ReadHopEnergy);
  if (!energies.value) {
    result.error = energies.error;
    return result;
  }
  result.value = std::make_pair(*hopClass, std::move(*energies.value));
  return result;
}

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
  if (design.statsEvery < 1) {
    result.error = "--stats-every " + std::to_string(design.statsEvery) + ": not 1 or more";
    return result;
  }
  if (design.engine != "fast" && design.engine != "reference") {
    result.error = "--engine '" + design.engine + "': not fast or reference";
    return result;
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
  if (texts.temperatures) {
    auto temperatures = ParseTemperatureList(*texts.temperatures);
    if (!temperatures.value) {
      result.error = temperatures.error;
      return result;
    }
    design.lists.temperatures = std::move(*temperatures.value);
  }
  if (texts.depositChances) {
    auto chances = ParseDepositChanceList(*texts.depositChances);
    if (!chances.value) {
      result.error = chances.error;
      return result;
    }
    design.lists.depositChances = std::move(*chances.value);
  }
  for (const std::string& text : texts.hopEnergies) {
    auto energies = ParseHopEnergyList(text);
    if (!energies.value) {
      result.error = energies.error;
      return result;
    }
    auto& list = design.lists.hopEnergies[static_cast<std::size_t>(energies.value->first)];
    if (!list.empty()) {
      result.error = "--hop-energy '" + text + "': class " + std::to_string(energies.value->first) +
                     " is given twice";
      return result;
    }
    list = std::move(energies.value->second);
  }
  if (CountRuns(design) > MAX_STUDY_RUNS) {
    result.error = "the study has " + std::to_string(CountRuns(design)) + " runs, more than " +
                   std::to_string(MAX_STUDY_RUNS);
    return result;
  }
  result.value = std::move(design);
  return result;
}

long long CountRuns(const StudyDesign& design) {
  // Saturating, so that an absurd design cannot overflow before it is refused.
  long long count = static_cast<long long>(design.lastSeed) - design.firstSeed + 1;
  const auto times = [&count](std::size_t size) {
    count = size == 0 ? count : std::min(count * static_cast<long long>(size), MAX_STUDY_RUNS + 1);
  };
  times(design.lists.temperatures.size());
  times(design.lists.depositChances.size());
  for (const auto& energies : design.lists.hopEnergies) {
    times(energies.size());
  }
  return count;
}

std::vector<StudyPoint> EnumeratePoints(const StudyDesign& design) {
  std::vector<StudyPoint> points{StudyPoint{}};
  // Each list multiplies the points so far, its values varying fastest; the
  // lists are taken slowest first.
  const auto expand = [&points](std::size_t size, const auto& set) {
    if (size == 0) {
      return;
    }
    std::vector<StudyPoint> expanded;
    expanded.reserve(points.size() * size);
    for (const StudyPoint& point : points) {
      for (std::size_t i = 0; i < size; ++i) {
        StudyPoint next = point;
        set(next.model, i);
        expanded.push_back(next);
      }
    }
    points = std::move(expanded);
  };
  const StudyLists& lists = design.lists;
  expand(lists.temperatures.size(), [&](ModelParameters& m, std::size_t i) { m.temperature = lists.temperatures[i]; });
  expand(lists.depositChances.size(),
         [&](ModelParameters& m, std::size_t i) { m.depositChance = lists.depositChances[i]; });
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    const auto& energies = lists.hopEnergies[static_cast<std::size_t>(hopClass)];
    expand(energies.size(), [&](ModelParameters& m, std::size_t i) { m.hopEnergy[hopClass] = energies[i]; });
  }
  return points;
}

namespace {

std::string NameRun(const StudyDesign& design, std::size_t pointCount, int point, const ModelParameters& model,
                    std::uint32_t seed) {
  const StudyLists& lists = design.lists;
  // Widths from the whole study, so that names sort in the study's order.
  std::string name =
      "p" + Padded(static_cast<unsigned long long>(point), std::max(3, DigitCount(pointCount - 1)));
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
  return name + "-s" + Padded(seed, std::max(4, DigitCount(design.lastSeed)));
}

}  // namespace

std::string RunName(const StudyDesign& design, int point, std::uint32_t seed) {
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  return NameRun(design, points.size(), point, points.at(static_cast<std::size_t>(point)).model, seed);
}

std::vector<StudyRun> EnumerateRuns(const StudyDesign& design) {
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  std::vector<StudyRun> runs;
  runs.reserve(static_cast<std::size_t>(CountRuns(design)));
  for (std::size_t point = 0; point < points.size(); ++point) {
    for (std::uint64_t seed = design.firstSeed; seed <= design.lastSeed; ++seed) {
      const auto s = static_cast<std::uint32_t>(seed);
      const int index = static_cast<int>(point);
      runs.push_back(StudyRun{index, s, "runs/" + NameRun(design, points.size(), index, points[point].model, s)});
    }
  }
  return runs;
}

namespace {

nlohmann::ordered_json ListsToJson(const StudyLists& lists) {
  nlohmann::ordered_json json;
  json["temperature"] = lists.temperatures;
  json["deposit_chance"] = lists.depositChances;
  nlohmann::ordered_json energies = nlohmann::ordered_json::object();
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    if (!lists.hopEnergies[static_cast<std::size_t>(hopClass)].empty()) {
      energies[std::to_string(hopClass)] = lists.hopEnergies[static_cast<std::size_t>(hopClass)];
    }
  }
  json["hop_energy"] = energies;
  return json;
}

}  // namespace

std::string DesignToJson(const StudyDesign& design) {
  nlohmann::ordered_json json;
  json["version"] = STUDY_VERSION;
  json["ticks"] = design.ticks;
  json["stats_every"] = design.statsEvery;
  json["engine"] = design.engine;
  json["seeds"] = {{"first", design.firstSeed}, {"last", design.lastSeed}};
  json["lists"] = ListsToJson(design.lists);
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const StudyPoint& point : EnumeratePoints(design)) {
    nlohmann::ordered_json entry;
    entry["temperature"] = point.model.temperature;
    entry["deposit_chance"] = point.model.depositChance;
    entry["hop_energy"] = point.model.hopEnergy;
    points.push_back(entry);
  }
  json["points"] = points;
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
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
    if (json.at("version").get<int>() != STUDY_VERSION) {
      result.error = "version " + json.at("version").dump() + " is not " + std::to_string(STUDY_VERSION);
      return result;
    }
    // Back to option texts, exactly (shortest round-trip numbers), so that the
    // recorded design passes the same checks as a typed one.
    const auto join = [](const nlohmann::json& values) {
      std::string text;
      for (const nlohmann::json& value : values) {
        text += text.empty() ? "" : ",";
        text += value.is_number_integer() ? value.dump() : FormatExact(value.get<double>());
      }
      return text;
    };
    DesignTexts texts;
    texts.ticks = json.at("ticks").get<long long>();
    texts.statsEvery = json.at("stats_every").get<long long>();
    texts.engine = json.at("engine").get<std::string>();
    texts.seeds = std::to_string(json.at("seeds").at("first").get<std::uint32_t>()) + "-" +
                  std::to_string(json.at("seeds").at("last").get<std::uint32_t>());
    const nlohmann::json& lists = json.at("lists");
    texts.temperatures = join(lists.at("temperature"));
    texts.depositChances = join(lists.at("deposit_chance"));
    for (const auto& [key, energies] : lists.at("hop_energy").items()) {
      texts.hopEnergies.push_back(key + "=" + join(energies));
    }
    Parsed<StudyDesign> parsed = ParseDesign(texts);
    if (!parsed.value) {
      result.error = parsed.error;
      return result;
    }
    const StudyDesign& design = *parsed.value;
    if (nlohmann::json::parse(DesignToJson(design)) != json) {
      result.error = "its points or runs do not follow from its lists";
      return result;
    }
    result.value = design;
  } catch (const nlohmann::json::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace dravik
