/*
 * Turns a surface of stacked atoms into XYZ text held in one string. XyzText picks the lattice
 * shape at run time and hands over to a template on that shape, which sums the stack heights for
 * the leading count and then writes one line per atom.
 */
#include "run/xyz.h"

#include <cstdio>
#include <type_traits>

#include "simulation/geometry.h"

namespace dravik {

namespace {

template <typename Shape>
std::string XyzTextOn(const std::uint8_t* sites, int size, bool periodic) {
  const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  long long atoms = 0;
  // A byte is a stack's height, so the sum equals the number of lines written below: heights 2, 0,
  // 1 and 3 give 6 atoms.
  for (std::size_t i = 0; i < count; ++i) atoms += sites[i];
  std::string text = std::to_string(atoms) + "\n";
  // No key=value pairs: extended-XYZ readers would take them for a cell.
  const std::string lattice = std::is_same_v<Shape, OffsetRows> ? "hexagonal lattice of offset rows"
                                                                : std::string(Shape::NAME) + " lattice";
  text += "Dravik surface: " + lattice + ", " + std::to_string(size) + " x " + std::to_string(size) +
          " sites, " + (periodic ? "periodic" : "absorbing") +
          " edges; x y z in site spacings, z the level\n";
  char line[96];
  const double rowHeight = Shape::RowHeight();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int height =
          sites[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
      for (int level = 1; level <= height; ++level) {
        // Dividing by 2.0 keeps the half spacing: a HalfX of 3 is written as 1.500000.
        const int length = std::snprintf(line, sizeof line, "%s %.6f %.6f %d\n", XYZ_SPECIES,
                                         static_cast<double>(Shape::HalfX(x, y)) / 2.0, y * rowHeight, level);
        text.append(line, static_cast<std::size_t>(length));
      }
    }
  }
  return text;
}

}  // namespace

std::string XyzText(const std::uint8_t* sites, int size, bool periodic, LatticeKind lattice) {
  return WithLattice(lattice, [&](auto shape) { return XyzTextOn<decltype(shape)>(sites, size, periodic); });
}

}  // namespace dravik
