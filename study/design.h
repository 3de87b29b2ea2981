#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "simulation/continuous.h"
#include "simulation/kinetics.h"
#include "simulation/exact_number.h"

namespace dravik {

// The study's model lists: every combination of their values is a point. An
// empty hop-energy list leaves that class at the window's energy; the lists
// of values a kinetics does not have are empty (the deposit chance for the
// continuous kinetics; the size, flux and attempt frequency for the stepped).
struct StudyLists {
  std::vector<double> temperatures{DEFAULT_TEMPERATURE};
  std::vector<int> depositChances{DEPOSIT_CHANCE};
  std::array<std::vector<double>, HOP_CLASS_COUNT> hopEnergies{};
  std::vector<int> sizes{};
  std::vector<double> fluxes{};
  std::vector<double> attemptFrequencies{};
  // The continuous kinetics' hop models: the own values of the study's model
  // by their keys (Ed and Eb for the bond model, none for the others), and
  // D/F in place of the fluxes when given.
  std::map<std::string, std::vector<double>> own{};
  std::vector<double> diffusionToFlux{};

  bool operator==(const StudyLists&) const = default;
};

// What a continuous study takes for every point: its hop model, the one
// barrier table of a table study and the landing rule.
struct StudyHopModel {
  HopModelKind kind = HopModelKind::WINDOW;
  std::uint64_t barrierGiven = 0;
  std::array<double, MAX_HOP_CLASS_COUNT> barriers{};
  Landing landing = Landing::LOST;

  bool operator==(const StudyHopModel&) const = default;
};

// Everything that decides a study's results. Two designs that compare equal
// give the same runs and the same summary byte for byte.
struct StudyDesign {
  // With a stop condition, an upper bound: MAX_RUN_TICKS unless given.
  long long ticks = 600;
  long long statsEvery = 10;
  std::string engine = "fast";
  std::uint32_t firstSeed = 1;
  std::uint32_t lastSeed = 8;
  StudyLists lists;
  Kinetics kinetics = Kinetics::STEPPED;
  // The window's ring for the stepped kinetics; either for the continuous.
  Boundary boundary = Boundary::ABSORBING;
  // One lattice a study (continuous): the hexagonal unless given.
  LatticeKind lattice = DEFAULT_LATTICE;
  StopConditions stop;
  // A row of every run at the first step after which the coverage reaches
  // each mark (ascending, in (0, 1]), and the summary by mark besides by tick.
  // With marks and no --stats-every, statsEvery is 0: no tick rhythm.
  std::vector<double> coverageMarks;
  // Each run's island size histograms (sizes.csv) and, with marks, the
  // study's scaled size distribution; each run's snapshots at the marks.
  bool sizes = false;
  bool markSnapshots = false;
  // Each run's capture zones (capture_zones.csv) and, with marks, the study's
  // scaled capture-zone distribution.
  bool captureZones = false;
  // The folder of every run ("runs/<name>"), in the order of EnumerateRuns,
  // when the study grew from an earlier design and its runs kept the folders
  // they had; empty when every run has the folder RunName gives it. Where a
  // run lives decides nothing of its results: not compared.
  std::vector<std::string> runFolders;
  StudyHopModel hopModel;

  bool operator==(const StudyDesign& other) const {
    return ticks == other.ticks && statsEvery == other.statsEvery && engine == other.engine &&
           firstSeed == other.firstSeed && lastSeed == other.lastSeed && lists == other.lists &&
           kinetics == other.kinetics && boundary == other.boundary && lattice == other.lattice &&
           stop.untilCoverage == other.stop.untilCoverage && stop.untilTime == other.stop.untilTime &&
           coverageMarks == other.coverageMarks && sizes == other.sizes &&
           markSnapshots == other.markSnapshots && captureZones == other.captureZones &&
           hopModel == other.hopModel;
  }
  // Whether it has anything but the window's classes, lost deposits and fluxes.
  bool HasHopModel() const { return !(hopModel == StudyHopModel{}) || !lists.diffusionToFlux.empty(); }
  // Whether its runs may end before its ticks, each at a tick of its own.
  bool Stops() const { return stop.untilCoverage || stop.untilTime; }
};

// study.json's version: 1 for what a study of the window's kinetics without a
// stop condition or coverage marks records, which earlier versions of Dravik
// read as well; 2 once the kinetics, its values, a stop condition, marks or
// size histograms are recorded too.
inline constexpr int STUDY_VERSION = 1;
inline constexpr int STUDY_VERSION_KINETICS = 2;
// 3: a study grown from an earlier design whose runs kept their folders
// (runFolders); version 2's keys, with each run's folder as it is.
inline constexpr int STUDY_VERSION_FOLDERS = 3;
// 4: a study of another lattice than the hexagonal; version 3's keys and its
// "lattice", so that a Dravik that knows no lattice refuses it by its version
// rather than run it on the hexagonal one.
inline constexpr int STUDY_VERSION_LATTICE = 4;
// More runs than this is a typing slip, not a study: refuse before writing.
inline constexpr long long MAX_STUDY_RUNS = 1000000;
// The longest name a folder may have on the file systems a study lives on.
inline constexpr std::size_t MAX_FOLDER_NAME = 255;

// One combination of the lists. `model` holds the temperature and the hop
// energies of either kinetics and the deposit chance of the stepped one;
// `continuous` the whole model of a continuous point.
struct StudyPoint {
  Kinetics kinetics = Kinetics::STEPPED;
  ModelParameters model;
  ContinuousModel continuous;
  bool operator==(const StudyPoint&) const = default;
};

// One run: a point with a seed, and its folder relative to the study's.
struct StudyRun {
  int point = 0;
  std::uint32_t seed = 0;
  std::string directory;  // "runs/<name>"
  bool operator==(const StudyRun&) const = default;
};

// A value or the one-line reason why the text is not one.
template <typename T>
struct [[nodiscard]] Parsed {
  std::optional<T> value;
  std::string error;
};

// The texts of the sweep's model options, as typed. Unset ones keep the
// window's model (or the defaults of `dravik run`).
struct DesignTexts {
  std::optional<long long> ticks;
  std::optional<long long> statsEvery;
  std::optional<std::string> engine;
  std::optional<std::string> seeds;
  std::optional<std::string> temperatures;
  std::optional<std::string> depositChances;
  std::vector<std::string> hopEnergies;  // "CLASS=LIST", one per option
  std::optional<std::string> kinetics;
  std::optional<std::string> sizes;
  std::optional<std::string> boundary;
  std::optional<std::string> lattice;
  std::optional<std::string> fluxes;
  std::optional<std::string> attemptFrequencies;
  std::optional<std::string> untilCoverage;
  std::optional<std::string> untilTime;
  std::optional<std::string> coverageMarks;
  bool sizeHistograms = false;
  bool markSnapshots = false;
  bool captureZones = false;
  std::optional<std::string> hopModel;
  std::vector<std::string> barriers;  // "F:G=EV", later ones overriding earlier
  // The lists of the hop models' own values, by key ("bond_energy").
  std::map<std::string, std::optional<std::string>> own;
  std::optional<std::string> landing;
  std::optional<std::string> diffusionToFlux;

  bool Empty() const {
    return !ticks && !statsEvery && !engine && !seeds && !temperatures && !depositChances &&
           hopEnergies.empty() && !kinetics && !sizes && !boundary && !lattice && !fluxes &&
           !attemptFrequencies && !untilCoverage && !untilTime && !coverageMarks && !sizeHistograms &&
           !markSnapshots && !captureZones && !hopModel && barriers.empty() &&
           std::none_of(own.begin(), own.end(), [](const auto& list) { return list.second.has_value(); }) &&
           !landing && !diffusionToFlux;
  }
};

// "A-B" (or "A" alone): seeds A to B inclusive, each 0 ... 4294967295, A <= B.
Parsed<std::pair<std::uint32_t, std::uint32_t>> ParseSeedRange(const std::string& text);
// Comma-separated values, none repeated. `what` names the option in errors.
Parsed<std::vector<double>> ParseTemperatureList(const std::string& text);
Parsed<std::vector<int>> ParseDepositChanceList(const std::string& text);
Parsed<std::vector<int>> ParseSizeList(const std::string& text);
Parsed<std::vector<double>> ParseFluxList(const std::string& text);
Parsed<std::vector<double>> ParseAttemptFrequencyList(const std::string& text);
// "CLASS=LIST": a hop class 0 ... 8 and its energies in eV.
Parsed<std::pair<int, std::vector<double>>> ParseHopEnergyList(const std::string& text);

// The design the texts describe, or the first thing wrong with them.
Parsed<StudyDesign> ParseDesign(const DesignTexts& texts);

// Points in the order of the lists: temperature varies slowest, then the
// deposit chance, then the hop classes 0 ... 8, then the size, the flux, the
// attempt frequency, the hop model's own values in the registered order (Ed,
// Eb) and D/F, each list in the order given.
std::vector<StudyPoint> EnumeratePoints(const StudyDesign& design);
// Every point with every seed, point by point, seeds rising.
std::vector<StudyRun> EnumerateRuns(const StudyDesign& design);
// Saturating at MAX_STUDY_RUNS + 1.
long long CountRuns(const StudyDesign& design);
// The whole number of runs in decimal, however large.
std::string RunCountText(const StudyDesign& design);

// The folder name of a run, e.g. "p002-T80-D200-s0005", "p001-N24-F0.5-s0002"
// or "p003-Eb0.1-R1e+05-s0001":
// the point's index, the values of the lists that have more than one value,
// and the seed. A name longer than MAX_FOLDER_NAME keeps its start, the
// point's index and the seed, and ends its values with '~' and a hash of them
// all: "p002-T80-E0_1.2345…~3f9a0c5e1b2d4a77-s0005".
std::string RunName(const StudyDesign& design, int point, std::uint32_t seed);

// Whether `given` is `recorded` grown: its seeds include the recorded ones,
// each list of the points' values holds the recorded values in their order
// (with new ones anywhere among them), and all else is the same. The runs of
// `recorded` are then runs of `given`, with the same results.
bool GrowsFrom(const StudyDesign& given, const StudyDesign& recorded);
// Whether the list `given` is `recorded` with values added; an empty list (a
// value left at the window's) only as an empty list.
bool ListGrows(const std::vector<double>& recorded, const std::vector<double>& given);
bool ListGrows(const std::vector<int>& recorded, const std::vector<int>& given);
// `given` (which GrowsFrom `recorded`) with the runs of `recorded` in the
// folders they have, and every new run in a folder of its own name, or the
// same with a hash where that name is taken.
StudyDesign GrowDesign(StudyDesign given, const StudyDesign& recorded);

// study.json: the design, its points and its runs.
std::string DesignToJson(const StudyDesign& design);
// The design recorded in study.json text, or why the text is not one.
Parsed<StudyDesign> DesignFromJson(const std::string& text);

}  // namespace dravik
