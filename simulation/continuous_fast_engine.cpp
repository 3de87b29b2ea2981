#include "simulation/continuous_fast_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
  const Geometry geometry(m_size, model.boundary);
  const std::int64_t sites = SiteCount(m_size);
  constexpr int GROUP_SITES = BLOCK_SITES * GROUP_BLOCKS;
  m_groupCount = static_cast<int>((sites + GROUP_SITES - 1) / GROUP_SITES);
  m_blockCount = m_groupCount * GROUP_BLOCKS;
  m_treeTop = static_cast<int>(std::bit_floor(static_cast<unsigned>(m_groupCount)));
  WithLattice(model.lattice, [this, &geometry](auto shape) {
    using Shape = decltype(shape);
    const NeighbourDeltasOf<Shape> deltas = MakeNeighbourDeltas<Shape>(geometry);
    for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
      std::copy(std::begin(deltas.count[p]), std::end(deltas.count[p]), m_delta.count[p]);
      std::copy(std::begin(deltas.hop[p]), std::end(deltas.hop[p]), m_delta.hop[p]);
    }
  });
  m_neighbours.resize(static_cast<std::size_t>(sites));
  m_code.resize(static_cast<std::size_t>(m_blockCount) << BLOCK_SHIFT);
  m_blockHops.resize(static_cast<std::size_t>(m_blockCount) * m_classCount);
  m_tree.resize(static_cast<std::size_t>(m_groupCount + 1) * m_classCount);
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
  for (int y = 0; y < m_size; ++y) {
    for (int x = 0; x < m_size; ++x) {
      m_neighbours[static_cast<std::size_t>(y) * m_size + x] =
          static_cast<std::uint8_t>(CountOccupiedNeighbours<Shape>(s.lattice, m_size, m_periodic, x, y));
    }
  }
  std::fill(m_blockHops.begin(), m_blockHops.end(), 0);
  std::fill(m_tree.begin(), m_tree.end(), 0);
  std::fill(std::begin(m_total), std::end(m_total), 0);
  m_atoms = std::count(s.lattice.begin(), s.lattice.end(), std::int8_t{1});
  for (int x = 0; x < m_size; ++x) {
    for (int y = 0; y < m_size; ++y) {
      const int key = x * m_size + y;
      const std::uint64_t code = ClassifySite<Shape>(x, y);
      m_code[key] = code;
      for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
        const auto field = static_cast<int>((code >> (CODE_BITS * k)) & CODE_MASK);
        if (field == 0) continue;
        ++m_blockHops[static_cast<std::size_t>(field - 1) * m_blockCount + (key >> BLOCK_SHIFT)];
        ++m_tree[static_cast<std::size_t>((key >> (BLOCK_SHIFT + GROUP_SHIFT)) + 1) * m_classCount + field -
                 1];
        ++m_total[field - 1];
      }
    }
  }
  // Each node passes its sum on to its parent: a Fenwick tree in one pass.
  for (int i = 1; i <= m_groupCount; ++i) {
    const int parent = i + (i & -i);
    if (parent > m_groupCount) continue;
    for (int c = 0; c < m_classCount; ++c) {
      m_tree[static_cast<std::size_t>(parent) * m_classCount + c] +=
          m_tree[static_cast<std::size_t>(i) * m_classCount + c];
    }
  }
  m_ringSettled = false;
  m_emptyIndex.Clear();
}

template <typename Shape>
std::uint64_t ContinuousFastEngine::ClassifySite(int x, int y) const {
  const std::vector<std::int8_t>& lattice = m_surface->lattice;
  const int index = y * m_size + x;
  if (lattice[index] == 0) return 0;
  const bool inner = x >= 1 && y >= 1 && x < m_size - 1 && y < m_size - 1;
  if (!inner && !m_periodic) return 0;  // the ring has no origins
  const std::uint8_t(&codes)[7] = m_hopModel.Codes()[m_neighbours[index]];
  const int parity = Shape::RowClass(y);
  std::uint64_t code = 0;
  for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
    const int destination = inner ? index + m_delta.hop[parity][k]
                                  : Wrap(y + Shape::Hops(y)[k].dy) * m_size + Wrap(x + Shape::Hops(y)[k].dx);
    if (lattice[destination] == 0)
      code |= static_cast<std::uint64_t>(codes[m_neighbours[destination]]) << (CODE_BITS * k);
  }
  return code;
}

void ContinuousFastEngine::AddToCount(int hopClass, int block, int delta) {
  m_total[hopClass] += delta;
  std::uint8_t& inBlock = m_blockHops[static_cast<std::size_t>(hopClass) * m_blockCount + block];
  inBlock = static_cast<std::uint8_t>(inBlock + delta);
  for (int i = (block >> GROUP_SHIFT) + 1; i <= m_groupCount; i += i & -i) {
    m_tree[static_cast<std::size_t>(i) * m_classCount + hopClass] += delta;
  }
}

template <typename Shape>
void ContinuousFastEngine::Reclassify(int x, int y) {
  const int key = x * m_size + y;
  const std::uint64_t code = ClassifySite<Shape>(x, y);
  const std::uint64_t old = m_code[key];
  if (code == old) return;
  m_code[key] = code;
  // Only the classes whose counts change walk the tree; a site's change
  // mostly moves one or two hops from class to class.
  // Each direction takes a hop from one class and gives one to another.
  int changed[2 * Shape::NEIGHBOUR_COUNT];
  int delta[2 * Shape::NEIGHBOUR_COUNT];
  int count = 0;
  const auto add = [&](int hopClass, int d) {
    for (int i = 0; i < count; ++i) {
      if (changed[i] == hopClass) {
        delta[i] += d;
        return;
      }
    }
    changed[count] = hopClass;
    delta[count++] = d;
  };
  for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
    const auto before = static_cast<int>((old >> (CODE_BITS * k)) & CODE_MASK);
    const auto after = static_cast<int>((code >> (CODE_BITS * k)) & CODE_MASK);
    if (before == after) continue;
    if (before != 0) add(before - 1, -1);
    if (after != 0) add(after - 1, 1);
  }
  for (int i = 0; i < count; ++i) {
    if (delta[i] != 0) AddToCount(changed[i], key >> BLOCK_SHIFT, delta[i]);
  }
}

template <typename Shape>
void ContinuousFastEngine::ReclassifyReach(int x, int y, std::span<const SiteOffset> reach) {
  // The codes of a reach lie in up to seven columns, far apart in key order:
  // ask for all of their lines at once rather than one miss after another.
  for (const SiteOffset& o : reach) {
    const int nx = m_periodic ? Wrap(x + o.dx) : std::clamp(x + o.dx, 0, m_size - 1);
    const int ny = m_periodic ? Wrap(y + o.dy) : std::clamp(y + o.dy, 0, m_size - 1);
    __builtin_prefetch(&m_code[static_cast<std::size_t>(nx) * m_size + ny]);
  }
  for (const SiteOffset& o : reach) {
    int nx = x + o.dx, ny = y + o.dy;
    if (m_periodic) {
      nx = Wrap(nx);
      ny = Wrap(ny);
    } else if (nx < 0 || ny < 0 || nx >= m_size || ny >= m_size) {
      continue;
    }
    Reclassify<Shape>(nx, ny);
  }
}

template <typename Shape>
void ContinuousFastEngine::SetSite(int x, int y, std::int8_t value) {
  std::vector<std::int8_t>& lattice = m_surface->lattice;
  const int index = y * m_size + x;
  const int change = value - lattice[index];
  lattice[index] = value;
  m_atoms += change;
  if (m_emptyIndex.Kept()) m_emptyIndex.Change(index, value == 0);
  const int parity = Shape::RowClass(y);
  if (x >= 1 && y >= 1 && x < m_size - 1 && y < m_size - 1) {
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) m_neighbours[index + m_delta.count[parity][k]] += change;
    return;
  }
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    const int n = NeighbourIndex(m_size, m_periodic, x, y, o.dx, o.dy);
    if (n >= 0) m_neighbours[n] += change;
  }
}

int ContinuousFastEngine::FindHop(int hopClass, std::int64_t k, int& direction) const {
  // Down the tree to the group that holds the k-th hop of the class, then
  // along its blocks.
  int group = 0;
  for (int step = m_treeTop; step != 0; step >>= 1) {
    const int next = group + step;
    if (next > m_groupCount) continue;
    const std::int32_t count = m_tree[static_cast<std::size_t>(next) * m_classCount + hopClass];
    if (count <= k) {
      group = next;
      k -= count;
    }
  }
  const std::uint8_t* blockHops = &m_blockHops[static_cast<std::size_t>(hopClass) * m_blockCount];
  int block = group << GROUP_SHIFT;
  for (; k >= blockHops[block]; ++block) k -= blockHops[block];
  const auto field = static_cast<std::uint64_t>(hopClass) + 1;
  int key = block << BLOCK_SHIFT;
  for (;; ++key) {
    const int here = CountFields(m_code[key], field);
    if (k < here) break;
    k -= here;
  }
  const std::uint64_t code = m_code[key];
  for (direction = 0;; ++direction) {
    if (((code >> (CODE_BITS * direction)) & CODE_MASK) == field && k-- == 0) return key;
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
    SetSite<Shape>(x, y, 0);
    ReclassifyReach<Shape>(x, y, REACH<Shape>.reach[Shape::RowClass(y)]);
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
  if (choice == DEPOSITION_CHOICE) {
    const auto drawn =
        static_cast<int>(DrawBelow(s.generator, static_cast<std::uint64_t>(SiteCount(m_size))));
    result.deposited = true;
    ++s.deposits;
    const int site = Land(drawn);
    const int x = site % m_size, y = site / m_size;
    if (site < 0) {
      result.lost = true;
      ++s.lost;
    } else if (m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(x, y)) {
      // Onto the absorbing ring it would be emptied again at once.
      SetSite<Shape>(x, y, 1);
      ReclassifyReach<Shape>(x, y, REACH<Shape>.reach[Shape::RowClass(y)]);
    } else {
      ++s.absorbed;
    }
  } else {
    int direction = 0;
    const int key = FindHop(
        choice,
        static_cast<std::int64_t>(DrawBelow(s.generator, static_cast<std::uint64_t>(m_total[choice]))),
        direction);
    const int x = key / m_size, y = key % m_size;
    const HopOffset& hop = Shape::Hops(y)[direction];
    const int x1 = m_periodic ? Wrap(x + hop.dx) : x + hop.dx,
              y1 = m_periodic ? Wrap(y + hop.dy) : y + hop.dy;
    SetSite<Shape>(x, y, 0);
    Paint(s.frame, y * m_size + x, BLACK);
    Paint(s.frame, y1 * m_size + x1, WHITE);
    if (m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(x1, y1)) {
      SetSite<Shape>(x1, y1, 1);
    } else {
      Paint(s.frame, y1 * m_size + x1, RED);  // the atom left through the ring
      ++s.absorbed;
    }
    const int parity = Shape::RowClass(y);
    ReclassifyReach<Shape>(x, y,
                           {REACH<Shape>.hopReach[parity][direction],
                            static_cast<std::size_t>(REACH<Shape>.hopReachCount[parity][direction])});
    result.hopClass = choice;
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
      const int expected = CountOccupiedNeighbours(s.lattice, m_size, m_periodic, m_model.lattice, x, y);
      if (m_neighbours[static_cast<std::size_t>(y) * m_size + x] != expected) {
        return fail("neighbour count of site (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                    std::to_string(m_neighbours[static_cast<std::size_t>(y) * m_size + x]) + ", not " +
                    std::to_string(expected));
      }
    }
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
  for (int key = 0; key < static_cast<int>(m_code.size()); ++key) {
    const int x = key / m_size, y = key % m_size;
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
    if (code != m_code[key]) {
      return fail("hops of site (" + std::to_string(x) + ", " + std::to_string(y) + ") are coded " +
                  std::to_string(m_code[key]) + ", not " + std::to_string(code));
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
        query[c] += m_tree[static_cast<std::size_t>(i) * m_classCount + c];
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
  return sizeof *this + m_neighbours.capacity() * sizeof(std::uint8_t) +
         m_code.capacity() * sizeof(std::uint64_t) + m_blockHops.capacity() * sizeof(std::uint8_t) +
         m_tree.capacity() * sizeof(std::int32_t) + m_landing.MemoryBytes() + m_emptyIndex.MemoryBytes();
}

}  // namespace dravik
