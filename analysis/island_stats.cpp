#include "analysis/island_stats.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "simulation/continuous.h"
#include "simulation/geometry.h"

namespace dravik {

int g_siteGroup[SITE_COUNT];
int g_groupSize[SITE_COUNT];
int g_groupCount;

namespace {

static_assert(LATTICE_SIZE % 2 == 0 && LATTICE_SIZE >= MIN_CONTINUOUS_SIZE &&
                  LATTICE_SIZE <= MAX_CONTINUOUS_SIZE,
              "the window's lattice is one of the sizes any analyser takes");

__extension__ typedef __int128 Wide;

int FindRoot(int* parent, int site) {
  // Path halving keeps the trees flat without a second pass.
  while (parent[site] != site) {
    parent[site] = parent[parent[site]];
    site = parent[site];
  }
  return site;
}

// The smaller index stays the root, so a group's root is its first site in
// scan order, and every parent lies before its child, which the labelling pass
// relies on. True when two groups became one.
bool Join(int* parent, int a, int b) {
  const int rootA = FindRoot(parent, a);
  const int rootB = FindRoot(parent, b);
  if (rootA < rootB) {
    parent[rootB] = rootA;
    return true;
  }
  if (rootB < rootA) {
    parent[rootA] = rootB;
    return true;
  }
  return false;
}

// Calls visit(x) for every site of `row` holding exactly 1, in order. Both
// passes of the analysis read the whole lattice, mostly empty or a coin toss
// per site; testing eight sites a word at a time spares the branch per site
// that neither a sparse nor a dense lattice predicts well.
template <typename Visit>
void ForEachAtom(const std::int8_t* row, int size, Visit&& visit) {
  int x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    constexpr std::uint64_t LOW = 0x7F7F7F7F7F7F7F7Fu;
    constexpr std::uint64_t HIGH = 0x8080808080808080u;
    for (; x + 8 <= size; x += 8) {
      std::uint64_t word;
      std::memcpy(&word, row + x, sizeof word);
      if (word == 0) {
        continue;
      }
      // A byte of `other` is 0 exactly where the site holds 1; its top bit
      // marks a nonzero byte without carries between bytes.
      const std::uint64_t other = word ^ ONES;
      std::uint64_t ones = ~((((other & LOW) + LOW) | other) & HIGH) & HIGH;
      while (ones != 0) {
        visit(x + std::countr_zero(ones) / 8);
        ones &= ones - 1;
      }
    }
  }
  for (; x < size; ++x) {
    if (row[x] == 1) {
      visit(x);
    }
  }
}

// The window's analyser works in these, so that its labelling can be read
// through g_siteGroup and g_groupSize.
IslandAnalyser::GroupMoments g_moments[SITE_COUNT];

// Rg^2 = <r^2> - <r>^2 with x = halfX / 2 and y = row * the shape's row
// height (sqrt(3) / 2 on the hexagonal lattice), over a common denominator
// 4 n^2 so that this numerator is an exact integer.
template <typename Shape, typename Sum>
Wide GyrationNumerator(Wide n, Sum sumX, Sum sumXX, Sum sumY, Sum sumYY) {
  return (n * sumXX - static_cast<Wide>(sumX) * sumX) +
         Shape::FOUR_ROW_HEIGHT_SQUARED * (n * sumYY - static_cast<Wide>(sumY) * sumY);
}

// The neighbours in counting order that the scan, row by row and left to
// right, has already passed: those above, and the one to the left.
template <typename Shape>
struct EarlierNeighbours {
  int k[Shape::NEIGHBOUR_COUNT] = {};
  int count = 0;
};
template <typename Shape>
constexpr EarlierNeighbours<Shape> MakeEarlierNeighbours() {
  EarlierNeighbours<Shape> e;
  for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
    const SiteOffset o = Shape::Neighbours(0)[k];
    if (o.dy < 0 || (o.dy == 0 && o.dx < 0)) e.k[e.count++] = k;
  }
  return e;
}
// The same indices on every row class, so one list serves them all.
template <typename Shape>
constexpr bool EarlierAlikeOnEveryRow() {
  constexpr EarlierNeighbours<Shape> e = MakeEarlierNeighbours<Shape>();
  for (int row = 0; row < Shape::ROW_CLASSES; ++row) {
    int earlier = 0;
    for (int i = 0; i < e.count; ++i) {
      const SiteOffset o = Shape::Neighbours(row)[e.k[i]];
      earlier += o.dy < 0 || (o.dy == 0 && o.dx < 0) ? 1 : 0;
    }
    int all = 0;
    for (const SiteOffset& o : Shape::Neighbours(row)) all += o.dy < 0 || (o.dy == 0 && o.dx < 0) ? 1 : 0;
    if (earlier != e.count || all != e.count) return false;
  }
  return true;
}
template <typename... Shapes>
constexpr bool EarlierAlikeOnEveryRow(LatticeList<Shapes...>) {
  return (EarlierAlikeOnEveryRow<Shapes>() && ...);
}
static_assert(EarlierAlikeOnEveryRow(Lattices{}),
              "the offsets taken are those of the neighbours the scan has passed");
static_assert(MakeEarlierNeighbours<OffsetRows>().count == 3 &&
                  MakeEarlierNeighbours<OffsetRows>().k[0] == 0 &&
                  MakeEarlierNeighbours<OffsetRows>().k[1] == 1 &&
                  MakeEarlierNeighbours<OffsetRows>().k[2] == 3,
              "on the offset rows: one to the left, two in the row above");

// While a group is walked, each site the walk has reached holds, instead of its
// label, which copy of the lattice it was reached in: a negative mark, so that
// the labels of the sites still to reach (all >= 0) tell them apart. A walk of n
// steps goes at most n sites from its start, so the copy is at most N + 1 away
// on either axis, inside the span; both copies' codes together fit an int.
constexpr int IMAGE_BIAS = MAX_CONTINUOUS_SIZE + 2;
constexpr int IMAGE_SPAN = 2 * IMAGE_BIAS;
static_assert(static_cast<long long>(IMAGE_SPAN) * IMAGE_SPAN <= INT_MAX);

int ImageMark(int imageX, int imageY) {
  return -1 - ((imageX + IMAGE_BIAS) * IMAGE_SPAN + (imageY + IMAGE_BIAS));
}

void ReadImageMark(int mark, int& imageX, int& imageY) {
  const int code = -1 - mark;
  imageX = code / IMAGE_SPAN - IMAGE_BIAS;
  imageY = code % IMAGE_SPAN - IMAGE_BIAS;
}

// A group's moments at the positions it is measured at, in the units of
// GroupMoments, wide enough for a walked group.
struct WideMoments {
  Wide n;
  Wide sumX;
  Wide sumXX;
  Wide sumY;
  Wide sumYY;
};

// The moments of a group that crosses an edge of a periodic lattice, at the
// positions a breadth-first walk from `first` gives its sites; the group's
// labels are as before when it returns. `walk` has room for the group.
template <typename Shape>
WideMoments WalkedMoments(const std::int8_t* lattice, int size, int* siteGroup, int* walk, int group,
                          int first) {
  siteGroup[first] = ImageMark(0, 0);
  walk[0] = first;
  int reached = 1;
  Wide sumX = 0;
  Wide sumXX = 0;
  Wide sumY = 0;
  Wide sumYY = 0;
  for (int next = 0; next < reached; ++next) {
    const int site = walk[next];
    const int x = site % size;
    const int y = site / size;
    int imageX = 0;
    int imageY = 0;
    ReadImageMark(siteGroup[site], imageX, imageY);
    // N is even on the offset rows, so a copy's rows keep their parity and
    // with it their shift.
    const Wide halfX = 2 * (x + static_cast<Wide>(imageX) * size) + Shape::HalfShift(y);
    const Wide row = y + static_cast<Wide>(imageY) * size;
    sumX += halfX;
    sumXX += halfX * halfX;
    sumY += row;
    sumYY += row * row;
    for (const SiteOffset& offset : Shape::Neighbours(y)) {
      int nx = x + offset.dx;
      int ny = y + offset.dy;
      int nextImageX = imageX;
      int nextImageY = imageY;
      if (nx < 0) {
        nx += size;
        --nextImageX;
      } else if (nx >= size) {
        nx -= size;
        ++nextImageX;
      }
      if (ny < 0) {
        ny += size;
        --nextImageY;
      } else if (ny >= size) {
        ny -= size;
        ++nextImageY;
      }
      const int neighbour = ny * size + nx;
      if (lattice[neighbour] == 1 && siteGroup[neighbour] >= 0) {
        siteGroup[neighbour] = ImageMark(nextImageX, nextImageY);
        walk[reached++] = neighbour;
      }
    }
  }
  for (int k = 0; k < reached; ++k) {
    siteGroup[walk[k]] = group;
  }
  return {reached, sumX, sumXX, sumY, sumYY};
}

}  // namespace

IslandAnalyser::IslandAnalyser() : IslandAnalyser(LATTICE_SIZE, false) {}

IslandAnalyser::IslandAnalyser(int size, bool periodic, LatticeKind lattice)
    : m_size(size),
      m_periodic(periodic),
      m_lattice(lattice),
      m_own(true),
      m_siteGroup(nullptr),
      m_groupSize(nullptr),
      m_groupCount(&m_ownGroupCount),
      m_moments(nullptr) {
  if (!IsLatticeKind(lattice)) {
    throw std::invalid_argument("lattice " + std::to_string(static_cast<int>(lattice)) + " is none of " +
                                LatticeNames());
  }
  if (lattice != DEFAULT_LATTICE && (size < MIN_CONTINUOUS_SIZE || size > MAX_CONTINUOUS_SIZE)) {
    throw std::invalid_argument("a lattice of " + std::to_string(size) + " x " + std::to_string(size) +
                                " sites: the side must be " + std::to_string(MIN_CONTINUOUS_SIZE) + " ... " +
                                std::to_string(MAX_CONTINUOUS_SIZE));
  }
  if (lattice == DEFAULT_LATTICE &&
      (size % 2 != 0 || size < MIN_CONTINUOUS_SIZE || size > MAX_CONTINUOUS_SIZE)) {
    throw std::invalid_argument("a lattice of " + std::to_string(size) + " x " + std::to_string(size) +
                                " sites: the side must be even, " + std::to_string(MIN_CONTINUOUS_SIZE) +
                                " ... " + std::to_string(MAX_CONTINUOUS_SIZE));
  }
}

IslandAnalyser::IslandAnalyser(int* siteGroup, int* groupSize, int* groupCount, GroupMoments* moments)
    : m_size(LATTICE_SIZE),
      m_periodic(false),
      m_own(false),
      m_siteGroup(siteGroup),
      m_groupSize(groupSize),
      m_groupCount(groupCount),
      m_moments(moments) {}

IslandAnalyser::~IslandAnalyser() = default;

IslandStats AnalyseLattice(const std::int8_t* lattice) {
  static IslandAnalyser window(g_siteGroup, g_groupSize, &g_groupCount, g_moments);
  return window.Analyse(lattice);
}

std::map<int, int> SizeDistribution() {
  std::map<int, int> counts;
  for (int group = 0; group < g_groupCount; ++group) {
    ++counts[g_groupSize[group]];
  }
  return counts;
}

std::map<int, int> IslandAnalyser::SizeDistribution() const {
  std::map<int, int> counts;
  for (int group = 0; group < *m_groupCount; ++group) {
    ++counts[m_groupSize[group]];
  }
  return counts;
}

std::size_t IslandAnalyser::MemoryBytes() const {
  if (!m_own) {
    return 0;
  }
  const auto sites = static_cast<std::size_t>(m_size) * static_cast<std::size_t>(m_size);
  const std::size_t perGroup = sizeof(int) + sizeof(GroupMoments) + (m_periodic ? sizeof(int) : 0);
  return (m_ownSiteGroup ? sites * sizeof(int) : 0) + static_cast<std::size_t>(m_groupCapacity) * perGroup +
         static_cast<std::size_t>(m_walkCapacity) * sizeof(int) + m_edgeJoins.capacity() * sizeof(int);
}

void IslandAnalyser::Reserve(int groups) {
  if (m_ownSiteGroup == nullptr) {
    // Every entry is written before it is read, so nothing is cleared: the
    // pages of sites that never hold an atom are never even touched.
    m_ownSiteGroup = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(m_size) * m_size);
    m_siteGroup = m_ownSiteGroup.get();
  }
  if (groups > m_groupCapacity || m_groupSize == nullptr) {
    // Half as much again, so that a lattice that gains groups tick by tick
    // does not reallocate every time; nothing needs keeping across the move.
    const int capacity = std::max({groups, m_groupCapacity + m_groupCapacity / 2, 16});
    m_ownGroupSize = std::make_unique_for_overwrite<int[]>(capacity);
    m_ownMoments = std::make_unique_for_overwrite<GroupMoments[]>(capacity);
    if (m_periodic) {
      m_firstSite = std::make_unique_for_overwrite<int[]>(capacity);
    }
    m_groupCapacity = capacity;
    m_groupSize = m_ownGroupSize.get();
    m_moments = m_ownMoments.get();
  }
}

IslandStats IslandAnalyser::Analyse(const std::int8_t* lattice) {
  return WithLattice(m_lattice, [this, lattice](auto shape) { return AnalyseOn<decltype(shape)>(lattice); });
}

template <typename Shape>
IslandStats IslandAnalyser::AnalyseOn(const std::int8_t* lattice) {
  const int size = m_size;
  const Geometry geometry(size, m_periodic ? Boundary::PERIODIC : Boundary::ABSORBING);
  if (m_own) {
    Reserve(0);
  }
  // Until the labelling pass overwrites it, a site's label entry is its parent
  // in the union-find forest; an entry is meaningful only at a site holding an
  // atom, and is set when the scan reaches it, so nothing needs clearing.
  int* const parent = m_siteGroup;
  m_edgeJoins.clear();
  // Joining each atom to those of its neighbours the scan has already passed
  // (on the offset rows one to the left, two in the row above: neighbours 0,
  // 1 and 3 for either parity) visits every neighbour pair inside the lattice
  // once. On a periodic lattice a pair across an edge is joined from its
  // later site.
  static constexpr EarlierNeighbours<Shape> EARLIER = MakeEarlierNeighbours<Shape>();
  int atoms = 0;
  int joins = 0;
  for (int y = 0; y < size; ++y) {
    const std::span<const SiteOffset, Shape::NEIGHBOUR_COUNT> offsets = Shape::Neighbours(y);
    const bool edgeRow = y == 0 || y == size - 1;
    ForEachAtom(lattice + static_cast<std::ptrdiff_t>(y) * size, size, [&](int x) {
      const int site = y * size + x;
      parent[site] = site;
      ++atoms;
      for (int i = 0; i < EARLIER.count; ++i) {
        const int k = EARLIER.k[i];
        const int nx = x + offsets[k].dx;
        const int ny = y + offsets[k].dy;
        if (nx >= 0 && nx < size && ny >= 0 && lattice[ny * size + nx] == 1) {
          joins += Join(parent, site, ny * size + nx) ? 1 : 0;
        }
      }
      if (m_periodic && (edgeRow || x == 0 || x == size - 1)) {
        for (const SiteOffset& offset : offsets) {
          const int nx = x + offset.dx;
          const int ny = y + offset.dy;
          if (geometry.Inside(nx, ny)) {
            continue;
          }
          const int neighbour = geometry.Index(geometry.Wrap(nx), geometry.Wrap(ny));
          if (neighbour < site && lattice[neighbour] == 1) {
            joins += Join(parent, site, neighbour) ? 1 : 0;
            m_edgeJoins.push_back(site);
          }
        }
      }
    });
  }

  // Every join that merged two trees took one group away.
  if (m_own) {
    Reserve(atoms - joins);
  }
  int* const siteGroup = m_siteGroup;
  int* const groupSize = m_groupSize;
  GroupMoments* const groupMoments = m_moments;
  int& groupCount = *m_groupCount;
  groupCount = 0;
  for (int y = 0; y < size; ++y) {
    const std::int64_t rowHalfShift = Shape::HalfShift(y);
    ForEachAtom(lattice + static_cast<std::ptrdiff_t>(y) * size, size, [&](int x) {
      const int site = y * size + x;
      // A root starts a group; any other site's parent lies before it, so
      // that entry already holds the group's label.
      const int up = parent[site];
      int group;
      if (up == site) {
        group = groupCount++;
        groupSize[group] = 0;
        groupMoments[group] = {};
        if (m_periodic) {
          m_firstSite[group] = site;
        }
      } else {
        group = siteGroup[up];
      }
      siteGroup[site] = group;
      const std::int64_t halfX = 2 * static_cast<std::int64_t>(x) + rowHalfShift;
      ++groupSize[group];
      GroupMoments& moments = groupMoments[group];
      moments.sumX += halfX;
      moments.sumXX += halfX * halfX;
      moments.sumY += y;
      moments.sumYY += static_cast<std::int64_t>(y) * y;
    });
  }

  // A group that crosses an edge is measured unwrapped instead; its first site
  // is complemented to say so.
  int largestWalk = 0;
  for (const int site : m_edgeJoins) {
    const int group = siteGroup[site];
    if (m_firstSite[group] >= 0) {
      m_firstSite[group] = ~m_firstSite[group];
      largestWalk = std::max(largestWalk, groupSize[group]);
    }
  }
  if (largestWalk > m_walkCapacity) {
    m_walk = std::make_unique_for_overwrite<int[]>(largestWalk);
    m_walkCapacity = largestWalk;
  }

  IslandStats stats;
  stats.atoms = atoms;
  stats.coverage = static_cast<double>(atoms) / static_cast<double>(static_cast<std::int64_t>(size) * size);
  int islandAtoms = 0;
  double gyrationSum = 0.0;
  for (int group = 0; group < groupCount; ++group) {
    const std::int64_t n = groupSize[group];
    if (n == 1) {
      ++stats.monomers;
      continue;
    }
    ++stats.islands;
    islandAtoms += static_cast<int>(n);
    if (n > stats.largestIsland) {
      stats.largestIsland = static_cast<int>(n);
    }
    Wide numerator;
    if (m_periodic && m_firstSite[group] < 0) {
      const WideMoments w =
          WalkedMoments<Shape>(lattice, size, siteGroup, m_walk.get(), group, ~m_firstSite[group]);
      numerator = GyrationNumerator<Shape, Wide>(w.n, w.sumX, w.sumXX, w.sumY, w.sumYY);
    } else {
      const GroupMoments& m = groupMoments[group];
      numerator = GyrationNumerator<Shape, std::int64_t>(n, m.sumX, m.sumXX, m.sumY, m.sumYY);
    }
    gyrationSum += std::sqrt(static_cast<double>(numerator)) / static_cast<double>(2 * n);
  }
  if (stats.islands > 0) {
    stats.meanIslandSize = static_cast<double>(islandAtoms) / stats.islands;
    stats.meanGyrationRadius = gyrationSum / stats.islands;
  }
  return stats;
}

std::vector<IslandShape> IslandAnalyser::Islands(const std::int8_t* lattice) {
  return WithLattice(m_lattice, [this, lattice](auto shape) { return IslandsOn<decltype(shape)>(lattice); });
}

template <typename Shape>
std::vector<IslandShape> IslandAnalyser::IslandsOn(const std::int8_t* lattice) {
  const int size = m_size;
  const Geometry geometry(size, m_periodic ? Boundary::PERIODIC : Boundary::ABSORBING);
  const int groups = *m_groupCount;
  std::vector<int> perimeter(static_cast<std::size_t>(groups), 0);
  for (int y = 0; y < size; ++y) {
    const std::span<const SiteOffset, Shape::NEIGHBOUR_COUNT> offsets = Shape::Neighbours(y);
    ForEachAtom(lattice + static_cast<std::ptrdiff_t>(y) * size, size, [&](int x) {
      for (const SiteOffset& offset : offsets) {
        int nx = x + offset.dx;
        int ny = y + offset.dy;
        if (m_periodic) {
          nx = geometry.Wrap(nx);
          ny = geometry.Wrap(ny);
        } else if (!geometry.Inside(nx, ny)) {
          continue;
        }
        if (lattice[ny * size + nx] != 1) {
          ++perimeter[static_cast<std::size_t>(m_siteGroup[y * size + x])];
          return;
        }
      }
    });
  }
  const double rowHeight = Shape::RowHeight();
  std::vector<IslandShape> islands;
  for (int group = 0; group < groups; ++group) {
    const int n = m_groupSize[group];
    if (n < 2) {
      continue;
    }
    WideMoments w;
    if (m_periodic && m_firstSite[group] < 0) {
      w = WalkedMoments<Shape>(lattice, size, m_siteGroup, m_walk.get(), group, ~m_firstSite[group]);
    } else {
      const GroupMoments& m = m_moments[group];
      w = {n, m.sumX, m.sumXX, m.sumY, m.sumYY};
    }
    IslandShape island;
    island.size = n;
    island.gyrationRadius = std::sqrt(static_cast<double>(
                                GyrationNumerator<Shape, Wide>(w.n, w.sumX, w.sumXX, w.sumY, w.sumYY))) /
                            static_cast<double>(2 * n);
    // An unwrapped island may lie partly in a neighbouring copy of the lattice.
    double halfX = static_cast<double>(w.sumX) / n;
    double row = static_cast<double>(w.sumY) / n;
    if (m_periodic) {
      halfX -= 2.0 * size * std::floor(halfX / (2.0 * size));
      row -= size * std::floor(row / size);
    }
    island.centreX = halfX / 2.0;
    island.centreY = row * rowHeight;
    Wide halfXSum = w.sumX;
    Wide rowSum = w.sumY;
    if (m_periodic) {
      const Wide halfXPeriod = static_cast<Wide>(2) * size * n;
      const Wide rowPeriod = static_cast<Wide>(size) * n;
      halfXSum = (halfXSum % halfXPeriod + halfXPeriod) % halfXPeriod;
      rowSum = (rowSum % rowPeriod + rowPeriod) % rowPeriod;
    }
    island.halfXSum = static_cast<std::int64_t>(halfXSum);
    island.rowSum = static_cast<std::int64_t>(rowSum);
    island.perimeterSites = perimeter[static_cast<std::size_t>(group)];
    islands.push_back(island);
  }
  return islands;
}

}  // namespace dravik
