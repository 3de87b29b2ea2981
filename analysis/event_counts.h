#pragma once

// Nucleation and coalescence counted event by event, as docs/island-events.md
// defines them. An island is a group of two atoms or more under the lattice's
// neighbour relation (across the edges when periodic), as IslandStats counts
// them.
//
// The counter keeps its own copy of the occupancy and a label per atom naming
// its group, so that each event is judged from the labels around the
// destination as they stood before it: a monomer hopping into empty space or
// an edge atom moving along its island reads and writes a neighbourhood only.
// An event that may split a group (its origin, or an atom the ring took, had
// neighbours that are not joined around it) searches the group from each of
// the loose neighbours at once and stops when all but one of the searches
// have met or run out, so it costs the smaller pieces; an event that joins
// groups relabels all but the largest of them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simulation/geometry.h"

namespace dravik {

struct EventCounts {
  std::uint64_t events = 0;  // every event told, lost deposits included
  // Events after which an island exists none of whose atoms, the one that
  // moved or arrived aside, was in an island before it.
  std::uint64_t nucleations = 0;
  // Events after which an island holds two atoms, the one that moved or
  // arrived aside, that were in two different islands before it.
  std::uint64_t coalescences = 0;
  // Over those events, the islands of before that became one, less one per
  // event: what coalescence takes from the number of islands.
  std::uint64_t mergedIslands = 0;

  bool operator==(const EventCounts&) const = default;
};

// What one event was.
struct EventOutcome {
  bool nucleation = false;
  // The islands of before that the event made one (0 when it was no
  // coalescence, else 2 or more).
  int islandsJoined = 0;

  bool operator==(const EventOutcome&) const = default;
};

// Shape is one of simulation/lattices/lattices.h. Sites are y * N + x on an
// N x N lattice, N even in 4 ... 16384 (so that offset rows meet across a
// periodic edge).
template <typename Shape>
class EventCounterOf {
 public:
  // An empty lattice, or `start` (size * size bytes, 0 empty, anything else an
  // atom). Throws std::invalid_argument for a size out of range or a start of
  // another length.
  EventCounterOf(int size, Boundary boundary, std::span<const std::int8_t> start = {});

  // The atom at `origin` hops to `destination`; then the atoms at `removed`
  // are taken off (the absorbing ring's emptying, `destination` among them
  // when the atom landed on the ring). Throws std::invalid_argument, changing
  // nothing, for an origin that holds no atom, a destination that holds one,
  // or a removed site that holds none once the atom has landed (or is named
  // twice).
  EventOutcome Hop(int origin, int destination, std::span<const int> removed = {});
  // An atom arrives at `site` (where it landed, for nearest landing), then the
  // atoms at `removed` are taken off, as for Hop.
  EventOutcome Deposit(int site, std::span<const int> removed = {});
  // A deposit that stayed nowhere: nothing arrives; `removed` is for a starting
  // ring that the first event empties.
  EventOutcome Lost(std::span<const int> removed = {});

  const EventCounts& Counts() const { return m_counts; }
  int Size() const { return m_size; }
  bool Periodic() const { return m_periodic; }
  bool Occupied(int site) const { return m_occupied[site] != 0; }  // a site on the lattice

  // Compares the labels with groups found afresh from the occupancy; when they
  // differ, `why` (if given) names the first site at fault. Costs a full pass.
  [[nodiscard]] bool CheckInvariants(std::string* why = nullptr) const;

  // Bytes of the counter's own state.
  std::size_t MemoryBytes() const;

 private:
  static constexpr int NEIGHBOURS = Shape::NEIGHBOUR_COUNT;

  int NeighboursOf(int site, int* out) const;
  bool Adjacent(int a, int b) const;
  EventOutcome Apply(int origin, int destination, std::span<const int> removed);
  void Validate(int origin, int destination, std::span<const int> removed);
  void CheckSite(int site, const char* what) const;
  int NewLabel();
  void FreeLabel(int label);
  // The atom at `site` leaves; its group, if it fell apart, gets a label per
  // piece.
  void Take(int site);
  // An atom arrives at `site` and joins the groups around it.
  void Place(int site);
  void Split(int label, const int* seeds, int seedCount);
  void Relabel(int from, int to, int start);
  void NextMark();

  int m_size;
  bool m_periodic;
  std::vector<std::int8_t> m_occupied;
  std::vector<int> m_label;      // the group of every atom's site; stale elsewhere
  std::vector<int> m_groupSize;  // by label; 0 for a free label
  std::vector<int> m_freeLabels;
  EventCounts m_counts;

  // The searches' scratch: a mark per site, fresh for every search.
  std::vector<std::uint32_t> m_mark;
  std::uint32_t m_markBase = 0;
  std::vector<int> m_queue[NEIGHBOURS];
  std::vector<int> m_flood;
};

using EventCounter = EventCounterOf<Geometry::Shape>;

extern template class EventCounterOf<OffsetRows>;
extern template class EventCounterOf<SquareLattice>;

}  // namespace dravik
