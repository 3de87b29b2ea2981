#include "simulation/continuous_fast_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "simulation/continuous_reference_engine.h"
#include "simulation/continuous_sites.h"
#include "simulation/step_checks.h"

namespace dravik {

using continuous_detail::BLACK;
using continuous_detail::CheckBinding;
using continuous_detail::CheckedModel;
using continuous_detail::CountOccupiedNeighbours;
using continuous_detail::LandDeposit;
using continuous_detail::MostNeighbours;
using continuous_detail::NeighbourIndex;
using continuous_detail::Paint;
using continuous_detail::RED;
using continuous_detail::SiteCount;
using continuous_detail::WHITE;

namespace {

// The sites a change reaches, and a hop's origin and destination together,
// from the geometry, for each shape.
template <typename Shape>
inline constexpr NeighbourReachOf<Shape> REACH = MakeNeighbourReach<Shape>();

// Offsets reach three sites at most, which wraps once on any allowed lattice.
static_assert(MIN_CONTINUOUS_SIZE > 3);

// The reaches again, for the sites away from the edges, as masks of the
// occupied bits of the bytes of eight consecutive keys: mask [c] covers
// column c - REACH_SPAN, rows -REACH_SPAN ... 7 - REACH_SPAN around the site,
// so that a reach's occupied sites are found a column at a time.
constexpr int REACH_SPAN = 3;
constexpr int REACH_COLUMNS = 2 * REACH_SPAN + 1;
constexpr std::uint64_t OCCUPIED_BIT = 0x80;
template <typename Shape>
struct ColumnMasksOf {
  std::uint64_t reach[Shape::ROW_CLASSES][REACH_COLUMNS];
  std::uint64_t hopReach[Shape::ROW_CLASSES][Shape::NEIGHBOUR_COUNT][REACH_COLUMNS];
};

// The masks of `count` offsets; false when an offset lies beyond them.
constexpr bool FillMasks(const SiteOffset* list, int count, std::uint64_t (&masks)[REACH_COLUMNS]) {
  for (int i = 0; i < count; ++i) {
    const int column = list[i].dx + REACH_SPAN, row = list[i].dy + REACH_SPAN;
    if (column < 0 || column >= REACH_COLUMNS || row < 0 || row >= 8) return false;
    masks[column] |= OCCUPIED_BIT << (8 * row);
  }
  return true;
}

template <typename Shape>
constexpr bool MakeColumnMasks(ColumnMasksOf<Shape>& masks) {
  constexpr NeighbourReachOf<Shape> reach = MakeNeighbourReach<Shape>();
  bool fits = true;
  for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
    fits = FillMasks(reach.reach[p], reach.reachCount[p], masks.reach[p]) && fits;
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k)
      fits = FillMasks(reach.hopReach[p][k], reach.hopReachCount[p][k], masks.hopReach[p][k]) && fits;
  }
  return fits;
}

template <typename Shape>
constexpr ColumnMasksOf<Shape> ColumnMasks() {
  ColumnMasksOf<Shape> masks{};
  MakeColumnMasks<Shape>(masks);
  return masks;
}

template <typename Shape>
constexpr bool ColumnMasksFit() {
  ColumnMasksOf<Shape> masks{};
  return MakeColumnMasks<Shape>(masks);
}

template <typename Shape>
inline constexpr ColumnMasksOf<Shape> COLUMN_MASKS = ColumnMasks<Shape>();

template <typename... Shapes>
constexpr bool EveryReachFitsItsMasks(LatticeList<Shapes...>) {
  return (ColumnMasksFit<Shapes>() && ...);
}
static_assert(EveryReachFitsItsMasks(Lattices{}),
              "every reach lies within three columns and rows of its site");

// The lowest bit of each of a site's six 6-bit hop codes. The word and the
// counting below are laid out for six hop directions; a lattice of fewer
// leaves the last codes 0, which no class's field matches.
constexpr std::uint64_t CODE_LOW_BITS = 0x41041041u;
template <typename... Shapes>
constexpr bool AtMostSixHops(LatticeList<Shapes...>) {
  return ((Shapes::NEIGHBOUR_COUNT <= 6 && Shapes::ROW_CLASSES <= Geometry::ROW_CLASSES) && ...);
}
static_assert(Geometry::NEIGHBOUR_COUNT == 6 && AtMostSixHops(Lattices{}),
              "six hop codes to a word at most, and the hexagonal lattice's deltas hold every shape's");

// Hops of the class whose code is `field` among a site's six.
int CountFields(std::uint64_t code, std::uint64_t field) {
  const std::uint64_t t = code ^ (field * CODE_LOW_BITS);
  const std::uint64_t nonZero = (t | t >> 1 | t >> 2 | t >> 3 | t >> 4 | t >> 5) & CODE_LOW_BITS;
  // The multiplication gathers the six bits into the top field (no carries:
  // at most 6), without a popcount instruction the baseline target lacks.
  return Geometry::NEIGHBOUR_COUNT - static_cast<int>(((nonZero * CODE_LOW_BITS) >> 30) & 63u);
}

}  // namespace

ContinuousFastEngine::ContinuousFastEngine(ContinuousSurface& surface, const ContinuousModel& model)
    : m_surface(&surface),
      m_model(CheckedModel(surface, model)),
      m_hopModel(model),
      m_classCount(m_hopModel.ClassCount()) {
  m_depositionRate = ContinuousDepositionRate(model);
  m_size = model.size;
  m_periodic = model.boundary == Boundary::PERIODIC;
  const std::int64_t sites = SiteCount(m_size);
  constexpr int GROUP_SITES = BLOCK_SITES * GROUP_BLOCKS;
  m_groupCount = static_cast<int>((sites + GROUP_SITES - 1) / GROUP_SITES);
  m_blockCount = m_groupCount * GROUP_BLOCKS;
  m_treeTop = static_cast<int>(std::bit_floor(static_cast<unsigned>(m_groupCount)));
  WithLattice(model.lattice, [this](auto shape) {
    using Shape = decltype(shape);
    static_assert(NeighbourReachOf<Shape>::MAX_HOP_SIZE <= NeighbourReach::MAX_HOP_SIZE,
                  "the hexagonal lattice's reach holds every shape's");
    // In key order a step of dx columns and dy rows is dx * size + dy.
    for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
      for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
        const SiteOffset n = Shape::Neighbours(p)[k];
        const HopOffset h = Shape::Hops(p)[k];
        m_delta.count[p][k] = n.dx * m_size + n.dy;
        m_delta.hop[p][k] = h.dx * m_size + h.dy;
      }
    }
  });
  const HopModel::CodeTable& codes = m_hopModel.Codes();
  const int mostNeighbours = MostNeighbours(model.lattice);
  // A site whose every neighbour is occupied has no hop, whatever its table.
  for (int f = 0; f < mostNeighbours; ++f) {
    for (const std::uint8_t code : codes[f]) {
      if (code != 0) m_classesOfCount[f] |= std::uint64_t{1} << (code - 1);
    }
  }
  m_site.resize(static_cast<std::size_t>(m_blockCount) << BLOCK_SHIFT);
  m_blockHops.resize(static_cast<std::size_t>(m_blockCount) * m_classCount);
  m_treeStride = 2 * m_treeTop;
  m_tree.resize(static_cast<std::size_t>(m_treeStride) * m_classCount);
  Sync();
}

void ContinuousFastEngine::Sync() {
  WithLattice(m_model.lattice, [this](auto shape) { SyncOn<decltype(shape)>(); });
}

template <typename Shape>
void ContinuousFastEngine::SyncOn() {
  const ContinuousSurface& s = *m_surface;
  CheckBinding(s, m_model);
  for (std::size_t i = 0; i < s.lattice.size(); ++i) {
    if (s.lattice[i] != 0 && s.lattice[i] != 1) {
      throw std::invalid_argument("lattice byte " + std::to_string(i) + " is " +
                                  std::to_string(s.lattice[i]) + ", not 0 or 1");
    }
  }
  std::fill(m_site.begin(), m_site.end(), 0);
  for (int x = 0; x < m_size; ++x) {
    for (int y = 0; y < m_size; ++y) {
      const int count = CountOccupiedNeighbours<Shape>(s.lattice, m_size, m_periodic, x, y);
      const bool occupied = s.lattice[static_cast<std::size_t>(y) * m_size + x] != 0;
      m_site[static_cast<std::size_t>(x) * m_size + y] =
          static_cast<std::uint8_t>(count | (occupied ? OCCUPIED : 0));
    }
  }
  std::fill(m_blockHops.begin(), m_blockHops.end(), 0);
  for (int c = 0; c < m_classCount; ++c) {
    std::fill_n(&TreeNode(c, 0), m_groupCount + 1, 0);
    std::fill(&TreeNode(c, m_groupCount + 1), &TreeNode(c, 0) + m_treeStride, INT32_MAX);
  }
  std::fill(std::begin(m_total), std::end(m_total), 0);
  m_atoms = std::count(s.lattice.begin(), s.lattice.end(), std::int8_t{1});
  // An atom without a neighbour is a site's byte of OCCUPIED and a count of 0.
  m_monomers = std::count(m_site.begin(), m_site.end(), OCCUPIED);
  for (int x = 0; x < m_size; ++x) {
    for (int y = 0; y < m_size; ++y) {
      const int key = x * m_size + y;
      const std::uint64_t code = ClassifySite<Shape>(x, y);
      for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
        const auto field = static_cast<int>((code >> (CODE_BITS * k)) & CODE_MASK);
        if (field == 0) continue;
        ++m_blockHops[static_cast<std::size_t>(field - 1) * m_blockCount + (key >> BLOCK_SHIFT)];
        ++TreeNode(field - 1, (key >> (BLOCK_SHIFT + GROUP_SHIFT)) + 1);
        ++m_total[field - 1];
      }
    }
  }
  // Each node passes its sum on to its parent: a Fenwick tree in one pass.
  for (int i = 1; i <= m_groupCount; ++i) {
    const int parent = i + (i & -i);
    if (parent > m_groupCount) continue;
    for (int c = 0; c < m_classCount; ++c) TreeNode(c, parent) += TreeNode(c, i);
  }
  m_ringSettled = false;
  m_emptyIndex.Clear();
}

template <typename Shape>
std::uint64_t ContinuousFastEngine::ClassifySite(int x, int y) const {
  const int key = x * m_size + y;
  const std::uint8_t site = m_site[static_cast<std::size_t>(key)];
  if ((site & OCCUPIED) == 0) return 0;
  const bool inner = x >= 1 && y >= 1 && x < m_size - 1 && y < m_size - 1;
  if (!inner && !m_periodic) return 0;  // the ring has no origins
  // Every neighbour occupied: nowhere to hop, as inside an island.
  if ((site & COUNT_MASK) == Shape::NEIGHBOUR_COUNT) return 0;
  const std::uint8_t(&codes)[7] = m_hopModel.Codes()[site & COUNT_MASK];
  const int parity = Shape::RowClass(y);
  std::uint64_t code = 0;
  for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
    const int destination = inner ? key + m_delta.hop[parity][k]
                                  : Wrap(x + Shape::Hops(y)[k].dx) * m_size + Wrap(y + Shape::Hops(y)[k].dy);
    // An empty site's byte is its count alone.
    const std::uint8_t there = m_site[static_cast<std::size_t>(destination)];
    if ((there & OCCUPIED) == 0) code |= static_cast<std::uint64_t>(codes[there]) << (CODE_BITS * k);
  }
  return code;
}

void ContinuousFastEngine::AddToCount(int hopClass, int block, int delta) {
  m_total[hopClass] += delta;
  std::uint8_t& inBlock = m_blockHops[static_cast<std::size_t>(hopClass) * m_blockCount + block];
  inBlock = static_cast<std::uint8_t>(inBlock + delta);
  std::int32_t* tree = &TreeNode(hopClass, 0);
  for (int i = (block >> GROUP_SHIFT) + 1; i <= m_groupCount; i += i & -i) tree[i] += delta;
}

template <typename Shape>
int ContinuousFastEngine::Reach(int x, int y, std::span<const SiteOffset> reach,
                                const std::uint64_t (&masks)[7], Reached* sites) const {
  // An empty site has no hops; one that stays empty keeps none, so only the
  // occupied sites are reached (the one that an atom comes to is added by
  // its caller).
  int count = 0;
  if (x >= REACH_SPAN && y >= REACH_SPAN && x < m_size - REACH_SPAN && y < m_size - 8 + REACH_SPAN) {
    // Away from the edges no offset wraps: eight bytes of a column at a time.
    static_assert(OCCUPIED == OCCUPIED_BIT);
    const std::uint8_t* first = &m_site[static_cast<std::size_t>(x - REACH_SPAN) * m_size + y - REACH_SPAN];
    for (int c = 0; c < REACH_COLUMNS; ++c, first += m_size) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, first, sizeof bytes);
      for (std::uint64_t hits = bytes & masks[c]; hits != 0; hits &= hits - 1) {
        const int row = __builtin_ctzll(hits) >> 3;
        const int nx = x + c - REACH_SPAN, ny = y + row - REACH_SPAN;
        sites[count++] = {nx, ny, ClassifySite<Shape>(nx, ny)};
      }
    }
    return count;
  }
  for (const SiteOffset& o : reach) {
    int nx = x + o.dx, ny = y + o.dy;
    if (m_periodic) {
      nx = Wrap(nx);
      ny = Wrap(ny);
    } else if (nx < 0 || ny < 0 || nx >= m_size || ny >= m_size) {
      continue;
    }
    if ((m_site[static_cast<std::size_t>(nx) * m_size + ny] & OCCUPIED) == 0) continue;
    sites[count++] = {nx, ny, ClassifySite<Shape>(nx, ny)};
  }
  return count;
}

template <typename Shape>
void ContinuousFastEngine::Recount(const Reached* sites, int count) {
  for (int s = 0; s < count; ++s) {
    const std::uint64_t old = sites[s].code;
    const std::uint64_t code = ClassifySite<Shape>(sites[s].x, sites[s].y);
    if (code == old) continue;
    // Only the classes whose counts change walk the tree; a site's change
    // mostly moves one or two hops from class to class.
    // Each direction takes a hop from one class and gives one to another.
    int changed[2 * Shape::NEIGHBOUR_COUNT];
    int delta[2 * Shape::NEIGHBOUR_COUNT];
    int classes = 0;
    const auto add = [&](int hopClass, int d) {
      for (int i = 0; i < classes; ++i) {
        if (changed[i] == hopClass) {
          delta[i] += d;
          return;
        }
      }
      changed[classes] = hopClass;
      delta[classes++] = d;
    };
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
      const auto before = static_cast<int>((old >> (CODE_BITS * k)) & CODE_MASK);
      const auto after = static_cast<int>((code >> (CODE_BITS * k)) & CODE_MASK);
      if (before == after) continue;
      if (before != 0) add(before - 1, -1);
      if (after != 0) add(after - 1, 1);
    }
    const int block = (sites[s].x * m_size + sites[s].y) >> BLOCK_SHIFT;
    for (int i = 0; i < classes; ++i) {
      if (delta[i] != 0) AddToCount(changed[i], block, delta[i]);
    }
  }
}

template <typename Shape>
void ContinuousFastEngine::SetSite(int x, int y, std::int8_t value) {
  std::vector<std::int8_t>& lattice = m_surface->lattice;
  const int index = y * m_size + x;
  const int key = x * m_size + y;
  const int change = value - lattice[index];
  lattice[index] = value;
  m_atoms += change;
  std::uint8_t& site = m_site[static_cast<std::size_t>(key)];
  // The site is a monomer while it holds an atom and has no neighbour; a
  // neighbour's atom stops being one as its first neighbour arrives (its
  // byte OCCUPIED before), and becomes one as its last leaves (OCCUPIED + 1).
  if ((site & COUNT_MASK) == 0) m_monomers += change;
  const std::uint8_t lonely = change > 0 ? OCCUPIED : OCCUPIED + 1;
  site = static_cast<std::uint8_t>(value != 0 ? site | OCCUPIED : site & ~OCCUPIED);
  if (m_emptyIndex.Kept()) m_emptyIndex.Change(index, value == 0);
  const int parity = Shape::RowClass(y);
  if (x >= 1 && y >= 1 && x < m_size - 1 && y < m_size - 1) {
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
      const int neighbour = key + m_delta.count[parity][k];
      std::uint8_t& n = m_site[static_cast<std::size_t>(neighbour)];
      m_monomers -= n == lonely ? change : 0;
      n = static_cast<std::uint8_t>(n + change);
    }
    return;
  }
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    int nx = x + o.dx, ny = y + o.dy;
    if (m_periodic) {
      nx = Wrap(nx);
      ny = Wrap(ny);
    } else if (nx < 0 || ny < 0 || nx >= m_size || ny >= m_size) {
      continue;
    }
    std::uint8_t& n = m_site[static_cast<std::size_t>(nx) * m_size + ny];
    m_monomers -= n == lonely ? change : 0;
    n = static_cast<std::uint8_t>(n + change);
  }
}

template <typename Shape>
ContinuousFastEngine::Found ContinuousFastEngine::FindHop(int hopClass, std::int64_t k) const {
  // Down the tree to the group that holds the k-th hop of the class.
  const std::int32_t* tree = &m_tree[static_cast<std::size_t>(hopClass) * m_treeStride];
  int group = 0;
  for (int step = m_treeTop; step != 0; step >>= 1) {
    // Nodes past the last group are padding too large to take: no bound to test.
    const int next = group + step;
    const std::int32_t count = tree[next];
    const bool take = count <= k;
    group = take ? next : group;
    k -= take ? count : 0;
  }
  // Along its blocks, eight counts at a time, then one at a time.
  const std::uint8_t* blockHops = &m_blockHops[static_cast<std::size_t>(hopClass) * m_blockCount];
  int block = group << GROUP_SHIFT;
  for (;; block += 8) {
    std::uint64_t counts = 0;
    std::memcpy(&counts, &blockHops[block], sizeof counts);
    // Pairs of counts in 16-bit lanes (at most 2 * 96), then the lanes summed
    // into the top one (at most 8 * 96): no lane overflows.
    constexpr std::uint64_t LOW_BYTES = 0x00FF00FF00FF00FFu;
    const std::uint64_t pairs = (counts & LOW_BYTES) + ((counts >> 8) & LOW_BYTES);
    const auto sum = static_cast<std::int64_t>((pairs * 0x0001000100010001u) >> 48);
    if (k < sum) break;
    k -= sum;
  }
  for (; k >= blockHops[block]; ++block) k -= blockHops[block];
  // Then along the block's occupied sites, classifying only those whose
  // count of neighbours allows a hop of the class.
  const auto field = static_cast<std::uint64_t>(hopClass) + 1;
  const int first = block << BLOCK_SHIFT;
  const int x0 = first / m_size, y0 = first % m_size;
  static_assert(BLOCK_SITES == 16, "a block's bytes are two words");
  std::uint64_t words[2];
  std::memcpy(words, &m_site[static_cast<std::size_t>(first)], sizeof words);
  std::uint64_t code = 0;
  int x = 0, y = 0;
  for (int w = 0;; ++w) {
    std::uint64_t occupied = words[w] & (OCCUPIED_BIT * 0x0101010101010101u);
    for (; occupied != 0; occupied &= occupied - 1) {
      const int j = 8 * w + (__builtin_ctzll(occupied) >> 3);
      const std::uint8_t site = m_site[static_cast<std::size_t>(first) + j];
      if ((m_classesOfCount[site & COUNT_MASK] >> hopClass & 1u) == 0) continue;
      x = x0;
      y = y0 + j;
      while (y >= m_size) {
        y -= m_size;
        ++x;
      }
      code = ClassifySite<Shape>(x, y);
      const int here = CountFields(code, field);
      if (k < here) {
        for (int direction = 0;; ++direction) {
          if (((code >> (CODE_BITS * direction)) & CODE_MASK) == field && k-- == 0) return {x, y, direction};
        }
      }
      k -= here;
    }
  }
}

int ContinuousFastEngine::Land(int drawn) {
  ContinuousSurface& s = *m_surface;
  if (s.lattice[static_cast<std::size_t>(drawn)] == 0 || m_model.landing != Landing::NEAREST) {
    return LandDeposit(m_model, m_landing, s, drawn);
  }
  // Few empty sites: the walk would cross the occupied lattice between them.
  // Off the ring, at least the sites less the ring and the atoms are empty
  // (a starting surface's atoms may still be on the ring).
  const std::int64_t ringSites = m_periodic ? 0 : 4 * (static_cast<std::int64_t>(m_size) - 1);
  if (!m_emptyIndex.Kept() && SiteCount(m_size) - ringSites - m_atoms <=
                                  static_cast<std::int64_t>(NearestEmptyIndex::Bound(m_size))) {
    m_emptyIndex.Build(s.lattice, m_size, m_periodic, m_model.lattice);
  }
  if (!m_emptyIndex.Kept()) return LandDeposit(m_model, m_landing, s, drawn);
  const std::vector<int>& nearest = m_emptyIndex.Find(s.lattice, drawn);
  if (nearest.empty()) return -1;
  return nearest[DrawBelow(s.generator, nearest.size())];
}

template <typename Shape>
void ContinuousFastEngine::SettleRing() {
  ContinuousSurface& s = *m_surface;
  Geometry(m_size, Boundary::ABSORBING).ForEachRingSite([this, &s](int x, int y) {
    Paint(s.frame, y * m_size + x, RED);
    if (s.lattice[static_cast<std::size_t>(y) * m_size + x] == 0) return;
    ++s.absorbed;
    Reached reached[NeighbourReach::MAX_HOP_SIZE];
    int count = Reach<Shape>(x, y, REACH<Shape>.reach[Shape::RowClass(y)],
                             COLUMN_MASKS<Shape>.reach[Shape::RowClass(y)], reached);
    SetSite<Shape>(x, y, 0);
    Recount<Shape>(reached, count);
  });
  m_ringSettled = true;
}

EventResult ContinuousFastEngine::Step() {
  if (m_model.lattice == LatticeKind::HEXAGONAL) return StepOn<OffsetRows>();
  return WithLattice(m_model.lattice, [this](auto shape) { return StepOn<decltype(shape)>(); });
}

template <typename Shape>
EventResult ContinuousFastEngine::StepOn() {
  ContinuousSurface& s = *m_surface;
  EventResult result;
  const double* rates = m_hopModel.Rates();
  const double total = TotalEventRate(m_total, rates, m_classCount, m_depositionRate);
  if (total == 0) {
    result.halted = true;
    return result;
  }
  const double threshold = DrawUnit(s.generator) * total;
  const int choice = ChooseEvent(m_total, rates, m_classCount, m_depositionRate, threshold);
  Reached reached[NeighbourReach::MAX_HOP_SIZE];
  if (choice == DEPOSITION_CHOICE) {
    const auto drawn =
        static_cast<int>(DrawBelow(s.generator, static_cast<std::uint64_t>(SiteCount(m_size))));
    result.deposited = true;
    ++s.deposits;
    const int site = Land(drawn);
    const int x = site % m_size, y = site / m_size;
    result.destination = site;  // -1 when it was lost
    if (site < 0) {
      result.lost = true;
      ++s.lost;
    } else if (m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(x, y)) {
      // Onto the absorbing ring it would be emptied again at once.
      int count = Reach<Shape>(x, y, REACH<Shape>.reach[Shape::RowClass(y)],
                               COLUMN_MASKS<Shape>.reach[Shape::RowClass(y)], reached);
      reached[count++] = {x, y, 0};
      SetSite<Shape>(x, y, 1);
      Recount<Shape>(reached, count);
    } else {
      ++s.absorbed;
    }
  } else {
    const auto [x, y, direction] = FindHop<Shape>(
        choice,
        static_cast<std::int64_t>(DrawBelow(s.generator, static_cast<std::uint64_t>(m_total[choice]))));
    const HopOffset& hop = Shape::Hops(y)[direction];
    const int x1 = m_periodic ? Wrap(x + hop.dx) : x + hop.dx,
              y1 = m_periodic ? Wrap(y + hop.dy) : y + hop.dy;
    const int parity = Shape::RowClass(y);
    int count = Reach<Shape>(x, y,
                             {REACH<Shape>.hopReach[parity][direction],
                              static_cast<std::size_t>(REACH<Shape>.hopReachCount[parity][direction])},
                             COLUMN_MASKS<Shape>.hopReach[parity][direction], reached);
    SetSite<Shape>(x, y, 0);
    Paint(s.frame, y * m_size + x, BLACK);
    Paint(s.frame, y1 * m_size + x1, WHITE);
    if (m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(x1, y1)) {
      SetSite<Shape>(x1, y1, 1);
      reached[count++] = {x1, y1, 0};
    } else {
      Paint(s.frame, y1 * m_size + x1, RED);  // the atom left through the ring
      ++s.absorbed;
    }
    Recount<Shape>(reached, count);
    result.hopClass = choice;
    result.origin = y * m_size + x;
    result.destination = y1 * m_size + x1;
  }
  if (!m_periodic && !m_ringSettled) SettleRing<Shape>();
  s.time += -std::log(1.0 - DrawUnit(s.generator)) / total;
  ++s.events;
  // Only asked for by the checked runs: a run not asking pays one test.
  if (StepChecksWanted()) {
    if (std::string why; !CheckInvariants(&why)) {
      std::fprintf(stderr, "continuous fast engine: %s\n", why.c_str());
      std::abort();
    }
  }
  return result;
}

bool ContinuousFastEngine::CheckInvariants(std::string* why) const {
  return WithLattice(m_model.lattice, [this, why](auto shape) { return CheckOn<decltype(shape)>(why); });
}

template <typename Shape>
bool ContinuousFastEngine::CheckOn(std::string* why) const {
  const auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const ContinuousSurface& s = *m_surface;
  const std::size_t sites = static_cast<std::size_t>(SiteCount(m_size));
  if (s.size != m_size || s.lattice.size() != sites || s.frame.size() != sites * 4) {
    return fail("the surface changed its size");
  }
  for (std::size_t i = 0; i < sites; ++i) {
    if (s.lattice[i] != 0 && s.lattice[i] != 1)
      return fail("lattice byte " + std::to_string(i) + " is not 0 or 1");
  }
  for (int y = 0; y < m_size; ++y) {
    for (int x = 0; x < m_size; ++x) {
      const int expected = CountOccupiedNeighbours<Shape>(s.lattice, m_size, m_periodic, x, y);
      const std::uint8_t site = m_site[static_cast<std::size_t>(x) * m_size + y];
      if ((site & COUNT_MASK) != expected) {
        return fail("neighbour count of site (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                    std::to_string(site & COUNT_MASK) + ", not " + std::to_string(expected));
      }
    }
  }
  // Whether each site holds an atom, once every count is found right: an atom
  // placed behind the engine's back shows first in its neighbours' counts.
  for (int y = 0; y < m_size; ++y) {
    for (int x = 0; x < m_size; ++x) {
      const std::uint8_t site = m_site[static_cast<std::size_t>(x) * m_size + y];
      if ((site & ~(OCCUPIED | COUNT_MASK)) != 0 ||
          ((site & OCCUPIED) != 0) != (s.lattice[static_cast<std::size_t>(y) * m_size + x] != 0)) {
        return fail("site (" + std::to_string(x) + ", " + std::to_string(y) + ") is kept as " +
                    std::to_string(site) + ", not as its lattice byte " +
                    std::to_string(s.lattice[static_cast<std::size_t>(y) * m_size + x]));
      }
    }
  }
  for (std::size_t key = sites; key < m_site.size(); ++key) {
    if (m_site[key] != 0) return fail("padding site " + std::to_string(key) + " is not empty");
  }
  // The codes against the reference listing, which comes in key order; the
  // block counts against the codes; and the tree against the running per-class
  // sums up to each group's end: a tree whose every prefix query is right has
  // every node right.
  const std::vector<ContinuousHop> hops = ListContinuousHops(s, m_hopModel, m_model.lattice);
  const int directions = MostNeighbours(m_model.lattice);
  std::size_t next = 0;
  std::int64_t running[MAX_HOP_CLASS_COUNT] = {};
  int inBlock[MAX_HOP_CLASS_COUNT] = {};
  for (int key = 0; key < static_cast<int>(m_site.size()); ++key) {
    const int x = key / m_size, y = key % m_size;
    const std::uint64_t kept = key < m_size * m_size ? ClassifySite<Shape>(x, y) : 0;
    std::uint64_t code = 0;
    for (; next < hops.size() && hops[next].origin == y * m_size + x && key < m_size * m_size; ++next) {
      const ContinuousHop& hop = hops[next];
      int direction = 0;
      while (direction < directions - 1) {
        const HopOffset o = WithLattice(m_model.lattice, [y, direction](auto shape) {
          return decltype(shape)::Hops(y)[static_cast<std::size_t>(direction)];
        });
        if (NeighbourIndex(m_size, m_periodic, x, y, o.dx, o.dy) == hop.destination) break;
        ++direction;
      }
      code |= static_cast<std::uint64_t>(hop.hopClass + 1) << (CODE_BITS * direction);
      ++running[hop.hopClass];
    }
    if (code != kept) {
      return fail("hops of site (" + std::to_string(x) + ", " + std::to_string(y) + ") are coded " +
                  std::to_string(kept) + ", not " + std::to_string(code));
    }
    for (int c = 0; c < m_classCount; ++c) inBlock[c] += CountFields(code, static_cast<std::uint64_t>(c) + 1);
    if ((key + 1) % BLOCK_SITES != 0) continue;
    const int block = key >> BLOCK_SHIFT;
    for (int c = 0; c < m_classCount; ++c) {
      const int kept = m_blockHops[static_cast<std::size_t>(c) * m_blockCount + block];
      if (kept != inBlock[c]) {
        return fail("block " + std::to_string(block) + " counts " + std::to_string(kept) + " hops of class " +
                    std::to_string(c) + ", not " + std::to_string(inBlock[c]));
      }
      inBlock[c] = 0;
    }
    if ((block + 1) % GROUP_BLOCKS != 0) continue;
    std::int64_t query[MAX_HOP_CLASS_COUNT] = {};
    for (int i = (block >> GROUP_SHIFT) + 1; i > 0; i -= i & -i) {
      for (int c = 0; c < m_classCount; ++c)
        query[c] += m_tree[static_cast<std::size_t>(c) * m_treeStride + i];
    }
    for (int c = 0; c < m_classCount; ++c) {
      if (query[c] != running[c]) {
        return fail("the tree counts " + std::to_string(query[c]) + " hops of class " + std::to_string(c) +
                    " up to group " + std::to_string(block >> GROUP_SHIFT) + ", not " +
                    std::to_string(running[c]));
      }
    }
  }
  if (next != hops.size()) return fail("a hop was listed out of key order");
  for (int c = 0; c < m_classCount; ++c) {
    if (running[c] != m_total[c]) {
      return fail("class " + std::to_string(c) + " has " + std::to_string(m_total[c]) + " hops, not " +
                  std::to_string(running[c]));
    }
  }
  if (const auto atoms = std::count(s.lattice.begin(), s.lattice.end(), std::int8_t{1}); atoms != m_atoms) {
    return fail("the engine counts " + std::to_string(m_atoms) + " atoms, not " + std::to_string(atoms));
  }
  if (const long long monomers = CountMonomers(s.lattice, m_size, m_periodic, m_model.lattice);
      monomers != m_monomers) {
    return fail("the engine counts " + std::to_string(m_monomers) + " monomers, not " +
                std::to_string(monomers));
  }
  if (m_emptyIndex.Kept() && !m_emptyIndex.Matches(s.lattice)) {
    return fail("the index of empty sites is not the lattice's");
  }
  if (!m_periodic && m_ringSettled) {
    std::string unsettled;  // the first ring site with an atom or without its red
    Geometry(m_size, Boundary::ABSORBING).ForEachRingSite([&](int x, int y) {
      const std::size_t site = static_cast<std::size_t>(y) * m_size + x;
      const std::uint8_t* pixel = &s.frame[site * 4];
      if (!unsettled.empty()) return;
      if (s.lattice[site] != 0) {
        unsettled = "ring site " + std::to_string(site) + " holds an atom";
      } else if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 255) {
        unsettled = "ring pixel " + std::to_string(site) + " is not red";
      }
    });
    if (!unsettled.empty()) return fail(unsettled);
  }
  return true;
}

std::size_t ContinuousFastEngine::MemoryBytes() const {
  return sizeof *this + m_site.capacity() * sizeof(std::uint8_t) +
         m_blockHops.capacity() * sizeof(std::uint8_t) + m_tree.capacity() * sizeof(std::int32_t) +
         m_landing.MemoryBytes() + m_emptyIndex.MemoryBytes();
}

}  // namespace dravik
