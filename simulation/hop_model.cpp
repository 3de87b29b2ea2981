#include "simulation/hop_model.h"

#include <cmath>

#include "simulation/continuous.h"

namespace dravik {

const char* HopModelName(HopModelKind kind) {
  switch (kind) {
    case HopModelKind::WINDOW:
      return "window";
    case HopModelKind::BOND:
      return "bond";
    case HopModelKind::TABLE:
      return "table";
  }
  return "?";
}

std::optional<HopModelKind> ParseHopModelName(std::string_view name) {
  for (const HopModelKind kind : {HopModelKind::WINDOW, HopModelKind::BOND, HopModelKind::TABLE}) {
    if (name == HopModelName(kind)) return kind;
  }
  return std::nullopt;
}

const char* LandingName(Landing landing) { return landing == Landing::NEAREST ? "nearest" : "lost"; }

std::optional<Landing> ParseLandingName(std::string_view name) {
  if (name == "lost") return Landing::LOST;
  if (name == "nearest") return Landing::NEAREST;
  return std::nullopt;
}

std::string HopClassLabel(HopModelKind kind, int hopClass) {
  std::string label;
  if (kind == HopModelKind::WINDOW) {
    label.append("class").append(std::to_string(hopClass));
  } else {
    label.append("f").append(std::to_string(hopClass / TABLE_SIDE));
    label.append("_g").append(std::to_string(hopClass % TABLE_SIDE));
  }
  return label;
}

std::optional<double> HopClassEnergy(const ContinuousModel& model, int hopClass) {
  switch (model.hopModel) {
    case HopModelKind::WINDOW:
      return model.hopEnergy[hopClass];
    case HopModelKind::BOND: {
      // f, the bonds the hop breaks, is the class's row; the product first, then the sum.
      const int f = hopClass / TABLE_SIDE;
      return model.diffusionBarrier + static_cast<double>(f) * model.bondEnergy;
    }
    case HopModelKind::TABLE:
      if ((model.barrierGiven >> hopClass & 1u) == 0) return std::nullopt;
      return model.barrier[hopClass];
  }
  return std::nullopt;
}

HopModel::HopModel(const ContinuousModel& model)
    : m_kind(model.hopModel), m_classCount(HopClassCount(model.hopModel)) {
  for (int c = 0; c < m_classCount; ++c) {
    const std::optional<double> energy = HopClassEnergy(model, c);
    if (!energy) continue;
    m_allowed |= std::uint64_t{1} << c;
    m_rates[c] = ArrheniusRate(*energy, model.temperature, model.attemptFrequency);
  }
  for (int f = 0; f <= 6; ++f) {
    for (int h = 1; h <= 6; ++h) m_codes[f][h] = static_cast<std::uint8_t>(Classify(f, h, h - 1) + 1);
  }
}

int HopModel::Classify(int f, int h, int g) const {
  if (m_kind == HopModelKind::WINDOW) return PassesHopFilter(f, h) ? ClassifyHop(f, g) : NO_HOP_CLASS;
  if (f >= TABLE_SIDE || g >= TABLE_SIDE) return NO_HOP_CLASS;
  const int c = TableClass(f, g);
  return (m_allowed >> c & 1u) != 0 ? c : NO_HOP_CLASS;
}

std::optional<double> LoneAtomHopRate(const ContinuousModel& model) {
  const std::optional<double> energy = HopClassEnergy(model, 0);
  if (!energy) return std::nullopt;
  return ArrheniusRate(*energy, model.temperature, model.attemptFrequency);
}

double TotalEventRate(const std::int64_t* counts, const double* rates, int classCount,
                      double depositionRate) {
  double total = 0.0;
  for (int c = 0; c < classCount; ++c) total += static_cast<double>(counts[c]) * rates[c];
  return total + depositionRate;
}

int ChooseEvent(const std::int64_t* counts, const double* rates, int classCount, double depositionRate,
                double threshold) {
  double sum = 0.0;
  int lastClass = NO_HOP_CLASS;
  for (int c = 0; c < classCount; ++c) {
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
