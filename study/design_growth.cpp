#include "study/design_growth.h"

#include <algorithm>
#include <optional>
#include <set>

#include "run/model_values.h"
#include "study/design_points.h"
#include "study/design_runs.h"

namespace dravik {

namespace {

// Where each value of `given` was in `recorded` (-1 for a new one), when
// `given` is `recorded` with values added and the recorded ones in their order.
template <typename T>
std::optional<std::vector<long long>> GrowthMap(const std::vector<T>& recorded, const std::vector<T>& given) {
  if (recorded.empty())
    return given.empty() ? std::optional<std::vector<long long>>(std::vector<long long>{}) : std::nullopt;
  std::vector<long long> map;
  std::size_t next = 0;
  for (const T& value : given) {
    if (next < recorded.size() && value == recorded[next]) {
      map.push_back(static_cast<long long>(next++));
    } else if (std::find(recorded.begin(), recorded.end(), value) != recorded.end()) {
      return std::nullopt;  // a recorded value out of its order: the points would change places
    } else {
      map.push_back(-1);
    }
  }
  if (next != recorded.size()) return std::nullopt;
  return map;
}

// `visit(recorded, given)` for each list of the points' values, in the order
// EnumeratePoints expands them, slowest first. A new list of values goes here too.
template <typename Visit>
void VisitListPairs(const StudyLists& recorded, const StudyLists& given, const Visit& visit) {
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
    if (a == recorded.own.end() && b == given.own.end()) continue;
    visit(a == recorded.own.end() ? none : a->second, b == given.own.end() ? none : b->second);
  }
  visit(recorded.diffusionToFlux, given.diffusionToFlux);
}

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

bool GrowsFrom(const StudyDesign& given, const StudyDesign& recorded) {
  bool lists = true;
  VisitListPairs(recorded.lists, given.lists,
                 [&lists](const auto& r, const auto& g) { lists = lists && GrowthMap(r, g).has_value(); });
  if (!lists || !SeedsGrow(given, recorded)) return false;
  // Everything else, whatever it is, the same: compared with the lists and
  // seeds put back as recorded.
  StudyDesign rest = given;
  rest.lists = recorded.lists;
  rest.firstSeed = recorded.firstSeed;
  rest.lastSeed = recorded.lastSeed;
  return rest == recorded;
}

StudyDesign GrowDesign(StudyDesign given, const StudyDesign& recorded) {
  given.runFolders.clear();
  // Per list of more than no value: where each of its values was, and how
  // many it had.
  std::vector<std::vector<long long>> maps;
  std::vector<long long> recordedSizes;
  VisitListPairs(recorded.lists, given.lists, [&](const auto& r, const auto& g) {
    if (g.empty()) return;
    maps.push_back(GrowthMap(r, g).value_or(std::vector<long long>(g.size(), -1)));
    recordedSizes.push_back(static_cast<long long>(r.size()));
  });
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
    for (std::size_t list = maps.size(); list-- > 0;) {
      const long long size = static_cast<long long>(maps[list].size());
      const long long was = maps[list][static_cast<std::size_t>(rest % size)];
      rest /= size;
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
    if (was >= 0 && runs[run].seed >= recorded.firstSeed && runs[run].seed <= recorded.lastSeed) {
      runs[run].directory =
          old[static_cast<std::size_t>(was * oldSeeds + (runs[run].seed - recorded.firstSeed))].directory;
      isNew[run] = false;
      taken.insert(runs[run].directory);
    }
  }
  bool renamed = false;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (!isNew[run]) {
      renamed = renamed || runs[run].directory != named[run].directory;
      continue;
    }
    // A new run takes its own name unless a kept run has it.
    const StudyPoint& values = points[static_cast<std::size_t>(runs[run].point)];
    const std::string folder =
        FreeRunFolder(given, points.size(), runs[run].point, values, runs[run].seed, taken);
    renamed = renamed || folder != runs[run].directory;
    runs[run].directory = folder;
    taken.insert(runs[run].directory);
  }
  if (renamed) {
    for (const StudyRun& run : runs) given.runFolders.push_back(run.directory);
  }
  return given;
}

}  // namespace dravik
