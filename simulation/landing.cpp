/*
 * Finds the empty sites nearest to an occupied one, so that a deposit can move there.
 * NearestEmptySearch walks outwards from the site layer by layer, while NearestEmptyIndex weighs a
 * maintained list of empty sites by distance. Both return the ties in ascending index order, so a
 * given pick means the same site with either. The returned vectors are scratch space that the next
 * Find on the same object overwrites. LandDeposit applies the landing rule, using the walk.
 */
#include "simulation/landing.h"

#include <algorithm>
#include <limits>

#include "simulation/continuous_sites.h"

namespace dravik {

using continuous_detail::NeighbourIndex;

// Each search stamps visited sites with its own number, so m_seen need not be cleared between
// searches. Zero is never used as a stamp and means not visited.
const std::vector<int>& NearestEmptySearch::Find(const std::vector<std::int8_t>& lattice, int size,
                                                 bool periodic, int site, LatticeKind shape) {
  if (m_seen.size() != lattice.size()) {
    m_seen.assign(lattice.size(), 0);
    m_mark = 0;
  }
  if (++m_mark == 0) {
    // The marks wrapped around: older searches' marks could pass for this one's.
    std::fill(m_seen.begin(), m_seen.end(), 0);
    m_mark = 1;
  }
  m_empty.clear();
  m_layer.assign(1, site);
  // Marking the start keeps it out of the result.
  m_seen[static_cast<std::size_t>(site)] = m_mark;
  while (!m_layer.empty()) {
    m_next.clear();
    for (const int from : m_layer) {
      const int x = from % size, y = from / size;
      WithLattice(shape, [&](auto s) {
        for (const SiteOffset& o : decltype(s)::Neighbours(y)) {
          const int n = NeighbourIndex(size, periodic, x, y, o.dx, o.dy);
          if (n < 0 || m_seen[static_cast<std::size_t>(n)] == m_mark) continue;
          m_seen[static_cast<std::size_t>(n)] = m_mark;
          m_next.push_back(n);
          if (lattice[static_cast<std::size_t>(n)] == 0) m_empty.push_back(n);
        }
      });
    }
    // Checked only after the whole layer has been expanded, so every site at that distance is
    // included. If the layers run out first, all reachable sites are occupied and the result is
    // empty.
    if (!m_empty.empty()) {
      // Sites are found in an order that depends on the walk; sorting makes a position in the
      // result independent of it.
      std::sort(m_empty.begin(), m_empty.end());
      break;
    }
    m_layer.swap(m_next);
  }
  return m_empty;
}

std::size_t NearestEmptySearch::MemoryBytes() const {
  return m_seen.capacity() * sizeof(std::uint32_t) +
         (m_layer.capacity() + m_next.capacity() + m_empty.capacity()) * sizeof(int);
}

int LatticeDistance(int size, bool periodic, int a, int b, LatticeKind shape) {
  return WithLattice(shape, [&](auto s) {
    return GeometryOf<decltype(s)>(size, periodic ? Boundary::PERIODIC : Boundary::ABSORBING).Distance(a, b);
  });
}

void NearestEmptyIndex::Build(const std::vector<std::int8_t>& lattice, int size, bool periodic,
                              LatticeKind shape) {
  m_size = size;
  m_periodic = periodic;
  m_shape = shape;
  m_empty.clear();
  // Scanning upwards leaves the list sorted, which Change and Matches rely on.
  for (int i = 0; i < static_cast<int>(lattice.size()); ++i) {
    if (lattice[static_cast<std::size_t>(i)] == 0 && Listed(i)) m_empty.push_back(i);
  }
  m_kept = true;
}

void NearestEmptyIndex::Clear() {
  m_kept = false;
  m_empty.clear();
  // clear() alone would keep the capacity, which MemoryBytes counts.
  m_empty.shrink_to_fit();
}

// Ring sites of an absorbing lattice are left out because Find reads them from the lattice itself;
// changes to them are ignored.
bool NearestEmptyIndex::Listed(int index) const {
  return m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(index % m_size, index / m_size);
}

// Reporting the same state twice is harmless, since a site is inserted only when absent and erased
// only when present.
void NearestEmptyIndex::Change(int index, bool empty) {
  if (!m_kept || !Listed(index)) return;
  const auto at = std::lower_bound(m_empty.begin(), m_empty.end(), index);
  const bool there = at != m_empty.end() && *at == index;
  if (empty && !there) {
    m_empty.insert(at, index);
    // For size 100 the bound is 200, so the 401st entry drops the list. Later changes are then
    // ignored until the next Build.
    if (m_empty.size() > 2 * Bound(m_size)) Clear();
  } else if (!empty && there) {
    m_empty.erase(at);
  }
}

// Does not check Kept(), so the caller must. `site` has to be occupied, or it would be its own
// nearest site at distance 0.
const std::vector<int>& NearestEmptyIndex::Find(const std::vector<std::int8_t>& lattice, int site) {
  m_nearest.clear();
  int best = std::numeric_limits<int>::max();
  const auto weigh = [&](int empty) {
    const int distance = LatticeDistance(m_size, m_periodic, site, empty, m_shape);
    if (distance > best) return;
    // A closer site discards the ties collected so far; an equal one joins them.
    if (distance < best) {
      best = distance;
      m_nearest.clear();
    }
    m_nearest.push_back(empty);
  };
  for (const int empty : m_empty) weigh(empty);
  if (!m_periodic) {
    // The ring whole, each site once: it is empty but for the atoms of a
    // starting surface before the first event.
    const int last = m_size - 1;
    for (int t = 0; t < m_size; ++t) {
      for (const int index : {t, last * m_size + t}) {
        if (lattice[static_cast<std::size_t>(index)] == 0) weigh(index);
      }
      // The corners were already weighed with the first and last rows, and a second entry would
      // double their chance in a draw. For size 5, t = 1 covers 1, 21, 5 and 9.
      if (t == 0 || t == last) continue;
      for (const int index : {t * m_size, t * m_size + last}) {
        if (lattice[static_cast<std::size_t>(index)] == 0) weigh(index);
      }
    }
    // Ring sites were appended after the listed ones, so the ascending order has to be restored.
    std::sort(m_nearest.begin(), m_nearest.end());
  }
  return m_nearest;
}

bool NearestEmptyIndex::Matches(const std::vector<std::int8_t>& lattice) const {
  std::size_t next = 0;
  for (int i = 0; i < static_cast<int>(lattice.size()); ++i) {
    if (lattice[static_cast<std::size_t>(i)] != 0 || !Listed(i)) continue;
    if (next == m_empty.size() || m_empty[next] != i) return false;
    ++next;
  }
  // Entries left over are listed sites that are no longer empty.
  return next == m_empty.size();
}

std::size_t NearestEmptyIndex::MemoryBytes() const {
  return (m_empty.capacity() + m_nearest.capacity()) * sizeof(int);
}

namespace continuous_detail {

// Only chooses the site and leaves the lattice unchanged. The generator is used only when there
// are nearest sites to choose from, so a deposit onto an empty site costs no further draw.
int LandDeposit(const ContinuousModel& model, NearestEmptySearch& search, ContinuousSurface& surface,
                int site) {
  if (surface.lattice[static_cast<std::size_t>(site)] == 0) return site;
  if (model.landing != Landing::NEAREST) return -1;
  const std::vector<int>& nearest =
      search.Find(surface.lattice, surface.size, surface.boundary == Boundary::PERIODIC, site, model.lattice);
  if (nearest.empty()) return -1;
  return nearest[DrawBelow(surface.generator, nearest.size())];
}

}  // namespace continuous_detail

}  // namespace dravik
