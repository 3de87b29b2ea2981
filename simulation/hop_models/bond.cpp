// The bond model: a class per (f, g) like the table's, every one with the
// energy Ed + f * Eb, f being the bonds the hop breaks.
#include "simulation/hop_models/registry.h"

namespace dravik {

namespace {

std::optional<double> Energy(const HopParameters& values, int hopClass) {
  // f is the class's row; the product first, then the sum.
  const int f = hopClass / TABLE_SIDE;
  return values.diffusionBarrier + static_cast<double>(f) * values.bondEnergy;
}

// Its energies are not given per class, yet messages name them as the table's.
std::string EnergyName(int hopClass) { return "barrier of " + TablePairName(hopClass); }

constexpr HopModelValue OWN_VALUES[] = {
    {.name = "diffusion barrier",
     .option = "--diffusion-barrier",
     .symbol = "Ed",
     .unit = "eV",
     .help = "a lone atom's barrier",
     .minimum = 0.0,
     .defaultValue = DEFAULT_DIFFUSION_BARRIER,
     .listOption = "--diffusion-barrier",
     .key = "diffusion_barrier",
     .field = &HopParameters::diffusionBarrier},
    {.name = "bond energy",
     .option = "--bond-energy",
     .symbol = "Eb",
     .unit = "eV",
     .help = "added to the barrier per bond broken",
     .minimum = 0.0,
     .defaultValue = DEFAULT_BOND_ENERGY,
     .listOption = "--bond-energy",
     .key = "bond_energy",
     .field = &HopParameters::bondEnergy},
};

}  // namespace

const HopModelDescriptor BOND_HOP_MODEL{
    .kind = HopModelKind::BOND,
    .name = "bond",
    .help = "every (f, g) with the barrier Ed + f Eb of --diffusion-barrier and --bond-energy",
    .classCount = MAX_HOP_CLASS_COUNT,
    .values = DIFFUSION_BARRIER | BOND_ENERGY,
    .label = TablePairLabel,
    .shareLabel = TablePairLabel,
    .energyName = EnergyName,
    .energy = Energy,
    .classify = ClassifyByPair,
    .ownValues = OWN_VALUES,
};

}  // namespace dravik
