/*
 * Turns a model's values into either one line naming the first fault or the numbers a run needs.
 * ValidateContinuousModel goes from the lattice and size through the shared fault checks to
 * ValidateContinuousHopModel, and the first line that isn't empty ends the walk, so later checks
 * may rely on what earlier ones passed. The functions for rates, flux and deposition rate derive
 * their values from the model on each call and report no fault themselves, so validation has to
 * come first. No state is kept between calls.
 */
#include "simulation/continuous_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "simulation/continuous_sites.h"
#include "simulation/exact_number.h"

namespace dravik {

using continuous_detail::MostNeighbours;
using continuous_detail::SiteCount;

std::string ValidateSteppedModel(const ModelParameters& parameters) {
  if (!std::isfinite(parameters.temperature) || !(parameters.temperature > 0)) {
    return "temperature " + FormatExact(parameters.temperature) +
           " must be a finite number of kelvin above 0";
  }
  if (!(BOLTZMANN_CONSTANT * parameters.temperature > 0)) {
    return "temperature " + FormatExact(parameters.temperature) +
           " is so small that its product with Boltzmann's constant is 0";
  }
  return "";
}

namespace {

// "" when a hop model's own value is in its range, else the line naming it.
std::string OwnValueFault(const HopModelValue& value, double number) {
  // The finite test also turns away NaN and infinity, and a value equal to the minimum passes.
  if (std::isfinite(number) && number >= value.minimum) return "";
  return std::string(value.name) + " " + FormatExact(number) + " must be a finite number of " + value.unit +
         " >= " + FormatExact(value.minimum);
}

}  // namespace

// The rule is looked up first because the later checks ask it which values it takes. It may be
// called without ValidateContinuousModel before it, so an unknown lattice gets the widest table
// bound here instead of a line of its own.
std::string ValidateContinuousHopModel(const ContinuousModel& model) {
  const HopModelDescriptor* rule = FindHopModel(model.hopModel);
  if (rule == nullptr) {
    return "hop model " + std::to_string(static_cast<int>(model.hopModel)) + " is none of " + HopModelNames();
  }
  for (const HopModelValue* value : OwnHopValues()) {
    // Values the rule does not take are checked for range as well, so a NaN is named here and does
    // not reach the comparison with the defaults below.
    if (std::string error = OwnValueFault(*value, OwnValue(model, *value)); !error.empty()) return error;
  }
  // A model keeps the defaults of the values it does not take; the line names them all.
  std::string notTaken;
  bool changed = false;
  std::vector<const HopModelValue*> others;
  for (const HopModelValue* value : OwnHopValues()) {
    if (rule->Takes(*value)) continue;
    others.push_back(value);
    changed = changed || OwnValue(model, *value) != value->defaultValue;
  }
  if (changed) {
    for (std::size_t i = 0; i < others.size(); ++i) {
      // Puts "or" before the last name and commas between the earlier ones: three names a, b, c
      // become "a, b or c", two become "a or b".
      if (i > 0) notTaken += i + 1 == others.size() ? " or " : ", ";
      notTaken += others[i]->name;
    }
    return std::string("the ") + rule->name + " hop model has no " + notTaken;
  }
  // F and G count the neighbours but one of a site that hops or is hopped to.
  const int most = IsLatticeKind(model.lattice) ? MostNeighbours(model.lattice) - 1 : TABLE_SIDE - 1;
  // Class c stands for the pair c / TABLE_SIDE and c % TABLE_SIDE. On a lattice of four neighbours
  // `most` is 3, so a given barrier with a 4 in either place is refused.
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    const std::string pair = TablePairName(c);
    // Bit c of barrierGiven says whether the barrier counts. A value without its bit is refused,
    // since it would otherwise be dropped silently.
    if ((model.barrierGiven >> c & 1u) == 0) {
      if (model.barrier[c] != 0) return "barrier of " + pair + " is set but not given";
      continue;
    }
    if (c / TABLE_SIDE > most || c % TABLE_SIDE > most) {
      return "barrier of " + pair + " is beyond the " + LatticeName(model.lattice) +
             " lattice, whose F and G are 0 ... " + std::to_string(most);
    }
    if (!std::isfinite(model.barrier[c]) || !(model.barrier[c] >= 0)) {
      return "barrier of " + pair + ", " + FormatExact(model.barrier[c]) +
             ", must be a finite number of eV >= 0";
    }
  }
  if (rule->Takes(BARRIERS) && model.barrierGiven == 0)
    return std::string("the ") + rule->name + " hop model has no barrier";
  if (!rule->Takes(BARRIERS) && model.barrierGiven != 0) {
    return std::string("the ") + rule->name + " hop model has no barrier table";
  }
  if (model.landing != Landing::LOST && model.landing != Landing::NEAREST) {
    return "landing rule " + std::to_string(static_cast<int>(model.landing)) + " is neither lost nor nearest";
  }
  if (model.diffusionToFlux) {
    const double ratio = *model.diffusionToFlux;
    if (!std::isfinite(ratio) || !(ratio > 0)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) + " must be a finite number above 0";
    }
    // Has to come before the flux is computed: without this rate ContinuousFlux returns 0, which
    // would pass the overflow test below.
    if (!LoneAtomHopRate(model)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) +
             " needs the table's barrier for 0:0, the lone atom's hop";
    }
    const double sites = static_cast<double>(SiteCount(model.size));
    // A tiny ratio can make D / R infinite, and infinity fails the comparison. Written as a
    // negated <=, the test refuses NaN too.
    if (!(ContinuousFlux(model) * sites <= DBL_MAX / 4)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) + " is so small that the deposition rate of " +
             std::to_string(model.size) + " x " + std::to_string(model.size) + " sites overflows";
    }
  }
  return "";
}

// An enum can hold a number that names none of its values, for instance after a cast, hence the
// test against both.
std::string BoundaryFault(Boundary boundary) {
  if (boundary == Boundary::PERIODIC || boundary == Boundary::ABSORBING) return "";
  return "boundary " + std::to_string(static_cast<int>(boundary)) + " is neither periodic nor absorbing";
}

std::string TemperatureFault(double temperature) {
  if (!std::isfinite(temperature) || !(temperature > 0)) {
    return "temperature " + FormatExact(temperature) + " must be a finite number of kelvin above 0";
  }
  // Below this a class of energy 0 would have the rate 0/0.
  if (!(BOLTZMANN_CONSTANT * temperature > 0)) {
    return "temperature " + FormatExact(temperature) +
           " is so small that its product with Boltzmann's constant is 0";
  }
  return "";
}

std::string AttemptFrequencyFault(double attemptFrequency, int size, double hopsPerSite) {
  if (!std::isfinite(attemptFrequency) || !(attemptFrequency > 0)) {
    return "attempt frequency " + FormatExact(attemptFrequency) + " must be a finite number above 0";
  }
  // No rate exceeds nu: a quarter of the largest double leaves room for the
  // sum's rounding and the deposition.
  const double sites = static_cast<double>(size) * static_cast<double>(size);
  // The size is converted to double before squaring, so the product cannot overflow an int. With
  // size 8 and 6 hops a site the bound applies to 384 times the attempt frequency.
  if (!(attemptFrequency * (hopsPerSite * sites) <= DBL_MAX / 4)) {
    return "attempt frequency " + FormatExact(attemptFrequency) + " is so large that the total rate of " +
           std::to_string(size) + " x " + std::to_string(size) + " sites overflows";
  }
  return "";
}

std::string FluxFault(double flux, int size) {
  if (!std::isfinite(flux) || !(flux >= 0)) {
    return "flux " + FormatExact(flux) + " must be a finite number of monolayers per second >= 0";
  }
  // Hops and deposition may each take up to a quarter of the largest double, so their sum stays at
  // or below about half of it.
  if (!(flux * (static_cast<double>(size) * static_cast<double>(size)) <= DBL_MAX / 4)) {
    return "flux " + FormatExact(flux) + " is so large that the deposition rate of " + std::to_string(size) +
           " x " + std::to_string(size) + " sites overflows";
  }
  return "";
}

const char* LayersName(Layers layers) { return layers == Layers::MANY ? "many" : "one"; }

// The match is exact, case included. Any other text gives nullopt, leaving the caller to report
// it.
std::optional<Layers> ParseLayersName(std::string_view name) {
  if (name == "one") return Layers::ONE;
  if (name == "many") return Layers::MANY;
  return std::nullopt;
}

std::string ValidateContinuousModel(const ContinuousModel& model) {
  if (!IsLatticeKind(model.lattice)) {
    return "lattice " + std::to_string(static_cast<int>(model.lattice)) + " is none of " + LatticeNames();
  }
  // The lattice kind has been checked above, so there is a shape to pick. The lambda receives an
  // object of the shape's type and reads the constant from that type.
  const bool evenOnly = WithLattice(model.lattice, [](auto s) { return decltype(s)::EVEN_SIZE_ONLY; });
  if (!evenOnly && (model.size < MIN_CONTINUOUS_SIZE || model.size > MAX_CONTINUOUS_SIZE)) {
    return "lattice size " + std::to_string(model.size) + " must be " + std::to_string(MIN_CONTINUOUS_SIZE) +
           " ... " + std::to_string(MAX_CONTINUOUS_SIZE) + " on the " + LatticeName(model.lattice) +
           " lattice";
  }
  if (evenOnly &&
      (model.size < MIN_CONTINUOUS_SIZE || model.size > MAX_CONTINUOUS_SIZE || model.size % 2 != 0)) {
    return "lattice size " + std::to_string(model.size) + " must be even and " +
           std::to_string(MIN_CONTINUOUS_SIZE) + " ... " + std::to_string(MAX_CONTINUOUS_SIZE);
  }
  if (std::string fault = BoundaryFault(model.boundary); !fault.empty()) return fault;
  if (std::string fault = TemperatureFault(model.temperature); !fault.empty()) return fault;
  // These energies are checked whichever hop model is chosen, as is the plain flux below even when
  // a diffusion-to-flux ratio replaces it.
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    if (!std::isfinite(model.hopEnergy[c]) || !(model.hopEnergy[c] >= 0)) {
      return "hop energy of class " + std::to_string(c) + ", " + FormatExact(model.hopEnergy[c]) +
             ", must be a finite number of eV >= 0";
    }
  }
  // A site has a hop per neighbour at most.
  if (std::string fault = AttemptFrequencyFault(model.attemptFrequency, model.size,
                                                static_cast<double>(Geometry::NEIGHBOUR_COUNT));
      !fault.empty()) {
    return fault;
  }
  if (std::string fault = FluxFault(model.flux, model.size); !fault.empty()) return fault;
  // The step barrier is looked at with many layers only; with one layer any value passes. The even
  // size is asked for here again because some lattices allow odd sizes with one layer.
  if (model.layers == Layers::MANY) {
    // The film's columns are bytes of a height map, as its snapshots are.
    if (model.size % 2 != 0) {
      return "lattice size " + std::to_string(model.size) + " must be even with many layers";
    }
    if (!std::isfinite(model.stepBarrier) || !(model.stepBarrier >= 0)) {
      return "step barrier " + FormatExact(model.stepBarrier) + " must be a finite number of eV >= 0";
    }
  }
  return ValidateContinuousHopModel(model);
}

// `rates` must have room for ClassCount() doubles of the model's rule; MAX_HOP_CLASS_COUNT is
// enough for any rule.
void ComputeContinuousRates(const ContinuousModel& model, double* rates) {
  const HopModel hopModel(model);
  std::copy_n(hopModel.Rates(), hopModel.ClassCount(), rates);
}

// With D = 1000 hops per second and R = 100000 the flux is 0.01 monolayers per second. A ratio
// without a lone atom's rate gives 0, that is, no deposition.
double ContinuousFlux(const ContinuousModel& model) {
  if (!model.diffusionToFlux) return model.flux;
  const std::optional<double> d = LoneAtomHopRate(model);
  return d ? *d / *model.diffusionToFlux : 0.0;
}

// At size 150 and a flux of 1 this is 22500 atoms per second over the whole surface.
double ContinuousDepositionRate(const ContinuousModel& model) {
  const auto sites = static_cast<double>(SiteCount(model.size));
  return ContinuousFlux(model) * sites;
}

}  // namespace dravik
