#pragma once

// A study's design as data: its lists, its hop model, its points and runs,
// and what a reading of a text gives.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "simulation/continuous.h"
#include "simulation/exact_number.h"
#include "simulation/kinetics.h"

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
  // The same of the Voronoi zones (voronoi_zones.csv).
  bool voronoiZones = false;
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
           voronoiZones == other.voronoiZones && hopModel == other.hopModel;
  }
  // Whether its runs may end before its ticks, each at a tick of its own.
  bool Stops() const { return stop.untilCoverage || stop.untilTime; }
};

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

}  // namespace dravik
