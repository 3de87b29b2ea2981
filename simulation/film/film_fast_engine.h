#pragma once

// The film model's events in O(log N^2) each, the reference engine's byte for
// byte: the same class walk, the same draws, the same hop chosen.
//
// Every listed column with atoms has exactly one hop to each neighbour, all of
// one bond count f, so a column is summed up by one byte: f and how many of
// its hops stay on the terrace. Those bytes are kept in list order (x outer,
// y inner), and per block of BLOCK consecutive sites a Fenwick tree holds the
// hops of every class, the classes of a node side by side so that a column's
// change walks one line of memory per level. The k-th hop of a class is then
// a descent of the tree, a walk of one block's bytes and of one column's hops.
//
// Memory, per site: the code byte (1) and the tree, STRIDE counts of four
// bytes per block of BLOCK sites (64 / 32 = 2 on the hexagonal lattice): 3
// bytes, beside the surface's one byte of height.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simulation/film/film_model.h"

namespace dravik {

// Bound like the reference engine, to a surface it does not own; throws
// std::invalid_argument alike. After anything else writes the surface's
// heights, call Sync before Step.
template <typename Shape>
class FilmFastEngine {
 public:
  static constexpr int CLASS_COUNT = FILM_CLASS_COUNT<Shape>;
  static constexpr int NEIGHBOURS = Shape::NEIGHBOUR_COUNT;
  // Counts of a tree node: the classes rounded up to a power of two, so that
  // a node fills whole cache lines.
  static constexpr int STRIDE = CLASS_COUNT <= 8 ? 8 : (CLASS_COUNT <= 16 ? 16 : 32);
  static constexpr int BLOCK = 32;  // sites a leaf of the tree
  // A column's code, 1 + f (z + 1) + t, must fit its byte.
  static_assert((NEIGHBOURS + 1) * (NEIGHBOURS + 1) < 256, "a column's code is one byte");

  FilmFastEngine(FilmSurface& surface, const FilmModel& model);
  FilmFastEngine(const FilmFastEngine&) = delete;
  FilmFastEngine& operator=(const FilmFastEngine&) = delete;

  // Rebuilds the kept state from the surface's heights.
  void Sync();

  // As FilmReferenceEngine::Step, and the kept state follows; a full column
  // throws FilmColumnFull with the heights and the kept state as they were.
  FilmEvent Step();

  // The k-th hop of class c in list order, k below HopCount(c).
  FilmHop NthHop(int c, std::uint64_t k) const;
  std::int64_t HopCount(int c) const { return m_total[c]; }

  // Compares the kept state with one recomputed from the surface; when it
  // differs, `why` (if given) names the first difference. Costs a full pass.
  [[nodiscard]] bool CheckInvariants(std::string* why) const;
  // Whether two engines keep the same state (codes, tree, counts, ring).
  [[nodiscard]] bool SameKeptState(const FilmFastEngine& other) const;

  // Bytes of the engine's own state (the surface's not included).
  std::size_t MemoryBytes() const;

  const double* Rates() const { return m_rates; }
  double DepositionRate() const { return m_depositionRate; }

 private:
  std::uint8_t Classify(int x, int y) const;
  void Reclassify(int x, int y);
  void ReclassifyAround(int column);
  void AddToTree(std::size_t block, int c, std::int64_t delta);
  void BuildTree(std::vector<std::uint32_t>& tree) const;

  FilmSurface* m_surface;
  FilmModel m_model;
  int m_size;
  bool m_periodic;
  double m_rates[CLASS_COUNT] = {};
  double m_depositionRate = 0.0;
  std::int64_t m_total[CLASS_COUNT] = {};
  std::size_t m_blocks = 0;
  std::size_t m_topStep = 0;          // the largest power of two <= m_blocks
  std::vector<std::uint8_t> m_codes;  // list order, padded to whole blocks
  std::vector<std::uint32_t> m_tree;  // node i (1 ... m_blocks) at i * STRIDE
  // The absorbing ring may hold atoms until the first event empties it.
  bool m_ringHolds = false;
  std::vector<int> m_emptied;  // scratch: ring columns the emptying changed
};

}  // namespace dravik
