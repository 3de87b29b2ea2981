#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "simulation/lattice.h"

namespace dravik {

// What a surface scientist reads off one lattice. Groups are the connected sets
// of atoms (value exactly 1) under the six-neighbour relation; a monomer is a
// group of one, an island a group of two or more.
struct IslandStats {
  int atoms = 0;
  double coverage = 0.0;  // atoms / sites of the lattice
  int monomers = 0;
  int islands = 0;
  double meanIslandSize = 0.0;  // atoms in islands / islands, 0 without islands
  int largestIsland = 0;
  // Mean over islands of the radius of gyration, in site spacings, taken at the
  // sites' real positions: even rows half a site to the right, rows sqrt(3)/2 apart.
  double meanGyrationRadius = 0.0;
};

// One island (a group of two or more atoms, as IslandStats counts them) as
// IslandAnalyser::Islands measures it. Positions are the sites' real ones, in
// site spacings: site (x, y) sits at (x + 1/2 on even rows, y * sqrt(3)/2).
struct IslandShape {
  int size = 0;
  double gyrationRadius = 0.0;
  // The mean position of its atoms; on a periodic lattice that of the island
  // unwrapped (as for the radius), brought back into [0, N) x [0, N sqrt(3)/2).
  double centreX = 0.0;
  double centreY = 0.0;
  // Its atoms with at least one empty neighbour on the lattice (a neighbour
  // outside an absorbing lattice does not exist, so does not count).
  int perimeterSites = 0;
  // The centre exactly, times the size: the sums of the atoms' x in half-site
  // units and of their y in rows, moved by whole periods on a periodic lattice
  // so that sum / size lies in [0, 2N) x [0, N).
  std::int64_t halfXSum = 0;
  std::int64_t rowSum = 0;
};

// Labelling left by the last AnalyseLattice, for pictures and distributions:
// the group of every atom's site (only those are written, so other entries are
// stale), then per group its size, groups numbered in the order the scan meets them.
extern int g_siteGroup[SITE_COUNT];
extern int g_groupSize[SITE_COUNT];
extern int g_groupCount;

// Finds the groups of `lattice` (SITE_COUNT sites, y * LATTICE_SIZE + x) and
// measures them. Allocates nothing, so it can run after every tick.
IslandStats AnalyseLattice(const std::int8_t* lattice);

// Size -> number of groups of that size, monomers under size 1, for the groups
// of the last AnalyseLattice.
std::map<int, int> SizeDistribution();

// The same analysis with buffers of its own, so that runs on several threads
// each measure their own lattice, on any lattice the program writes: N x N
// sites, site (x, y) at y * N + x, rows of even y half a site to the right.
// AnalyseLattice is one of these working in the globals above.
//
// On an absorbing lattice a neighbour outside it does not exist. On a periodic
// one coordinates are taken modulo N, so a group that crosses an edge is one
// group, and its radius of gyration is that of the group unwrapped: walked
// breadth-first from its first site in scan order (neighbours in
// NEIGHBOUR_OFFSETS order), each step adding its real displacement. A group that
// meets its own image (one that wraps all the way round, such as a full row) has
// no single unwrapped shape; it is measured at the positions this walk gives it,
// which depend only on the lattice, so the figure is reproducible.
//
// Memory is taken at the first Analyse, not before, and kept for the next: 4
// bytes a site (the labels, which also serve as the union-find forest while the
// scan runs), 36 bytes a group (its size and moments; 40 on a periodic lattice,
// which also keeps each group's first site) and, periodic, 4 bytes an atom of
// the largest group that crosses an edge. At coverage 0.1 dropped at random
// (mostly monomers, so many groups) that is 6.9 bytes a site, 115 MB for a
// 4096 x 4096 lattice (bench_analysis); islands of tens of atoms bring it near 4.
class IslandAnalyser {
 public:
  // Per-group moments in exact integers: x in half-site units (2x, plus one on
  // even rows, which sit half a site to the right) and y in rows. The sums fit
  // 64 bits for any lattice up to 16384 x 16384; the products that make the radius
  // are taken in 128, so no rounding depends on the order.
  struct GroupMoments {
    std::int64_t sumX;
    std::int64_t sumXX;
    std::int64_t sumY;
    std::int64_t sumYY;
  };

  // The window's lattice: LATTICE_SIZE x LATTICE_SIZE, absorbing.
  IslandAnalyser();
  // N x N, N in 8 ... 16384 and even on the hexagonal lattice (LATTICE_SIZE
  // among them), periodic or absorbing, of the shape `lattice` (its
  // neighbours join atoms into islands, its positions make their radii);
  // throws std::invalid_argument for any other N.
  IslandAnalyser(int size, bool periodic, LatticeKind lattice = DEFAULT_LATTICE);
  // The window's lattice in the caller's arrays, SITE_COUNT entries each, which
  // must outlive the analyser.
  IslandAnalyser(int* siteGroup, int* groupSize, int* groupCount, GroupMoments* moments);
  ~IslandAnalyser();
  IslandAnalyser(const IslandAnalyser&) = delete;
  IslandAnalyser& operator=(const IslandAnalyser&) = delete;

  // `lattice` holds Size() * Size() sites.
  IslandStats Analyse(const std::int8_t* lattice);

  int Size() const { return m_size; }
  bool Periodic() const { return m_periodic; }
  LatticeKind Lattice() const { return m_lattice; }

  // Every island of `lattice`, which must be the one the last Analyse read, in
  // the order of its groups (the scan order of their first sites); monomers
  // are left out. Island k of this list is island k of CaptureZoneAreas.
  std::vector<IslandShape> Islands(const std::int8_t* lattice);

  // As the free functions, for this analyser's last Analyse. SiteGroup is
  // indexed by site and GroupSize by group; both are null before the first
  // Analyse of an analyser with buffers of its own.
  std::map<int, int> SizeDistribution() const;
  const int* SiteGroup() const { return m_siteGroup; }
  const int* GroupSize() const { return m_groupSize; }
  int GroupCount() const { return *m_groupCount; }

  // Bytes of memory this analyser holds of its own (0 until the first Analyse,
  // and for one working in the caller's arrays).
  std::size_t MemoryBytes() const;

 private:
  void Reserve(int groups);
  template <typename Shape>
  IslandStats AnalyseOn(const std::int8_t* lattice);
  template <typename Shape>
  std::vector<IslandShape> IslandsOn(const std::int8_t* lattice);

  int m_size;
  bool m_periodic;
  LatticeKind m_lattice = DEFAULT_LATTICE;
  bool m_own;

  // Own buffers, grown at an Analyse that needs more and never shrunk.
  std::unique_ptr<int[]> m_ownSiteGroup;
  std::unique_ptr<int[]> m_ownGroupSize;
  std::unique_ptr<GroupMoments[]> m_ownMoments;
  std::unique_ptr<int[]> m_firstSite;  // periodic: per group, ~site once it is known to cross an edge
  int m_groupCapacity = 0;
  std::unique_ptr<int[]> m_walk;  // periodic: the sites of the group being walked
  int m_walkCapacity = 0;
  std::vector<int> m_edgeJoins;  // periodic: a site of every pair joined across an edge
  int m_ownGroupCount = 0;

  int* m_siteGroup;
  int* m_groupSize;
  int* m_groupCount;
  GroupMoments* m_moments;
};

}  // namespace dravik
