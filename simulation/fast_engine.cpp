#include "simulation/fast_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "display/frame.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"

namespace dravik {

namespace {

constexpr int INTERIOR_SIZE = LATTICE_SIZE - 2;
constexpr int MAX_ACTIVE_SITES = INTERIOR_SIZE * INTERIOR_SIZE;

// Sites are kept in the order the hop list visits them, column by column; this
// key sorts that way.
constexpr int ListKey(int x, int y) { return x * LATTICE_SIZE + y; }

// The hops of one origin, in visiting order. `code` holds one byte per hop,
// (direction << 4 | class) + 1, so two lists compare as one word.
struct alignas(64) SiteHops {
  double rate[6];
  std::uint64_t code;
  std::uint8_t count;
};

// Index offsets of the six hop destinations per row parity; interior origins
// never need a bound check.
struct HopDeltas {
  int delta[2][6];
};
constexpr HopDeltas MakeHopDeltas() {
  HopDeltas d{};
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 6; ++k) d.delta[p][k] = HOP_OFFSETS[p][k].dy * LATTICE_SIZE + HOP_OFFSETS[p][k].dx;
  return d;
}
constexpr HopDeltas HOP_DELTAS = MakeHopDeltas();

// A site's hops read its own value and neighbour count and those of its
// neighbours, so a changed site reaches the sites within two neighbour steps.
// g_reach[p] lists them around a site of row parity p; g_hopReach[p][k] lists
// the union of the reaches of a hop's origin and destination around the
// origin, so that a hop is revisited in one pass without duplicates.
struct ReachEntry {
  int dx;
  int dy;
  int delta;  // index offset
};
constexpr int REACH_SIZE = 19;
constexpr int MAX_HOP_REACH = 2 * REACH_SIZE;
ReachEntry g_reach[2][REACH_SIZE];
ReachEntry g_hopReach[2][6][MAX_HOP_REACH];
int g_hopReachCount[2][6];

SiteHops g_siteHops[LATTICE_SIZE * LATTICE_SIZE];  // by ListKey
std::uint8_t g_neighbourCount[SITE_COUNT];         // CountNeighbours of every site

// Origins that have at least one hop, in list order, and the running sum of the
// rates in list order up to and including each one's last hop.
std::uint16_t g_activeKey[MAX_ACTIVE_SITES];
double g_activeSum[MAX_ACTIVE_SITES];
int g_activeCount = 0;

// Class of a hop by origin count f and destination count h, the filter included.
std::int8_t g_classByCounts[7][7];

// Sites whose value changed in the current step, apart from the hop.
int g_changed[8];
int g_changedCount = 0;

// The hop of the current step, to be revisited as one region.
struct PendingHop {
  bool pending;
  int x;
  int y;
  int direction;
  bool destinationInside;  // false when the atom left through the ring
};
PendingHop g_hop = {};

// Origins whose hops changed in this update: the range of their keys, and
// those that had none before and join the ordered list.
int g_firstKey = 0;
int g_lastKey = -1;
std::uint16_t g_arrivals[512];
int g_arrivalCount = 0;
std::uint16_t g_merged[MAX_ACTIVE_SITES];

bool g_synced = false;
bool g_fallingBack = false;
bool g_ringPainted = false;

bool ReachHas(const ReachEntry* reach, int count, int dx, int dy) {
  return std::any_of(reach, reach + count, [&](const ReachEntry& e) { return e.dx == dx && e.dy == dy; });
}

void BuildTables() {
  for (int f = 0; f <= 6; ++f) {
    for (int h = 0; h <= 6; ++h) {
      // The atom still sits at the origin when h is counted; moved, it no
      // longer counts itself, so g = h - 1.
      g_classByCounts[f][h] =
          static_cast<std::int8_t>(h >= 1 && PassesHopFilter(f, h) ? ClassifyHop(f, h - 1) : NO_HOP_CLASS);
    }
  }
  for (int p = 0; p < 2; ++p) {
    // Breadth-first from a site of parity p far from the edges.
    const int cx = 10, cy = 10 + p;
    int count = 0;
    g_reach[p][count++] = {0, 0, 0};
    for (int ring = 0, begin = 0; ring < 2; ++ring) {
      const int end = count;
      for (int i = begin; i < end; ++i) {
        const int x = cx + g_reach[p][i].dx, y = cy + g_reach[p][i].dy;
        for (const SiteOffset& o : NEIGHBOUR_OFFSETS[y & 1]) {
          const int dx = x + o.dx - cx, dy = y + o.dy - cy;
          if (!ReachHas(g_reach[p], count, dx, dy)) g_reach[p][count++] = {dx, dy, dy * LATTICE_SIZE + dx};
        }
      }
      begin = end;
    }
  }
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 6; ++k) {
      ReachEntry* reach = g_hopReach[p][k];
      int count = 0;
      for (const ReachEntry& e : g_reach[p]) reach[count++] = e;
      const int hx = HOP_OFFSETS[p][k].dx, hy = HOP_OFFSETS[p][k].dy;
      for (const ReachEntry& e : g_reach[(p + hy) & 1]) {
        const int dx = hx + e.dx, dy = hy + e.dy;
        if (!ReachHas(reach, count, dx, dy)) reach[count++] = {dx, dy, dy * LATTICE_SIZE + dx};
      }
      g_hopReachCount[p][k] = count;
    }
  }
}

bool LatticeHasOddValues() {
  return std::any_of(std::begin(g_lattice), std::end(g_lattice),
                     [](std::int8_t site) { return site != 0 && site != 1; });
}

// The hops of interior origin (x, y) as the list would hold them.
void ClassifySite(int x, int y, SiteHops& hops) {
  hops.code = 0;
  hops.count = 0;
  const int site = SiteIndex(x, y);
  if (g_lattice[site] == 0) return;
  const int f = g_neighbourCount[site];
  const int* delta = HOP_DELTAS.delta[y & 1];
  for (int k = 0; k < 6; ++k) {
    const int destination = site + delta[k];
    if (g_lattice[destination] != 0) continue;
    const int hopClass = g_classByCounts[f][g_neighbourCount[destination]];
    if (hopClass == NO_HOP_CLASS) continue;
    hops.rate[hops.count] = g_rates[hopClass];
    hops.code |= static_cast<std::uint64_t>((k << 4 | hopClass) + 1) << (8 * hops.count);
    ++hops.count;
  }
}

// Writes one site and keeps the neighbour counts. Returns whether it changed.
bool SetSite(int site, std::int8_t value) {
  if (g_lattice[site] == value) return false;
  g_lattice[site] = value;
  const int x = site % LATTICE_SIZE, y = site / LATTICE_SIZE;
  const int change = value >= 1 ? 1 : -1;
  if (x >= 1 && x <= INTERIOR_SIZE && y >= 1 && y <= INTERIOR_SIZE) {
    for (const int delta : HOP_DELTAS.delta[y & 1]) g_neighbourCount[site + delta] += change;
    return true;
  }
  for (const SiteOffset& o : NEIGHBOUR_OFFSETS[y & 1]) {
    if (InsideLattice(x + o.dx, y + o.dy)) g_neighbourCount[SiteIndex(x + o.dx, y + o.dy)] += change;
  }
  return true;
}

int ActivePosition(int key) {
  return static_cast<int>(std::lower_bound(g_activeKey, g_activeKey + g_activeCount, key) - g_activeKey);
}

// Binades where some rate is exactly half a unit in the last place of the sum,
// so that adding it rounds by the parity of the sum (ties to even). Binade 0
// (zero and subnormal sums) is marked too.
bool g_tieBinade[2048];

// Exponent field of a non-negative double: the binade it lies in.
std::uint64_t Binade(double v) { return std::bit_cast<std::uint64_t>(v) >> 52; }

void FindTieBinades() {
  std::fill(std::begin(g_tieBinade), std::end(g_tieBinade), false);
  g_tieBinade[0] = g_tieBinade[2046] = g_tieBinade[2047] = true;
  for (const double rate : g_rates) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(rate);
    const std::uint64_t field = bits >> 52;
    if (rate <= 0.0 || field == 0) continue;
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // The rate's lowest set bit is half the spacing of doubles in this binade.
    const std::uint64_t tie = field + static_cast<std::uint64_t>(std::countr_zero(significand)) + 1;
    if (tie < 2048) g_tieBinade[tie] = true;
  }
}

// Redoes the running sums from the first changed origin on. The additions are
// the list's own, in its order, so every sum is bit for bit what the
// straightforward walk reaches there.
//
// Past the last changed origin the old sums are still there, and two shortcuts
// are exact. A new sum equal to the old one means every later sum is unchanged.
// And while an old sum and its new one lie in the same binade, where doubles
// are spaced u apart, adding a rate adds the same whole number of u to both
// (barring ties, which depend on the parity of the sum): the difference stays
// the same until either sum leaves the binade, so the new sums are the old
// ones plus that difference, computed independently of each other.
void RecomputeSums(int first, int lastKey) {
  const int n = g_activeCount;
  int i = first;
  double sum = i == 0 ? 0.0 : g_activeSum[i - 1];
  for (; i < n && g_activeKey[i] <= lastKey; ++i) {
    const SiteHops& hops = g_siteHops[g_activeKey[i]];
    for (int j = 0; j < hops.count; ++j) sum += hops.rate[j];
    g_activeSum[i] = sum;
  }
  while (i < n) {
    const SiteHops& hops = g_siteHops[g_activeKey[i]];
    for (int j = 0; j < hops.count; ++j) sum += hops.rate[j];
    const double old = g_activeSum[i];
    if (sum == old) return;
    g_activeSum[i++] = sum;
    if (!SumsRoundAlike(sum, old)) continue;
    const double delta = sum - old;  // exact: both are multiples of u
    const double limit = std::bit_cast<double>((Binade(sum) + 1) << 52);
    const int end =
        static_cast<int>(std::partition_point(g_activeSum + i, g_activeSum + n,
                                              [&](double v) { return v < limit && v + delta < limit; }) -
                         g_activeSum);
    for (int j = i; j < end; ++j) g_activeSum[j] += delta;
    i = end;
    sum = g_activeSum[i - 1];
  }
}

// Reclassifies interior origin (x, y) and notes whether its hops changed.
void RevisitSite(int x, int y) {
  const int key = ListKey(x, y);
  SiteHops& hops = g_siteHops[key];
  SiteHops fresh;
  ClassifySite(x, y, fresh);
  if (fresh.code == hops.code) return;
  if (hops.count == 0) g_arrivals[g_arrivalCount++] = static_cast<std::uint16_t>(key);
  hops = fresh;
  g_firstKey = std::min(g_firstKey, key);
  g_lastKey = std::max(g_lastKey, key);
}

// Revisits the occupied interior sites of a reach around (cx, cy). Sites that
// are empty now either had no hops or are the changed sites themselves, which
// the caller revisits. Within `margin` of the ring the bounds are checked.
void RevisitReach(int cx, int cy, const ReachEntry* reach, int count, int margin) {
  const int centre = SiteIndex(cx, cy);
  if (cx > margin && cx < LATTICE_SIZE - 1 - margin && cy > margin && cy < LATTICE_SIZE - 1 - margin) {
    for (int i = 0; i < count; ++i) {
      if (g_lattice[centre + reach[i].delta] != 0) RevisitSite(cx + reach[i].dx, cy + reach[i].dy);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int x = cx + reach[i].dx, y = cy + reach[i].dy;
    if (x < 1 || x > INTERIOR_SIZE || y < 1 || y > INTERIOR_SIZE) continue;
    if (g_lattice[SiteIndex(x, y)] != 0) RevisitSite(x, y);
  }
}

// Puts the changed origins' keys in order: only the stretch between the first
// and the last changed key is rewritten, and the tail moves only when origins
// joined or left in net (a hop usually keeps the count).
void MergeChangedSites() {
  const int lo = ActivePosition(g_firstKey), hi = ActivePosition(g_lastKey + 1);
  std::sort(g_arrivals, g_arrivals + g_arrivalCount);
  int merged = 0, a = 0;
  for (int i = lo; i < hi; ++i) {
    const int key = g_activeKey[i];
    while (a < g_arrivalCount && g_arrivals[a] < key) g_merged[merged++] = g_arrivals[a++];
    if (g_siteHops[key].count != 0) g_merged[merged++] = static_cast<std::uint16_t>(key);
  }
  while (a < g_arrivalCount) g_merged[merged++] = g_arrivals[a++];
  const int shift = merged - (hi - lo);
  if (shift != 0) {
    const int tail = g_activeCount - hi;
    std::memmove(g_activeKey + hi + shift, g_activeKey + hi, tail * sizeof g_activeKey[0]);
    std::memmove(g_activeSum + hi + shift, g_activeSum + hi, tail * sizeof g_activeSum[0]);
    g_activeCount += shift;
  }
  std::memcpy(g_activeKey + lo, g_merged, merged * sizeof g_merged[0]);
  RecomputeSums(lo, g_lastKey);
}

// Revisits every interior origin within reach of the sites changed since the
// last update, then brings the ordered list and the running sums up to date.
void UpdateChangedSites() {
  if (g_hop.pending) {
    // The origin is empty now and loses its hops.
    RevisitSite(g_hop.x, g_hop.y);
    const int parity = g_hop.y & 1;
    if (g_hop.destinationInside) {
      RevisitReach(g_hop.x, g_hop.y, g_hopReach[parity][g_hop.direction],
                   g_hopReachCount[parity][g_hop.direction], 3);
    } else {
      RevisitReach(g_hop.x, g_hop.y, g_reach[parity], REACH_SIZE, 2);
    }
    g_hop.pending = false;
  }
  for (int c = 0; c < g_changedCount; ++c) {
    const int cx = g_changed[c] % LATTICE_SIZE, cy = g_changed[c] / LATTICE_SIZE;
    if (cx >= 1 && cx <= INTERIOR_SIZE && cy >= 1 && cy <= INTERIOR_SIZE && g_lattice[g_changed[c]] == 0) {
      RevisitSite(cx, cy);
    }
    RevisitReach(cx, cy, g_reach[cy & 1], REACH_SIZE, 2);
  }
  g_changedCount = 0;
  if (g_lastKey >= 0) MergeChangedSites();
  g_firstKey = LATTICE_SIZE * LATTICE_SIZE;
  g_lastKey = -1;
  g_arrivalCount = 0;
}

struct Choice {
  int key;
  int slot;
};

// The selection walk over the running sums: the first origin whose sum exceeds
// the threshold holds the chosen hop, found by redoing its own additions.
Choice ChooseHop(int r) {
  const double total = g_activeSum[g_activeCount - 1];
  const double threshold = SelectionThreshold(r, total);
  // Branch-free search for the first sum above the threshold (the number of
  // sums at or below it): the comparisons are unpredictable.
  const double* base = g_activeSum;
  for (int length = g_activeCount; length > 1;) {
    const int half = length / 2;
    base = base[half] <= threshold ? base + half : base;
    length -= half;
  }
  const int i = static_cast<int>(base - g_activeSum) + (*base <= threshold ? 1 : 0);
  if (i == g_activeCount) {
    // The walk ran off the end (r = 32767): the last hop of the list.
    const int key = g_activeKey[g_activeCount - 1];
    return {key, g_siteHops[key].count - 1};
  }
  const int key = g_activeKey[i];
  const SiteHops& hops = g_siteHops[key];
  double sum = i == 0 ? 0.0 : g_activeSum[i - 1];
  for (int j = 0; j < hops.count; ++j) {
    sum += hops.rate[j];
    if (sum > threshold) return {key, j};
  }
  return {key, hops.count - 1};
}

}  // namespace

void SyncFastEngine() {
  if (!g_synced) BuildTables();
  FindTieBinades();
  g_synced = true;
  g_ringPainted = false;
  g_changedCount = 0;
  g_hop.pending = false;
  g_firstKey = LATTICE_SIZE * LATTICE_SIZE;
  g_lastKey = -1;
  g_arrivalCount = 0;
  g_fallingBack = LatticeHasOddValues();
  if (g_fallingBack) return;

  for (int y = 0; y < LATTICE_SIZE; ++y)
    for (int x = 0; x < LATTICE_SIZE; ++x)
      g_neighbourCount[SiteIndex(x, y)] = static_cast<std::uint8_t>(CountNeighbours(x, y));

  g_activeCount = 0;
  double sum = 0.0;
  for (int x = 0; x < LATTICE_SIZE; ++x) {
    for (int y = 0; y < LATTICE_SIZE; ++y) {
      SiteHops& hops = g_siteHops[ListKey(x, y)];
      hops = SiteHops{};
      if (x < 1 || x > INTERIOR_SIZE || y < 1 || y > INTERIOR_SIZE) continue;
      ClassifySite(x, y, hops);
      if (hops.count == 0) continue;
      for (int j = 0; j < hops.count; ++j) sum += hops.rate[j];
      g_activeKey[g_activeCount] = static_cast<std::uint16_t>(ListKey(x, y));
      g_activeSum[g_activeCount] = sum;
      ++g_activeCount;
    }
  }
}

bool FastEngineFallingBack() { return g_fallingBack; }

bool SumsRoundAlike(double a, double b) {
  const std::uint64_t binade = Binade(a);
  return Binade(b) == binade && !g_tieBinade[binade];
}

StepResult FastStep() {
  if (!g_synced) SyncFastEngine();
  if (g_fallingBack) {
    const StepResult result = RunStep();
    // The straightforward step normalises origins to 1 and the border pass
    // empties the ring, so odd values tend to disappear; then take over.
    if (!LatticeHasOddValues()) SyncFastEngine();
    return result;
  }

  // Exactly one draw for the selection, also for an empty list.
  const int r = rand();
  StepResult result{NO_HOP_CLASS, false};
  if (g_activeCount > 0) {
    const Choice choice = ChooseHop(r);
    const int x = choice.key / LATTICE_SIZE, y = choice.key % LATTICE_SIZE;
    const int code = static_cast<int>((g_siteHops[choice.key].code >> (8 * choice.slot)) & 0xFF) - 1;
    const int direction = code >> 4;
    result.hopClass = code & 0xF;
    const int x1 = x + HOP_OFFSETS[y & 1][direction].dx, y1 = y + HOP_OFFSETS[y & 1][direction].dy;
    SetSite(SiteIndex(x, y), 0);
    SetFramePixel(x, y, 0, 0, 0);
    // An atom that reaches the ring is removed and its pixel repainted red in
    // the same step, so neither the site nor the ring's picture changes.
    const bool inside = !OnBorderRing(x1, y1);
    if (inside) {
      SetSite(SiteIndex(x1, y1), 1);
      SetFramePixel(x1, y1, 255, 255, 255);
    }
    g_hop = {true, x, y, direction, inside};
  }

  const int deposit = DrawDepositSite();
  if (deposit != NO_SITE) {
    result.deposited = true;
    if (!OnBorderRing(deposit % LATTICE_SIZE, deposit / LATTICE_SIZE) && SetSite(deposit, 1)) {
      g_changed[g_changedCount++] = deposit;
    }
  }

  if (!g_ringPainted) {
    // Only the first step after a sync can find atoms on the ring (a loaded
    // lattice) or a picture without the red ring.
    for (int t = 0; t < LATTICE_SIZE; ++t) {
      for (const int site : {SiteIndex(0, t), SiteIndex(LATTICE_SIZE - 1, t), SiteIndex(t, 0),
                             SiteIndex(t, LATTICE_SIZE - 1)}) {
        if (!SetSite(site, 0)) continue;
        g_changed[g_changedCount++] = site;
        // Many ring atoms at once: revisit in batches that fit the change list.
        if (g_changedCount == static_cast<int>(std::size(g_changed))) UpdateChangedSites();
      }
    }
    ClearBorderRing();
    g_ringPainted = true;
  }

  UpdateChangedSites();
  return result;
}

}  // namespace dravik
