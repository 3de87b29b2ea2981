#include "analysis/island_stats.h"

#include <cmath>
#include <memory>

namespace dravik {

int g_siteGroup[SITE_COUNT];
int g_groupSize[SITE_COUNT];
int g_groupCount;

namespace {

int FindRoot(int* parent, int site) {
  // Path halving keeps the trees flat without a second pass.
  while (parent[site] != site) {
    parent[site] = parent[parent[site]];
    site = parent[site];
  }
  return site;
}

// The smaller index stays the root, so a group's root is its first site in
// scan order, which the labelling pass relies on.
void Join(int* parent, int a, int b) {
  const int rootA = FindRoot(parent, a);
  const int rootB = FindRoot(parent, b);
  if (rootA < rootB) {
    parent[rootB] = rootA;
  } else if (rootB < rootA) {
    parent[rootA] = rootB;
  }
}

// The window's analyser works in these, so that its labelling can be read
// through g_siteGroup and g_groupSize.
int g_parent[SITE_COUNT];
int g_occupied[SITE_COUNT];
IslandAnalyser::GroupMoments g_moments[SITE_COUNT];

}  // namespace

IslandAnalyser::IslandAnalyser()
    // Every entry is written before it is read, so the buffers are left
    // uncleared: clearing them would cost more than a small lattice's analysis.
    : m_own(std::make_unique_for_overwrite<Buffers>()),
      m_siteGroup(m_own->siteGroup),
      m_groupSize(m_own->groupSize),
      m_groupCount(&m_own->groupCount),
      m_parent(m_own->parent),
      m_occupied(m_own->occupied),
      m_moments(m_own->moments) {}

IslandAnalyser::IslandAnalyser(int* siteGroup, int* groupSize, int* groupCount, int* parent, int* occupied,
                               GroupMoments* moments)
    : m_siteGroup(siteGroup),
      m_groupSize(groupSize),
      m_groupCount(groupCount),
      m_parent(parent),
      m_occupied(occupied),
      m_moments(moments) {}

IslandAnalyser::~IslandAnalyser() = default;

IslandStats AnalyseLattice(const std::int8_t* lattice) {
  static IslandAnalyser window(g_siteGroup, g_groupSize, &g_groupCount, g_parent, g_occupied, g_moments);
  return window.Analyse(lattice);
}

std::map<int, int> SizeDistribution() {
  std::map<int, int> counts;
  for (int group = 0; group < g_groupCount; ++group) {
    ++counts[g_groupSize[group]];
  }
  return counts;
}

std::map<int, int> IslandAnalyser::SizeDistribution() const {
  std::map<int, int> counts;
  for (int group = 0; group < *m_groupCount; ++group) {
    ++counts[m_groupSize[group]];
  }
  return counts;
}

IslandStats IslandAnalyser::Analyse(const std::int8_t* lattice) {
  int* const parent = m_parent;
  int* const siteGroup = m_siteGroup;
  int* const groupSize = m_groupSize;
  GroupMoments* const groupMoments = m_moments;
  int& groupCount = *m_groupCount;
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
      parent[site] = site;
      m_occupied[atoms++] = site;
      for (int k = 0; k < 6; ++k) {
        const int nx = x + offsets[k].dx;
        const int ny = y + offsets[k].dy;
        const bool scanned = ny < y || (ny == y && nx < x);
        if (scanned && InsideLattice(nx, ny) && lattice[SiteIndex(nx, ny)] == 1) {
          Join(parent, site, SiteIndex(nx, ny));
        }
      }
    }
  }

  groupCount = 0;
  for (int k = 0; k < atoms; ++k) {
    const int site = m_occupied[k];
    const int root = FindRoot(parent, site);
    int group;
    if (root == site) {
      group = groupCount++;
      groupSize[group] = 0;
      groupMoments[group] = {};
    } else {
      group = siteGroup[root];
    }
    siteGroup[site] = group;
    const int y = site / LATTICE_SIZE;
    const std::int64_t halfX = 2 * (site % LATTICE_SIZE) + ((y & 1) == 0 ? 1 : 0);
    ++groupSize[group];
    GroupMoments& moments = groupMoments[group];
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
  for (int group = 0; group < groupCount; ++group) {
    const std::int64_t n = groupSize[group];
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
    const GroupMoments& m = groupMoments[group];
    const std::int64_t numerator = (n * m.sumXX - m.sumX * m.sumX) + 3 * (n * m.sumYY - m.sumY * m.sumY);
    gyrationSum += std::sqrt(static_cast<double>(numerator)) / static_cast<double>(2 * n);
  }
  if (stats.islands > 0) {
    stats.meanIslandSize = static_cast<double>(islandAtoms) / stats.islands;
    stats.meanGyrationRadius = gyrationSum / stats.islands;
  }
  return stats;
}

}  // namespace dravik
