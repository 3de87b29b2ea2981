#pragma once

#include <cstdint>
#include <map>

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

}  // namespace dravik
