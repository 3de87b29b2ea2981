#pragma once

#include <cstdint>

#include "simulation/geometry.h"

namespace dravik {

inline constexpr int LATTICE_SIZE = 150;
inline constexpr int SITE_COUNT = LATTICE_SIZE * LATTICE_SIZE;

// The window's lattice: LATTICE_SIZE x LATTICE_SIZE, atoms lost at the edges.
inline constexpr Geometry WINDOW_GEOMETRY{LATTICE_SIZE, Boundary::ABSORBING};

// One signed byte per site, site (x, y) at y * LATTICE_SIZE + x. The simulation
// only ever writes 0 (empty) and 1 (occupied); a loaded file may hold anything,
// which is why each reader's test (>= 1, != 0, == 0) is spelled out where used.
extern std::int8_t g_lattice[SITE_COUNT];

inline constexpr int SiteIndex(int x, int y) { return WINDOW_GEOMETRY.Index(x, y); }

inline constexpr bool InsideLattice(int x, int y) { return WINDOW_GEOMETRY.Inside(x, y); }

inline constexpr bool OnBorderRing(int x, int y) { return WINDOW_GEOMETRY.OnRing(x, y); }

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

// Paints g_lattice into g_frame, width as the row stride: white where a site is
// exactly 1, black elsewhere. Sites past the end of the lattice read as empty,
// whatever width and height the caller passes.
void RenderLattice(int width, int height);

// Paints the border ring red into a frame laid out as g_frame, in the order
// the geometry visits the ring (the order the steps paint it).
void PaintBorderRing(std::uint8_t* frame);
// The same for a frame of size x size pixels laid out alike.
void PaintBorderRing(std::uint8_t* frame, int size);

}  // namespace dravik
