#include "analysis/voronoi_zones.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/zone_shares.h"
#include "simulation/geometry.h"

namespace dravik {

namespace {

__extension__ typedef __int128 Wide;

// An island's centre in exact units: c = (halfXSum / size, rowSum / size) in
// half sites and rows, and in real units for finding its neighbourhood.
struct Centre {
  std::int64_t size;
  std::int64_t halfXSum;
  std::int64_t rowSum;
  double x;
  double y;
};

// Four times the squared real distance from site (halfX, row) to `centre`,
// times size²: (size·halfX − halfXSum)² + 3 (size·row − rowSum)², each
// difference taken to its nearest image on a periodic lattice (4 in place of
// 3, the square of twice the row height, on the square lattice).
template <typename Shape>
Wide ScaledDistance(const Centre& centre, std::int64_t halfX, std::int64_t row, int size, bool periodic) {
  Wide dx = static_cast<Wide>(centre.size) * halfX - centre.halfXSum;
  Wide dy = static_cast<Wide>(centre.size) * row - centre.rowSum;
  if (periodic) {
    const Wide xPeriod = static_cast<Wide>(2) * size * centre.size;
    const Wide yPeriod = static_cast<Wide>(size) * centre.size;
    // Both lie in (−period, period) already; half a period either way is the
    // same distance, so either image will do.
    if (2 * dx > xPeriod) dx -= xPeriod;
    if (2 * dx < -xPeriod) dx += xPeriod;
    if (2 * dy > yPeriod) dy -= yPeriod;
    if (2 * dy < -yPeriod) dy += yPeriod;
  }
  return dx * dx + Shape::FOUR_ROW_HEIGHT_SQUARED * dy * dy;
}

// a/na² against b/nb²: negative, zero or positive, exactly.
int Compare(Wide a, std::int64_t na, Wide b, std::int64_t nb) {
  const Wide left = a * (static_cast<Wide>(nb) * nb);
  const Wide right = b * (static_cast<Wide>(na) * na);
  return left < right ? -1 : (left > right ? 1 : 0);
}

// The centres bucketed into a grid of cells about one island spacing wide, so
// that a site looks at the few islands around it rather than at every one.
class CentreGrid {
 public:
  CentreGrid(const std::vector<Centre>& centres, double width, double height) {
    const double cell = std::sqrt(width * height / static_cast<double>(centres.size()));
    m_columns = std::clamp(static_cast<int>(width / cell), 1, 4096);
    m_rows = std::clamp(static_cast<int>(height / cell), 1, 4096);
    m_cellWidth = width / m_columns;
    m_cellHeight = height / m_rows;
    m_start.assign(static_cast<std::size_t>(m_columns) * m_rows + 1, 0);
    std::vector<int> cellOf(centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
      cellOf[i] = Column(centres[i].x) + m_columns * Row(centres[i].y);
      ++m_start[static_cast<std::size_t>(cellOf[i]) + 1];
    }
    for (std::size_t c = 1; c < m_start.size(); ++c) m_start[c] += m_start[c - 1];
    m_islands.resize(centres.size());
    std::vector<int> next(m_start.begin(), m_start.end() - 1);
    for (std::size_t i = 0; i < centres.size(); ++i) {
      m_islands[static_cast<std::size_t>(next[static_cast<std::size_t>(cellOf[i])]++)] = static_cast<int>(i);
    }
  }

  int Columns() const { return m_columns; }
  int Rows() const { return m_rows; }
  double CellWidth() const { return m_cellWidth; }
  double CellHeight() const { return m_cellHeight; }
  int Column(double x) const { return std::clamp(static_cast<int>(x / m_cellWidth), 0, m_columns - 1); }
  int Row(double y) const { return std::clamp(static_cast<int>(y / m_cellHeight), 0, m_rows - 1); }

  // The islands of cell (column, row), both in range.
  template <typename Visit>
  void ForEachIn(int column, int row, Visit visit) const {
    const std::size_t cell = static_cast<std::size_t>(column) + static_cast<std::size_t>(m_columns) * row;
    for (int k = m_start[cell]; k < m_start[cell + 1]; ++k) visit(m_islands[static_cast<std::size_t>(k)]);
  }

 private:
  int m_columns = 1;
  int m_rows = 1;
  double m_cellWidth = 1;
  double m_cellHeight = 1;
  std::vector<int> m_start;
  std::vector<int> m_islands;
};

}  // namespace

template <typename Shape>
std::vector<double> VoronoiZoneAreasOn(IslandAnalyser& analyser, const std::int8_t* lattice) {
  const std::vector<IslandShape> islands = analyser.Islands(lattice);
  if (islands.empty()) return {};
  const int size = analyser.Size();
  const bool periodic = analyser.Periodic();
  const double rowHeight = Shape::RowHeight();
  const double width = size;
  const double height = size * rowHeight;
  std::vector<Centre> centres;
  centres.reserve(islands.size());
  for (const IslandShape& island : islands) {
    centres.push_back({island.size, island.halfXSum, island.rowSum, island.centreX, island.centreY});
  }
  const CentreGrid grid(centres, width, height);

  ZoneShares shares(islands.size());
  std::vector<int> nearest;
  // Cells visited for one site, each once even where the range wraps all the way.
  const auto forCells = [&](int first, int last, int count, auto visit) {
    if (periodic && last - first + 1 >= count) {
      first = 0;
      last = count - 1;
    } else if (!periodic) {
      first = std::max(first, 0);
      last = std::min(last, count - 1);
    }
    for (int c = first; c <= last; ++c) visit(((c % count) + count) % count);
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::int64_t halfX = Shape::HalfX(x, y);
      const double px = static_cast<double>(halfX) / 2.0;
      const double py = y * rowHeight;
      const int column = grid.Column(px);
      const int row = grid.Row(py);
      const auto realDistance = [&](int i) {
        const Centre& centre = centres[static_cast<std::size_t>(i)];
        return std::sqrt(static_cast<double>(ScaledDistance<Shape>(centre, halfX, y, size, periodic))) /
               (2.0 * static_cast<double>(centre.size));
      };
      // A first bound: the previous site's nearest centre, which is nearly
      // always this one's too; at a row's start, the nearest centre of the
      // smallest ring of cells that has one.
      double bound = x > 0 && !nearest.empty() ? realDistance(nearest.front()) : -1;
      // Some ring has a centre: there is an island, and the rings grow to the whole grid.
      for (int ring = 0; !(bound >= 0); ++ring) {
        const auto ringBound = [&] {
          double nearestInRing = -1;
          forCells(row - ring, row + ring, grid.Rows(), [&](int r) {
            forCells(column - ring, column + ring, grid.Columns(), [&](int c) {
              grid.ForEachIn(c, r, [&](int i) {
                const double distance = realDistance(i);
                if (nearestInRing < 0 || distance < nearestInRing) nearestInRing = distance;
              });
            });
          });
          return nearestInRing;
        };
        bound = ringBound();
      }
      // Every centre within the bound, with room for rounding, compared exactly.
      const double reach = bound * (1 + 1e-9) + 1e-9;
      nearest.clear();
      Wide best = 0;
      std::int64_t bestSize = 1;
      // The cells the reach covers: a centre within it lies in one, the same
      // division and floor taking both to their cells. A range across a
      // periodic edge wraps, its far side one cell wider against rounding
      // where x + N and x part ways.
      const auto cells = [periodic](double from, double to, double width, int count, int& first, int& last) {
        first = static_cast<int>(std::floor(from / width));
        last = static_cast<int>(std::floor(to / width));
        if (periodic && first < 0) --first;
        if (periodic && last >= count) ++last;
      };
      int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
      cells(py - reach, py + reach, grid.CellHeight(), grid.Rows(), firstRow, lastRow);
      cells(px - reach, px + reach, grid.CellWidth(), grid.Columns(), firstColumn, lastColumn);
      forCells(firstRow, lastRow, grid.Rows(), [&](int r) {
        forCells(firstColumn, lastColumn, grid.Columns(), [&](int c) {
          grid.ForEachIn(c, r, [&](int i) {
            const Centre& centre = centres[static_cast<std::size_t>(i)];
            const Wide distance = ScaledDistance<Shape>(centre, halfX, y, size, periodic);
            const int order = nearest.empty() ? -1 : Compare(distance, centre.size, best, bestSize);
            if (order < 0) {
              nearest.assign(1, i);
              best = distance;
              bestSize = centre.size;
            } else if (order == 0) {
              nearest.push_back(i);
            }
          });
        });
      });
      shares.Add(nearest);
    }
  }
  return shares.Areas();
}

std::vector<double> VoronoiZoneAreas(IslandAnalyser& analyser, const std::int8_t* lattice) {
  return WithLattice(analyser.Lattice(),
                     [&](auto shape) { return VoronoiZoneAreasOn<decltype(shape)>(analyser, lattice); });
}

}  // namespace dravik
