// The table model: a class per (f, g), each with the barrier given for it or
// none, when its hops are never listed.
#include "simulation/hop_models/registry.h"

namespace dravik {

namespace {

std::optional<double> Energy(const HopParameters& values, int hopClass) {
  if ((values.barrierGiven >> hopClass & 1u) == 0) return std::nullopt;
  return values.barrier[hopClass];
}

std::string EnergyName(int hopClass) { return "barrier of " + TablePairName(hopClass); }

}  // namespace

const HopModelDescriptor TABLE_HOP_MODEL{
    .kind = HopModelKind::TABLE,
    .name = "table",
    .help =
        "a class per (f, g), f the origin's occupied neighbours and g the destination's once moved, each 0 "
        "... 5, with the barriers of --barrier; pairs without one have no hop",
    .classCount = MAX_HOP_CLASS_COUNT,
    .values = BARRIERS,
    .label = TablePairLabel,
    .shareLabel = TablePairLabel,
    .energyName = EnergyName,
    .energy = Energy,
    .classify = ClassifyByPair,
};

}  // namespace dravik
