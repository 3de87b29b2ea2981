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

double g_rates[HOP_CLASS_COUNT];

HopEvent g_events[MAX_EVENTS];
int g_eventCount = 0;
double g_totalRate = 0.0;

void ComputeRates() {
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    g_rates[i] = std::exp(-(g_hopEnergy[i] * ELEMENTARY_CHARGE) / (BOLTZMANN_CONSTANT * g_temperature)) *
                 RATE_PREFACTOR;
  }
}

void SetModelParameters(const ModelParameters& parameters) {
  g_temperature = parameters.temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    g_hopEnergy[i] = parameters.hopEnergy[i];
  }
  g_depositChance = parameters.depositChance;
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

void AddHop(int x0, int y0, int x1, int y1) {
  const int f = CountNeighbours(x0, y0);
  const int h = CountNeighbours(x1, y1);
  if (!PassesHopFilter(f, h)) {
    return;
  }

  // Count the destination's neighbours with the atom moved there, so that it
  // no longer counts itself. The origin is restored to 1, not to what it held:
  // a loaded value other than 1 is normalised here, as every engine must do.
  std::int8_t& origin = g_lattice[SiteIndex(x0, y0)];
  std::int8_t& destination = g_lattice[SiteIndex(x1, y1)];
  origin = 0;
  destination = 1;
  const int g = CountNeighbours(x1, y1);
  origin = 1;
  destination = 0;

  const int hopClass = ClassifyHop(f, g);
  if (hopClass != NO_HOP_CLASS) {
    g_events[g_eventCount] = {x0, y0, x1, y1, hopClass};
    ++g_eventCount;
  }
}

void BuildEventList() {
  g_eventCount = 0;
  // Column-major: x outside, y inside. The selection walks the list in this
  // order, so swapping the loops changes every trajectory.
  for (int x = 1; x < LATTICE_SIZE - 1; ++x) {
    for (int y = 1; y < LATTICE_SIZE - 1; ++y) {
      if (g_lattice[SiteIndex(x, y)] == 0) {
        continue;
      }
      const HopOffset* offsets = HOP_OFFSETS[y & 1];
      for (int k = 0; k < 6; ++k) {
        const int x1 = x + offsets[k].dx;
        const int y1 = y + offsets[k].dy;
        if (g_lattice[SiteIndex(x1, y1)] == 0) {
          AddHop(x, y, x1, y1);
        }
      }
    }
  }
}

int WalkToEvent(double totalRate, int r) {
  if (g_eventCount == 0) {
    return NO_EVENT;
  }
  const double threshold = SelectionThreshold(r, totalRate);
  double sum = 0.0;
  for (int i = 0; i < g_eventCount; ++i) {
    sum += g_rates[g_events[i].hopClass];
    if (sum > threshold) {
      return i;
    }
  }
  // Only reachable for r = 32767, when the running sum ends exactly at the
  // total: the last event is chosen whatever its rate.
  return g_eventCount - 1;
}

int SelectEvent() {
  g_totalRate = 0.0;
  for (int i = 0; i < g_eventCount; ++i) {
    g_totalRate += g_rates[g_events[i].hopClass];
  }
  // Exactly one draw per selection, also for an empty list.
  const int r = rand();
  return WalkToEvent(g_totalRate, r);
}

int DrawDepositSite() {
  if (rand() >= g_depositChance) {
    return NO_SITE;
  }
  // Column before row; integer arithmetic truncates, and a draw of 32767 gives
  // 150, outside the lattice, which discards the deposit.
  const int column = rand() * LATTICE_SIZE / static_cast<int>(RANDOM_MAX);
  const int row = rand() * LATTICE_SIZE / static_cast<int>(RANDOM_MAX);
  if (column >= LATTICE_SIZE || row >= LATTICE_SIZE) {
    return NO_SITE;
  }
  return SiteIndex(column, row);
}

bool DepositAtom() {
  const int site = DrawDepositSite();
  if (site == NO_SITE) {
    return false;
  }
  g_lattice[site] = 1;
  return true;
}

void ClearBorderRing() {
  constexpr int last = LATTICE_SIZE - 1;
  for (int t = 0; t < LATTICE_SIZE; ++t) {
    g_lattice[SiteIndex(last, t)] = 0;
    g_lattice[SiteIndex(0, t)] = 0;
    SetFramePixel(0, t, 255, 0, 0);
    SetFramePixel(last, t, 255, 0, 0);
  }
  for (int t = 0; t < LATTICE_SIZE; ++t) {
    g_lattice[SiteIndex(t, 0)] = 0;
    g_lattice[SiteIndex(t, last)] = 0;
    SetFramePixel(t, 0, 255, 0, 0);
    SetFramePixel(t, last, 255, 0, 0);
  }
}

bool ExecuteEvent(int index) {
  if (index != NO_EVENT) {
    const HopEvent& event = g_events[index];
    g_lattice[SiteIndex(event.x0, event.y0)] = 0;
    g_lattice[SiteIndex(event.x1, event.y1)] = 1;
    SetFramePixel(event.x0, event.y0, 0, 0, 0);
    SetFramePixel(event.x1, event.y1, 255, 255, 255);
  }
  const bool deposited = DepositAtom();
  ClearBorderRing();
  return deposited;
}

}  // namespace dravik
