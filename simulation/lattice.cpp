#include "simulation/lattice.h"

#include <cstring>

namespace dravik {

std::int8_t g_lattice[SITE_COUNT];

int CountNeighbours(int x, int y) {
  const SiteOffset* offsets = NEIGHBOUR_OFFSETS[y & 1];
  int count = 0;
  for (int k = 0; k < 6; ++k) {
    const int nx = x + offsets[k].dx;
    const int ny = y + offsets[k].dy;
    if (InsideLattice(nx, ny) && g_lattice[SiteIndex(nx, ny)] >= 1) {
      ++count;
    }
  }
  return count;
}

void ClearLattice() { std::memset(g_lattice, 0, sizeof g_lattice); }

int CountAtoms() {
  int atoms = 0;
  for (const std::int8_t site : g_lattice) {
    atoms += site == 1 ? 1 : 0;
  }
  return atoms;
}

}  // namespace dravik
