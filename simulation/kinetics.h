#pragma once

#include <cstdint>

#include "simulation/geometry.h"
#include "simulation/random.h"

namespace dravik {

inline constexpr int HOP_CLASS_COUNT = 9;
inline constexpr int NO_HOP_CLASS = -1;
inline constexpr int NO_EVENT = -1;

// What one step did, for callers that keep statistics.
struct StepResult {
  int hopClass;    // class of the hop carried out, or NO_HOP_CLASS
  bool deposited;  // an atom was put on a site
};

// What an engine's steps read and write: a lattice, its picture, a generator
// and the model's rate table. Engines hold one of these rather than naming the
// window's globals, so that any number of runs can live side by side; the
// window's engines are bound to the globals through GlobalSurface(). An owned
// surface that gives one is Surface (simulation/surface.h).
struct SurfaceRef {
  std::int8_t* lattice;        // SITE_COUNT sites, as g_lattice
  std::uint8_t* frame;         // FRAME_BYTES, as g_frame
  std::uint32_t* randomState;  // the 15-bit generator's state
  const double* rates;         // HOP_CLASS_COUNT rates, read-only while steps are taken
  const int* depositChance;
};

// g_lattice, g_frame, g_randomState, g_rates and g_depositChance.
SurfaceRef GlobalSurface();

// The window's model: activation energies (eV) per hop class, temperature (K)
// and the deposition threshold. A headless run may steer others.
inline constexpr double DEFAULT_HOP_ENERGY[HOP_CLASS_COUNT] = {0.04, 0.01, 0.13, 0.18, 0.05,
                                                               0.33, 0.59, 0.31, 0.42};
inline constexpr double DEFAULT_TEMPERATURE = 60.0;

// Activation energies (eV) and temperature (K) of the Arrhenius rates: the
// window's values unless a run set others through SetModelParameters.
extern double g_hopEnergy[HOP_CLASS_COUNT];
extern double g_temperature;

inline constexpr double ELEMENTARY_CHARGE = 1.60217733e-19;
inline constexpr double BOLTZMANN_CONSTANT = 1.380658e-23;
inline constexpr double RATE_PREFACTOR = 7.0;

// The Arrhenius rate of a hop over `energy` eV at `temperature` K:
// exp(-(E * q) / (k * T)) * prefactor, in this order of operations, which is
// part of every trajectory of both kinetics.
double ArrheniusRate(double energy, double temperature, double prefactor);

// A deposit happens when a draw (0 ... 32767) is below g_depositChance: the
// window's 93, or 0 (never) ... 32768 (every step) in a steered run.
inline constexpr int DEPOSIT_CHANCE = 93;
inline constexpr int MAX_DEPOSIT_CHANCE = static_cast<int>(RANDOM_MAX) + 1;
extern int g_depositChance;

// Everything a run's physics depends on besides the lattice and the generator.
struct ModelParameters {
  double temperature = DEFAULT_TEMPERATURE;
  double hopEnergy[HOP_CLASS_COUNT] = {DEFAULT_HOP_ENERGY[0], DEFAULT_HOP_ENERGY[1], DEFAULT_HOP_ENERGY[2],
                                       DEFAULT_HOP_ENERGY[3], DEFAULT_HOP_ENERGY[4], DEFAULT_HOP_ENERGY[5],
                                       DEFAULT_HOP_ENERGY[6], DEFAULT_HOP_ENERGY[7], DEFAULT_HOP_ENERGY[8]};
  int depositChance = DEPOSIT_CHANCE;

  bool operator==(const ModelParameters&) const = default;
};

// Sets the model inputs and recomputes the rate table. The fast engine keeps
// each hop's rate and the running sums, so call SyncFastEngine afterwards and
// before its next step; until then it would take steps of the old rates.
// Accepted: a finite temperature > 0, finite energies >= 0, a deposit chance
// 0 ... MAX_DEPOSIT_CHANCE. Rates may then underflow to 0 or all be
// RATE_PREFACTOR (every energy 0). With a temperature so small that its
// product with BOLTZMANN_CONSTANT underflows, a class of energy 0 has the rate
// NaN (0/0): a list holding such a hop has no threshold any sum exceeds, and
// every engine chooses the list's last hop.
void SetModelParameters(const ModelParameters& parameters);

// The model inputs in force.
ModelParameters CurrentModelParameters();

// Rate per class, filled by InitRates (and by SetModelParameters in a steered
// run) and read-only while steps are taken.
extern double g_rates[HOP_CLASS_COUNT];

struct HopEvent {
  std::int32_t x0;
  std::int32_t y0;
  std::int32_t x1;
  std::int32_t y1;
  std::int32_t hopClass;
};

// Every event joins an occupied interior site to an empty neighbour and at most
// two sides of any triangle of mutual neighbours can do that, so a list never
// exceeds 44,694 events; the capacity leaves room and appends need no check.
inline constexpr int MAX_EVENTS = 45000;

extern HopEvent g_events[MAX_EVENTS];
extern int g_eventCount;
extern double g_totalRate;

// Seeds the random source from the calendar time and fills the rate table.
void InitRates();

// Fills the rate table only; InitRates without the seeding.
void ComputeRates();

// The rates of `parameters`, by the same expression, into `rates`.
void ComputeRates(const ModelParameters& parameters, double* rates);

// Class of a hop whose atom has f occupied neighbours at its origin and will
// have g at its destination, or NO_HOP_CLASS when such a hop is impossible.
// Usable in constant expressions, so that an engine's tables cost nothing at
// start-up.
constexpr int ClassifyHop(int f, int g) {
  // The rules are applied in order and the last match wins: (3, 1) matches
  // rule 6 first and rule 8 afterwards, so class 6 is never produced.
  int hopClass = NO_HOP_CLASS;
  if (f == 0 && g == 0) hopClass = 0;
  if (f == 0 && g >= 1) hopClass = 1;
  if (f == 1 && g == 1) hopClass = 3;
  if (f == 1 && g >= 2) hopClass = 4;
  if (f == 2 && g == 1) hopClass = 5;
  if (f == 3 && g == 1) hopClass = 6;
  if (f == 2 && g == 2) hopClass = 7;
  if (f == 3 && g >= 1) hopClass = 8;
  return hopClass;
}

// Whether a candidate whose origin has f occupied neighbours and whose
// destination has h (the atom still at the origin) is classified at all:
// |f - h| < 4.
constexpr bool PassesHopFilter(int f, int h) { return f - h < 4 && h - f < 4; }

// The selection threshold for a draw r: the product first, then the division,
// since the order of the rounding is part of every trajectory.
inline double SelectionThreshold(int r, double totalRate) {
  return (static_cast<double>(r) * totalRate) / static_cast<double>(RANDOM_MAX);
}

// Classifies one candidate hop from an occupied origin to an empty neighbour and
// appends it to the event list if it has a class.
void AddHop(int x0, int y0, int x1, int y1);

// Rebuilds the event list from the lattice, column by column.
void BuildEventList();

// Recomputes g_totalRate, draws once and returns the index of the chosen event,
// or NO_EVENT when the list is empty.
int SelectEvent();

// Index of the event chosen by a draw r, given the list's rates in list order;
// the threshold is SelectionThreshold, which every engine shares so that they
// cannot disagree on the rounding.
int WalkToEvent(double totalRate, int r);

// Draws for the deposition chance of one step: once, or three times when a
// deposit happens. Returns the site index it lands on, or NO_SITE when there is
// no deposit or a coordinate falls outside the lattice.
inline constexpr int NO_SITE = -1;
int DrawDepositSite();

// The same draws from any generator state, for every engine.
int DrawDepositSite(std::uint32_t& randomState, int depositChance);

// Deposition chance of one step. Returns true when an atom was put on a site
// (occupied or not); draws once, or three times when a deposit happens.
bool DepositAtom();

// Empties the border ring and paints it red, in the order of the two passes.
void ClearBorderRing();

// Carries out event `index` (none for NO_EVENT), then deposition and the border
// passes. Returns whether an atom was deposited on a site.
bool ExecuteEvent(int index);

// The straightforward engine over one surface: the operations above, which are
// this engine bound to the window's globals and event list. Each other instance
// owns an event list of its own (0.9 MB), so it is made once per run.
class ReferenceEngine {
 public:
  // An engine with an event list of its own.
  explicit ReferenceEngine(const SurfaceRef& surface);
  // An engine whose list is `events`, `eventCount` and `totalRate`.
  ReferenceEngine(const SurfaceRef& surface, HopEvent* events, int* eventCount, double* totalRate);
  ~ReferenceEngine();
  ReferenceEngine(const ReferenceEngine&) = delete;
  ReferenceEngine& operator=(const ReferenceEngine&) = delete;

  void AddHop(int x0, int y0, int x1, int y1);
  void BuildEventList();
  int SelectEvent();
  int WalkToEvent(double totalRate, int r) const;
  int DrawDepositSite();
  bool DepositAtom();
  void ClearBorderRing();
  bool ExecuteEvent(int index);
  // Rebuild, select, execute: one step.
  StepResult Step();

  const HopEvent* Events() const { return m_events; }
  int EventCount() const { return *m_eventCount; }

 private:
  struct Owned;
  Owned* m_owned = nullptr;  // the list when the engine has its own
  std::int8_t* m_lattice;
  std::uint8_t* m_frame;
  std::uint32_t* m_randomState;
  const double* m_rates;
  const int* m_depositChance;
  HopEvent* m_events;
  int* m_eventCount;
  double* m_totalRate;
};

// The engine bound to the window's globals, which the free functions use.
ReferenceEngine& WindowReferenceEngine();

}  // namespace dravik
