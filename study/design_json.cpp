/*
 * Turns a design into study.json text and back, with the points and runs derived from the options
 * each time. DesignToJson writes the options, then expands them with EnumeratePoints and
 * EnumerateRuns. DesignFromJson rebuilds option texts, has ParseDesign make a design of them, adds
 * the recorded run folders for the versions that keep them, and calls DesignToJson on the result
 * to compare it with the input. A key added to the writer must therefore be read back as well, or
 * files that hold it are refused.
 */
#include "study/design_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "run/model_values.h"
#include "study/design_points.h"
#include "study/design_runs.h"
#include "study/design_texts.h"

namespace dravik {

namespace {

// What earlier versions of Dravik record and read: the window's kinetics,
// run for its ticks.
bool FirstVersionDesign(const StudyDesign& design) {
  return design.kinetics == Kinetics::STEPPED && !design.Stops() && design.coverageMarks.empty() &&
         !design.sizes && !design.markSnapshots && !design.captureZones && !design.voronoiZones;
}

nlohmann::ordered_json ListsToJson(const StudyLists& lists, Kinetics kinetics) {
  nlohmann::ordered_json json;
  json["temperature"] = lists.temperatures;
  if (kinetics == Kinetics::STEPPED) json["deposit_chance"] = lists.depositChances;
  nlohmann::ordered_json energies = nlohmann::ordered_json::object();
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    // A hop class without values gets no key. DesignFromJson makes an option text of each key it
    // finds, so an empty list for class 2 would come back as a bare "2=".
    if (!lists.hopEnergies[static_cast<std::size_t>(hopClass)].empty()) {
      energies[std::to_string(hopClass)] = lists.hopEnergies[static_cast<std::size_t>(hopClass)];
    }
  }
  json["hop_energy"] = energies;
  if (kinetics == Kinetics::CONTINUOUS) {
    json["size"] = lists.sizes;
    // With diffusion_to_flux given, the flux is worked out for each point, so the key is left out
    // here and texts.fluxes stays unset on reading.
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

std::string DesignToJson(const StudyDesign& design) {
  const bool continuous = design.kinetics == Kinetics::CONTINUOUS;
  nlohmann::ordered_json json;
  const bool first = FirstVersionDesign(design) && design.runFolders.empty();
  // The order of the tests matters: a grown study on another lattice has both run folders and a
  // lattice, and must get 4 rather than 3. Run folders also rule out version 1 for a design that
  // would otherwise fit it.
  json["version"] = design.lattice != DEFAULT_LATTICE ? STUDY_VERSION_LATTICE
                    : !design.runFolders.empty()      ? STUDY_VERSION_FOLDERS
                    : first                           ? STUDY_VERSION
                                                      : STUDY_VERSION_KINETICS;
  if (!first) json["kinetics"] = KineticsName(design.kinetics);
  // A study that stops at a condition has no tick bound unless given one: null.
  if (design.Stops() && design.ticks == MAX_RUN_TICKS) {
    json["ticks"] = nullptr;
  } else {
    json["ticks"] = design.ticks;
  }
  json["stats_every"] = design.statsEvery;
  json["engine"] = design.engine;
  json["seeds"] = {{"first", design.firstSeed}, {"last", design.lastSeed}};
  if (continuous) json["boundary"] = BoundaryName(design.boundary);
  if (design.lattice != DEFAULT_LATTICE) json["lattice"] = LatticeName(design.lattice);
  // Optional settings are written only when set, and a missing key is read as not given. The flags
  // are never written as false, so a file with an explicit false fails the comparison in
  // DesignFromJson.
  if (design.stop.untilCoverage) json["until_coverage"] = *design.stop.untilCoverage;
  if (design.stop.untilTime) json["until_time"] = *design.stop.untilTime;
  if (!design.coverageMarks.empty()) json["stats_at_coverage"] = design.coverageMarks;
  if (design.sizes) json["sizes"] = true;
  if (design.markSnapshots) json["snapshots_at_coverage"] = true;
  if (design.captureZones) json["capture_zones"] = true;
  if (design.voronoiZones) json["voronoi_zones"] = true;
  const StudyHopModel& hop = design.hopModel;
  if (hop.kind != HopModelKind::WINDOW) json["hop_model"] = HopModelName(hop.kind);
  if (hop.barrierGiven != 0) {
    nlohmann::ordered_json barriers = nlohmann::ordered_json::object();
    for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
      // barrierGiven holds one bit per class, and the shift binds tighter than the &. With
      // barrierGiven 5 (binary 101), classes 0 and 2 are written and class 1 is skipped.
      if ((hop.barrierGiven >> c & 1u) == 0) continue;
      barriers[TablePairName(c)] = hop.barriers[static_cast<std::size_t>(c)];
    }
    json["barriers"] = barriers;
  }
  if (hop.landing != Landing::LOST) json["landing"] = LandingName(hop.landing);
  json["lists"] = ListsToJson(design.lists, design.kinetics);
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  // The order of this array is part of the format: each run's "point" below is an index into it,
  // so the entries must stay in the order EnumeratePoints gives.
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
      // The hop model lists its own values, so which keys an entry has here depends on the model.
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
  // The directories go through the comparison in DesignFromJson too, so run folders must be in the
  // design before it is written for that check.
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
    // Converting to int drops a fraction, so 1.5 passes the test below as 1. The later comparison
    // uses the recorded value itself and refuses it.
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
      return value.is_number_integer() ? value.dump() : FormatExact(value.get<double>());
    };
    // Makes the comma-separated text of a list option: [300, 320] becomes "300,320", and an empty
    // list becomes an empty text. A lone number is iterated as if it were a list of one; the
    // comparison at the end refuses it, since the writer gives an array.
    const auto join = [&number](const nlohmann::json& values) {
      std::string text;
      for (const nlohmann::json& value : values) {
        text += text.empty() ? "" : ",";
        text += number(value);
      }
      return text;
    };
    DesignTexts texts;
    // A null means no tick bound was given, so texts.ticks is left as it starts and ParseDesign
    // decides what that means.
    if (!json.at("ticks").is_null()) texts.ticks = json.at("ticks").get<long long>();
    texts.statsEvery = json.at("stats_every").get<long long>();
    texts.engine = json.at("engine").get<std::string>();
    // Both ends are included, so first 1 and last 5 become "1-5". A negative seed wraps when
    // converted, and then no longer equals what the rebuilt design writes.
    texts.seeds = std::to_string(json.at("seeds").at("first").get<std::uint32_t>()) + "-" +
                  std::to_string(json.at("seeds").at("last").get<std::uint32_t>());
    const nlohmann::json& lists = json.at("lists");
    texts.temperatures = join(lists.at("temperature"));
    // Each class becomes one option text, its key in front: class "0" with the list [1, 2] gives
    // "0=1,2".
    for (const auto& [key, energies] : lists.at("hop_energy").items()) {
      texts.hopEnergies.push_back(key + "=" + join(energies));
    }
    // What only some designs record; a value that is there is read as typed.
    const auto optional = [](const nlohmann::json& object, const char* key, std::optional<std::string>& text,
                             const auto& read) {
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
    texts.voronoiZones = json.value("voronoi_zones", false);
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
      // The count is checked before any folder is stored, because runFolders goes by position:
      // entry i belongs to run i. EnumerateRuns is called here while runFolders is still empty.
      if (!runs.is_array() || runs.size() != EnumerateRuns(design).size()) {
        result.error = "its points or runs do not follow from its lists";
        return result;
      }
      std::set<std::string> seen;
      for (const nlohmann::json& run : runs) {
        const std::string folder = run.at("dir").get<std::string>();
        // 5 is the length of "runs/". The prefix is only tested on the next line, so a shorter
        // text can get here; without the min, substr would throw std::out_of_range, which the
        // catch below does not handle.
        const std::string name = folder.substr(std::min<std::size_t>(folder.size(), 5));
        // rfind from position 0 matches only at the start. The name must be a single path
        // component, so "runs/a/b" is refused for its slash. The explicit length 2 keeps the NUL
        // in the searched set, where a plain literal would end before it. The insert comes last
        // and fails for a name that an earlier run has.
        if (folder.rfind("runs/", 0) != 0 || name.empty() || name == "." || name == ".." ||
            name.size() > MAX_FOLDER_NAME || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
            !seen.insert(name).second) {
          result.error = "run folder " + run.at("dir").dump() + " is not a folder of its own under runs/";
          return result;
        }
        design.runFolders.push_back(folder);
      }
    }
    // Parsing the written text into the same json type makes the order of object keys irrelevant,
    // while array order still counts. Whole numbers compare equal to their floating form, so 300
    // matches 300.0.
    const nlohmann::json expected = nlohmann::json::parse(DesignToJson(design));
    // Tested apart from the rest for a clearer message: a file marked 2 whose design needs only
    // version 1 is refused with "version 2 is not 1".
    if (expected.at("version") != json.at("version")) {
      result.error = "version " + json.at("version").dump() + " is not " + expected.at("version").dump();
      return result;
    }
    // Earlier versions recorded "no bound" as the largest tick count.
    nlohmann::json recorded = json;
    // Only the copy is changed, and only if the rebuilt design writes null too, so a largest tick
    // count that stands for a real bound is still compared as it is.
    if (expected.at("ticks").is_null() && recorded.at("ticks") == MAX_RUN_TICKS) recorded["ticks"] = nullptr;
    if (expected != recorded) {
      result.error = "its points or runs do not follow from its lists";
      return result;
    }
    // The value is set only after every check has passed; each earlier return leaves it empty and
    // gives an error.
    result.value = design;
  } catch (const nlohmann::json::exception& e) {
    // Malformed text, a missing required key and a value of the wrong type all end here, which is
    // why the reads above use at() and get() without tests of their own.
    result.error = e.what();
  }
  return result;
}

}  // namespace dravik
