#include "simulation/hop_models/registry.h"

#include <stdexcept>

#include "simulation/kinetics.h"

namespace dravik {

namespace {

// Row i is the model of kind i, so that a kind finds its row by its value.
const HopModelDescriptor* const HOP_MODELS[] = {&WINDOW_HOP_MODEL, &BOND_HOP_MODEL, &TABLE_HOP_MODEL};

}  // namespace

std::span<const HopModelDescriptor* const> HopModels() { return HOP_MODELS; }

const HopModelDescriptor* FindHopModel(HopModelKind kind) {
  const auto at = static_cast<std::size_t>(kind);
  if (at >= std::size(HOP_MODELS)) return nullptr;  // also a negative value, wrapped
  return HOP_MODELS[at];
}

const HopModelDescriptor& HopModelOf(HopModelKind kind) {
  const HopModelDescriptor* model = FindHopModel(kind);
  if (model == nullptr) {
    throw std::invalid_argument("hop model " + std::to_string(static_cast<int>(kind)) + " is none of " +
                                HopModelNames());
  }
  return *model;
}

const HopModelDescriptor& HopModelTaking(HopValue value) {
  for (const HopModelDescriptor* model : HOP_MODELS) {
    if (model->Takes(value)) return *model;
  }
  throw std::invalid_argument("no hop model takes value " + std::to_string(static_cast<unsigned>(value)));
}

std::string HopModelNames() {
  std::string names;
  const std::size_t count = std::size(HOP_MODELS);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) names += i + 1 == count ? " and " : ", ";
    names += HOP_MODELS[i]->name;
  }
  return names;
}

std::string TablePairName(int hopClass) {
  return std::to_string(hopClass / TABLE_SIDE) + ":" + std::to_string(hopClass % TABLE_SIDE);
}

std::string TablePairLabel(int hopClass) {
  std::string label;
  label.append("f").append(std::to_string(hopClass / TABLE_SIDE));
  label.append("_g").append(std::to_string(hopClass % TABLE_SIDE));
  return label;
}

int ClassifyByPair(int f, int /*h*/, int g, std::uint64_t allowed) {
  if (f >= TABLE_SIDE || g >= TABLE_SIDE) return NO_HOP_CLASS;
  const int c = TableClass(f, g);
  return (allowed >> c & 1u) != 0 ? c : NO_HOP_CLASS;
}

}  // namespace dravik
