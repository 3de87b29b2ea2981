#pragma once

// The lattice shapes the program has, one file each beside this one and one
// row of Lattices below.
//
// A new lattice is a new file here and a row: write <name>.h with a struct of
// the form of OffsetRows (NAME, ROW_CLASSES, RowClass, NEIGHBOUR_COUNT,
// EVEN_SIZE_ONLY, Neighbours and Hops in their two orders, HalfShift / HalfX
// and RowHeight for the positions, Distance for the steps between two sites),
// include it below and add it to Lattices; the geometry's helpers
// (MakeNeighbourDeltas, MakeNeighbourReach) then build its tables, and every
// shape listed has them checked at compile time. A run names its lattice by
// its LatticeKind, the shape's place in the list, and the continuous
// kinetics' engines reach the shape through WithLattice, so that each is
// compiled for each shape.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "simulation/lattices/offset_rows.h"
#include "simulation/lattices/square.h"

namespace dravik {

template <typename... Shapes>
struct LatticeList {
  template <typename Shape>
  static constexpr bool HOLDS = (std::is_same_v<Shape, Shapes> || ...);
  static constexpr int COUNT = sizeof...(Shapes);
  static constexpr const char* NAMES[COUNT] = {Shapes::NAME...};
};

using Lattices = LatticeList<  //
    OffsetRows,                // hexagonal offset rows: offset_rows.h
    SquareLattice              // the square lattice: square.h
    >;

// A lattice by its place in Lattices; checkpoints store it as a byte, so a
// shape keeps its place.
enum class LatticeKind : int { HEXAGONAL = 0, SQUARE = 1 };
inline constexpr LatticeKind DEFAULT_LATTICE = LatticeKind::HEXAGONAL;

inline constexpr bool IsLatticeKind(LatticeKind kind) {
  return static_cast<int>(kind) >= 0 && static_cast<int>(kind) < Lattices::COUNT;
}
inline const char* LatticeName(LatticeKind kind) {
  return IsLatticeKind(kind) ? Lattices::NAMES[static_cast<int>(kind)] : "?";
}
inline std::optional<LatticeKind> ParseLatticeName(std::string_view name) {
  for (int i = 0; i < Lattices::COUNT; ++i) {
    if (name == Lattices::NAMES[i]) return static_cast<LatticeKind>(i);
  }
  return std::nullopt;
}
// "hexagonal or square": the names as a message or help lists them.
inline std::string LatticeNames() {
  std::string names;
  for (int i = 0; i < Lattices::COUNT; ++i) {
    if (i > 0) names += i + 1 == Lattices::COUNT ? " or " : ", ";
    names += Lattices::NAMES[i];
  }
  return names;
}

namespace lattice_detail {
template <typename Visit, typename First, typename... Rest>
decltype(auto) VisitAt(int index, Visit&& visit, LatticeList<First, Rest...>) {
  if constexpr (sizeof...(Rest) == 0) {
    return visit(First{});
  } else {
    if (index == 0) return visit(First{});
    return VisitAt(index - 1, std::forward<Visit>(visit), LatticeList<Rest...>{});
  }
}
}  // namespace lattice_detail

// visit(Shape{}) for the shape of `kind` (the first for a kind out of the
// list, which the model's validation refuses first).
template <typename Visit>
decltype(auto) WithLattice(LatticeKind kind, Visit&& visit) {
  return lattice_detail::VisitAt(IsLatticeKind(kind) ? static_cast<int>(kind) : 0, std::forward<Visit>(visit),
                                 Lattices{});
}

// Whether the lattice's rows are drawn shifted from one another (the
// hexagonal lattice's even rows half a site to the right).
inline bool RowsShifted(LatticeKind kind) {
  return WithLattice(
      kind, [](auto shape) { return decltype(shape)::HalfShift(0) != decltype(shape)::HalfShift(1); });
}

}  // namespace dravik
