#include "analysis/island_stats.h"

#include <cmath>

namespace dravik {

int g_siteGroup[SITE_COUNT];
int g_groupSize[SITE_COUNT];
int g_groupCount;

namespace {

// Union-find over site indices; an entry is meaningful only at a site holding an
// atom, and is set when the scan reaches it, so nothing needs clearing.
int g_parent[SITE_COUNT];
// The atoms' sites in scan order.
int g_occupied[SITE_COUNT];

// Per-group moments in exact integers: x in half-site units (2x, plus one on even
// rows, which sit half a site to the right) and y in rows. Every product stays
// below 2^63 even for a full lattice, so no rounding depends on the order.
struct GroupMoments {
  std::int64_t sumX;
  std::int64_t sumXX;
  std::int64_t sumY;
  std::int64_t sumYY;
};
GroupMoments g_moments[SITE_COUNT];

int FindRoot(int site) {
  // Path halving keeps the trees flat without a second pass.
  while (g_parent[site] != site) {
    g_parent[site] = g_parent[g_parent[site]];
    site = g_parent[site];
  }
  return site;
}

// The smaller index stays the root, so a group's root is its first site in
// scan order, which the labelling pass relies on.
void Join(int a, int b) {
  const int rootA = FindRoot(a);
  const int rootB = FindRoot(b);
  if (rootA < rootB) {
    g_parent[rootB] = rootA;
  } else if (rootB < rootA) {
    g_parent[rootA] = rootB;
  }
}

}  // namespace

IslandStats AnalyseLattice(const std::int8_t* lattice) {
  // Joining each atom to those of its neighbours the scan has already passed
  // (one to the left, two in the row above) visits every neighbour pair once.
  int atoms = 0;
  for (int y = 0; y < LATTICE_SIZE; ++y) {
    const SiteOffset* offsets = NEIGHBOUR_OFFSETS[y & 1];
    const std::int8_t* row = lattice + SiteIndex(0, y);
    for (int x = 0; x < LATTICE_SIZE; ++x) {
      if (row[x] != 1) {
        continue;
      }
      const int site = SiteIndex(x, y);
      g_parent[site] = site;
      g_occupied[atoms++] = site;
      for (int k = 0; k < 6; ++k) {
        const int nx = x + offsets[k].dx;
        const int ny = y + offsets[k].dy;
        const bool scanned = ny < y || (ny == y && nx < x);
        if (scanned && InsideLattice(nx, ny) && lattice[SiteIndex(nx, ny)] == 1) {
          Join(site, SiteIndex(nx, ny));
        }
      }
    }
  }

  g_groupCount = 0;
  for (int k = 0; k < atoms; ++k) {
    const int site = g_occupied[k];
    const int root = FindRoot(site);
    int group;
    if (root == site) {
      group = g_groupCount++;
      g_groupSize[group] = 0;
      g_moments[group] = {};
    } else {
      group = g_siteGroup[root];
    }
    g_siteGroup[site] = group;
    const int y = site / LATTICE_SIZE;
    const std::int64_t halfX = 2 * (site % LATTICE_SIZE) + ((y & 1) == 0 ? 1 : 0);
    ++g_groupSize[group];
    GroupMoments& moments = g_moments[group];
    moments.sumX += halfX;
    moments.sumXX += halfX * halfX;
    moments.sumY += y;
    moments.sumYY += static_cast<std::int64_t>(y) * y;
  }

  IslandStats stats;
  stats.atoms = atoms;
  stats.coverage = static_cast<double>(atoms) / SITE_COUNT;
  int islandAtoms = 0;
  double gyrationSum = 0.0;
  for (int group = 0; group < g_groupCount; ++group) {
    const std::int64_t n = g_groupSize[group];
    if (n == 1) {
      ++stats.monomers;
      continue;
    }
    ++stats.islands;
    islandAtoms += static_cast<int>(n);
    if (n > stats.largestIsland) {
      stats.largestIsland = static_cast<int>(n);
    }
    // Rg^2 = <r^2> - <r>^2 with x = halfX / 2 and y = row * sqrt(3) / 2, over a
    // common denominator 4 n^2 so the numerator is an exact integer.
    const GroupMoments& m = g_moments[group];
    const std::int64_t numerator = (n * m.sumXX - m.sumX * m.sumX) + 3 * (n * m.sumYY - m.sumY * m.sumY);
    gyrationSum += std::sqrt(static_cast<double>(numerator)) / static_cast<double>(2 * n);
  }
  if (stats.islands > 0) {
    stats.meanIslandSize = static_cast<double>(islandAtoms) / stats.islands;
    stats.meanGyrationRadius = gyrationSum / stats.islands;
  }
  return stats;
}

std::map<int, int> SizeDistribution() {
  std::map<int, int> counts;
  for (int group = 0; group < g_groupCount; ++group) {
    ++counts[g_groupSize[group]];
  }
  return counts;
}

}  // namespace dravik
