/*
 * Counts neighbours and atoms on a lattice and paints its border ring; the overloads without a
 * lattice argument use the window's g_lattice.
 */
#include "simulation/lattice.h"

#include <cstring>

#include "display/frame.h"

namespace dravik {

std::int8_t g_lattice[SITE_COUNT];

int CountNeighbours(int x, int y) { return CountNeighbours(g_lattice, x, y); }

int CountNeighbours(const std::int8_t* lattice, int x, int y) {
  int count = 0;
  for (const SiteOffset& o : Geometry::NeighbourOffsets(y)) {
    const int nx = x + o.dx;
    const int ny = y + o.dy;
    // Positions outside the lattice count as empty, so ring sites can be asked about too.
    if (InsideLattice(nx, ny) && lattice[SiteIndex(nx, ny)] >= 1) {
      ++count;
    }
  }
  return count;
}

void ClearLattice() { std::memset(g_lattice, 0, sizeof g_lattice); }

int CountAtoms() { return CountAtoms(g_lattice); }

int CountAtoms(const std::int8_t* lattice) {
  int atoms = 0;
  for (int site = 0; site < SITE_COUNT; ++site) {
    // Only the value 1 counts here, whereas CountNeighbours accepts anything from 1 up.
    atoms += lattice[site] == 1 ? 1 : 0;
  }
  return atoms;
}

void RenderLattice(int width, int height) { RenderLattice(g_lattice, SITE_COUNT, width, height); }

void PaintBorderRing(std::uint8_t* frame) { PaintBorderRing(frame, FRAME_SIZE); }

void PaintBorderRing(std::uint8_t* frame, int size) {
  const auto red = [frame, size](int x, int y) {
    // Rows are stored one after another, `size` pixels each. The bytes run blue, green, red.
    std::uint8_t* pixel = frame + (static_cast<std::size_t>(y) * size + x) * FRAME_BYTES_PER_PIXEL;
    pixel[0] = 0;
    pixel[1] = 0;
    pixel[2] = 255;
  };
  Geometry(size, Boundary::ABSORBING).ForEachRingSite(red);
}

}  // namespace dravik
