// The window's hop model: its nine classes, each with the energy the window
// gives it, and its own rule table and filter (ClassifyHop, PassesHopFilter
// in the kinetics), so the continuous kinetics lists the window's hops.
#include <string>

#include "simulation/hop_models/registry.h"
#include "simulation/kinetics.h"

namespace dravik {

namespace {

std::string Label(int hopClass) { return "class" + std::to_string(hopClass); }

// The summary's share columns kept the window's bare class numbers.
std::string ShareLabel(int hopClass) { return std::to_string(hopClass); }

std::string EnergyName(int hopClass) { return "hop energy of class " + std::to_string(hopClass); }

std::optional<double> Energy(const HopParameters& values, int hopClass) { return values.hopEnergy[hopClass]; }

int Classify(int f, int h, int g, std::uint64_t /*allowed*/) {
  return PassesHopFilter(f, h) ? ClassifyHop(f, g) : NO_HOP_CLASS;
}

}  // namespace

const HopModelDescriptor WINDOW_HOP_MODEL{
    .kind = HopModelKind::WINDOW,
    .name = "window",
    .help = "the default: its nine classes and --hop-energy",
    .classCount = HOP_CLASS_COUNT,
    .values = HOP_ENERGIES,
    .label = Label,
    .shareLabel = ShareLabel,
    .energyName = EnergyName,
    .energy = Energy,
    .classify = Classify,
};

}  // namespace dravik
