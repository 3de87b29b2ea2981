#pragma once

// The sweep's options, as typed, read into a design and checked as `dravik
// run` checks a model.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "study/design_types.h"

namespace dravik {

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
  bool voronoiZones = false;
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
           !markSnapshots && !captureZones && !voronoiZones && !hopModel && barriers.empty() &&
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

}  // namespace dravik
