#pragma once

#include <string>

#include "simulation/kinetics.h"

namespace dravik {

// The fast engine over one surface. Each instance owns its bookkeeping (about
// 1.7 MB, mapped lazily), so runs on different threads each hold their own;
// the free functions below drive the instance bound to the window's globals.
class FastEngine {
 public:
  explicit FastEngine(const SurfaceRef& surface);
  ~FastEngine();
  FastEngine(const FastEngine&) = delete;
  FastEngine& operator=(const FastEngine&) = delete;

  // As SyncFastEngine, FastStep, FastEngineFallingBack, SumsRoundAlike and
  // CheckFastEngineInvariants, for this engine's surface. Every step ends
  // with the full invariant check when StepChecksWanted().
  void Sync();
  StepResult Step();
  bool FallingBack() const;
  bool SumsRoundAlike(double a, double b) const;
  [[nodiscard]] bool CheckInvariants(std::string* why = nullptr) const;

 private:
  struct Impl;
  Impl* m_impl;
};

// The instance bound to g_lattice, g_frame, g_randomState and g_rates.
FastEngine& WindowFastEngine();

// A second engine that reproduces the straightforward one step for step: the
// same lattice, the same frame picture and the same draws from the generator.
// Instead of rebuilding the hop list it keeps each site's hops and the running
// sums of the rates in list order, and after a step revisits only the sites near
// the ones that changed.
//
// Its state follows g_lattice only through its own steps: after anything else
// writes the lattice, the frame or the rate table (loading, resetting, a
// test), call SyncFastEngine before the next FastStep. InitSimulation and
// ResetSimulation do.

// Rebuilds the engine's state from g_lattice and forgets what the frame held,
// so the next step paints the border ring in full.
void SyncFastEngine();

// One step: select, execute, deposit, clear the border ring. While the lattice
// holds values other than 0 and 1 it runs the straightforward step instead.
StepResult FastStep();

// Whether the last sync or step left values other than 0 and 1 in the lattice,
// so that steps are taken by the straightforward engine.
bool FastEngineFallingBack();

// Whether two non-negative sums lie in one binade in which adding any rate of
// the table moves both by the same amount, i.e. no rate is exactly half their
// spacing (a tie, rounded by the parity of the sum). Running sums that round
// alike keep their difference, which is what lets a step shift the later sums
// instead of re-adding them. Valid after SyncFastEngine.
bool SumsRoundAlike(double a, double b);

// Whether the engine's state between steps is what the straightforward engine
// would derive from g_lattice, g_frame and g_rates (see the list at the top of
// fast_engine.cpp); if not, `why` (when given) names the first difference. A
// full pass over the lattice: for tests, after every step, not for runs.
[[nodiscard]] bool CheckFastEngineInvariants(std::string* why = nullptr);

}  // namespace dravik
