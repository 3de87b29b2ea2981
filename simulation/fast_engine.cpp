#include "simulation/fast_engine.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "display/frame.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"

namespace dravik {

namespace {

// What holds between steps, outside the fallback (CheckFastEngineInvariants
// tests all of it):
//  - g_neighbourCount[s] is CountNeighbours of every site s, ring included.
//  - g_activeKey[0 .. g_activeCount) is strictly increasing and holds exactly
//    the interior sites with at least one hop; every other entry of g_siteHops
//    has count 0 and code 0, which lets a sync clear only the listed ones.
//  - g_siteHops of each interior site is the straightforward classification of
//    that origin, hops in visiting order, each rate bit for bit g_rates[class]
//    (the table in force at the last sync).
//  - g_activeSum[i] is bit for bit the sum, added in list order from 0.0, of
//    the rates of every hop up to and including origin i's last one.
//  - g_tieBinade marks the binades of the rates in force (FindTieBinades).
//  - g_ringPainted: the ring holds no atom and its pixels are red. Until the
//    first step after a sync nothing is known about either.
//  - No change is pending: g_hop, g_changed, g_arrivals empty, no key range.
//  - g_fallingBack says whether the lattice holds values other than 0 and 1.
//    While it does, only the agreement of g_siteHops with the ordered list is
//    kept (the next sync clears by it); the sync rebuilds everything else.

constexpr int INTERIOR_SIZE = LATTICE_SIZE - 2;
constexpr int MAX_ACTIVE_SITES = INTERIOR_SIZE * INTERIOR_SIZE;

// Sites are kept in the order the hop list visits them, column by column; this
// key sorts that way.
constexpr int ListKey(int x, int y) { return x * LATTICE_SIZE + y; }
static_assert(ListKey(LATTICE_SIZE - 1, LATTICE_SIZE - 1) <= UINT16_MAX, "keys are kept in 16 bits");

// The hops of one origin, in visiting order. `code` holds one byte per hop,
// (direction << 4 | class) + 1, so two lists compare as one word.
struct alignas(64) SiteHops {
  double rate[6];
  std::uint64_t code;
  std::uint8_t count;
};
static_assert(HOP_CLASS_COUNT <= 16 && (5 << 4 | (HOP_CLASS_COUNT - 1)) + 1 <= UINT8_MAX,
              "a hop's direction and class fit one byte, never 0");
static_assert(6 * 8 <= 64, "the six hops' bytes fit the code word");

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
// neighbours, so a changed site reaches the sites within two neighbour steps:
// itself, 6 and 12 more on the hexagonal lattice. reach[p] lists them around a
// site of row parity p; hopReach[p][k] lists the union of the reaches of a
// hop's origin and destination around the origin, so that a hop is revisited
// in one pass without duplicates; two reaches hold at most twice the sites.
struct ReachEntry {
  int dx;
  int dy;
  int delta;  // index offset
};
constexpr int REACH_SIZE = 1 + 6 + 12;
constexpr int MAX_HOP_REACH = 2 * REACH_SIZE;

struct Tables {
  ReachEntry reach[2][REACH_SIZE];
  int reachCount[2];
  ReachEntry hopReach[2][6][MAX_HOP_REACH];
  int hopReachCount[2][6];
  int reachExtent;     // largest |dx| or |dy| in a reach
  int hopReachExtent;  // the same over the hop reaches
  // Class of a hop by origin count f and destination count h (the atom still
  // at the origin), the filter included.
  std::int8_t classByCounts[7][7];
};

constexpr bool ReachHas(const ReachEntry* reach, int count, int dx, int dy) {
  for (int i = 0; i < count; ++i)
    if (reach[i].dx == dx && reach[i].dy == dy) return true;
  return false;
}

constexpr int Extent(const ReachEntry& e) {
  const int x = e.dx < 0 ? -e.dx : e.dx, y = e.dy < 0 ? -e.dy : e.dy;
  return x > y ? x : y;
}

// Evaluated by the compiler: a reach that outgrew its array would not compile.
constexpr Tables BuildTables() {
  Tables t{};
  for (int f = 0; f <= 6; ++f) {
    for (int h = 0; h <= 6; ++h) {
      // Moved, the atom no longer counts itself at the destination: g = h - 1.
      t.classByCounts[f][h] =
          static_cast<std::int8_t>(h >= 1 && PassesHopFilter(f, h) ? ClassifyHop(f, h - 1) : NO_HOP_CLASS);
    }
  }
  for (int p = 0; p < 2; ++p) {
    // Breadth-first from a site of parity p far from the edges.
    const int cx = 10, cy = 10 + p;
    int count = 0;
    t.reach[p][count++] = {0, 0, 0};
    for (int ring = 0, begin = 0; ring < 2; ++ring) {
      const int end = count;
      for (int i = begin; i < end; ++i) {
        const int x = cx + t.reach[p][i].dx, y = cy + t.reach[p][i].dy;
        for (const SiteOffset& o : NEIGHBOUR_OFFSETS[y & 1]) {
          const int dx = x + o.dx - cx, dy = y + o.dy - cy;
          if (!ReachHas(t.reach[p], count, dx, dy)) t.reach[p][count++] = {dx, dy, dy * LATTICE_SIZE + dx};
        }
      }
      begin = end;
    }
    t.reachCount[p] = count;
    for (const ReachEntry& e : t.reach[p]) t.reachExtent = Extent(e) > t.reachExtent ? Extent(e) : t.reachExtent;
  }
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 6; ++k) {
      ReachEntry* reach = t.hopReach[p][k];
      int count = 0;
      for (const ReachEntry& e : t.reach[p]) reach[count++] = e;
      const int hx = HOP_OFFSETS[p][k].dx, hy = HOP_OFFSETS[p][k].dy;
      for (const ReachEntry& e : t.reach[(p + hy) & 1]) {
        const int dx = hx + e.dx, dy = hy + e.dy;
        if (!ReachHas(reach, count, dx, dy)) reach[count++] = {dx, dy, dy * LATTICE_SIZE + dx};
      }
      t.hopReachCount[p][k] = count;
      for (int i = 0; i < count; ++i)
        t.hopReachExtent = Extent(reach[i]) > t.hopReachExtent ? Extent(reach[i]) : t.hopReachExtent;
    }
  }
  return t;
}
constexpr Tables TABLES = BuildTables();

static_assert(TABLES.reachCount[0] == REACH_SIZE && TABLES.reachCount[1] == REACH_SIZE);

// RevisitReach skips the bound checks for centres at least this far inside
// the ring, which must cover every offset of the reach it walks.
constexpr int REACH_MARGIN = 2;
constexpr int HOP_REACH_MARGIN = 3;
static_assert(TABLES.reachExtent <= REACH_MARGIN && TABLES.hopReachExtent <= HOP_REACH_MARGIN);

SiteHops g_siteHops[LATTICE_SIZE * LATTICE_SIZE];  // by ListKey
std::uint8_t g_neighbourCount[SITE_COUNT];         // CountNeighbours of every site

// Origins that have at least one hop, in list order, and the running sum of the
// rates in list order up to and including each one's last hop.
std::uint16_t g_activeKey[MAX_ACTIVE_SITES];
double g_activeSum[MAX_ACTIVE_SITES];
int g_activeCount = 0;

// Sites whose value changed in the current step, apart from the hop: the
// deposit (one at most), then ring atoms, which are revisited in batches
// whenever the list is full. A batch is at least one site besides the deposit.
constexpr int MAX_CHANGED = 8;
static_assert(MAX_CHANGED >= 2);
int g_changed[MAX_CHANGED];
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
// those that had none before and join the ordered list. An update revisits
// each site at most once with effect (the lattice holds still meanwhile), and
// only sites of the hop's reach and of the changed sites' reaches, so the
// arrivals are bounded by those reaches together.
int g_firstKey = LATTICE_SIZE * LATTICE_SIZE;
int g_lastKey = -1;
constexpr int MAX_ARRIVALS = MAX_HOP_REACH + MAX_CHANGED * REACH_SIZE;
std::uint16_t g_arrivals[MAX_ARRIVALS];
int g_arrivalCount = 0;
// The rewritten stretch of the ordered list: distinct interior keys.
std::uint16_t g_merged[MAX_ACTIVE_SITES];

bool g_synced = false;
bool g_fallingBack = false;
bool g_ringPainted = false;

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
    // A class is a small signed number (NO_HOP_CLASS is -1), never a character.
    const int hopClass = TABLES.classByCounts[f][g_neighbourCount[destination]];  // NOLINT(bugprone-signed-char-misuse)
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
// (zero and subnormal sums), the top binade and infinities and NaN are marked
// too, so that no shortcut is taken there.
constexpr int BINADE_COUNT = 2048;
bool g_tieBinade[BINADE_COUNT];

// Exponent field of a double: the binade it lies in. Sums are never negative,
// but a NaN may carry the sign bit; masked, it lands in the marked top binade.
std::uint64_t Binade(double v) { return (std::bit_cast<std::uint64_t>(v) >> 52) & (BINADE_COUNT - 1); }

void FindTieBinades(bool* tieBinade) {
  std::fill(tieBinade, tieBinade + BINADE_COUNT, false);
  tieBinade[0] = tieBinade[BINADE_COUNT - 2] = tieBinade[BINADE_COUNT - 1] = true;
  for (const double rate : g_rates) {
    // Zero changes no sum; NaN makes every later sum NaN, whose binade is marked.
    if (!(rate > 0.0)) continue;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(rate);
    std::uint64_t field = bits >> 52;
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    if (field == 0) {
      // Subnormal rates (a cold run) are spaced like binade 1, without the
      // implicit leading bit.
      field = 1;
    } else {
      significand |= std::uint64_t{1} << 52;
    }
    // The rate's lowest set bit is half the spacing of doubles in this binade.
    const std::uint64_t tie = field + static_cast<std::uint64_t>(std::countr_zero(significand)) + 1;
    if (tie < BINADE_COUNT) tieBinade[tie] = true;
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
  if (hops.count == 0) {
    assert(g_arrivalCount < MAX_ARRIVALS);
    g_arrivals[g_arrivalCount++] = static_cast<std::uint16_t>(key);
  }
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
  assert(g_activeCount + merged - (hi - lo) <= MAX_ACTIVE_SITES);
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
      RevisitReach(g_hop.x, g_hop.y, TABLES.hopReach[parity][g_hop.direction],
                   TABLES.hopReachCount[parity][g_hop.direction], HOP_REACH_MARGIN);
    } else {
      RevisitReach(g_hop.x, g_hop.y, TABLES.reach[parity], REACH_SIZE, REACH_MARGIN);
    }
    g_hop.pending = false;
  }
  for (int c = 0; c < g_changedCount; ++c) {
    const int cx = g_changed[c] % LATTICE_SIZE, cy = g_changed[c] / LATTICE_SIZE;
    if (cx >= 1 && cx <= INTERIOR_SIZE && cy >= 1 && cy <= INTERIOR_SIZE && g_lattice[g_changed[c]] == 0) {
      RevisitSite(cx, cy);
    }
    RevisitReach(cx, cy, TABLES.reach[cy & 1], REACH_SIZE, REACH_MARGIN);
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
  if (std::isnan(threshold)) {
    // A NaN rate in the list makes the total NaN and no comparison true: the
    // walk runs off the end, to the last hop.
    const int key = g_activeKey[g_activeCount - 1];
    return {key, g_siteHops[key].count - 1};
  }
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
  FindTieBinades(g_tieBinade);
  g_synced = true;
  g_ringPainted = false;
  g_changedCount = 0;
  g_hop.pending = false;
  g_firstKey = LATTICE_SIZE * LATTICE_SIZE;
  g_lastKey = -1;
  g_arrivalCount = 0;
  g_fallingBack = LatticeHasOddValues();
  if (g_fallingBack) return;

  // Only listed origins have hops recorded, so only they are cleared: the rest
  // of the 1.4 MB table is never written, and a start on an empty lattice does
  // not fault in a single page of it.
  for (int i = 0; i < g_activeCount; ++i) {
    SiteHops& hops = g_siteHops[g_activeKey[i]];
    hops.count = 0;
    hops.code = 0;
  }
  g_activeCount = 0;

  // Counts by scattering each atom to its neighbours (the relation is
  // symmetric), so empty sites cost one byte read.
  std::memset(g_neighbourCount, 0, sizeof g_neighbourCount);
  for (int y = 0; y < LATTICE_SIZE; ++y) {
    for (int x = 0; x < LATTICE_SIZE; ++x) {
      if (g_lattice[SiteIndex(x, y)] == 0) continue;
      for (const SiteOffset& o : NEIGHBOUR_OFFSETS[y & 1]) {
        if (InsideLattice(x + o.dx, y + o.dy)) ++g_neighbourCount[SiteIndex(x + o.dx, y + o.dy)];
      }
    }
  }

  // Empty origins have no hops and keep their cleared entries.
  double sum = 0.0;
  for (int x = 1; x <= INTERIOR_SIZE; ++x) {
    for (int y = 1; y <= INTERIOR_SIZE; ++y) {
      if (g_lattice[SiteIndex(x, y)] == 0) continue;
      SiteHops& hops = g_siteHops[ListKey(x, y)];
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
      assert(g_changedCount == 0);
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
        if (g_changedCount == MAX_CHANGED) UpdateChangedSites();
      }
    }
    ClearBorderRing();
    g_ringPainted = true;
  }

  UpdateChangedSites();
  return result;
}

bool CheckFastEngineInvariants(std::string* why) {
  const auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const auto at = [](int x, int y) {
    std::string site = std::to_string(x);
    site.append(", ").append(std::to_string(y));
    return site.insert(0, 1, '(').append(")");
  };
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };

  if (!g_synced) return fail("never synced");
  if (g_fallingBack != LatticeHasOddValues()) {
    return fail(g_fallingBack ? "falling back on a lattice of 0 and 1" : "values other than 0 and 1 outside the fallback");
  }
  if (g_fallingBack) return true;
  if (g_hop.pending || g_changedCount != 0 || g_arrivalCount != 0 || g_lastKey != -1) {
    return fail("a change is still pending between steps");
  }
  bool tieBinade[BINADE_COUNT];
  FindTieBinades(tieBinade);
  if (!std::equal(tieBinade, tieBinade + BINADE_COUNT, g_tieBinade)) {
    return fail("the tie binades are not those of the rate table in force");
  }
  for (int y = 0; y < LATTICE_SIZE; ++y) {
    for (int x = 0; x < LATTICE_SIZE; ++x) {
      if (g_neighbourCount[SiteIndex(x, y)] != CountNeighbours(x, y)) {
        return fail("neighbour count of " + at(x, y) + " is " + std::to_string(g_neighbourCount[SiteIndex(x, y)]) +
                    ", CountNeighbours gives " + std::to_string(CountNeighbours(x, y)));
      }
    }
  }

  // Every origin's hops against a classification done as the straightforward
  // engine does it, with the destination counted with the atom moved there.
  for (int x = 1; x <= INTERIOR_SIZE; ++x) {
    for (int y = 1; y <= INTERIOR_SIZE; ++y) {
      std::uint64_t code = 0;
      int count = 0;
      double rate[6] = {};
      if (g_lattice[SiteIndex(x, y)] != 0) {
        const int f = CountNeighbours(x, y);
        for (int k = 0; k < 6; ++k) {
          const int x1 = x + HOP_OFFSETS[y & 1][k].dx, y1 = y + HOP_OFFSETS[y & 1][k].dy;
          if (g_lattice[SiteIndex(x1, y1)] != 0 || !PassesHopFilter(f, CountNeighbours(x1, y1))) continue;
          int g = 0;
          for (const SiteOffset& o : NEIGHBOUR_OFFSETS[y1 & 1]) {
            const int nx = x1 + o.dx, ny = y1 + o.dy;
            if (InsideLattice(nx, ny) && !(nx == x && ny == y) && g_lattice[SiteIndex(nx, ny)] >= 1) ++g;
          }
          const int hopClass = ClassifyHop(f, g);
          if (hopClass == NO_HOP_CLASS) continue;
          code |= static_cast<std::uint64_t>((k << 4 | hopClass) + 1) << (8 * count);
          rate[count++] = g_rates[hopClass];
        }
      }
      const SiteHops& hops = g_siteHops[ListKey(x, y)];
      if (hops.count != count || hops.code != code) {
        return fail("hops of " + at(x, y) + " differ from its classification (" + std::to_string(hops.count) +
                    " hops kept, " + std::to_string(count) + " classified)");
      }
      for (int j = 0; j < count; ++j) {
        if (bits(hops.rate[j]) != bits(rate[j])) {
          return fail("hop " + std::to_string(j) + " of " + at(x, y) + " keeps a rate not in the rate table");
        }
      }
    }
  }

  // The ordered list: exactly the origins with hops, and their running sums.
  if (g_activeCount < 0 || g_activeCount > MAX_ACTIVE_SITES) return fail("impossible number of listed origins");
  int withHops = 0;
  for (const SiteHops& hops : g_siteHops) withHops += hops.count != 0 || hops.code != 0;
  if (withHops != g_activeCount) {
    return fail(std::to_string(withHops) + " origins have hops, " + std::to_string(g_activeCount) + " are listed");
  }
  double sum = 0.0;
  for (int i = 0; i < g_activeCount; ++i) {
    const int key = g_activeKey[i];
    const int x = key / LATTICE_SIZE, y = key % LATTICE_SIZE;
    if (i > 0 && key <= g_activeKey[i - 1]) return fail("listed origins out of order at " + at(x, y));
    if (x < 1 || x > INTERIOR_SIZE || y < 1 || y > INTERIOR_SIZE || g_siteHops[key].count == 0) {
      return fail("listed origin " + at(x, y) + " is not an interior site with hops");
    }
    for (int j = 0; j < g_siteHops[key].count; ++j) sum += g_siteHops[key].rate[j];
    if (bits(sum) != bits(g_activeSum[i])) {
      return fail("running sum at " + at(x, y) + " is not the list-order sum of the rates");
    }
  }

  if (g_ringPainted) {
    for (int t = 0; t < LATTICE_SIZE; ++t) {
      for (const auto& [x, y] : {std::pair{0, t}, std::pair{LATTICE_SIZE - 1, t}, std::pair{t, 0},
                                 std::pair{t, LATTICE_SIZE - 1}}) {
        std::uint8_t red, green, blue;
        GetFramePixel(x, y, red, green, blue);
        if (g_lattice[SiteIndex(x, y)] != 0 || red != 255 || green != 0 || blue != 0) {
          return fail("the ring is taken as painted, but " + at(x, y) + " is not an empty red site");
        }
      }
    }
  }
  return true;
}

}  // namespace dravik
