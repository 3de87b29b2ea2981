#pragma once

// Where a deposit onto an occupied site lands under the nearest landing
// rule: the nearest empty sites, found by a breadth-first walk or, when few
// sites are empty, from a list of them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/continuous_surface.h"

namespace dravik {

// The nearest empty sites of an occupied site: breadth-first over the
// lattice's neighbours (across the edges when periodic), whole layers at a
// time, the empty sites of the first layer that holds any, in byte order. An
// engine keeps one for its scratch space, which costs what the layers hold.
class NearestEmptySearch {
 public:
  // Empty only when every site is occupied.
  const std::vector<int>& Find(const std::vector<std::int8_t>& lattice, int size, bool periodic, int site,
                               LatticeKind shape = DEFAULT_LATTICE);
  std::size_t MemoryBytes() const;

 private:
  std::vector<std::uint32_t> m_seen;  // m_mark where visited by this search
  std::uint32_t m_mark = 0;
  std::vector<int> m_layer;
  std::vector<int> m_next;
  std::vector<int> m_empty;
};

// Steps between two sites along neighbours: what the breadth-first layers of
// NearestEmptySearch number, across the edges when periodic, within the
// lattice when not.
int LatticeDistance(int size, bool periodic, int a, int b, LatticeKind shape = DEFAULT_LATTICE);

// The same nearest empty sites when few are empty: a sorted list of the empty
// sites (those off the ring, for an absorbing lattice, whose ring is looked
// at whole), each weighed by its distance, so that a landing costs what the
// empty sites are rather than the occupied lattice around them. A walk that
// finds one of E empty sites scattered over N^2 crosses about N^2 / E sites
// and the list weighs E: about 2 N empty sites is where they cost alike
// (measured by bench_continuous), so an engine builds the list once at most
// Bound(N) sites are empty and tells it of every change, and the list lets
// go of itself beyond twice that.
class NearestEmptyIndex {
 public:
  static constexpr std::size_t Bound(int size) { return 2 * static_cast<std::size_t>(size < 32 ? 32 : size); }

  void Build(const std::vector<std::int8_t>& lattice, int size, bool periodic,
             LatticeKind shape = DEFAULT_LATTICE);
  void Clear();
  bool Kept() const { return m_kept; }
  // Site `index` is now empty or not; dropped when it grows too long.
  void Change(int index, bool empty);
  // As NearestEmptySearch::Find, from the list.
  const std::vector<int>& Find(const std::vector<std::int8_t>& lattice, int site);
  // Whether the list holds exactly the lattice's empty sites (off the ring).
  [[nodiscard]] bool Matches(const std::vector<std::int8_t>& lattice) const;
  std::size_t MemoryBytes() const;

 private:
  bool Listed(int index) const;

  bool m_kept = false;
  int m_size = 0;
  bool m_periodic = true;
  LatticeKind m_shape = DEFAULT_LATTICE;
  std::vector<int> m_empty;  // ascending
  std::vector<int> m_nearest;
};

namespace continuous_detail {

// Where a deposit goes, after its site draw `site`: there when it is empty;
// with nearest landing onto an occupied one, the k-th of the nearest empty
// sites, k one more draw; -1 when it stays nowhere.
int LandDeposit(const ContinuousModel& model, NearestEmptySearch& search, ContinuousSurface& surface,
                int site);

}  // namespace continuous_detail

}  // namespace dravik
