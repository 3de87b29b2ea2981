#pragma once

// The continuous kinetics' fast engine: the reference engine's events, byte
// for byte, in O(log N^2) each.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simulation/continuous_surface.h"
#include "simulation/landing.h"

namespace dravik {

// The same events in O(log N^2) each. Each site keeps one byte, in list order
// (key x * size + y): whether it holds an atom and its occupied neighbours.
// A site's hop codes are computed from its byte and its neighbours' when
// asked, and per class a Fenwick tree of the hop counts of blocks of sites
// finds the k-th hop of a class without walking the list. Only the occupied
// sites within two neighbour steps of a change are reclassified. Bound like
// the reference engine; after anything else writes the surface, call Sync
// before Step.
class ContinuousFastEngine {
 public:
  ContinuousFastEngine(ContinuousSurface& surface, const ContinuousModel& model);
  ContinuousFastEngine(const ContinuousFastEngine&) = delete;
  ContinuousFastEngine& operator=(const ContinuousFastEngine&) = delete;

  void Sync();
  EventResult Step();

  // Compares the kept state with one recomputed from the surface; when it
  // differs, `why` (if given) names the first difference. Costs a full pass.
  [[nodiscard]] bool CheckInvariants(std::string* why) const;

  // Bytes of the engine's own state (the surface's not included).
  std::size_t MemoryBytes() const;

  // Hops of class c on the surface.
  std::int64_t HopCount(int c) const { return m_total[c]; }
  int ClassCount() const { return m_classCount; }
  // Atoms on the surface, kept as it changes so that a run can stop at a
  // coverage without counting a million sites after every event.
  std::int64_t Atoms() const { return m_atoms; }
  // Atoms without a neighbour, kept alike, for the run's time integral of them.
  std::int64_t Monomers() const { return m_monomers; }

 private:
  static constexpr int BLOCK_SHIFT = 4;  // 16 sites to a block, at most 96 hops of a class
  static constexpr int BLOCK_SITES = 1 << BLOCK_SHIFT;
  static_assert(Geometry::NEIGHBOUR_COUNT * BLOCK_SITES <= UINT8_MAX, "a block's hops of a class fit a byte");
  static constexpr int GROUP_SHIFT = 5;  // 32 blocks to a group
  static constexpr int GROUP_BLOCKS = 1 << GROUP_SHIFT;
  static constexpr int CODE_BITS = 6;  // class + 1 of one hop direction: 0 ... 36
  static constexpr std::uint64_t CODE_MASK = (1u << CODE_BITS) - 1;
  static_assert(MAX_HOP_CLASS_COUNT <= CODE_MASK, "a class + 1 fits a hop direction's code");

  // A site's byte: the atom's bit and the count of occupied neighbours.
  static constexpr std::uint8_t OCCUPIED = 0x80;
  static constexpr std::uint8_t COUNT_MASK = 0x07;

  // Each compiled for each shape of Lattices, so that the hexagonal lattice's
  // loops are what they were before there was a choice; Step and Sync pick
  // the model's shape once per call.
  template <typename Shape>
  void SyncOn();
  template <typename Shape>
  EventResult StepOn();
  // CODE_BITS per hop direction in visiting order: class + 1, or 0 for no hop.
  template <typename Shape>
  std::uint64_t ClassifySite(int x, int y) const;
  // The occupied sites of `reach` around (x, y) (`masks`, its columns, away
  // from the edges) and their codes before a change; returns how many.
  struct Reached {
    int x, y;
    std::uint64_t code;
  };
  template <typename Shape>
  int Reach(int x, int y, std::span<const SiteOffset> reach, const std::uint64_t (&masks)[7],
            Reached* sites) const;
  // Moves the class counts of each reached site from its code before the
  // change to its code now.
  template <typename Shape>
  void Recount(const Reached* sites, int count);
  template <typename Shape>
  void SetSite(int x, int y, std::int8_t value);
  std::int32_t& TreeNode(int hopClass, int node) {
    return m_tree[static_cast<std::size_t>(hopClass) * m_treeStride + node];
  }
  void AddToCount(int hopClass, int block, int delta);
  // The k-th hop of a class in list order: its origin and direction.
  struct Found {
    int x, y, direction;
  };
  template <typename Shape>
  Found FindHop(int hopClass, std::int64_t k) const;
  template <typename Shape>
  void SettleRing();
  template <typename Shape>
  [[nodiscard]] bool CheckOn(std::string* why) const;
  int Land(int drawn);
  int Wrap(int v) const { return Geometry(m_size, Boundary::PERIODIC).Wrap(v); }

  ContinuousSurface* m_surface;
  ContinuousModel m_model;
  HopModel m_hopModel;
  int m_classCount;
  double m_depositionRate;
  int m_size;
  bool m_periodic;
  int m_blockCount;  // whole groups of them
  int m_groupCount;
  int m_treeTop;  // the largest power of two not above m_groupCount
  int m_treeStride;  // 2 * m_treeTop: a class's nodes, 1 ... m_groupCount, then padding
  // Key offsets of the neighbours, per row class, for sites away from the
  // edges: in counting order and in the hops' visiting order. Laid out for the
  // hexagonal lattice, which has the most of both; another shape fills the
  // first of each.
  NeighbourDeltas m_delta;
  // Bit c of [f]: a site of f occupied neighbours may have hops of class c.
  std::uint64_t m_classesOfCount[8] = {};

  // By list key, padded to whole groups with empty sites: OCCUPIED and the
  // count of occupied neighbours. One byte a site, so that the sites around
  // a change are a few cache lines of a state small enough to stay in cache.
  std::vector<std::uint8_t> m_site;
  // Hops of class c in block b at [c * m_blockCount + b], so that a class's
  // counts of a group are one cache line.
  std::vector<std::uint8_t> m_blockHops;
  // A Fenwick tree over the groups per class, 1-based, class c's at
  // [c * m_treeStride]: a descent or an update walks one class's nodes,
  // which stay in the cache for the classes that change most.
  std::vector<std::int32_t> m_tree;
  std::int64_t m_total[MAX_HOP_CLASS_COUNT] = {};
  std::int64_t m_atoms = 0;
  std::int64_t m_monomers = 0;
  // Absorbing: the ring holds no atom and its pixels are red. Unknown after a
  // sync, settled by the next event.
  bool m_ringSettled = false;
  NearestEmptySearch m_landing;
  NearestEmptyIndex m_emptyIndex;  // kept with nearest landing on a nearly full lattice
};

}  // namespace dravik
