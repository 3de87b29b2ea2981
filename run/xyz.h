#pragma once

#include <cstdint>
#include <string>

#include "simulation/lattices/lattices.h"

namespace dravik {

// A surface as an XYZ file, the plain layout that OVITO, ParaView, VMD and
// ASE read: the atom count, one comment line naming the lattice, its size and
// its edges, then one atom a line, its species and x y z in real positions
// (site spacings; z the atom's level, 1 for the first layer).
//
// `sites` is size x size bytes, y * size + x, each the number of atoms stacked
// on that site (0 or 1 on a single layer). Atoms follow the bytes' order, a
// column's from its lowest level up.
[[nodiscard]] std::string XyzText(const std::uint8_t* sites, int size, bool periodic,
                                  LatticeKind lattice = DEFAULT_LATTICE);

// Every atom is of this species: the model has one kind, and viewers want a name.
inline constexpr const char* XYZ_SPECIES = "X";

}  // namespace dravik
