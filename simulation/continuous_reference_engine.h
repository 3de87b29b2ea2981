#pragma once

// The continuous kinetics' list of hops as the window builds it, and the
// straightforward engine that lists every hop for every event.

#include <vector>

#include "simulation/continuous_surface.h"
#include "simulation/landing.h"

namespace dravik {

// One possible hop: lattice byte indices of its origin and destination.
struct ContinuousHop {
  int origin;
  int destination;
  int hopClass;

  bool operator==(const ContinuousHop&) const = default;
};

// Every possible hop on the surface as it stands, in list order, classed by
// `model` (by the window's when none is given), on the lattice `shape`.
std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface);
std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface, const HopModel& model,
                                              LatticeKind shape = DEFAULT_LATTICE);

// The straightforward engine: lists every hop for every event. Bound to a
// surface it does not own, which must outlive it; throws std::invalid_argument
// for a model that does not validate or does not fit the surface.
class ContinuousReferenceEngine {
 public:
  ContinuousReferenceEngine(ContinuousSurface& surface, const ContinuousModel& model);

  EventResult Step();

 private:
  ContinuousSurface* m_surface;
  ContinuousModel m_model;
  HopModel m_hopModel;
  double m_depositionRate;
  NearestEmptySearch m_landing;
};

}  // namespace dravik
