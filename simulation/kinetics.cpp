/*
 * Advances the surface one kinetic step at a time: list every permitted hop, pick one with a
 * chance proportional to its class's rate, carry it out, perhaps deposit an atom, then empty the
 * border ring. ReferenceEngine does this through pointers to a lattice, frame, generator and rate
 * table, and the free functions run the same code on the window's globals. The rate table must be
 * filled before the first selection. The order of the list and the number and order of the random
 * draws decide the trajectory, so neither may change.
 */
#include "simulation/kinetics.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "display/frame.h"
#include "simulation/lattice.h"
#include "simulation/random.h"

namespace dravik {

double g_hopEnergy[HOP_CLASS_COUNT] = {DEFAULT_HOP_ENERGY[0], DEFAULT_HOP_ENERGY[1], DEFAULT_HOP_ENERGY[2],
                                      DEFAULT_HOP_ENERGY[3], DEFAULT_HOP_ENERGY[4], DEFAULT_HOP_ENERGY[5],
                                      DEFAULT_HOP_ENERGY[6], DEFAULT_HOP_ENERGY[7], DEFAULT_HOP_ENERGY[8]};
double g_temperature = DEFAULT_TEMPERATURE;
int g_depositChance = DEPOSIT_CHANCE;

// All zero until ComputeRates runs. Changing g_hopEnergy or g_temperature alone leaves these rates
// as they were.
double g_rates[HOP_CLASS_COUNT];

// Only the first g_eventCount entries are meaningful; entries after them are left over from longer
// lists.
HopEvent g_events[MAX_EVENTS];
int g_eventCount = 0;
double g_totalRate = 0.0;

// With the default 60 K and prefactor 7, an energy of 0.04 eV gives exp(-7.74) * 7, about 0.0031,
// and 0.01 eV gives about 1.01, so small energy differences dominate the choice of hop.
double ArrheniusRate(double energy, double temperature, double prefactor) {
  return std::exp(-(energy * ELEMENTARY_CHARGE) / (BOLTZMANN_CONSTANT * temperature)) * prefactor;
}

// Touches no global, so a run can fill a table of its own; `rates` needs room for HOP_CLASS_COUNT
// values.
void ComputeRates(const ModelParameters& parameters, double* rates) {
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    rates[i] = ArrheniusRate(parameters.hopEnergy[i], parameters.temperature, RATE_PREFACTOR);
  }
}

void ComputeRates() { ComputeRates(CurrentModelParameters(), g_rates); }

void SetModelParameters(const ModelParameters& parameters) {
  g_temperature = parameters.temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    g_hopEnergy[i] = parameters.hopEnergy[i];
  }
  g_depositChance = parameters.depositChance;
  // Has to come last, since it reads back the globals assigned above.
  ComputeRates();
}

ModelParameters CurrentModelParameters() {
  ModelParameters parameters;
  parameters.temperature = g_temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    parameters.hopEnergy[i] = g_hopEnergy[i];
  }
  parameters.depositChance = g_depositChance;
  return parameters;
}

void InitRates() {
  srand(static_cast<std::uint32_t>(std::time(nullptr)));
  ComputeRates();
}

// Hands out pointers, not copies: a later SetModelParameters reaches an engine bound to this
// surface at its next step.
SurfaceRef GlobalSurface() { return {g_lattice, g_frame, &g_randomState, g_rates, &g_depositChance}; }

// The list is on the heap because of its size. The events start uninitialised, and eventCount says
// how many may be read.
struct ReferenceEngine::Owned {
  HopEvent events[MAX_EVENTS];
  int eventCount = 0;
  double totalRate = 0.0;
};

// m_owned is declared before the list pointers in the class and is therefore initialised first;
// the last three initialisers dereference it, so that member order must stay.
ReferenceEngine::ReferenceEngine(const SurfaceRef& surface)
    : m_owned(new Owned),
      m_lattice(surface.lattice),
      m_frame(surface.frame),
      m_randomState(surface.randomState),
      m_rates(surface.rates),
      m_depositChance(surface.depositChance),
      m_events(m_owned->events),
      m_eventCount(&m_owned->eventCount),
      m_totalRate(&m_owned->totalRate) {}

// m_owned stays null here, so the destructor frees nothing. The caller's list must outlive the
// engine and hold MAX_EVENTS entries.
ReferenceEngine::ReferenceEngine(const SurfaceRef& surface, HopEvent* events, int* eventCount, double* totalRate)
    : m_lattice(surface.lattice),
      m_frame(surface.frame),
      m_randomState(surface.randomState),
      m_rates(surface.rates),
      m_depositChance(surface.depositChance),
      m_events(events),
      m_eventCount(eventCount),
      m_totalRate(totalRate) {}

ReferenceEngine::~ReferenceEngine() { delete m_owned; }

// Built on the first call and kept for the whole program, so all the free functions share one
// engine and one list.
ReferenceEngine& WindowReferenceEngine() {
  static ReferenceEngine engine(GlobalSurface(), g_events, &g_eventCount, &g_totalRate);
  return engine;
}

// Expects an occupied origin and an empty destination. At this point h still counts the moving
// atom itself. For example, f = 2 and h = 3 pass the filter, g becomes 2 once the atom has moved,
// and the hop gets class 7.
void ReferenceEngine::AddHop(int x0, int y0, int x1, int y1) {
  const int f = CountNeighbours(m_lattice, x0, y0);
  const int h = CountNeighbours(m_lattice, x1, y1);
  if (!PassesHopFilter(f, h)) {
    return;
  }

  // Count the destination's neighbours with the atom moved there, so that it
  // no longer counts itself. The origin is restored to 1, not to what it held:
  // a loaded value other than 1 is normalised here, as every engine must do.
  std::int8_t& origin = m_lattice[SiteIndex(x0, y0)];
  std::int8_t& destination = m_lattice[SiteIndex(x1, y1)];
  origin = 0;
  destination = 1;
  const int g = CountNeighbours(m_lattice, x1, y1);
  origin = 1;
  destination = 0;

  // Some pairs have no class: an atom with one neighbour does not hop to a site where it would
  // have none, and one with four or more never hops.
  const int hopClass = ClassifyHop(f, g);
  if (hopClass != NO_HOP_CLASS) {
    m_events[*m_eventCount] = {x0, y0, x1, y1, hopClass};
    ++*m_eventCount;
  }
}

void ReferenceEngine::BuildEventList() {
  *m_eventCount = 0;
  // Column-major: x outside, y inside. The selection walks the list in this
  // order, so swapping the loops changes every trajectory.
  for (int x = 1; x < LATTICE_SIZE - 1; ++x) {
    // Ring sites are never origins, which keeps the neighbour indices below inside the lattice
    // without a check. They can be destinations, and such an atom is removed by ClearBorderRing in
    // the same step.
    for (int y = 1; y < LATTICE_SIZE - 1; ++y) {
      if (m_lattice[SiteIndex(x, y)] == 0) {
        continue;
      }
      const std::span<const HopOffset, Geometry::NEIGHBOUR_COUNT> offsets = Geometry::HopOffsets(y);
      // The order of the offsets is part of the list order too.
      for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
        const int x1 = x + offsets[k].dx;
        const int y1 = y + offsets[k].dy;
        if (m_lattice[SiteIndex(x1, y1)] == 0) {
          AddHop(x, y, x1, y1);
        }
      }
    }
  }
}

// With rates 1, 2, 1 and r = 16384 the threshold is just above 2; the running sums are 1 and 3, so
// event 1 is chosen. The comparison is strict, so r = 0 passes over leading events of rate 0.
int ReferenceEngine::WalkToEvent(double totalRate, int r) const {
  const int count = *m_eventCount;
  if (count == 0) {
    return NO_EVENT;
  }
  const double threshold = SelectionThreshold(r, totalRate);
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    sum += m_rates[m_events[i].hopClass];
    if (sum > threshold) {
      return i;
    }
  }
  // Only reachable for r = 32767, when the running sum ends exactly at the
  // total: the last event is chosen whatever its rate.
  return count - 1;
}

// Sums the rates afresh in list order, the same order as the walk, so that the total and the
// walk's running sum round alike.
int ReferenceEngine::SelectEvent() {
  double total = 0.0;
  for (int i = 0; i < *m_eventCount; ++i) {
    total += m_rates[m_events[i].hopClass];
  }
  *m_totalRate = total;
  // Exactly one draw per selection, also for an empty list.
  const int r = NextRandom(*m_randomState);
  return WalkToEvent(total, r);
}

// A chance of 93 accepts the draws 0 ... 92, which is 93 in 32768 or about 0.28 % of the steps.
int DrawDepositSite(std::uint32_t& randomState, int depositChance) {
  if (NextRandom(randomState) >= depositChance) {
    return NO_SITE;
  }
  // Column before row; integer arithmetic truncates, and a draw of 32767 gives
  // 150, outside the lattice, which discards the deposit.
  const int column = NextRandom(randomState) * LATTICE_SIZE / static_cast<int>(RANDOM_MAX);
  // Both coordinates are drawn before either is checked, so a discarded deposit uses as many draws
  // as one that lands. A draw of 16384 gives 75.
  const int row = NextRandom(randomState) * LATTICE_SIZE / static_cast<int>(RANDOM_MAX);
  if (column >= LATTICE_SIZE || row >= LATTICE_SIZE) {
    return NO_SITE;
  }
  return SiteIndex(column, row);
}

// The qualification is needed because the member's name hides the free function.
int ReferenceEngine::DrawDepositSite() { return dravik::DrawDepositSite(*m_randomState, *m_depositChance); }

bool ReferenceEngine::DepositAtom() {
  const int site = DrawDepositSite();
  if (site == NO_SITE) {
    return false;
  }
  // An occupied site simply stays occupied, so a true result does not mean that the number of
  // atoms grew.
  m_lattice[site] = 1;
  return true;
}

void ReferenceEngine::ClearBorderRing() {
  WINDOW_GEOMETRY.ForEachRingSite([this](int x, int y) { m_lattice[SiteIndex(x, y)] = 0; });
  PaintBorderRing(m_frame);
}

// `index` must come from the list as last built. The hop precedes the deposit, which may therefore
// land on the site just vacated. The ring is cleared last to catch atoms that either of them put
// there, and the result is still true for a deposit removed that way.
bool ReferenceEngine::ExecuteEvent(int index) {
  if (index != NO_EVENT) {
    const HopEvent& event = m_events[index];
    m_lattice[SiteIndex(event.x0, event.y0)] = 0;
    m_lattice[SiteIndex(event.x1, event.y1)] = 1;
    SetPixel(m_frame, event.x0, event.y0, 0, 0, 0);
    SetPixel(m_frame, event.x1, event.y1, 255, 255, 255);
  }
  const bool deposited = DepositAtom();
  ClearBorderRing();
  return deposited;
}

// With no hop to make, the step still spends its selection draw and may deposit, so an empty
// lattice can fill. Afterwards the list describes the lattice before the hop, hence the rebuild at
// every step.
StepResult ReferenceEngine::Step() {
  BuildEventList();
  const int index = SelectEvent();
  const int hopClass = index == NO_EVENT ? NO_HOP_CLASS : m_events[index].hopClass;
  const bool deposited = ExecuteEvent(index);
  return {hopClass, deposited};
}

// These share the window's single list: build it, select from it, then execute, in that order.
void AddHop(int x0, int y0, int x1, int y1) { WindowReferenceEngine().AddHop(x0, y0, x1, y1); }
void BuildEventList() { WindowReferenceEngine().BuildEventList(); }
int WalkToEvent(double totalRate, int r) { return WindowReferenceEngine().WalkToEvent(totalRate, r); }
int SelectEvent() { return WindowReferenceEngine().SelectEvent(); }
int DrawDepositSite() { return WindowReferenceEngine().DrawDepositSite(); }
bool DepositAtom() { return WindowReferenceEngine().DepositAtom(); }
void ClearBorderRing() { WindowReferenceEngine().ClearBorderRing(); }
bool ExecuteEvent(int index) { return WindowReferenceEngine().ExecuteEvent(index); }

}  // namespace dravik
