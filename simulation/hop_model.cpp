/*
 * Answers what the engines ask of a hop model: names, labels, the rate of each class and the next
 * event. Whatever differs between models is read from the descriptor found by kind, and HopModel's
 * constructor turns its energies into rates and codes once. TotalEventRate and ChooseEvent add the
 * same products in the same order, so a threshold drawn below the total meets the same partial
 * sums.
 */
#include "simulation/hop_model.h"

#include <cmath>

namespace dravik {

const char* HopModelName(HopModelKind kind) {
  const HopModelDescriptor* model = FindHopModel(kind);
  return model != nullptr ? model->name : "?";
}

std::optional<HopModelKind> ParseHopModelName(std::string_view name) {
  for (const HopModelDescriptor* model : HopModels()) {
    if (name == model->name) return model->kind;
  }
  return std::nullopt;
}

int HopClassCount(HopModelKind kind) { return HopModelOf(kind).classCount; }

const char* LandingName(Landing landing) { return landing == Landing::NEAREST ? "nearest" : "lost"; }

std::optional<Landing> ParseLandingName(std::string_view name) {
  if (name == "lost") return Landing::LOST;
  if (name == "nearest") return Landing::NEAREST;
  return std::nullopt;
}

std::string HopClassLabel(HopModelKind kind, int hopClass) { return HopModelOf(kind).label(hopClass); }

bool HopClassOccurs(HopModelKind kind, LatticeKind lattice, int hopClass) {
  // Only a model with all 36 classes is read as one of pairs. With 4 neighbours, class 22 is (3,
  // 4), and g = 4 rules it out.
  if (HopClassCount(kind) != MAX_HOP_CLASS_COUNT) return true;
  const int neighbours = WithLattice(lattice, [](auto shape) { return decltype(shape)::NEIGHBOUR_COUNT; });
  return hopClass / TABLE_SIDE < neighbours && hopClass % TABLE_SIDE < neighbours;
}

std::optional<double> HopClassEnergy(const HopParameters& values, int hopClass) {
  return HopModelOf(values.hopModel).energy(values, hopClass);
}

// m_allowed must be complete before the codes are filled, since Classify reads it.
HopModel::HopModel(const HopParameters& values) : m_rule(&HopModelOf(values.hopModel)) {
  for (int c = 0; c < m_rule->classCount; ++c) {
    const std::optional<double> energy = m_rule->energy(values, c);
    if (!energy) continue;
    m_allowed |= std::uint64_t{1} << c;
    m_rates[c] = ArrheniusRate(*energy, values.temperature, values.attemptFrequency);
  }
  for (int f = 0; f <= 6; ++f) {
    // h starts at 1 because the atom at the origin is itself a neighbour of the destination;
    // column h = 0 stays 0, no hop.
    for (int h = 1; h <= 6; ++h) m_codes[f][h] = static_cast<std::uint8_t>(Classify(f, h, h - 1) + 1);
  }
}

std::optional<double> LoneAtomHopRate(const HopParameters& values) {
  const std::optional<double> energy = HopClassEnergy(values, 0);
  if (!energy) return std::nullopt;
  return ArrheniusRate(*energy, values.temperature, values.attemptFrequency);
}

double TotalEventRate(const std::int64_t* counts, const double* rates, int classCount,
                      double depositionRate) {
  double total = 0.0;
  for (int c = 0; c < classCount; ++c) total += static_cast<double>(counts[c]) * rates[c];
  return total + depositionRate;
}

// With counts 2, 0, 3, rates 5, 1, 2 and deposition 4, R is 20: threshold 12 passes 10 and picks
// class 2 at 16, while 17 falls to the deposition.
int ChooseEvent(const std::int64_t* counts, const double* rates, int classCount, double depositionRate,
                double threshold) {
  double sum = 0.0;
  int lastClass = NO_HOP_CLASS;
  for (int c = 0; c < classCount; ++c) {
    // Skipping empty classes keeps lastClass on a class that has hops to take.
    if (counts[c] == 0) continue;
    lastClass = c;
    sum += static_cast<double>(counts[c]) * rates[c];
    if (sum > threshold) return c;
  }
  // No slice of the hops reached past the threshold: the deposition's slice
  // if it has one, even when rounding put the threshold at or beyond R.
  return depositionRate > 0 ? DEPOSITION_CHOICE : lastClass;
}

}  // namespace dravik
