#include "simulation/fast_engine.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/frame.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/step_checks.h"
#include "simulation/random.h"
#include "simulation/surface.h"

namespace dravik {

namespace {

// What holds between steps, outside the fallback (CheckFastEngineInvariants
// tests all of it):
//  - m_neighbourCount[s] is CountNeighbours of every site s, ring included.
//  - m_activeKey[0 .. m_activeCount) is strictly increasing and holds exactly
//    the interior sites with at least one hop; every other entry of m_siteHops
//    has count 0 and code 0, which lets a sync clear only the listed ones.
//  - m_siteHops of each interior site is the straightforward classification of
//    that origin, hops in visiting order, each rate bit for bit m_rates[class]
//    (the table in force at the last sync).
//  - m_activeSum[i] is bit for bit the sum, added in list order from 0.0, of
//    the rates of every hop up to and including origin i's last one.
//  - m_tieBinade marks the binades of the rates in force (FindTieBinades).
//  - m_ringPainted: the ring holds no atom and its pixels are red. Until the
//    first step after a sync nothing is known about either.
//  - No change is pending: m_hop, m_changed, m_arrivals empty, no key range.
//  - m_fallingBack says whether the lattice holds values other than 0 and 1.
//    While it does, only the agreement of m_siteHops with the ordered list is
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
  double rate[Geometry::NEIGHBOUR_COUNT];
  std::uint64_t code;
  std::uint8_t count;
};
static_assert(HOP_CLASS_COUNT <= 16 &&
                  ((Geometry::NEIGHBOUR_COUNT - 1) << 4 | (HOP_CLASS_COUNT - 1)) + 1 <= UINT8_MAX,
              "a hop's direction and class fit one byte, never 0");
static_assert(Geometry::NEIGHBOUR_COUNT * 8 <= 64, "the hops' bytes fit the code word");

// Index offsets of the hop destinations per row class; interior origins
// never need a bound check.
constexpr NeighbourDeltas HOP_DELTAS = MakeNeighbourDeltas(WINDOW_GEOMETRY);

// The geometry's reaches (NEIGHBOUR_REACH), each offset with its index
// difference on the window's lattice, so that a revisit adds instead of
// multiplying.
struct ReachEntry {
  int dx;
  int dy;
  int delta;  // index offset
};
constexpr int REACH_SIZE = NeighbourReach::SIZE;
constexpr int MAX_HOP_REACH = NeighbourReach::MAX_HOP_SIZE;

struct Tables {
  ReachEntry reach[Geometry::ROW_CLASSES][REACH_SIZE];
  int reachCount[Geometry::ROW_CLASSES];
  ReachEntry hopReach[Geometry::ROW_CLASSES][Geometry::NEIGHBOUR_COUNT][MAX_HOP_REACH];
  int hopReachCount[Geometry::ROW_CLASSES][Geometry::NEIGHBOUR_COUNT];
  int reachExtent;     // largest |dx| or |dy| in a reach
  int hopReachExtent;  // the same over the hop reaches
  // Class of a hop by origin count f and destination count h (the atom still
  // at the origin), the filter included.
  std::int8_t classByCounts[7][7];
};

constexpr int Extent(const ReachEntry& e) {
  const int x = e.dx < 0 ? -e.dx : e.dx, y = e.dy < 0 ? -e.dy : e.dy;
  return x > y ? x : y;
}

constexpr ReachEntry WithDelta(const SiteOffset& o) { return {o.dx, o.dy, WINDOW_GEOMETRY.Delta(o)}; }

// Evaluated by the compiler.
constexpr Tables BuildTables() {
  Tables t{};
  for (int f = 0; f <= 6; ++f) {
    for (int h = 0; h <= 6; ++h) {
      // Moved, the atom no longer counts itself at the destination: g = h - 1.
      t.classByCounts[f][h] =
          static_cast<std::int8_t>(h >= 1 && PassesHopFilter(f, h) ? ClassifyHop(f, h - 1) : NO_HOP_CLASS);
    }
  }
  for (int p = 0; p < Geometry::ROW_CLASSES; ++p) {
    const int count = NEIGHBOUR_REACH.reachCount[p];
    for (int i = 0; i < count; ++i) {
      t.reach[p][i] = WithDelta(NEIGHBOUR_REACH.reach[p][i]);
      t.reachExtent = Extent(t.reach[p][i]) > t.reachExtent ? Extent(t.reach[p][i]) : t.reachExtent;
    }
    t.reachCount[p] = count;
  }
  for (int p = 0; p < Geometry::ROW_CLASSES; ++p) {
    for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
      ReachEntry* reach = t.hopReach[p][k];
      const int count = NEIGHBOUR_REACH.hopReachCount[p][k];
      for (int i = 0; i < count; ++i) {
        reach[i] = WithDelta(NEIGHBOUR_REACH.hopReach[p][k][i]);
        t.hopReachExtent = Extent(reach[i]) > t.hopReachExtent ? Extent(reach[i]) : t.hopReachExtent;
      }
      t.hopReachCount[p][k] = count;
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

// Binades where some rate is exactly half a unit in the last place of the sum,
// so that adding it rounds by the parity of the sum (ties to even). Binade 0
// (zero and subnormal sums), the top binade and infinities and NaN are marked
// too, so that no shortcut is taken there.
constexpr int BINADE_COUNT = 2048;

// Exponent field of a double: the binade it lies in. Sums are never negative,
// but a NaN may carry the sign bit; masked, it lands in the marked top binade.
std::uint64_t Binade(double v) { return (std::bit_cast<std::uint64_t>(v) >> 52) & (BINADE_COUNT - 1); }

// A hop to be revisited as one region.
struct PendingHop {
  bool pending;
  int x;
  int y;
  int direction;
  bool destinationInside;  // false when the atom left through the ring
};
struct Choice {
  int key;
  int slot;
};

}  // namespace

// Everything the engine keeps between steps. Mapped zeroed by the system, so a
// start on an empty lattice touches none of the 1.7 MB until the sites fill up; every member is valid at
// zero except the key range, which the first Sync sets.
struct FastEngine::Impl {
  std::int8_t* m_lattice;
  std::uint8_t* m_frame;
  std::uint32_t* m_randomState;
  const double* m_rates;
  const int* m_depositChance;
  // The straightforward engine on the same surface, for lattices of odd values.
  ReferenceEngine* m_fallback;

  ReferenceEngine& Fallback() {
    if (m_fallback == nullptr) {
      m_fallback = new ReferenceEngine(SurfaceRef{m_lattice, m_frame, m_randomState, m_rates, m_depositChance});
    }
    return *m_fallback;
  }

  SiteHops m_siteHops[LATTICE_SIZE * LATTICE_SIZE];  // by ListKey
  std::uint8_t m_neighbourCount[SITE_COUNT];         // CountNeighbours of every site

  // Origins that have at least one hop, in list order, and the running sum of the
  // rates in list order up to and including each one's last hop.
  std::uint16_t m_activeKey[MAX_ACTIVE_SITES];
  double m_activeSum[MAX_ACTIVE_SITES];
  int m_activeCount = 0;

  // Sites whose value changed in the current step, apart from the hop: the
  // deposit (one at most), then ring atoms, which are revisited in batches
  // whenever the list is full. A batch is at least one site besides the deposit.
  static constexpr int MAX_CHANGED = 8;
  static_assert(MAX_CHANGED >= 2);
  int m_changed[MAX_CHANGED];
  int m_changedCount = 0;

  // The hop of the current step, to be revisited as one region.
  PendingHop m_hop = {};

  // Origins whose hops changed in this update: the range of their keys, and
  // those that had none before and join the ordered list. An update revisits
  // each site at most once with effect (the lattice holds still meanwhile), and
  // only sites of the hop's reach and of the changed sites' reaches, so the
  // arrivals are bounded by those reaches together.
  int m_firstKey;  // LATTICE_SIZE * LATTICE_SIZE when no key is pending
  int m_lastKey;
  static constexpr int MAX_ARRIVALS = MAX_HOP_REACH + MAX_CHANGED * REACH_SIZE;
  std::uint16_t m_arrivals[MAX_ARRIVALS];
  int m_arrivalCount = 0;
  // The rewritten stretch of the ordered list: distinct interior keys.
  std::uint16_t m_merged[MAX_ACTIVE_SITES];

  bool m_synced = false;
  bool m_fallingBack = false;
  bool m_ringPainted = false;

  // Binades of the rates in force where a sum rounds by its parity (FindTieBinades).
  bool m_tieBinade[BINADE_COUNT];

  bool LatticeHasOddValues() {
    return std::any_of(m_lattice, m_lattice + SITE_COUNT,
                       [](std::int8_t site) { return site != 0 && site != 1; });
  }

  // The hops of interior origin (x, y) as the list would hold them.
  void ClassifySite(int x, int y, SiteHops& hops) {
    hops.code = 0;
    hops.count = 0;
    const int site = SiteIndex(x, y);
    if (m_lattice[site] == 0) return;
    const int f = m_neighbourCount[site];
    const int* delta = HOP_DELTAS.hop[Geometry::RowClass(y)];
    for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
      const int destination = site + delta[k];
      if (m_lattice[destination] != 0) continue;
      // A class is a small signed number (NO_HOP_CLASS is -1), never a character.
      const int hopClass = TABLES.classByCounts[f][m_neighbourCount[destination]];  // NOLINT(bugprone-signed-char-misuse)
      if (hopClass == NO_HOP_CLASS) continue;
      hops.rate[hops.count] = m_rates[hopClass];
      hops.code |= static_cast<std::uint64_t>((k << 4 | hopClass) + 1) << (8 * hops.count);
      ++hops.count;
    }
  }

  // Writes one site and keeps the neighbour counts. Returns whether it changed.
  bool SetSite(int site, std::int8_t value) {
    if (m_lattice[site] == value) return false;
    m_lattice[site] = value;
    const int x = WINDOW_GEOMETRY.Column(site), y = WINDOW_GEOMETRY.Row(site);
    const int change = value >= 1 ? 1 : -1;
    if (x >= 1 && x <= INTERIOR_SIZE && y >= 1 && y <= INTERIOR_SIZE) {
      for (const int delta : HOP_DELTAS.hop[Geometry::RowClass(y)]) m_neighbourCount[site + delta] += change;
      return true;
    }
    for (const SiteOffset& o : Geometry::NeighbourOffsets(y)) {
      if (InsideLattice(x + o.dx, y + o.dy)) m_neighbourCount[SiteIndex(x + o.dx, y + o.dy)] += change;
    }
    return true;
  }

  int ActivePosition(int key) {
    return static_cast<int>(std::lower_bound(m_activeKey, m_activeKey + m_activeCount, key) - m_activeKey);
  }

  void FindTieBinades(bool* tieBinade) {
    std::fill(tieBinade, tieBinade + BINADE_COUNT, false);
    tieBinade[0] = tieBinade[BINADE_COUNT - 2] = tieBinade[BINADE_COUNT - 1] = true;
    for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
      const double rate = m_rates[c];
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
    const int n = m_activeCount;
    int i = first;
    double sum = i == 0 ? 0.0 : m_activeSum[i - 1];
    for (; i < n && m_activeKey[i] <= lastKey; ++i) {
      const SiteHops& hops = m_siteHops[m_activeKey[i]];
      for (int j = 0; j < hops.count; ++j) sum += hops.rate[j];
      m_activeSum[i] = sum;
    }
    while (i < n) {
      const SiteHops& hops = m_siteHops[m_activeKey[i]];
      for (int j = 0; j < hops.count; ++j) sum += hops.rate[j];
      const double old = m_activeSum[i];
      if (sum == old) return;
      m_activeSum[i++] = sum;
      if (!SumsRoundAlike(sum, old)) continue;
      const double delta = sum - old;  // exact: both are multiples of u
      const double limit = std::bit_cast<double>((Binade(sum) + 1) << 52);
      const int end =
          static_cast<int>(std::partition_point(m_activeSum + i, m_activeSum + n,
                                                [&](double v) { return v < limit && v + delta < limit; }) -
                           m_activeSum);
      for (int j = i; j < end; ++j) m_activeSum[j] += delta;
      i = end;
      sum = m_activeSum[i - 1];
    }
  }

  // Reclassifies interior origin (x, y) and notes whether its hops changed.
  void RevisitSite(int x, int y) {
    const int key = ListKey(x, y);
    SiteHops& hops = m_siteHops[key];
    SiteHops fresh;
    ClassifySite(x, y, fresh);
    if (fresh.code == hops.code) return;
    if (hops.count == 0) {
      assert(m_arrivalCount < MAX_ARRIVALS);
      m_arrivals[m_arrivalCount++] = static_cast<std::uint16_t>(key);
    }
    hops = fresh;
    m_firstKey = std::min(m_firstKey, key);
    m_lastKey = std::max(m_lastKey, key);
  }

  // Revisits the occupied interior sites of a reach around (cx, cy). Sites that
  // are empty now either had no hops or are the changed sites themselves, which
  // the caller revisits. Within `margin` of the ring the bounds are checked.
  void RevisitReach(int cx, int cy, const ReachEntry* reach, int count, int margin) {
    const int centre = SiteIndex(cx, cy);
    if (cx > margin && cx < LATTICE_SIZE - 1 - margin && cy > margin && cy < LATTICE_SIZE - 1 - margin) {
      for (int i = 0; i < count; ++i) {
        if (m_lattice[centre + reach[i].delta] != 0) RevisitSite(cx + reach[i].dx, cy + reach[i].dy);
      }
      return;
    }
    for (int i = 0; i < count; ++i) {
      const int x = cx + reach[i].dx, y = cy + reach[i].dy;
      if (x < 1 || x > INTERIOR_SIZE || y < 1 || y > INTERIOR_SIZE) continue;
      if (m_lattice[SiteIndex(x, y)] != 0) RevisitSite(x, y);
    }
  }

  // Puts the changed origins' keys in order: only the stretch between the first
  // and the last changed key is rewritten, and the tail moves only when origins
  // joined or left in net (a hop usually keeps the count).
  void MergeChangedSites() {
    const int lo = ActivePosition(m_firstKey), hi = ActivePosition(m_lastKey + 1);
    std::sort(m_arrivals, m_arrivals + m_arrivalCount);
    int merged = 0, a = 0;
    for (int i = lo; i < hi; ++i) {
      const int key = m_activeKey[i];
      while (a < m_arrivalCount && m_arrivals[a] < key) m_merged[merged++] = m_arrivals[a++];
      if (m_siteHops[key].count != 0) m_merged[merged++] = static_cast<std::uint16_t>(key);
    }
    while (a < m_arrivalCount) m_merged[merged++] = m_arrivals[a++];
    assert(m_activeCount + merged - (hi - lo) <= MAX_ACTIVE_SITES);
    const int shift = merged - (hi - lo);
    if (shift != 0) {
      const int tail = m_activeCount - hi;
      std::memmove(m_activeKey + hi + shift, m_activeKey + hi, tail * sizeof m_activeKey[0]);
      std::memmove(m_activeSum + hi + shift, m_activeSum + hi, tail * sizeof m_activeSum[0]);
      m_activeCount += shift;
    }
    std::memcpy(m_activeKey + lo, m_merged, merged * sizeof m_merged[0]);
    RecomputeSums(lo, m_lastKey);
  }

  // Revisits every interior origin within reach of the sites changed since the
  // last update, then brings the ordered list and the running sums up to date.
  void UpdateChangedSites() {
    if (m_hop.pending) {
      // The origin is empty now and loses its hops.
      RevisitSite(m_hop.x, m_hop.y);
      const int parity = Geometry::RowClass(m_hop.y);
      if (m_hop.destinationInside) {
        RevisitReach(m_hop.x, m_hop.y, TABLES.hopReach[parity][m_hop.direction],
                     TABLES.hopReachCount[parity][m_hop.direction], HOP_REACH_MARGIN);
      } else {
        RevisitReach(m_hop.x, m_hop.y, TABLES.reach[parity], REACH_SIZE, REACH_MARGIN);
      }
      m_hop.pending = false;
    }
    for (int c = 0; c < m_changedCount; ++c) {
      const int cx = WINDOW_GEOMETRY.Column(m_changed[c]), cy = WINDOW_GEOMETRY.Row(m_changed[c]);
      if (cx >= 1 && cx <= INTERIOR_SIZE && cy >= 1 && cy <= INTERIOR_SIZE && m_lattice[m_changed[c]] == 0) {
        RevisitSite(cx, cy);
      }
      RevisitReach(cx, cy, TABLES.reach[Geometry::RowClass(cy)], REACH_SIZE, REACH_MARGIN);
    }
    m_changedCount = 0;
    if (m_lastKey >= 0) MergeChangedSites();
    m_firstKey = LATTICE_SIZE * LATTICE_SIZE;
    m_lastKey = -1;
    m_arrivalCount = 0;
  }


  // The selection walk over the running sums: the first origin whose sum exceeds
  // the threshold holds the chosen hop, found by redoing its own additions.
  Choice ChooseHop(int r) {
    const double total = m_activeSum[m_activeCount - 1];
    const double threshold = SelectionThreshold(r, total);
    if (std::isnan(threshold)) {
      // A NaN rate in the list makes the total NaN and no comparison true: the
      // walk runs off the end, to the last hop.
      const int key = m_activeKey[m_activeCount - 1];
      return {key, m_siteHops[key].count - 1};
    }
    // Branch-free search for the first sum above the threshold (the number of
    // sums at or below it): the comparisons are unpredictable.
    const double* base = m_activeSum;
    for (int length = m_activeCount; length > 1;) {
      const int half = length / 2;
      base = base[half] <= threshold ? base + half : base;
      length -= half;
    }
    const int i = static_cast<int>(base - m_activeSum) + (*base <= threshold ? 1 : 0);
    if (i == m_activeCount) {
      // The walk ran off the end (r = 32767): the last hop of the list.
      const int key = m_activeKey[m_activeCount - 1];
      return {key, m_siteHops[key].count - 1};
    }
    const int key = m_activeKey[i];
    const SiteHops& hops = m_siteHops[key];
    double sum = i == 0 ? 0.0 : m_activeSum[i - 1];
    for (int j = 0; j < hops.count; ++j) {
      sum += hops.rate[j];
      if (sum > threshold) return {key, j};
    }
    return {key, hops.count - 1};
  }


  void Sync() {
    FindTieBinades(m_tieBinade);
    m_synced = true;
    m_ringPainted = false;
    m_changedCount = 0;
    m_hop.pending = false;
    m_firstKey = LATTICE_SIZE * LATTICE_SIZE;
    m_lastKey = -1;
    m_arrivalCount = 0;
    m_fallingBack = LatticeHasOddValues();
    if (m_fallingBack) return;

    // Only listed origins have hops recorded, so only they are cleared: the rest
    // of the 1.4 MB table is never written, and a start on an empty lattice does
    // not fault in a single page of it.
    for (int i = 0; i < m_activeCount; ++i) {
      SiteHops& hops = m_siteHops[m_activeKey[i]];
      hops.count = 0;
      hops.code = 0;
    }
    m_activeCount = 0;

    // Counts by scattering each atom to its neighbours (the relation is
    // symmetric), so empty sites cost one byte read.
    std::memset(m_neighbourCount, 0, sizeof m_neighbourCount);
    for (int y = 0; y < LATTICE_SIZE; ++y) {
      for (int x = 0; x < LATTICE_SIZE; ++x) {
        if (m_lattice[SiteIndex(x, y)] == 0) continue;
        for (const SiteOffset& o : Geometry::NeighbourOffsets(y)) {
          if (InsideLattice(x + o.dx, y + o.dy)) ++m_neighbourCount[SiteIndex(x + o.dx, y + o.dy)];
        }
      }
    }

    // Empty origins have no hops and keep their cleared entries.
    double sum = 0.0;
    for (int x = 1; x <= INTERIOR_SIZE; ++x) {
      for (int y = 1; y <= INTERIOR_SIZE; ++y) {
        if (m_lattice[SiteIndex(x, y)] == 0) continue;
        SiteHops& hops = m_siteHops[ListKey(x, y)];
        ClassifySite(x, y, hops);
        if (hops.count == 0) continue;
        for (int j = 0; j < hops.count; ++j) sum += hops.rate[j];
        m_activeKey[m_activeCount] = static_cast<std::uint16_t>(ListKey(x, y));
        m_activeSum[m_activeCount] = sum;
        ++m_activeCount;
      }
    }
  }



  bool SumsRoundAlike(double a, double b) {
    const std::uint64_t binade = Binade(a);
    return Binade(b) == binade && !m_tieBinade[binade];
  }

  StepResult Step() {
    if (!m_synced) Sync();
    if (m_fallingBack) {
      const StepResult result = Fallback().Step();
      // The straightforward step normalises origins to 1 and the border pass
      // empties the ring, so odd values tend to disappear; then take over.
      if (!LatticeHasOddValues()) Sync();
      return result;
    }

    // Exactly one draw for the selection, also for an empty list.
    const int r = NextRandom(*m_randomState);
    StepResult result{NO_HOP_CLASS, false};
    if (m_activeCount > 0) {
      const Choice choice = ChooseHop(r);
      const int x = choice.key / LATTICE_SIZE, y = choice.key % LATTICE_SIZE;
      const int code = static_cast<int>((m_siteHops[choice.key].code >> (8 * choice.slot)) & 0xFF) - 1;
      const int direction = code >> 4;
      result.hopClass = code & 0xF;
      const HopOffset& hop = Geometry::HopOffsets(y)[direction];
      const int x1 = x + hop.dx, y1 = y + hop.dy;
      SetSite(SiteIndex(x, y), 0);
      SetPixel(m_frame, x, y, 0, 0, 0);
      // An atom that reaches the ring is removed and its pixel repainted red in
      // the same step, so neither the site nor the ring's picture changes.
      const bool inside = !WINDOW_GEOMETRY.OnRing(x1, y1);
      if (inside) {
        SetSite(SiteIndex(x1, y1), 1);
        SetPixel(m_frame, x1, y1, 255, 255, 255);
      }
      m_hop = {true, x, y, direction, inside};
    }

    const int deposit = DrawDepositSite(*m_randomState, *m_depositChance);
    if (deposit != NO_SITE) {
      result.deposited = true;
      if (!WINDOW_GEOMETRY.OnRing(WINDOW_GEOMETRY.Column(deposit), WINDOW_GEOMETRY.Row(deposit)) &&
          SetSite(deposit, 1)) {
        assert(m_changedCount == 0);
        m_changed[m_changedCount++] = deposit;
      }
    }

    if (!m_ringPainted) {
      // Only the first step after a sync can find atoms on the ring (a loaded
      // lattice) or a picture without the red ring.
      WINDOW_GEOMETRY.ForEachRingSite([this](int x, int y) {
        const int site = SiteIndex(x, y);
        if (!SetSite(site, 0)) return;
        m_changed[m_changedCount++] = site;
        // Many ring atoms at once: revisit in batches that fit the change list.
        if (m_changedCount == MAX_CHANGED) UpdateChangedSites();
      });
      PaintBorderRing(m_frame);
      m_ringPainted = true;
    }

    UpdateChangedSites();
    return result;
  }

  bool CheckInvariants(std::string* why) {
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

    if (!m_synced) return fail("never synced");
    if (m_fallingBack != LatticeHasOddValues()) {
      return fail(m_fallingBack ? "falling back on a lattice of 0 and 1" : "values other than 0 and 1 outside the fallback");
    }
    if (m_fallingBack) return true;
    if (m_hop.pending || m_changedCount != 0 || m_arrivalCount != 0 || m_lastKey != -1) {
      return fail("a change is still pending between steps");
    }
    bool tieBinade[BINADE_COUNT];
    FindTieBinades(tieBinade);
    if (!std::equal(tieBinade, tieBinade + BINADE_COUNT, m_tieBinade)) {
      return fail("the tie binades are not those of the rate table in force");
    }
    for (int y = 0; y < LATTICE_SIZE; ++y) {
      for (int x = 0; x < LATTICE_SIZE; ++x) {
        if (m_neighbourCount[SiteIndex(x, y)] != CountNeighbours(m_lattice, x, y)) {
          return fail("neighbour count of " + at(x, y) + " is " + std::to_string(m_neighbourCount[SiteIndex(x, y)]) +
                      ", CountNeighbours gives " + std::to_string(CountNeighbours(m_lattice, x, y)));
        }
      }
    }

    // Every origin's hops against a classification done as the straightforward
    // engine does it, with the destination counted with the atom moved there.
    for (int x = 1; x <= INTERIOR_SIZE; ++x) {
      for (int y = 1; y <= INTERIOR_SIZE; ++y) {
        std::uint64_t code = 0;
        int count = 0;
        double rate[Geometry::NEIGHBOUR_COUNT] = {};
        if (m_lattice[SiteIndex(x, y)] != 0) {
          const int f = CountNeighbours(m_lattice, x, y);
          for (int k = 0; k < Geometry::NEIGHBOUR_COUNT; ++k) {
            const int x1 = x + Geometry::HopOffsets(y)[k].dx, y1 = y + Geometry::HopOffsets(y)[k].dy;
            if (m_lattice[SiteIndex(x1, y1)] != 0 || !PassesHopFilter(f, CountNeighbours(m_lattice, x1, y1))) continue;
            int g = 0;
            for (const SiteOffset& o : Geometry::NeighbourOffsets(y1)) {
              const int nx = x1 + o.dx, ny = y1 + o.dy;
              if (InsideLattice(nx, ny) && !(nx == x && ny == y) && m_lattice[SiteIndex(nx, ny)] >= 1) ++g;
            }
            const int hopClass = ClassifyHop(f, g);
            if (hopClass == NO_HOP_CLASS) continue;
            code |= static_cast<std::uint64_t>((k << 4 | hopClass) + 1) << (8 * count);
            rate[count++] = m_rates[hopClass];
          }
        }
        const SiteHops& hops = m_siteHops[ListKey(x, y)];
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
    if (m_activeCount < 0 || m_activeCount > MAX_ACTIVE_SITES) return fail("impossible number of listed origins");
    int withHops = 0;
    for (const SiteHops& hops : m_siteHops) withHops += hops.count != 0 || hops.code != 0;
    if (withHops != m_activeCount) {
      return fail(std::to_string(withHops) + " origins have hops, " + std::to_string(m_activeCount) + " are listed");
    }
    double sum = 0.0;
    for (int i = 0; i < m_activeCount; ++i) {
      const int key = m_activeKey[i];
      const int x = key / LATTICE_SIZE, y = key % LATTICE_SIZE;
      if (i > 0 && key <= m_activeKey[i - 1]) return fail("listed origins out of order at " + at(x, y));
      if (x < 1 || x > INTERIOR_SIZE || y < 1 || y > INTERIOR_SIZE || m_siteHops[key].count == 0) {
        return fail("listed origin " + at(x, y) + " is not an interior site with hops");
      }
      for (int j = 0; j < m_siteHops[key].count; ++j) sum += m_siteHops[key].rate[j];
      if (bits(sum) != bits(m_activeSum[i])) {
        return fail("running sum at " + at(x, y) + " is not the list-order sum of the rates");
      }
    }

    if (m_ringPainted) {
      std::optional<std::pair<int, int>> unsettled;  // the first ring site that is not an empty red one
      WINDOW_GEOMETRY.ForEachRingSite([&](int x, int y) {
        std::uint8_t red, green, blue;
        GetPixel(m_frame, x, y, red, green, blue);
        if (!unsettled && (m_lattice[SiteIndex(x, y)] != 0 || red != 255 || green != 0 || blue != 0)) {
          unsettled = {x, y};
        }
      });
      if (unsettled) {
        return fail("the ring is taken as painted, but " + at(unsettled->first, unsettled->second) +
                    " is not an empty red site");
      }
    }
    return true;
  }
};

namespace {

// Blocks of engines that ended, kept for the next ones: a study makes an
// engine per run, and a fresh block costs a page fault for every page the run
// touches. A kept block needs no clearing, since a sync clears just the
// entries its list names, as it does between two runs of one engine.
std::mutex g_keptMutex;
std::vector<void*> g_keptBlocks;
constexpr std::size_t MAX_KEPT_BLOCKS = 16;

}  // namespace

FastEngine::FastEngine(const SurfaceRef& surface) {
  void* block = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    if (!g_keptBlocks.empty()) {
      block = g_keptBlocks.back();
      g_keptBlocks.pop_back();
    }
  }
  if (block != nullptr) {
    m_impl = static_cast<Impl*>(block);
    m_impl->m_fallback = nullptr;
    m_impl->m_synced = false;
  } else {
    // Mapped, not taken from the heap: the heap would hand back a block that
    // an earlier engine freed and have to clear all of it, where fresh pages
    // are zero and only those the run touches are ever faulted in.
    block = mmap(nullptr, sizeof(Impl), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Default-initialised: the zeroed block is the state, nothing is written.
    m_impl = new (block) Impl;
  }
  m_impl->m_lattice = surface.lattice;
  m_impl->m_frame = surface.frame;
  m_impl->m_randomState = surface.randomState;
  m_impl->m_rates = surface.rates;
  m_impl->m_depositChance = surface.depositChance;
}

FastEngine::~FastEngine() {
  delete m_impl->m_fallback;
  m_impl->m_fallback = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    if (g_keptBlocks.size() < MAX_KEPT_BLOCKS) {
      g_keptBlocks.push_back(m_impl);
      return;
    }
  }
  m_impl->~Impl();
  munmap(m_impl, sizeof(Impl));
}

void FastEngine::Sync() { m_impl->Sync(); }

StepResult FastEngine::Step() {
  const StepResult result = m_impl->Step();
  // Only asked for by the checked runs: a run not asking pays one test.
  if (StepChecksWanted()) {
    if (std::string why; !m_impl->CheckInvariants(&why)) {
      std::fprintf(stderr, "dravik: fast engine invariant broken after a step: %s\n", why.c_str());
      std::abort();
    }
  }
  return result;
}

bool FastEngine::FallingBack() const { return m_impl->m_fallingBack; }

bool FastEngine::SumsRoundAlike(double a, double b) const { return m_impl->SumsRoundAlike(a, b); }

bool FastEngine::CheckInvariants(std::string* why) const { return m_impl->CheckInvariants(why); }

FastEngine& WindowFastEngine() {
  static FastEngine engine(GlobalSurface());
  return engine;
}

void SyncFastEngine() { WindowFastEngine().Sync(); }
StepResult FastStep() { return WindowFastEngine().Step(); }
bool FastEngineFallingBack() { return WindowFastEngine().FallingBack(); }
bool SumsRoundAlike(double a, double b) { return WindowFastEngine().SumsRoundAlike(a, b); }
bool CheckFastEngineInvariants(std::string* why) { return WindowFastEngine().CheckInvariants(why); }

}  // namespace dravik
