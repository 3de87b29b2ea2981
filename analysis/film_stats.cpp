/*
 * Reduces a film's height map to whole-film figures and to a list of its layers. MeasureFilm makes
 * one pass that gathers whole-number sums and turns them into floating-point values at the end.
 * MeasureFilmLayers cuts the map at each height in turn and groups the columns that reach it with
 * a union-find. Both find adjacent columns through NeighbourColumn, so they treat edges alike.
 */
#include "analysis/film_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "simulation/lattices/lattices.h"

namespace dravik {

namespace {

// The column (x + dx, y + dy), wrapped on a periodic lattice; -1 past the
// edge of an absorbing one.
int NeighbourColumn(int size, bool periodic, int x, int y, int dx, int dy) {
  int nx = x + dx, ny = y + dy;
  if (nx < 0 || ny < 0 || nx >= size || ny >= size) {
    if (!periodic) return -1;
    // The size is added first because the remainder of a negative number is negative in C++: with
    // a size of 8, -1 becomes 7 % 8 = 7.
    nx = (nx + size) % size;
    ny = (ny + size) % size;
  }
  return ny * size + nx;
}

// Returns the root of the group of `i`, the entry that is its own parent, and shortens the chain
// on the way: for 5 -> 3 -> 1 -> 0 it points 5 straight at 1.
int Find(std::vector<int>& parent, int i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    int& up = parent[static_cast<std::size_t>(i)];
    up = parent[static_cast<std::size_t>(up)];  // halve the path as it is walked
    i = up;
  }
  return i;
}

}  // namespace

template <typename Shape>
FilmRowStats MeasureFilm(std::span<const std::uint8_t> heights, int size, Boundary boundary) {
  const bool periodic = boundary == Boundary::PERIODIC;
  const std::int64_t sites = static_cast<std::int64_t>(size) * size;
  FilmRowStats stats;
  std::int64_t squares = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int index = y * size + x;
      const int h = heights[static_cast<std::size_t>(index)];
      stats.atoms += h;
      squares += static_cast<std::int64_t>(h) * h;
      stats.parity += h % 2 == 0 ? 1 : -1;
      stats.highestLayer = std::max(stats.highestLayer, h);
      for (const SiteOffset& o : Shape::Neighbours(y)) {
        // Each unordered pair once: from its lower index.
        const int n = NeighbourColumn(size, periodic, x, y, o.dx, o.dy);
        // Also drops a neighbour past an absorbing edge, since -1 is below any index.
        if (n <= index) continue;
        ++stats.pairs;
        if (heights[static_cast<std::size_t>(n)] != h) ++stats.steps;
      }
    }
  }
  const auto n2 = static_cast<double>(sites);
  stats.meanHeight = static_cast<double>(stats.atoms) / n2;
  // N^2 sum h^2 - (sum h)^2 exactly (it may pass 2^63), then divided by N^4:
  // the difference of two rounded means could come out negative.
  __extension__ typedef __int128 Wide;
  // Heights 1, 1, 1, 2 give 4 * 7 - 5 * 5 = 3, so the roughness is sqrt(3 / 16), about 0.43.
  const Wide spread = static_cast<Wide>(sites) * squares - static_cast<Wide>(stats.atoms) * stats.atoms;
  stats.roughness = std::sqrt(static_cast<double>(spread) / n2 / n2);
  stats.stepDensity =
      stats.pairs == 0 ? 0.0 : static_cast<double>(stats.steps) / static_cast<double>(stats.pairs);
  // Even and odd heights in equal number cancel to 0, while a flat film gives 1 or -1 and so an
  // intensity of 1.
  const double amplitude = static_cast<double>(stats.parity) / n2;
  stats.antiBragg = amplitude * amplitude;
  return stats;
}

// Heights 2 1 0 1 along an otherwise bare absorbing row give layer 1 three columns in two islands,
// one of them lone, and layer 2 one lone column. A bare substrate returns no layers.
template <typename Shape>
std::vector<FilmLayer> MeasureFilmLayers(std::span<const std::uint8_t> heights, int size, Boundary boundary) {
  const bool periodic = boundary == Boundary::PERIODIC;
  const auto sites = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  const int highest = heights.empty() ? 0 : *std::max_element(heights.begin(), heights.end());
  std::vector<FilmLayer> layers;
  std::vector<int> parent(sites);
  std::vector<int> members(sites);
  for (int k = 1; k <= highest; ++k) {
    // Groups are rebuilt for each layer, because columns joined at one height can be apart at the
    // next.
    std::iota(parent.begin(), parent.end(), 0);
    FilmLayer layer;
    layer.layer = k;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int index = y * size + x;
        if (heights[static_cast<std::size_t>(index)] < k) continue;
        ++layer.columns;
        for (const SiteOffset& o : Shape::Neighbours(y)) {
          const int n = NeighbourColumn(size, periodic, x, y, o.dx, o.dy);
          if (n < 0 || heights[static_cast<std::size_t>(n)] < k) continue;
          const int a = Find(parent, index), b = Find(parent, n);
          // The lower index becomes the root. A pair is met from both ends, but the second time
          // the roots agree and nothing changes.
          if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
        }
      }
    }
    std::fill(members.begin(), members.end(), 0);
    for (std::size_t i = 0; i < sites; ++i) {
      // Columns are counted at their group's root, so the nonzero entries of `members` are the
      // island sizes, one per island.
      if (heights[i] >= k) ++members[static_cast<std::size_t>(Find(parent, static_cast<int>(i)))];
    }
    for (const int count : members) {
      if (count == 0) continue;
      ++layer.islands;
      if (count == 1) ++layer.lone;
    }
    layer.coverage = static_cast<double>(layer.columns) / static_cast<double>(sites);
    layers.push_back(layer);
  }
  return layers;
}

// The shapes films run on: each is one more pair of lines.
template FilmRowStats MeasureFilm<OffsetRows>(std::span<const std::uint8_t>, int, Boundary);
template std::vector<FilmLayer> MeasureFilmLayers<OffsetRows>(std::span<const std::uint8_t>, int, Boundary);
template FilmRowStats MeasureFilm<SquareLattice>(std::span<const std::uint8_t>, int, Boundary);
template std::vector<FilmLayer> MeasureFilmLayers<SquareLattice>(std::span<const std::uint8_t>, int,
                                                                 Boundary);

}  // namespace dravik
