/*
 * Crosses the lists of a design into its points and counts the runs they make with the seeds. An
 * empty list counts as a factor of one throughout: it leaves its value at the default and does not
 * remove the points. CountRuns gives a bounded number to test against the limit and RunCountText
 * the exact one as text, both from ListLengths. EnumeratePoints has no limit of its own and builds
 * all points in memory, so the count belongs before it.
 */
#include "study/design_points.h"

#include <algorithm>

#include "run/model_values.h"

namespace dravik {

namespace {

// The length of every list a design crosses: each multiplies its runs.
std::vector<std::size_t> ListLengths(const StudyDesign& design) {
  // A list that EnumeratePoints expands must be counted here too, or the run count falls short.
  // The order is free, as only the product is used.
  const StudyLists& lists = design.lists;
  std::vector<std::size_t> lengths = {lists.temperatures.size(), lists.depositChances.size()};
  for (const auto& energies : lists.hopEnergies) lengths.push_back(energies.size());
  lengths.insert(lengths.end(), {lists.sizes.size(), lists.fluxes.size(), lists.attemptFrequencies.size()});
  for (const auto& [key, list] : lists.own) lengths.push_back(list.size());
  lengths.push_back(lists.diffusionToFlux.size());
  return lengths;
}

}  // namespace

long long CountRuns(const StudyDesign& design) {
  // Saturating, so that an absurd design cannot overflow before it is refused.
  long long count = static_cast<long long>(design.lastSeed) - design.firstSeed + 1;
  for (const std::size_t size : ListLengths(design)) {
    // Capping after each factor keeps the next product small, and as factors are at least 1, a
    // count past the limit stays past it. Seeds 1 to 10 with 3 temperatures and no other list give
    // 10 * 3 = 30.
    count = size == 0 ? count : std::min(count * static_cast<long long>(size), MAX_STUDY_RUNS + 1);
  }
  return count;
}

std::string RunCountText(const StudyDesign& design) {
  // Decimal digits, least significant first, multiplied by each factor: a
  // design of many long lists has more runs than any integer type holds.
  std::vector<int> digits{1};
  const auto times = [&digits](unsigned long long factor) {
    // An empty list is skipped as in CountRuns; multiplying by it would turn the whole number into
    // 0.
    if (factor == 0) return;
    unsigned long long carry = 0;
    // Long multiplication: 12 is held as {2, 1}. Times 15, the 2 gives 30, so 0 with carry 3; the
    // 1 gives 15 + 3 = 18, so 8 with carry 1; the last carry is appended, and {0, 8, 1} reads 180.
    for (int& digit : digits) {
      // factor < 2^33, so digit * factor + carry stays far below 2^64.
      const unsigned long long product = static_cast<unsigned long long>(digit) * factor + carry;
      digit = static_cast<int>(product % 10);
      carry = product / 10;
    }
    for (; carry > 0; carry /= 10) digits.push_back(static_cast<int>(carry % 10));
  };
  // Widened before the subtraction, so that seeds 0 to 4294967295 count as 4294967296 and do not
  // wrap to 0.
  times(static_cast<unsigned long long>(design.lastSeed) - design.firstSeed + 1);
  for (const std::size_t size : ListLengths(design)) times(size);
  std::string text;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) text += static_cast<char>('0' + *digit);
  return text;
}

std::vector<StudyPoint> EnumeratePoints(const StudyDesign& design) {
  StudyPoint first;
  first.kinetics = design.kinetics;
  first.continuous.boundary = design.boundary;
  first.continuous.lattice = design.lattice;
  std::vector<StudyPoint> points{first};
  // Each list multiplies the points so far, its values varying fastest; the
  // lists are taken slowest first.
  const auto expand = [&points](std::size_t size, const auto& set) {
    // Without this return an empty list would leave no points at all.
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
  // GrowDesign finds recorded points by their index, so the order of these expansions must match
  // VisitListPairs. With 2 temperatures and 3 sizes alone, temperature t and size s land at index
  // t * 3 + s.
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    const auto& energies = lists.hopEnergies[static_cast<std::size_t>(hopClass)];
    expand(energies.size(), [&](StudyPoint& p, std::size_t i) { p.model.hopEnergy[hopClass] = energies[i]; });
  }
  expand(lists.sizes.size(), [&](StudyPoint& p, std::size_t i) { p.continuous.size = lists.sizes[i]; });
  expand(lists.fluxes.size(), [&](StudyPoint& p, std::size_t i) { p.continuous.flux = lists.fluxes[i]; });
  expand(lists.attemptFrequencies.size(),
         [&](StudyPoint& p, std::size_t i) { p.continuous.attemptFrequency = lists.attemptFrequencies[i]; });
  // Goes by the order of OwnHopValues, not the order of keys in the map, as VisitListPairs does.
  for (const HopModelValue* value : OwnHopValues()) {
    const auto list = lists.own.find(value->key);
    if (list == lists.own.end()) continue;
    expand(list->second.size(),
           [&](StudyPoint& p, std::size_t i) { OwnValue(p.continuous, *value) = list->second[i]; });
  }
  expand(lists.diffusionToFlux.size(),
         [&](StudyPoint& p, std::size_t i) { p.continuous.diffusionToFlux = lists.diffusionToFlux[i]; });
  // Temperature and hop energies are expanded into point.model for either kinetics, so they can be
  // copied to the continuous model only once all lists are done. Without the copy, continuous
  // points would keep the default temperature and energies.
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

}  // namespace dravik
