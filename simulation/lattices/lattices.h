#pragma once

// The lattice shapes the program has, one file each beside this one and one
// row of Lattices below.
//
// A new lattice is a new file here and a row: write <name>.h with a struct of
// the form of OffsetRows (ROW_CLASSES, RowClass, NEIGHBOUR_COUNT, Neighbours
// and Hops in their two orders, HalfShift / HalfX and RowHeight for the
// positions), include it below and add it to Lattices; the geometry's helpers
// (MakeNeighbourDeltas, MakeNeighbourReach) then build its tables, and every
// shape listed has them checked at compile time.
//
// What it needs beyond that today: the engines, the analysis and the pictures
// are instantiated on Geometry's one shape (Geometry::Shape). Making the new
// lattice the program's lattice means pointing Geometry::Shape at it (and
// meeting the fixed layouts that say so in a static_assert, such as the
// continuous fast engine's six hop codes to a word); running it side by side
// with the offset rows needs the engines to take the shape as a template
// parameter, which they do not yet.

#include <type_traits>

#include "simulation/lattices/offset_rows.h"

namespace dravik {

template <typename... Shapes>
struct LatticeList {
  template <typename Shape>
  static constexpr bool HOLDS = (std::is_same_v<Shape, Shapes> || ...);
  static constexpr int COUNT = sizeof...(Shapes);
};

using Lattices = LatticeList<  //
    OffsetRows                 // hexagonal offset rows: offset_rows.h
    >;

}  // namespace dravik
