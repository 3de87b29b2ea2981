#include "study/design_runs.h"

#include <algorithm>

#include "run/model_values.h"
#include "study/design_points.h"

namespace dravik {

namespace {

int DigitCount(unsigned long long value) { return static_cast<int>(std::to_string(value).size()); }

std::string Padded(unsigned long long value, int width) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0') +
         digits;
}

// A run's name in three parts: the point's index, the values that vary, the seed.
struct NameParts {
  std::string head;
  std::string values;
  std::string tail;
};

NameParts NameRun(const StudyDesign& design, std::size_t pointCount, int point, const StudyPoint& values,
                  std::uint32_t seed) {
  const StudyLists& lists = design.lists;
  const ModelParameters& model = values.model;
  NameParts parts;
  // Widths from the whole study, so that names sort in the study's order.
  // Appended rather than "p" + ..., which g++ 12 takes for an overlapping
  // copy (-Wrestrict) once this file is compiled on its own.
  parts.head = "p";
  parts.head += Padded(static_cast<unsigned long long>(point), std::max(3, DigitCount(pointCount - 1)));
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
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  static const char HEX[] = "0123456789abcdef";
  std::string hex(16, '0');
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
  const std::size_t room = MAX_FOLDER_NAME - parts.head.size() - parts.tail.size() - hash.size();
  return parts.head + parts.values.substr(0, room) + hash + parts.tail;
}

}  // namespace

std::string RunName(const StudyDesign& design, int point, std::uint32_t seed) {
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  return FitName(NameRun(design, points.size(), point, points.at(static_cast<std::size_t>(point)), seed));
}

std::string FreeRunFolder(const StudyDesign& design, std::size_t pointCount, int point,
                          const StudyPoint& values, std::uint32_t seed, const std::set<std::string>& taken) {
  NameParts parts = NameRun(design, pointCount, point, values, seed);
  const std::string values0 = parts.values;
  std::string folder = "runs/" + FitName(parts);
  for (int other = 2; taken.contains(folder); ++other) {
    parts.values = values0 + "~" + StableHash(values0 + "~" + std::to_string(other)).substr(0, 8);
    folder = "runs/" + FitName(parts);
  }
  return folder;
}

std::vector<StudyRun> EnumerateRuns(const StudyDesign& design) {
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  std::vector<StudyRun> runs;
  runs.reserve(static_cast<std::size_t>(CountRuns(design)));
  for (std::size_t point = 0; point < points.size(); ++point) {
    for (std::uint64_t seed = design.firstSeed; seed <= design.lastSeed; ++seed) {
      const auto s = static_cast<std::uint32_t>(seed);
      const int index = static_cast<int>(point);
      runs.push_back(
          StudyRun{index, s, "runs/" + FitName(NameRun(design, points.size(), index, points[point], s))});
    }
  }
  // A grown study's runs keep the folders they were made in.
  if (design.runFolders.size() == runs.size()) {
    for (std::size_t run = 0; run < runs.size(); ++run) runs[run].directory = design.runFolders[run];
  }
  return runs;
}

}  // namespace dravik
