/*
 * Runs kinetic Monte Carlo growth one event at a time on a periodic n x n lattice, with three
 * engines that share one scheme. A constructor checks its input, then files every atom or hop in a
 * list of equal rate. Step weighs each list by length times rate, picks a list or a deposit with
 * ChooseList, changes the lattice, refiles whatever the change touched and advances the clock by
 * the total rate from before the event. The position array ties each lattice id to its place in a
 * list, so Insert and Remove take constant time. CheckInvariants rebuilds the derived state from
 * the lattice and compares.
 */
#include "bench/yardstick/minimal_engines.h"

#include <cmath>
#include <stdexcept>

namespace dravik::yardstick {

namespace {

constexpr int NEIGHBOURS = Geometry::NEIGHBOUR_COUNT;

// Folds a coordinate back by one period at most, so v must lie in [-n, 2n). With n = 150, -1
// becomes 149 and 150 becomes 0, but 300 would only become 150 and index past the row.
int Wrap(int v, int n) { return v < 0 ? v + n : (v >= n ? v - n : v); }

// The offsets depend on the row y, so the same k can mean a different dx on another row. The
// result is the flat index y * n + x that every array here uses.
std::uint32_t Neighbour(int x, int y, int k, int n) {
  const SiteOffset& o = Geometry::NeighbourOffsets(y)[k];
  return static_cast<std::uint32_t>(Wrap(y + o.dy, n) * n + Wrap(x + o.dx, n));
}

// The model's own checks, then what these engines leave out.
void CheckModel(const ContinuousModel& model, std::span<const std::int8_t> lattice) {
  // The model's own validation comes first, so the size used below has already passed it.
  if (std::string error = ValidateContinuousModel(model); !error.empty()) throw std::invalid_argument(error);
  if (model.boundary != Boundary::PERIODIC)
    throw std::invalid_argument("minimal engines need periodic edges");
  if (model.landing != Landing::LOST) throw std::invalid_argument("minimal engines need lost landing");
  // Each factor is widened before the product; a side of 50000 gives 2.5e9 sites, more than a
  // 32-bit int holds.
  const std::size_t sites = static_cast<std::size_t>(model.size) * static_cast<std::size_t>(model.size);
  if (lattice.size() != sites) {
    throw std::invalid_argument("starting lattice has " + std::to_string(lattice.size()) + " sites, not " +
                                std::to_string(sites));
  }
  for (const std::int8_t value : lattice) {
    if (value != 0 && value != 1) throw std::invalid_argument("starting lattice holds a value not 0 or 1");
  }
}

// Occupied bits from `lattice`, then every site's count of them.
std::vector<std::uint8_t> MakeCells(std::span<const std::int8_t> lattice, int n) {
  std::vector<std::uint8_t> cells(lattice.size());
  // All occupied bits are set before any counting, because a site's count reads neighbours that
  // come later in the array.
  for (std::size_t i = 0; i < lattice.size(); ++i) cells[i] = lattice[i] != 0 ? OCCUPIED : 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int count = 0;
      for (int k = 0; k < NEIGHBOURS; ++k) count += (cells[Neighbour(x, y, k, n)] & OCCUPIED) != 0;
      // The count, at most 6, goes into the low three bits and leaves OCCUPIED alone, so later
      // sites still read this one correctly. An occupied site with two occupied neighbours becomes
      // 8 | 2 = 10.
      cells[static_cast<std::size_t>(y) * n + x] |= static_cast<std::uint8_t>(count);
    }
  }
  return cells;
}

std::vector<std::int8_t> Occupancy(const std::vector<std::uint8_t>& cells) {
  std::vector<std::int8_t> lattice(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) lattice[i] = (cells[i] & OCCUPIED) != 0 ? 1 : 0;
  return lattice;
}

// "" when every site's count is its occupied neighbours'.
std::string CountFault(const std::vector<std::uint8_t>& cells, int n) {
  // Recounts from the occupied bits alone, so the stored counts cannot vouch for themselves.
  const std::vector<std::uint8_t> fresh = MakeCells(Occupancy(cells), n);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // LISTED is masked out, since MakeCells does not set it and its state belongs to the hop
    // engine's own check.
    if (fresh[i] != (cells[i] & (OCCUPIED | COUNT_MASK))) return "site " + std::to_string(i) + " holds a wrong neighbour count";
  }
  return "";
}

// "" when each coded slot of `site`'s `codes` (byte k: class + 1, 0 none)
// stands where its class's list says; counts the coded slots into `coded`.
std::string SlotFault(std::size_t site, std::uint64_t codes, const std::vector<std::uint32_t>& position,
                      const std::vector<std::uint32_t>* lists, std::size_t& coded) {
  for (int k = 0; k < NEIGHBOURS; ++k) {
    const auto code = static_cast<std::uint8_t>(codes >> (8 * k));
    // The position of an uncoded slot is left over from earlier use or still zero, so it is not
    // examined.
    if (code == 0) continue;
    ++coded;
    const std::size_t slot = site * NEIGHBOURS + static_cast<std::size_t>(k);
    const auto& list = lists[code - 1];
    // The bounds test comes first, as a wrong position could lie past the list's end. A stray
    // entry in a list is not seen here; callers find it by comparing `coded` with the summed list
    // lengths.
    if (position[slot] >= list.size() || list[position[slot]] != slot) {
      return "hop " + std::to_string(slot) + " is not where its class's list says";
    }
  }
  return "";
}

// The id must not be in a list already: `position` has one entry per id, and a second insertion
// would overwrite the first place.
void Insert(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& position, std::uint32_t id) {
  position[id] = static_cast<std::uint32_t>(list.size());
  list.push_back(id);
}

// The last member takes the removed one's place.
void Remove(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& position, std::uint32_t id) {
  // The id must be in this very list. Removing 4 from [4, 7, 9] leaves [9, 7] with position[9] =
  // 0. When the id is itself the last member, both writes change nothing and pop_back alone
  // removes it. The removed id's own position stays stale until its next Insert.
  const std::uint32_t last = list.back();
  list[position[id]] = last;
  position[last] = position[id];
  list.pop_back();
}

// The list a threshold in [0, total) falls in, among `count` weights; past
// them all (rounding), -1 when there is a deposition rate, else the last
// list of any weight.
int ChooseList(const double* weight, int count, double depositionRate, double threshold) {
  // With weights {2, 0, 3} and deposition rate 1, the total is 6: threshold 1.5 picks list 0, 2.0
  // picks list 2, and 5.5 passes both and returns -1 for a deposit.
  double sum = 0.0;
  int last = -1;
  for (int i = 0; i < count; ++i) {
    // An empty list weighs 0 and is skipped, so a returned list has a member to draw.
    if (!(weight[i] > 0)) continue;
    last = i;
    sum += weight[i];
    if (sum > threshold) return i;
  }
  // Without deposition the sum should exceed the threshold inside the loop; `last` covers the case
  // where rounding prevents it. Step has already returned when no list has weight and there is no
  // deposition.
  return depositionRate > 0 ? -1 : last;
}

}  // namespace

MinimalAtomEngine::MinimalAtomEngine(const ContinuousModel& model, std::span<const std::int8_t> lattice,
                                     std::uint64_t seed)
    : m_size(model.size), m_generator(seed) {
  CheckModel(model, lattice);
  if (model.hopModel != HopModelKind::BOND) {
    throw std::invalid_argument(std::string("the atom lists need the bond model, not ") +
                                HopModelName(model.hopModel));
  }
  const HopModel hops(model);
  for (int f = 0; f < TABLE_SIDE; ++f) {
    // The rate of an atom's hops together: one per empty neighbour. In the bond model the target's
    // count does not matter, so class (f, 0) stands for every g. An atom with f = 2 weighs 4 r(2);
    // with f = 6 it weighs 0, so it stays listed but is never chosen.
    m_atomRate[f] = static_cast<double>(NEIGHBOURS - f) * hops.Rates()[TableClass(f, 0)];
  }
  m_depositionRate = ContinuousDepositionRate(model);
  m_cell = MakeCells(lattice, m_size);
  m_position.assign(m_cell.size(), 0);
  for (std::size_t i = 0; i < m_cell.size(); ++i) {
    if ((m_cell[i] & OCCUPIED) == 0) continue;
    // The counts are complete by now, so each atom goes straight into its final list.
    Insert(static_cast<std::uint32_t>(i), m_cell[i] & COUNT_MASK);
    ++m_tally.atoms;
  }
}

void MinimalAtomEngine::Insert(std::uint32_t site, int list) {
  yardstick::Insert(m_list[list], m_position, site);
}

// The caller names the list the atom was filed under, which after a count change is the old count
// and not the one now in m_cell.
void MinimalAtomEngine::Remove(std::uint32_t site, int list) {
  yardstick::Remove(m_list[list], m_position, site);
}

// Adds delta, 1 or -1, to the count of each neighbour of `site` and refiles those that are atoms.
// The byte can be added to directly because the count is its lowest field: 10, an atom with two
// neighbours, becomes 11.
void MinimalAtomEngine::AddToNeighbours(std::uint32_t site, int delta) {
  const int x = static_cast<int>(site % static_cast<std::uint32_t>(m_size));
  const int y = static_cast<int>(site / static_cast<std::uint32_t>(m_size));
  for (int k = 0; k < NEIGHBOURS; ++k) {
    const std::uint32_t n = Neighbour(x, y, k, m_size);
    const std::uint8_t cell = m_cell[n];
    const auto changed = static_cast<std::uint8_t>(cell + delta);
    m_cell[n] = changed;
    // Empty sites keep a current count too, though they are in no list; Occupy and Move rely on it
    // when an atom arrives.
    if ((cell & OCCUPIED) == 0) continue;
    // Removal needs the count from before the change, since that names the list still holding the
    // atom.
    Remove(n, cell & COUNT_MASK);
    Insert(n, changed & COUNT_MASK);
  }
}

// The site must be empty. Its own count was kept up to date while it was empty, so it can be filed
// without scanning its neighbours.
void MinimalAtomEngine::Occupy(std::uint32_t site) {
  m_cell[site] |= OCCUPIED;
  AddToNeighbours(site, 1);
  Insert(site, m_cell[site] & COUNT_MASK);
  ++m_tally.atoms;
}

// Moves an atom to an empty neighbour. The origin leaves its list while its count still names that
// list, and its neighbours lose it before the destination is filed. A destination whose only
// neighbour was the origin thus drops from count 1 to 0 and the atom enters list 0, not 1.
void MinimalAtomEngine::Move(std::uint32_t origin, std::uint32_t destination) {
  Remove(origin, m_cell[origin] & COUNT_MASK);
  m_cell[origin] &= static_cast<std::uint8_t>(~OCCUPIED);
  AddToNeighbours(origin, -1);
  m_cell[destination] |= OCCUPIED;
  AddToNeighbours(destination, 1);
  Insert(destination, m_cell[destination] & COUNT_MASK);
}

bool MinimalAtomEngine::Step() {
  double weight[LISTS];
  double total = 0.0;
  for (int f = 0; f < LISTS; ++f) {
    // The weights are added in the order ChooseList adds them, with deposition last, so a
    // threshold beyond all the lists falls in the deposition share.
    weight[f] = static_cast<double>(m_list[f].size()) * m_atomRate[f];
    total += weight[f];
  }
  total += m_depositionRate;
  // Written as a negation so that a NaN total also stops the engine.
  if (!(total > 0)) return false;
  const int f = ChooseList(weight, LISTS, m_depositionRate, DrawUnit(m_generator) * total);
  if (f < 0) {
    const auto site = static_cast<std::uint32_t>(DrawBelow(m_generator, m_cell.size()));
    ++m_tally.deposits;
    if ((m_cell[site] & OCCUPIED) != 0) {
      // A lost deposit is still an event: it is counted and time advances below, but the lattice
      // stays as it was.
      ++m_tally.lost;
    } else {
      Occupy(site);
    }
  } else {
    // One draw for the atom and which of its empty neighbours it hops to.
    const auto free = static_cast<std::uint64_t>(NEIGHBOURS - f);
    // One number encodes both choices. With f = 4 there are 2 empty neighbours per atom; three
    // such atoms give k in 0 ... 5, and k = 5 means atom 5 / 2 = 2 and its second empty neighbour,
    // 5 % 2 = 1. `free` is not 0 here, since list 6 has no weight.
    const std::uint64_t k = DrawBelow(m_generator, m_list[f].size() * free);
    const std::uint32_t origin = m_list[f][k / free];
    std::uint64_t empty = k % free;
    const int x = static_cast<int>(origin % static_cast<std::uint32_t>(m_size));
    const int y = static_cast<int>(origin / static_cast<std::uint32_t>(m_size));
    for (int d = 0; d < NEIGHBOURS; ++d) {
      const std::uint32_t n = Neighbour(x, y, d, m_size);
      // `empty` is decremented only at empty neighbours, because an occupied one ends the test
      // early. The loop reaches the chosen one as long as the atom's list equals its true
      // neighbour count.
      if ((m_cell[n] & OCCUPIED) != 0 || empty-- != 0) continue;
      Move(origin, n);
      // Move has changed the occupied bits, so the scan must not go on.
      break;
    }
  }
  // An exponential waiting time of mean 1 / total. A draw in [0, 1) keeps the logarithm's argument
  // above 0; a draw of 0.5 with total 2 adds 0.693 / 2 = 0.347. `total` is the rate before the
  // event, which is the one that governed the wait.
  m_tally.time += -std::log(1.0 - DrawUnit(m_generator)) / total;
  ++m_tally.events;
  return true;
}

std::vector<std::int8_t> MinimalAtomEngine::Lattice() const { return Occupancy(m_cell); }

std::size_t MinimalAtomEngine::MemoryBytes() const {
  // Capacity is counted, not size, because the lists keep their storage after members are removed.
  std::size_t bytes = sizeof *this + m_cell.capacity() + m_position.capacity() * sizeof(std::uint32_t);
  for (const auto& list : m_list) bytes += list.capacity() * sizeof(std::uint32_t);
  return bytes;
}

bool MinimalAtomEngine::CheckInvariants(std::string* why) const {
  std::string fault = CountFault(m_cell, m_size);
  std::size_t listed = 0;
  for (const auto& list : m_list) listed += list.size();
  // With this total right and each atom found at its place below, no list can hold a stray or
  // repeated entry.
  if (fault.empty() && listed != static_cast<std::size_t>(m_tally.atoms)) {
    fault = "lists hold " + std::to_string(listed) + " atoms, not " + std::to_string(m_tally.atoms);
  }
  for (std::size_t i = 0; fault.empty() && i < m_cell.size(); ++i) {
    if ((m_cell[i] & OCCUPIED) == 0) continue;
    // Reached only when CountFault found nothing, so the count is at most 6 and a valid list
    // index.
    const auto& list = m_list[m_cell[i] & COUNT_MASK];
    if (m_position[i] >= list.size() || list[m_position[i]] != i) {
      fault = "atom at site " + std::to_string(i) + " is not where its list says";
    }
  }
  if (why != nullptr) *why = fault;
  return fault.empty();
}

// CheckModel runs inside m_hopModel's initialiser, through the comma operator, so the hop model is
// built only from a model that passed. m_classCount is declared before m_hopModel and therefore
// starts at 0 and is set in the body.
MinimalHopEngine::MinimalHopEngine(const ContinuousModel& model, std::span<const std::int8_t> lattice,
                                   std::uint64_t seed)
    : m_size(model.size),
      m_classCount(0),
      m_hopModel((CheckModel(model, lattice), model)),
      m_generator(seed) {
  m_classCount = m_hopModel.ClassCount();
  for (int c = 0; c < m_classCount; ++c) m_rate[c] = m_hopModel.Rates()[c];
  m_depositionRate = ContinuousDepositionRate(model);
  // Builds, once per row class, the offsets whose hops may change: around a single site for
  // deposits, and around both ends for a hop in direction k. Step then walks a ready list instead
  // of working it out for each event.
  for (int p = 0; p < Geometry::ROW_CLASSES; ++p) {
    Reach& around = m_siteReach[p];
    for (int i = 0; i < NEIGHBOUR_REACH.reachCount[p]; ++i)
      around.offset[around.count++] = NEIGHBOUR_REACH.reach[p][i];
    for (int k = 0; k < NEIGHBOURS; ++k) {
      Reach& hop = m_hopReach[p][k];
      hop = around;
      const SiteOffset step = Geometry::NeighbourOffsets(p)[k];
      // ROW_CLASSES is added so that the row stays non-negative: p = 0 with dy = -1 would
      // otherwise ask for row -1. The destination's row class picks its reach, which is then
      // shifted by `step` to count from the origin.
      const int q = Geometry::RowClass(Geometry::ROW_CLASSES + p + step.dy);
      for (int i = 0; i < NEIGHBOUR_REACH.reachCount[q]; ++i) {
        const SiteOffset o{step.dx + NEIGHBOUR_REACH.reach[q][i].dx,
                           step.dy + NEIGHBOUR_REACH.reach[q][i].dy};
        // The two neighbourhoods overlap, and an offset found in both is kept once, so it is not
        // classified twice.
        if (!ReachHolds(hop.offset, hop.count, o.dx, o.dy)) hop.offset[hop.count++] = o;
      }
    }
  }
  m_cell = MakeCells(lattice, m_size);
  // Zero words mean that nothing is listed, so the first Reclassify of each atom sees all its hops
  // as new and inserts them.
  m_codes.assign(m_cell.size(), 0);
  m_position.assign(m_cell.size() * NEIGHBOURS, 0);
  for (int y = 0; y < m_size; ++y) {
    // Classify reads the counts of neighbours, so every cell must be complete before this pass.
    for (int x = 0; x < m_size; ++x) Reclassify(x, y);
  }
  for (const std::uint8_t cell : m_cell) m_tally.atoms += (cell & OCCUPIED) != 0;
}

// Computes a site's hop word from the cells alone, without touching the lists; Reclassify and
// CheckInvariants both use it. An empty site, or one whose neighbours are all occupied, gives 0.
std::uint64_t MinimalHopEngine::Classify(int x, int y) const {
  const std::uint8_t cell = m_cell[static_cast<std::size_t>(y) * m_size + x];
  if ((cell & OCCUPIED) == 0) return 0;
  const auto& codes = m_hopModel.Codes()[cell & COUNT_MASK];
  std::uint64_t word = 0;
  for (int k = 0; k < NEIGHBOURS; ++k) {
    const std::uint8_t to = m_cell[Neighbour(x, y, k, m_size)];
    // The target's count includes the atom at the origin, which has not left yet. Code 3 in
    // direction 2 lands in byte 2, as 3 << 16.
    if ((to & OCCUPIED) == 0) word |= static_cast<std::uint64_t>(codes[to & COUNT_MASK]) << (8 * k);
  }
  return word;
}

void MinimalHopEngine::Reclassify(int x, int y) {
  const std::size_t site = static_cast<std::size_t>(y) * m_size + x;
  // An empty site with no listed hops has word 0 before and after. A site just vacated still
  // carries LISTED, so it passes this test and gets its old hops removed.
  if ((m_cell[site] & (OCCUPIED | LISTED)) == 0) return;
  const std::uint64_t now = Classify(x, y);
  const std::uint64_t was = m_codes[site];
  if (now == was) return;
  m_codes[site] = now;
  // Keeps LISTED equal to "the word is not 0", which the early return above depends on.
  m_cell[site] = static_cast<std::uint8_t>(now != 0 ? m_cell[site] | LISTED : m_cell[site] & ~LISTED);
  for (int k = 0; k < NEIGHBOURS; ++k) {
    const auto before = static_cast<std::uint8_t>(was >> (8 * k));
    const auto after = static_cast<std::uint8_t>(now >> (8 * k));
    if (before == after) continue;
    const auto slot = static_cast<std::uint32_t>(site * NEIGHBOURS + static_cast<std::size_t>(k));
    // Removal comes before insertion because both use the slot's single position entry; Insert
    // would overwrite the place Remove needs. A byte going from 2 to 5 moves the slot from list 1
    // to list 4.
    if (before != 0) yardstick::Remove(m_list[before - 1], m_position, slot);
    if (after != 0) yardstick::Insert(m_list[after - 1], m_position, slot);
  }
}

void MinimalHopEngine::ReclassifyAround(int x, int y, const Reach& reach) {
  for (int i = 0; i < reach.count; ++i) {
    // On a small lattice two offsets may wrap to the same site; the second visit finds its word
    // unchanged and returns.
    Reclassify(Wrap(x + reach.offset[i].dx, m_size), Wrap(y + reach.offset[i].dy, m_size));
  }
}

// Changes the bits and counts only and leaves the hop lists stale, so Step must call
// ReclassifyAround afterwards. The call must really flip the site, or the neighbours' counts go
// wrong.
void MinimalHopEngine::SetOccupied(std::uint32_t site, bool occupied) {
  const int x = static_cast<int>(site % static_cast<std::uint32_t>(m_size));
  const int y = static_cast<int>(site / static_cast<std::uint32_t>(m_size));
  // The site's own count and LISTED survive, the latter so that Reclassify can still find a
  // vacated site's hops.
  m_cell[site] = static_cast<std::uint8_t>(occupied ? m_cell[site] | OCCUPIED : m_cell[site] & ~OCCUPIED);
  for (int k = 0; k < NEIGHBOURS; ++k) {
    std::uint8_t& cell = m_cell[Neighbour(x, y, k, m_size)];
    cell = static_cast<std::uint8_t>(occupied ? cell + 1 : cell - 1);
  }
}

bool MinimalHopEngine::Step() {
  double weight[MAX_HOP_CLASS_COUNT];
  double total = 0.0;
  for (int c = 0; c < m_classCount; ++c) {
    weight[c] = static_cast<double>(m_list[c].size()) * m_rate[c];
    total += weight[c];
  }
  total += m_depositionRate;
  if (!(total > 0)) return false;
  const int c = ChooseList(weight, m_classCount, m_depositionRate, DrawUnit(m_generator) * total);
  if (c < 0) {
    const auto site = static_cast<std::uint32_t>(DrawBelow(m_generator, m_cell.size()));
    ++m_tally.deposits;
    if ((m_cell[site] & OCCUPIED) != 0) {
      ++m_tally.lost;
    } else {
      SetOccupied(site, true);
      ++m_tally.atoms;
      const int x = static_cast<int>(site % static_cast<std::uint32_t>(m_size));
      const int y = static_cast<int>(site / static_cast<std::uint32_t>(m_size));
      ReclassifyAround(x, y, m_siteReach[Geometry::RowClass(y)]);
    }
  } else {
    const std::uint32_t slot = m_list[c][DrawBelow(m_generator, m_list[c].size())];
    // The slot undoes origin * NEIGHBOURS + k: with six directions, slot 47 is site 7, direction
    // 5.
    const std::uint32_t origin = slot / NEIGHBOURS;
    const int k = static_cast<int>(slot % NEIGHBOURS);
    const int x = static_cast<int>(origin % static_cast<std::uint32_t>(m_size));
    const int y = static_cast<int>(origin / static_cast<std::uint32_t>(m_size));
    SetOccupied(origin, false);
    // Both ends are set before anything is refiled, so no hop is classified from the halfway state
    // with the atom missing.
    SetOccupied(Neighbour(x, y, k, m_size), true);
    // Offsets count from the origin, and the table for direction k already covers the
    // destination's surroundings.
    ReclassifyAround(x, y, m_hopReach[Geometry::RowClass(y)][k]);
  }
  m_tally.time += -std::log(1.0 - DrawUnit(m_generator)) / total;
  ++m_tally.events;
  return true;
}

std::vector<std::int8_t> MinimalHopEngine::Lattice() const { return Occupancy(m_cell); }

std::size_t MinimalHopEngine::MemoryBytes() const {
  std::size_t bytes = sizeof *this + m_cell.capacity() + m_codes.capacity() * sizeof(std::uint64_t) +
                      m_position.capacity() * sizeof(std::uint32_t);
  for (const auto& list : m_list) bytes += list.capacity() * sizeof(std::uint32_t);
  return bytes;
}

bool MinimalHopEngine::CheckInvariants(std::string* why) const {
  std::string fault = CountFault(m_cell, m_size);
  std::size_t coded = 0;
  for (int y = 0; fault.empty() && y < m_size; ++y) {
    for (int x = 0; fault.empty() && x < m_size; ++x) {
      const std::size_t site = static_cast<std::size_t>(y) * m_size + x;
      // Compares the stored word with a fresh one, and the LISTED bit with the word. A flag
      // wrongly clear on an empty site would make Reclassify leave its old hops in the lists.
      if (Classify(x, y) != m_codes[site] || ((m_cell[site] & LISTED) != 0) != (m_codes[site] != 0)) {
        fault = "site " + std::to_string(site) + " keeps stale hop classes";
        break;
      }
      fault = SlotFault(site, m_codes[site], m_position, m_list, coded);
    }
  }
  std::size_t listed = 0;
  for (const auto& list : m_list) listed += list.size();
  // SlotFault has shown that every coded slot stands in its list, so equal totals rule out
  // leftover entries.
  if (fault.empty() && listed != coded) {
    fault = "lists hold " + std::to_string(listed) + " hops, not " + std::to_string(coded);
  }
  std::int64_t atoms = 0;
  for (const std::uint8_t cell : m_cell) atoms += (cell & OCCUPIED) != 0;
  if (fault.empty() && atoms != m_tally.atoms) {
    fault = "lattice holds " + std::to_string(atoms) + " atoms, not " + std::to_string(m_tally.atoms);
  }
  if (why != nullptr) *why = fault;
  return fault.empty();
}

// Heights replace the occupied bits, and no neighbour counts are stored: Classify works the bonds
// out afresh. The tally starts with the atoms already in the given film, the sum of its heights.
MinimalFilmEngine::MinimalFilmEngine(const FilmModel& model, std::span<const std::uint8_t> heights,
                                     std::uint64_t seed)
    : m_size(model.size), m_generator(seed) {
  if (std::string error = ValidateFilmModel(model); !error.empty()) throw std::invalid_argument(error);
  if (model.boundary != Boundary::PERIODIC)
    throw std::invalid_argument("minimal engines need periodic edges");
  const std::size_t columns = static_cast<std::size_t>(m_size) * static_cast<std::size_t>(m_size);
  if (heights.size() != columns) {
    throw std::invalid_argument("starting film has " + std::to_string(heights.size()) + " columns, not " +
                                std::to_string(columns));
  }
  FilmRates(model, CLASS_COUNT, m_rate);
  m_depositionRate = FilmDepositionRate(model);
  m_height.assign(heights.begin(), heights.end());
  m_codes.assign(columns, 0);
  m_position.assign(columns * NEIGHBOURS, 0);
  for (int y = 0; y < m_size; ++y) {
    for (int x = 0; x < m_size; ++x) Reclassify(x, y);
  }
  for (const std::uint8_t h : m_height) m_tally.atoms += h;
}

// Only a column's top atom hops, and it can go in every direction, since a neighbour of any height
// can take it; only an empty column gives 0.
std::uint64_t MinimalFilmEngine::Classify(int x, int y) const {
  const int own = m_height[static_cast<std::size_t>(y) * m_size + x];
  if (own == 0) return 0;
  std::uint8_t to[NEIGHBOURS];
  int bonds = 0;
  for (int k = 0; k < NEIGHBOURS; ++k) {
    to[k] = m_height[Neighbour(x, y, k, m_size)];
    // A neighbour at least as tall as this column has an atom beside the top one, and so counts as
    // a bond. All six are counted before any class is formed, because each class needs the full
    // number.
    bonds += to[k] >= own;
  }
  std::uint64_t word = 0;
  for (int k = 0; k < NEIGHBOURS; ++k) {
    // The atom would land at height to + 1, and any other level than its own is an interlayer hop.
    // From height 3, a neighbour of 2 keeps it in layer 3, while neighbours of 3 or 0 put it in
    // layer 4 or 1.
    const int c = FilmClass(bonds, to[k] + 1 != own);
    word |= static_cast<std::uint64_t>(c + 1) << (8 * k);
  }
  return word;
}

// Moves only the slots whose class changed. A column that falls to height 0 gets the word 0, which
// takes all its hops out of the lists.
void MinimalFilmEngine::Reclassify(int x, int y) {
  const std::size_t column = static_cast<std::size_t>(y) * m_size + x;
  const std::uint64_t now = Classify(x, y);
  const std::uint64_t was = m_codes[column];
  if (now == was) return;
  m_codes[column] = now;
  for (int k = 0; k < NEIGHBOURS; ++k) {
    const auto before = static_cast<std::uint8_t>(was >> (8 * k));
    const auto after = static_cast<std::uint8_t>(now >> (8 * k));
    if (before == after) continue;
    const auto slot = static_cast<std::uint32_t>(column * NEIGHBOURS + static_cast<std::size_t>(k));
    if (before != 0) yardstick::Remove(m_list[before - 1], m_position, slot);
    if (after != 0) yardstick::Insert(m_list[after - 1], m_position, slot);
  }
}

// Needs no wider reach, because Classify reads only a column and its direct neighbours.
void MinimalFilmEngine::ReclassifyAround(std::uint32_t column) {
  const int x = static_cast<int>(column % static_cast<std::uint32_t>(m_size));
  const int y = static_cast<int>(column / static_cast<std::uint32_t>(m_size));
  Reclassify(x, y);
  for (int k = 0; k < NEIGHBOURS; ++k) {
    const std::uint32_t n = Neighbour(x, y, k, m_size);
    Reclassify(static_cast<int>(n % static_cast<std::uint32_t>(m_size)),
               static_cast<int>(n / static_cast<std::uint32_t>(m_size)));
  }
}

bool MinimalFilmEngine::Step() {
  double weight[CLASS_COUNT];
  double total = 0.0;
  for (int c = 0; c < CLASS_COUNT; ++c) {
    weight[c] = static_cast<double>(m_list[c].size()) * m_rate[c];
    total += weight[c];
  }
  total += m_depositionRate;
  if (!(total > 0)) return false;
  const int c = ChooseList(weight, CLASS_COUNT, m_depositionRate, DrawUnit(m_generator) * total);
  // `origin` has a meaning only for a hop; a deposit leaves it at 0 and must not use it.
  std::uint32_t origin = 0, destination = 0;
  if (c < 0) {
    destination = static_cast<std::uint32_t>(DrawBelow(m_generator, m_height.size()));
  } else {
    const std::uint32_t slot = m_list[c][DrawBelow(m_generator, m_list[c].size())];
    origin = slot / NEIGHBOURS;
    destination = Neighbour(static_cast<int>(origin % static_cast<std::uint32_t>(m_size)),
                            static_cast<int>(origin / static_cast<std::uint32_t>(m_size)),
                            static_cast<int>(slot % NEIGHBOURS), m_size);
  }
  // Tested before any height, list or tally changes, so a throw leaves the film consistent, though
  // the generator has already advanced.
  if (m_height[destination] >= FILM_MAX_HEIGHT) {
    throw std::length_error("column " + std::to_string(destination) + " is full");
  }
  ++m_height[destination];
  if (c < 0) {
    ++m_tally.deposits;
    ++m_tally.atoms;
  } else {
    // The origin has at least one atom, since a column of height 0 has no listed hops. Both
    // heights are final before the first reclassification; columns near both ends are visited
    // twice, the second time without effect.
    --m_height[origin];
    ReclassifyAround(origin);
  }
  ReclassifyAround(destination);
  m_tally.time += -std::log(1.0 - DrawUnit(m_generator)) / total;
  ++m_tally.events;
  return true;
}

std::size_t MinimalFilmEngine::MemoryBytes() const {
  std::size_t bytes = sizeof *this + m_height.capacity() + m_codes.capacity() * sizeof(std::uint64_t) +
                      m_position.capacity() * sizeof(std::uint32_t);
  for (const auto& list : m_list) bytes += list.capacity() * sizeof(std::uint32_t);
  return bytes;
}

bool MinimalFilmEngine::CheckInvariants(std::string* why) const {
  std::string fault;
  std::size_t coded = 0;
  for (int y = 0; fault.empty() && y < m_size; ++y) {
    for (int x = 0; fault.empty() && x < m_size; ++x) {
      const std::size_t column = static_cast<std::size_t>(y) * m_size + x;
      // The word is the only state derived from heights, so comparing it with a fresh one covers
      // bonds and layer changes together.
      if (Classify(x, y) != m_codes[column]) {
        fault = "column " + std::to_string(column) + " keeps stale hop classes";
        break;
      }
      fault = SlotFault(column, m_codes[column], m_position, m_list, coded);
    }
  }
  std::size_t listed = 0;
  for (const auto& list : m_list) listed += list.size();
  if (fault.empty() && listed != coded) {
    fault = "lists hold " + std::to_string(listed) + " hops, not " + std::to_string(coded);
  }
  std::int64_t atoms = 0;
  for (const std::uint8_t h : m_height) atoms += h;
  // Hops conserve atoms and every deposit adds one, so the summed heights must match the tally.
  if (fault.empty() && atoms != m_tally.atoms) {
    fault = "film holds " + std::to_string(atoms) + " atoms, not " + std::to_string(m_tally.atoms);
  }
  if (why != nullptr) *why = fault;
  return fault.empty();
}

}  // namespace dravik::yardstick
