#pragma once

// The continuous kinetics' model: the hop model's values, the surface's size,
// lattice and boundary, the flux, the landing rule and D/F; its validation,
// its rates and its deposition rate.

#include <optional>
#include <string>
#include <string_view>

#include "simulation/geometry.h"
#include "simulation/hop_model.h"
#include "simulation/kinetics.h"

namespace dravik {

inline constexpr int MIN_CONTINUOUS_SIZE = 8;
inline constexpr int MAX_CONTINUOUS_SIZE = 16384;
inline constexpr double DEFAULT_FLUX = 1.0;  // monolayers per second

// How many layers atoms grow in: one, the islands of the hop models (an
// atom never lands on another), or many, the film's columns of stacked atoms
// (simulation/film/), which take the bond model's Ed and Eb and a step barrier
// of their own in place of a hop model.
enum class Layers { ONE, MANY };

// The hop model's values (the temperature, the energies, nu, which rule) are
// HopParameters', the part of the model a HopModel is made from.
struct ContinuousModel : HopParameters {
  LatticeKind lattice = DEFAULT_LATTICE;  // the shape of the surface
  int size = 150;                         // N, even on the hexagonal lattice
  Boundary boundary = Boundary::PERIODIC;
  double flux = DEFAULT_FLUX;  // F, unless diffusionToFlux is given
  Landing landing = Landing::LOST;
  // R = D / F: when given, the flux is D / R (ContinuousFlux) and `flux` is
  // not read.
  std::optional<double> diffusionToFlux;
  Layers layers = Layers::ONE;
  double stepBarrier = 0.0;  // Es in eV, read with Layers::MANY only

  bool operator==(const ContinuousModel&) const = default;
};

const char* LayersName(Layers layers);
std::optional<Layers> ParseLayersName(std::string_view name);

// "" when the model can be run, else one line naming the value at fault.
// Beyond the plain ranges (N even 8 ... 16384; T finite > 0; energies finite
// >= 0; nu finite > 0; F finite >= 0) it refuses a temperature whose product
// with BOLTZMANN_CONSTANT underflows to 0, where a class of energy 0 would have
// the rate 0/0 = NaN, and values of nu or F so large that the total rate could
// overflow: every rate is then finite and every total finite. The hop model's
// values: Ed and Eb finite >= 0 (the defaults unless bond), barriers finite
// >= 0 and at least one (none unless table), R finite > 0 and, for a table,
// the pair 0:0 given.
[[nodiscard]] std::string ValidateContinuousModel(const ContinuousModel& model);
// The part of it that concerns the hop model, the landing rule and D/F.
[[nodiscard]] std::string ValidateContinuousHopModel(const ContinuousModel& model);

// Its checks that any model of continuous time shares, each "" or the line:
// the boundary one of the two; T finite > 0 with a product with
// BOLTZMANN_CONSTANT above 0; nu finite > 0 and small enough that `hopsPerSite`
// hops on each of `size` x `size` sites cannot overflow the total rate; F
// finite >= 0 and its deposition rate finite.
[[nodiscard]] std::string BoundaryFault(Boundary boundary);
[[nodiscard]] std::string TemperatureFault(double temperature);
[[nodiscard]] std::string AttemptFrequencyFault(double attemptFrequency, int size, double hopsPerSite);
[[nodiscard]] std::string FluxFault(double flux, int size);

// The same for the window's kinetics: "" or the temperature whose product with
// BOLTZMANN_CONSTANT underflows to 0 (a class of energy 0 would have the rate
// NaN, and every engine would choose the last hop of its list). Its other
// values (energies, deposit chance) are the ranges' alone, and every rate of
// a temperature that passes is finite, at most RATE_PREFACTOR.
[[nodiscard]] std::string ValidateSteppedModel(const ModelParameters& parameters);

// rate(c) = exp(-(E(c) * q) / (k * T)) * nu, in the window's order of
// operations, for the HopClassCount classes of the model (0 for a class
// without an energy).
void ComputeContinuousRates(const ContinuousModel& model, double* rates);

// The flux in monolayers per second: `flux`, or D / R in double when R is given.
double ContinuousFlux(const ContinuousModel& model);

// F * N^2: N^2 as an exact whole number converted to double, then one product.
double ContinuousDepositionRate(const ContinuousModel& model);

}  // namespace dravik
