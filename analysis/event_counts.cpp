/*
 * Keeps a label and a size for each group of adjacent atoms while atoms hop, arrive and are taken
 * off, and judges from them whether an event founded an island or joined several. Hop, Deposit and
 * Lost run Validate, which throws before occupancy, labels or counts change, then Apply. Apply
 * notes the groups around the destination before anything moves, updates the surface through Take
 * and Place, which repair labels with Split and Relabel, and compares its notes with what is left.
 * The constructor, Validate and Split share one array of marks, so each calls NextMark before
 * using it.
 */
#include "analysis/event_counts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace dravik {

// The size is checked before it is squared: at 16384 there are 2^28 sites, so a site number still
// fits an int. With an empty start no label exists yet; Place makes them as atoms arrive.
template <typename Shape>
EventCounterOf<Shape>::EventCounterOf(int size, Boundary boundary, std::span<const std::int8_t> start)
    : m_size(size), m_periodic(boundary == Boundary::PERIODIC) {
  if (size < 4 || size > 16384 || size % 2 != 0)
    throw std::invalid_argument("event counter: lattice size " + std::to_string(size) +
                                " is not even in 4 ... 16384");
  const std::size_t sites = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  if (!start.empty() && start.size() != sites)
    throw std::invalid_argument("event counter: starting surface of " + std::to_string(start.size()) +
                                " bytes for " + std::to_string(sites) + " sites");
  m_occupied.assign(sites, 0);
  m_label.assign(sites, 0);
  m_mark.assign(sites, 0);
  if (start.empty()) return;
  for (std::size_t i = 0; i < sites; ++i) m_occupied[i] = start[i] != 0 ? 1 : 0;
  // Every group labelled by a flood from its first site in scan order.
  NextMark();
  int around[NEIGHBOURS];
  for (int site = 0; site < static_cast<int>(sites); ++site) {
    // Marks start at 0 and the base is above 0 once NextMark has run, so an untouched site reads
    // as unvisited. With a base of 0 all sites would be skipped here.
    if (!m_occupied[site] || m_mark[site] >= m_markBase) continue;
    const int label = NewLabel();
    m_flood.assign(1, site);
    m_mark[site] = m_markBase;
    while (!m_flood.empty()) {
      const int at = m_flood.back();
      m_flood.pop_back();
      m_label[at] = label;
      ++m_groupSize[label];
      const int count = NeighboursOf(at, around);
      for (int k = 0; k < count; ++k) {
        const int n = around[k];
        // Marked when pushed, not when popped, so an atom with several neighbours in the flood
        // enters it once and is counted once in the group's size.
        if (m_occupied[n] && m_mark[n] < m_markBase) {
          m_mark[n] = m_markBase;
          m_flood.push_back(n);
        }
      }
    }
  }
}

// Writes the neighbours' site numbers to `out`, which needs room for NEIGHBOURS entries, and
// returns how many there are. Near an absorbing edge that can be fewer, so callers must loop to
// the returned count.
template <typename Shape>
int EventCounterOf<Shape>::NeighboursOf(int site, int* out) const {
  const int x = site % m_size, y = site / m_size;
  int count = 0;
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    int nx = x + o.dx, ny = y + o.dy;
    if (m_periodic) {
      // One step past the edge needs a single correction: with a size of 8, -1 becomes 7 and 8
      // becomes 0.
      nx = nx < 0 ? nx + m_size : (nx >= m_size ? nx - m_size : nx);
      ny = ny < 0 ? ny + m_size : (ny >= m_size ? ny - m_size : ny);
    } else if (nx < 0 || ny < 0 || nx >= m_size || ny >= m_size) {
      continue;
    }
    out[count++] = ny * m_size + nx;
  }
  return count;
}

template <typename Shape>
bool EventCounterOf<Shape>::Adjacent(int a, int b) const {
  int around[NEIGHBOURS];
  const int count = NeighboursOf(a, around);
  return std::find(around, around + count, b) != around + count;
}

template <typename Shape>
void EventCounterOf<Shape>::NextMark() {
  // Room for one mark per search of up to NEIGHBOURS pieces; marks below the
  // base are unvisited, so a wrap of the counter clears them once.
  constexpr std::uint32_t STRIDE = NEIGHBOURS + 1;
  if (m_markBase > std::numeric_limits<std::uint32_t>::max() - 2 * STRIDE) {
    std::fill(m_mark.begin(), m_mark.end(), 0u);
    m_markBase = 0;
  }
  // The new base lies above base + NEIGHBOURS - 1, the highest mark the previous search could
  // write, so old marks turn unvisited without clearing the array.
  m_markBase += STRIDE;
}

// Hands out the label freed last, or else a new one at the end of m_groupSize. Its size is 0
// either way, and the caller has to set it. The array may grow here, so hold no reference into it
// across the call.
template <typename Shape>
int EventCounterOf<Shape>::NewLabel() {
  if (!m_freeLabels.empty()) {
    const int label = m_freeLabels.back();
    m_freeLabels.pop_back();
    return label;
  }
  m_groupSize.push_back(0);
  return static_cast<int>(m_groupSize.size()) - 1;
}

template <typename Shape>
void EventCounterOf<Shape>::FreeLabel(int label) {
  m_groupSize[label] = 0;
  m_freeLabels.push_back(label);
}

template <typename Shape>
void EventCounterOf<Shape>::CheckSite(int site, const char* what) const {
  if (site < 0 || site >= m_size * m_size)
    throw std::invalid_argument(std::string("event counter: ") + what + " " + std::to_string(site) +
                                " is off the lattice");
}

// A negative origin or destination means there is none and skips its checks, which is why Hop and
// Deposit reject negative sites themselves. Writing marks is the one change made here, so a throw
// leaves the surface as it was.
template <typename Shape>
void EventCounterOf<Shape>::Validate(int origin, int destination, std::span<const int> removed) {
  if (origin >= 0) {
    CheckSite(origin, "origin");
    if (!m_occupied[origin])
      throw std::invalid_argument("event counter: origin " + std::to_string(origin) + " holds no atom");
  }
  if (destination >= 0) {
    CheckSite(destination, "destination");
    if (m_occupied[destination] && destination != origin)
      throw std::invalid_argument("event counter: destination " + std::to_string(destination) +
                                  " already holds an atom");
    if (destination == origin)
      throw std::invalid_argument("event counter: hop from " + std::to_string(origin) + " onto itself");
  }
  if (removed.empty()) return;
  NextMark();
  for (const int site : removed) {
    CheckSite(site, "removed site");
    // Judged as the surface will be after the move: the destination counts as held though still
    // empty, the origin as empty though still occupied. The mark then catches a site named twice.
    const bool held = site == destination || (m_occupied[site] && site != origin);
    if (!held || m_mark[site] == m_markBase)
      throw std::invalid_argument("event counter: removed site " + std::to_string(site) +
                                  (held ? " is named twice" : " holds no atom"));
    m_mark[site] = m_markBase;
  }
}

template <typename Shape>
EventOutcome EventCounterOf<Shape>::Hop(int origin, int destination, std::span<const int> removed) {
  if (origin < 0) CheckSite(origin, "origin");
  if (destination < 0) CheckSite(destination, "destination");
  Validate(origin, destination, removed);
  return Apply(origin, destination, removed);
}

template <typename Shape>
EventOutcome EventCounterOf<Shape>::Deposit(int site, std::span<const int> removed) {
  if (site < 0) CheckSite(site, "deposit site");
  Validate(-1, site, removed);
  return Apply(-1, site, removed);
}

// Still counted as an event, but with no destination it can be neither a nucleation nor a
// coalescence.
template <typename Shape>
EventOutcome EventCounterOf<Shape>::Lost(std::span<const int> removed) {
  Validate(-1, -1, removed);
  return Apply(-1, -1, removed);
}

template <typename Shape>
EventOutcome EventCounterOf<Shape>::Apply(int origin, int destination, std::span<const int> removed) {
  // The groups of before, read around the destination: every island of after
  // that an event changes holds the arriving atom and is reached from it
  // through these neighbours (docs/island-events.md).
  int around[NEIGHBOURS];
  int beforeLabel[NEIGHBOURS];
  bool beforeIsland[NEIGHBOURS];
  int count = 0;
  if (destination >= 0) {
    count = NeighboursOf(destination, around);
    for (int k = 0; k < count; ++k) {
      const int n = around[k];
      // The hopping atom is left out as a neighbour, yet its group's size still includes it. When
      // one atom of a pair rolls round the other, the partner's group has size 2 and counts as an
      // island, so the move is no nucleation.
      const bool atom = m_occupied[n] && n != origin;
      beforeLabel[k] = atom ? m_label[n] : -1;
      beforeIsland[k] = atom && m_groupSize[m_label[n]] >= 2;
    }
  }

  // The origin is vacated first; otherwise an atom hopping to an adjacent site would join its own
  // old position. Removals come last because they may include the destination. Labels can be freed
  // and reused in these calls, so the notes taken above must not be refreshed afterwards.
  if (origin >= 0) Take(origin);
  if (destination >= 0) Place(destination);
  for (const int site : removed) Take(site);

  EventOutcome outcome;
  // An atom that was taken off again on arrival founds and joins nothing.
  if (destination >= 0 && m_occupied[destination]) {
    bool joinsAny = false, allMonomers = true;
    int islands[NEIGHBOURS];
    int islandCount = 0;
    for (int k = 0; k < count; ++k) {
      // Neighbours that were empty before, or were taken off during the event, do not count as
      // joined.
      if (beforeLabel[k] < 0 || !m_occupied[around[k]]) continue;
      joinsAny = true;
      if (!beforeIsland[k]) continue;
      allMonomers = false;
      // Several neighbours can belong to one island, so labels are counted once. Neighbours with
      // island labels 3, 3 and 8 plus a monomer give an islandCount of 2: islandsJoined is 2 and
      // mergedIslands grows by 1. A single island that gains an atom gives 0.
      if (std::find(islands, islands + islandCount, beforeLabel[k]) == islands + islandCount)
        islands[islandCount++] = beforeLabel[k];
    }
    outcome.nucleation = joinsAny && allMonomers;
    outcome.islandsJoined = islandCount >= 2 ? islandCount : 0;
  }
  ++m_counts.events;
  if (outcome.nucleation) ++m_counts.nucleations;
  if (outcome.islandsJoined > 0) {
    ++m_counts.coalescences;
    m_counts.mergedIslands += static_cast<std::uint64_t>(outcome.islandsJoined - 1);
  }
  return outcome;
}

// Vacates the site and shrinks its group. The site's label is left stale, which is harmless as
// labels are read for occupied sites. A group that reaches size 0 gives its label back.
template <typename Shape>
void EventCounterOf<Shape>::Take(int site) {
  const int label = m_label[site];
  m_occupied[site] = 0;
  if (--m_groupSize[label] == 0) {
    FreeLabel(label);
    return;
  }
  int around[NEIGHBOURS];
  const int count = NeighboursOf(site, around);
  int seeds[NEIGHBOURS];
  int seedCount = 0;
  for (int k = 0; k < count; ++k)
    if (m_occupied[around[k]]) seeds[seedCount++] = around[k];
  // A single remaining neighbour means the atom was at the end of its group, which cannot have
  // fallen apart.
  if (seedCount >= 2) Split(label, seeds, seedCount);
}

// Decides whether the group of `label` is still connected once an atom has left, given that atom's
// occupied neighbours as seeds. Take has already lowered the group's size, so the size covers the
// atoms that remain.
template <typename Shape>
void EventCounterOf<Shape>::Split(int label, const int* seeds, int seedCount) {
  // Seeds joined next to the vacated site (empty by now), directly or through
  // one common occupied neighbour, are one piece for certain: on the offset
  // rows an atom's neighbours that follow each other round it touch, so an
  // atom at the edge of a compact island never needs more.
  int near[NEIGHBOURS][NEIGHBOURS];
  int nearCount[NEIGHBOURS];
  for (int i = 0; i < seedCount; ++i) nearCount[i] = NeighboursOf(seeds[i], near[i]);
  int piece[NEIGHBOURS];
  for (int i = 0; i < seedCount; ++i) piece[i] = i;
  auto root = [&piece](int i) {
    while (piece[i] != i) i = piece[i];
    return i;
  };
  // Starts at one piece per seed and drops by one for each union of two different roots, so it is
  // the number of pieces not yet known to be connected.
  int pieces = seedCount;
  for (int i = 0; i < seedCount; ++i) {
    for (int j = i + 1; j < seedCount; ++j) {
      const int ri = root(i), rj = root(j);
      if (ri == rj) continue;
      bool joined = std::find(near[i], near[i] + nearCount[i], seeds[j]) != near[i] + nearCount[i];
      for (int a = 0; a < nearCount[i] && !joined; ++a) {
        const int x = near[i][a];
        joined = m_occupied[x] && std::find(near[j], near[j] + nearCount[j], x) != near[j] + nearCount[j];
      }
      if (joined) {
        piece[rj] = ri;
        --pieces;
      }
    }
  }
  // More than one piece here does not prove a split, since the pieces may still meet by a longer
  // way round, as in a ring of atoms. The searches below settle it.
  if (pieces == 1) return;

  // Searches from every piece at once, a site each in turn: two that meet are
  // one piece; one that runs out has found the whole of a piece apart, which
  // takes a new label. The last piece standing keeps the old label unsearched.
  NextMark();
  int search[NEIGHBOURS];  // per piece root, its search index
  int searchCount = 0;
  for (int i = 0; i < seedCount; ++i)
    if (root(i) == i) search[i] = searchCount++;
  int joinedTo[NEIGHBOURS];
  std::size_t head[NEIGHBOURS];
  for (int s = 0; s < searchCount; ++s) {
    joinedTo[s] = s;
    head[s] = 0;
    m_queue[s].clear();
  }
  for (int i = 0; i < seedCount; ++i) {
    // Seeds already known to be connected share one search, so there are as many searches as
    // pieces.
    const int s = search[root(i)];
    m_queue[s].push_back(seeds[i]);
    m_mark[seeds[i]] = m_markBase + static_cast<std::uint32_t>(s);
  }
  auto top = [&joinedTo](int s) {
    while (joinedTo[s] != s) s = joinedTo[s];
    return s;
  };
  bool finished[NEIGHBOURS] = {};
  int standing = searchCount;
  int around[NEIGHBOURS];
  while (standing > 1) {
    for (int s = 0; s < searchCount && standing > 1; ++s) {
      const int t = top(s);
      if (finished[t] || head[s] == m_queue[s].size()) continue;
      // The head moves on and nothing is popped, so the queue ends up listing all the atoms its
      // search found. The relabelling below relies on that.
      const int at = m_queue[s][head[s]++];
      const int count = NeighboursOf(at, around);
      for (int k = 0; k < count; ++k) {
        const int n = around[k];
        if (!m_occupied[n]) continue;
        if (m_mark[n] < m_markBase) {
          m_mark[n] = m_markBase + static_cast<std::uint32_t>(s);
          m_queue[s].push_back(n);
          continue;
        }
        // The mark minus the base is the index of the search that found the atom first. If that
        // search belongs to another piece, the two have met and become one.
        const int other = top(static_cast<int>(m_mark[n] - m_markBase));
        if (other != top(s)) {
          joinedTo[other] = top(s);
          --standing;
        }
      }
      if (standing == 1) break;
      // Ran out: when every search of its piece has, the piece is whole.
      const int mine = top(s);
      bool done = true;
      for (int u = 0; u < searchCount && done; ++u)
        if (top(u) == mine && head[u] != m_queue[u].size()) done = false;
      if (!done) continue;
      finished[mine] = true;
      --standing;
      const int fresh = NewLabel();
      int moved = 0;
      for (int u = 0; u < searchCount; ++u) {
        if (top(u) != mine) continue;
        for (const int member : m_queue[u]) m_label[member] = fresh;
        moved += static_cast<int>(m_queue[u].size());
      }
      // If 9 atoms remain in pieces of 2 and 7 and the smaller is exhausted first, the new label
      // gets 2 and the old one keeps 9 - 2 = 7.
      m_groupSize[fresh] = moved;
      m_groupSize[label] -= moved;
    }
  }
}

// Floods from `start` through atoms labelled `from`. A changed label doubles as the visited mark,
// so `from` and `to` must differ or the flood would not end. Sizes are left to the caller.
template <typename Shape>
void EventCounterOf<Shape>::Relabel(int from, int to, int start) {
  m_flood.assign(1, start);
  m_label[start] = to;
  int around[NEIGHBOURS];
  while (!m_flood.empty()) {
    const int at = m_flood.back();
    m_flood.pop_back();
    const int count = NeighboursOf(at, around);
    for (int k = 0; k < count; ++k) {
      const int n = around[k];
      if (m_occupied[n] && m_label[n] == from) {
        m_label[n] = to;
        m_flood.push_back(n);
      }
    }
  }
}

template <typename Shape>
void EventCounterOf<Shape>::Place(int site) {
  int around[NEIGHBOURS];
  const int count = NeighboursOf(site, around);
  int labels[NEIGHBOURS], starts[NEIGHBOURS];
  int distinct = 0;
  for (int k = 0; k < count; ++k) {
    const int n = around[k];
    if (!m_occupied[n]) continue;
    // One starting atom per label is enough, because a group is connected and Relabel reaches the
    // rest of it from there.
    if (std::find(labels, labels + distinct, m_label[n]) != labels + distinct) continue;
    labels[distinct] = m_label[n];
    starts[distinct++] = n;
  }
  m_occupied[site] = 1;
  if (distinct == 0) {
    const int label = NewLabel();
    m_label[site] = label;
    m_groupSize[label] = 1;
    return;
  }
  // The largest group keeps its label, so a join costs the smaller ones.
  int keep = 0;
  for (int i = 1; i < distinct; ++i)
    if (m_groupSize[labels[i]] > m_groupSize[labels[keep]]) keep = i;
  const int kept = labels[keep];
  // With neighbouring groups of 5, 40 and 3 atoms, the 40 keep their label, 8 atoms are relabelled
  // and the size ends at 40 + 5 + 3 + 1 = 49. Each size is added before FreeLabel sets it to 0.
  for (int i = 0; i < distinct; ++i) {
    if (i == keep) continue;
    Relabel(labels[i], kept, starts[i]);
    m_groupSize[kept] += m_groupSize[labels[i]];
    FreeLabel(labels[i]);
  }
  // Set after the relabelling: the site is already occupied, so a flood may have passed through it
  // on a stale label. It ends with the kept one either way.
  m_label[site] = kept;
  ++m_groupSize[kept];
}

// Floods the occupancy with its own arrays, so neither the marks nor the labels being tested steer
// the search.
template <typename Shape>
bool EventCounterOf<Shape>::CheckInvariants(std::string* why) const {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const int sites = m_size * m_size;
  std::vector<int> group(static_cast<std::size_t>(sites), -1);
  std::vector<int> owner(m_groupSize.size(), -1);  // label -> group
  std::vector<int> stack;
  int around[NEIGHBOURS];
  int groups = 0;
  for (int site = 0; site < sites; ++site) {
    if (!m_occupied[site] || group[site] >= 0) continue;
    const int label = m_label[site];
    if (label < 0 || label >= static_cast<int>(m_groupSize.size()))
      return fail("site " + std::to_string(site) + " has no label");
    // A label met again from a new group's first atom means two separate groups share it, as after
    // a missed split. The opposite case, two labels within one group, is caught during the flood.
    if (owner[label] >= 0)
      return fail("site " + std::to_string(site) + " shares its label with another group");
    owner[label] = groups;
    int size = 0;
    stack.assign(1, site);
    group[site] = groups;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      ++size;
      if (m_label[at] != label)
        return fail("site " + std::to_string(at) + " is labelled apart from its group");
      const int count = NeighboursOf(at, around);
      for (int k = 0; k < count; ++k) {
        if (m_occupied[around[k]] && group[around[k]] < 0) {
          group[around[k]] = groups;
          stack.push_back(around[k]);
        }
      }
    }
    if (m_groupSize[label] != size)
      return fail("the group of site " + std::to_string(site) + " has " + std::to_string(size) +
                  " atoms, its label " + std::to_string(m_groupSize[label]));
    ++groups;
  }
  // Finds sizes left behind on labels that no atom carries, such as one not cleared after a join.
  for (std::size_t label = 0; label < m_groupSize.size(); ++label)
    if (m_groupSize[label] != 0 && owner[label] < 0)
      return fail("label " + std::to_string(label) + " counts atoms of no group");
  return true;
}

template <typename Shape>
std::size_t EventCounterOf<Shape>::MemoryBytes() const {
  // Uses capacities because the scratch vectors keep their memory when they are emptied.
  std::size_t bytes = m_occupied.capacity() * sizeof(std::int8_t) + m_label.capacity() * sizeof(int) +
                      m_groupSize.capacity() * sizeof(int) + m_freeLabels.capacity() * sizeof(int) +
                      m_mark.capacity() * sizeof(std::uint32_t) + m_flood.capacity() * sizeof(int);
  for (const auto& queue : m_queue) bytes += queue.capacity() * sizeof(int);
  return bytes;
}

// The header declares these instantiations extern, so another shape needs a line both there and
// here.
template class EventCounterOf<OffsetRows>;
template class EventCounterOf<SquareLattice>;

}  // namespace dravik
