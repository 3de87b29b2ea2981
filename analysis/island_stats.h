#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "simulation/lattice.h"

namespace dravik {

// What a surface scientist reads off one lattice. Groups are the connected sets
// of atoms (value exactly 1) under the six-neighbour relation; a monomer is a
// group of one, an island a group of two or more.
struct IslandStats {
  int atoms = 0;
  double coverage = 0.0;  // atoms / SITE_COUNT
  int monomers = 0;
  int islands = 0;
  double meanIslandSize = 0.0;  // atoms in islands / islands, 0 without islands
  int largestIsland = 0;
  // Mean over islands of the radius of gyration, in site spacings, taken at the
  // sites' real positions: even rows half a site to the right, rows sqrt(3)/2 apart.
  double meanGyrationRadius = 0.0;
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

// The same analysis with buffers of its own (about 0.6 MB), so that runs on
// several threads each measure their own lattice; AnalyseLattice is one of
// these working in the globals above.
class IslandAnalyser {
 public:
  // Per-group moments in exact integers: x in half-site units (2x, plus one on
  // even rows, which sit half a site to the right) and y in rows. Every product
  // stays below 2^63 even for a full lattice, so no rounding depends on the order.
  struct GroupMoments {
    std::int64_t sumX;
    std::int64_t sumXX;
    std::int64_t sumY;
    std::int64_t sumYY;
  };

  IslandAnalyser();
  IslandAnalyser(int* siteGroup, int* groupSize, int* groupCount, int* parent, int* occupied,
                 GroupMoments* moments);
  ~IslandAnalyser();
  IslandAnalyser(const IslandAnalyser&) = delete;
  IslandAnalyser& operator=(const IslandAnalyser&) = delete;

  IslandStats Analyse(const std::int8_t* lattice);
  // As the free functions, for this analyser's last Analyse.
  std::map<int, int> SizeDistribution() const;
  const int* SiteGroup() const { return m_siteGroup; }
  const int* GroupSize() const { return m_groupSize; }
  int GroupCount() const { return *m_groupCount; }

 private:
  struct Buffers {
    int siteGroup[SITE_COUNT];
    int groupSize[SITE_COUNT];
    int groupCount = 0;
    // Union-find over site indices; an entry is meaningful only at a site
    // holding an atom, and is set when the scan reaches it, so nothing needs
    // clearing.
    int parent[SITE_COUNT];
    // The atoms' sites in scan order.
    int occupied[SITE_COUNT];
    GroupMoments moments[SITE_COUNT];
  };
  std::unique_ptr<Buffers> m_own;
  int* m_siteGroup;
  int* m_groupSize;
  int* m_groupCount;
  int* m_parent;
  int* m_occupied;
  GroupMoments* m_moments;
};

}  // namespace dravik
