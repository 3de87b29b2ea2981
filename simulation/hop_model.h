#pragma once

// The continuous kinetics' hop models: how a candidate hop is classed from
// the neighbour counts of its origin and destination, and the rate of each
// class. Written once here, so that both continuous engines list and choose
// the same hops; each model's own rule is its descriptor in
// simulation/hop_models/, read through the registry there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "simulation/hop_models/registry.h"
#include "simulation/kinetics.h"

namespace dravik {

// Where a deposit onto an occupied site goes: nowhere (lost), or onto the
// nearest empty site, drawn among the nearest by one more draw.
enum class Landing { LOST, NEAREST };

const char* HopModelName(HopModelKind kind);
std::optional<HopModelKind> ParseHopModelName(std::string_view name);
const char* LandingName(Landing landing);
std::optional<Landing> ParseLandingName(std::string_view name);

// 9 for the window, 36 (class 6 f + g) for the table and bond models.
int HopClassCount(HopModelKind kind);

// A class as series columns name it: "class3" for the window, "f1_g0" for
// the others (class 6 of the table).
std::string HopClassLabel(HopModelKind kind, int hopClass);

// Whether a hop of the class can be taken on `lattice`: a class of a pair
// (f, g) only when f and g are below the lattice's neighbours (0 ... 3 on the
// square lattice); every class of a model of fewer classes.
bool HopClassOccurs(HopModelKind kind, LatticeKind lattice, int hopClass);

// A model's classification and rates, made once per engine.
class HopModel {
 public:
  // The model must validate.
  explicit HopModel(const HopParameters& values);

  HopModelKind Kind() const { return m_rule->kind; }
  int ClassCount() const { return m_rule->classCount; }

  // The class of a candidate hop whose origin has f occupied neighbours, whose
  // destination has h with the atom still at the origin and g once it has
  // moved; NO_HOP_CLASS when the model lists no such hop.
  int Classify(int f, int h, int g) const { return m_rule->classify(f, h, g, m_allowed); }

  // Classify by f and h alone, g being h - 1 on this lattice: class + 1, or
  // 0 for none. [f][h], f and h 0 ... 6.
  using CodeTable = std::uint8_t[7][7];
  const CodeTable& Codes() const { return m_codes; }

  // rate(c) = exp(-(E(c) * q) / (k * T)) * nu for each class that has an
  // energy, 0 for one that has none (it is never listed).
  const double* Rates() const { return m_rates; }

 private:
  const HopModelDescriptor* m_rule;
  std::uint64_t m_allowed = 0;  // bit c: class c has an energy
  CodeTable m_codes = {};
  double m_rates[MAX_HOP_CLASS_COUNT] = {};
};

// The energy of class c, or none for a class without one.
std::optional<double> HopClassEnergy(const HopParameters& values, int hopClass);

// D, the lone atom's hop rate per direction: the rate of class 0 of every
// model; none for a table without the pair 0:0.
std::optional<double> LoneAtomHopRate(const HopParameters& values);

// The selection both engines share, given the number of hops of each of
// `classCount` classes: the total rate R (the classes in order from 0.0, then
// the deposition) and the event a threshold in [0, R) picks, a class or
// DEPOSITION_CHOICE. Without a slice past the threshold, the deposition's
// slice if it has one, else the last class with hops.
inline constexpr int DEPOSITION_CHOICE = MAX_HOP_CLASS_COUNT;
double TotalEventRate(const std::int64_t* counts, const double* rates, int classCount, double depositionRate);
int ChooseEvent(const std::int64_t* counts, const double* rates, int classCount, double depositionRate,
                double threshold);

}  // namespace dravik
