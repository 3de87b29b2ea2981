#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulation/kinetics.h"

namespace dravik {

// The study's model lists: every combination of their values is a point. An
// empty hop-energy list leaves that class at the window's energy.
struct StudyLists {
  std::vector<double> temperatures{DEFAULT_TEMPERATURE};
  std::vector<int> depositChances{DEPOSIT_CHANCE};
  std::array<std::vector<double>, HOP_CLASS_COUNT> hopEnergies{};

  bool operator==(const StudyLists&) const = default;
};

// Everything that decides a study's results. Two designs that compare equal
// give the same runs and the same summary byte for byte.
struct StudyDesign {
  long long ticks = 600;
  long long statsEvery = 10;
  std::string engine = "fast";
  std::uint32_t firstSeed = 1;
  std::uint32_t lastSeed = 8;
  StudyLists lists;

  bool operator==(const StudyDesign&) const = default;
};

inline constexpr int STUDY_VERSION = 1;
// More runs than this is a typing slip, not a study: refuse before writing.
inline constexpr long long MAX_STUDY_RUNS = 1000000;

// One combination of the lists.
struct StudyPoint {
  ModelParameters model;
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
struct Parsed {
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

  bool Empty() const {
    return !ticks && !statsEvery && !engine && !seeds && !temperatures && !depositChances && hopEnergies.empty();
  }
};

// "A-B" (or "A" alone): seeds A to B inclusive, each 0 ... 4294967295, A <= B.
Parsed<std::pair<std::uint32_t, std::uint32_t>> ParseSeedRange(const std::string& text);
// Comma-separated values, none repeated. `what` names the option in errors.
Parsed<std::vector<double>> ParseTemperatureList(const std::string& text);
Parsed<std::vector<int>> ParseDepositChanceList(const std::string& text);
// "CLASS=LIST": a hop class 0 ... 8 and its energies in eV.
Parsed<std::pair<int, std::vector<double>>> ParseHopEnergyList(const std::string& text);

// The design the texts describe, or the first thing wrong with them.
Parsed<StudyDesign> ParseDesign(const DesignTexts& texts);

// Points in the order of the lists: temperature varies slowest, then the
// deposit chance, then the hop classes 0 ... 8, each list in the order given.
std::vector<StudyPoint> EnumeratePoints(const StudyDesign& design);
// Every point with every seed, point by point, seeds rising.
std::vector<StudyRun> EnumerateRuns(const StudyDesign& design);
long long CountRuns(const StudyDesign& design);

// The folder name of a run, e.g. "p002-T80-D200-s0005": the point's index, the
// values of the lists that have more than one value, and the seed.
std::string RunName(const StudyDesign& design, int point, std::uint32_t seed);

// Shortest text that reads back as exactly `value`, whatever the locale.
std::string FormatExact(double value);

// study.json: the design, its points and its runs.
std::string DesignToJson(const StudyDesign& design);
// The design recorded in study.json text, or why the text is not one.
Parsed<StudyDesign> DesignFromJson(const std::string& text);

}  // namespace dravik
