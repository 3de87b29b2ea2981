#pragma once

#include <cstdint>

namespace dravik {

inline constexpr int LATTICE_SIZE = 150;
inline constexpr int SITE_COUNT = LATTICE_SIZE * LATTICE_SIZE;

// One signed byte per site, site (x, y) at y * LATTICE_SIZE + x. The simulation
// only ever writes 0 (empty) and 1 (occupied); a loaded file may hold anything,
// which is why each reader's test (>= 1, != 0, == 0) is spelled out where used.
extern std::int8_t g_lattice[SITE_COUNT];

inline constexpr int SiteIndex(int x, int y) { return y * LATTICE_SIZE + x; }

inline constexpr bool InsideLattice(int x, int y) {
  return x >= 0 && x < LATTICE_SIZE && y >= 0 && y < LATTICE_SIZE;
}

inline constexpr bool OnBorderRing(int x, int y) {
  return x == 0 || y == 0 || x == LATTICE_SIZE - 1 || y == LATTICE_SIZE - 1;
}

// Offset-row geometry: an even row sits half a site to the right of its odd
// neighbours, so the columns touched in the rows above and below depend on the
// parity of the row. NEIGHBOUR_OFFSETS[parity][k] = {dx, dy}, in the order the
// neighbour count walks them.
struct SiteOffset {
  int dx;
  int dy;
};
inline constexpr SiteOffset NEIGHBOUR_OFFSETS[2][6] = {
    {{0, -1}, {1, -1}, {1, 0}, {-1, 0}, {1, 1}, {0, 1}},
    {{0, -1}, {-1, -1}, {1, 0}, {-1, 0}, {-1, 1}, {0, 1}},
};

// Number of the six neighbours of (x, y) whose value is >= 1; neighbours
// outside the grid count as empty and the site itself is not counted.
int CountNeighbours(int x, int y);

// The same count on any lattice block laid out as g_lattice.
int CountNeighbours(const std::int8_t* lattice, int x, int y);

// Sets every site to 0.
void ClearLattice();

// Number of sites holding exactly 1, in g_lattice or in any block like it.
int CountAtoms();
int CountAtoms(const std::int8_t* lattice);

}  // namespace dravik
