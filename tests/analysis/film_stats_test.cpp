// The measures of a film's height map on hand-made maps whose values are
// worked out by hand: the neighbouring pairs across the edges or not, the
// exact roughness, the parity sum, and the islands of each layer over the
// hexagonal neighbours, wrapping when periodic.
#include "analysis/film_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "simulation/lattices/offset_rows.h"

namespace dravik {
namespace {

using Shape = OffsetRows;
constexpr int N = 8;

struct Column {
  int x;
  int y;
  int height;
};

struct LayerExpected {
  std::int64_t columns;
  std::int64_t islands;
  std::int64_t lone;
};

struct StatsCase {
  const char* name;
  Boundary boundary;
  int base;  // every column's height before `columns`
  std::vector<Column> columns;
  std::int64_t atoms;
  std::int64_t squares;  // sum h^2
  std::int64_t pairs;
  std::int64_t steps;
  std::int64_t parity;
  int highest;
  std::vector<LayerExpected> layers;
};

// Cases print as their names.
void PrintTo(const StatsCase& c, std::ostream* out) { *out << c.name; }

std::vector<StatsCase> Cases() {
  // Periodic hexagonal: three pairs per column. Absorbing 8 x 8: 7 pairs
  // along each of 8 rows, 15 between each of 7 pairs of rows.
  constexpr std::int64_t PERIODIC_PAIRS = 3 * N * N, ABSORBING_PAIRS = 7 * 8 + 7 * 15;
  std::vector<StatsCase> cases;
  cases.push_back({"Bare", Boundary::PERIODIC, 0, {}, 0, 0, PERIODIC_PAIRS, 0, 64, 0, {}});
  cases.push_back(
      {"OneFullLayer", Boundary::PERIODIC, 1, {}, 64, 64, PERIODIC_PAIRS, 0, -64, 1, {{64, 1, 0}}});
  cases.push_back({"OneFullLayerAbsorbing",
                   Boundary::ABSORBING,
                   1,
                   {},
                   64,
                   64,
                   ABSORBING_PAIRS,
                   0,
                   -64,
                   1,
                   {{64, 1, 0}}});
  cases.push_back(
      {"LoneColumn", Boundary::PERIODIC, 0, {{4, 4, 1}}, 1, 1, PERIODIC_PAIRS, 6, 62, 1, {{1, 1, 1}}});
  // A corner column has three neighbours inside an absorbing lattice.
  cases.push_back({"CornerColumnAbsorbing",
                   Boundary::ABSORBING,
                   0,
                   {{0, 0, 1}},
                   1,
                   1,
                   ABSORBING_PAIRS,
                   3,
                   62,
                   1,
                   {{1, 1, 1}}});
  cases.push_back({"CornerColumnPeriodic",
                   Boundary::PERIODIC,
                   0,
                   {{0, 0, 1}},
                   1,
                   1,
                   PERIODIC_PAIRS,
                   6,
                   62,
                   1,
                   {{1, 1, 1}}});
  // (4, 4) on an even row touches (5, 5) below it, not (3, 5).
  cases.push_back({"HexagonalDiagonalJoins",
                   Boundary::PERIODIC,
                   0,
                   {{4, 4, 1}, {5, 5, 1}},
                   2,
                   2,
                   PERIODIC_PAIRS,
                   10,
                   60,
                   1,
                   {{2, 1, 0}}});
  cases.push_back({"OtherDiagonalDoesNot",
                   Boundary::PERIODIC,
                   0,
                   {{4, 4, 1}, {3, 5, 1}},
                   2,
                   2,
                   PERIODIC_PAIRS,
                   12,
                   60,
                   1,
                   {{2, 2, 2}}});
  // Columns 0 and 7 join across the edge when periodic only.
  {
    std::vector<Column> stripes;
    for (int y = 0; y < N; ++y) {
      stripes.push_back({0, y, 1});
      stripes.push_back({7, y, 1});
    }
    // Each stripe: 7 pairs inside; periodic: the two stripes' 16 columns are
    // 32 pairs apart from columns 1 and 6 and joined by 16 more across the edge.
    cases.push_back({"StripesJoinAcrossThePeriodicEdge",
                     Boundary::PERIODIC,
                     0,
                     stripes,
                     16,
                     16,
                     PERIODIC_PAIRS,
                     32,
                     32,
                     1,
                     {{16, 1, 0}}});
    cases.push_back({"StripesApartWhenAbsorbing",
                     Boundary::ABSORBING,
                     0,
                     stripes,
                     16,
                     16,
                     ABSORBING_PAIRS,
                     30,
                     32,
                     1,
                     {{16, 2, 0}}});
  }
  {
    // A column of 3 on an island of seven columns of 1: three layers.
    std::vector<Column> c = {{4, 4, 3}};
    for (const SiteOffset& o : Shape::Neighbours(4)) c.push_back({4 + o.dx, 4 + o.dy, 1});
    cases.push_back({"SteppedIsland",
                     Boundary::PERIODIC,
                     0,
                     c,
                     9,
                     15,
                     PERIODIC_PAIRS,
                     6 + 18,
                     64 - 2 * 7,
                     3,
                     {{7, 1, 0}, {1, 1, 1}, {1, 1, 1}}});
  }
  return cases;
}

class FilmStatsTest : public testing::TestWithParam<StatsCase> {};

TEST_P(FilmStatsTest, MeasuresTheHandMadeMap) {
  const StatsCase& c = GetParam();
  std::vector<std::uint8_t> heights(N * N, static_cast<std::uint8_t>(c.base));
  for (const Column& column : c.columns)
    heights[static_cast<std::size_t>(column.y * N + column.x)] = static_cast<std::uint8_t>(column.height);
  const FilmRowStats stats = MeasureFilm<Shape>(heights, N, c.boundary);
  EXPECT_EQ(stats.atoms, c.atoms);
  EXPECT_EQ(stats.pairs, c.pairs);
  EXPECT_EQ(stats.steps, c.steps);
  EXPECT_EQ(stats.parity, c.parity);
  EXPECT_EQ(stats.highestLayer, c.highest);
  EXPECT_EQ(stats.meanHeight, static_cast<double>(c.atoms) / 64.0);
  const double spread = static_cast<double>(64 * c.squares - c.atoms * c.atoms);
  EXPECT_EQ(stats.roughness, std::sqrt(spread / 64.0 / 64.0));
  EXPECT_EQ(stats.stepDensity, static_cast<double>(c.steps) / static_cast<double>(c.pairs));
  EXPECT_EQ(stats.antiBragg, (static_cast<double>(c.parity) / 64.0) * (static_cast<double>(c.parity) / 64.0));
  const std::vector<FilmLayer> layers = MeasureFilmLayers<Shape>(heights, N, c.boundary);
  ASSERT_EQ(layers.size(), c.layers.size());
  for (std::size_t k = 0; k < layers.size(); ++k) {
    EXPECT_EQ(layers[k].layer, static_cast<int>(k) + 1);
    EXPECT_EQ(layers[k].columns, c.layers[k].columns) << "layer " << k + 1;
    EXPECT_EQ(layers[k].coverage, static_cast<double>(c.layers[k].columns) / 64.0) << "layer " << k + 1;
    EXPECT_EQ(layers[k].islands, c.layers[k].islands) << "layer " << k + 1;
    EXPECT_EQ(layers[k].lone, c.layers[k].lone) << "layer " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, FilmStatsTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<StatsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FilmStats, TallColumnsAlternatingAreHalfALayerRough) {
  // Heights 254 and 255 alternately along x: <h> = 254.5, w = 0.5, and the
  // parities cancel.
  std::vector<std::uint8_t> heights(N * N);
  for (int i = 0; i < N * N; ++i)
    heights[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(254 + i % 2);
  EXPECT_EQ(MeasureFilm<Shape>(heights, N, Boundary::PERIODIC).roughness, 0.5);
  EXPECT_EQ(MeasureFilm<Shape>(heights, N, Boundary::PERIODIC).antiBragg, 0.0);
}

}  // namespace
}  // namespace dravik
