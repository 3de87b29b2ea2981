#include "run/islands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace dravik {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An 8 x 8 absorbing lattice with a dimer on row 0, a trimer on row 4 and a
// monomer, which is no island and so in neither table.
class IslandTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [x, y] : {std::pair{1, 0}, {2, 0}, {5, 4}, {6, 4}, {7, 4}, {0, 7}})
      m_sites[y * 8 + x] = 1;
    m_analyser.Analyse(m_sites.data());
  }
  std::vector<std::int8_t> m_sites = std::vector<std::int8_t>(64, 0);
  IslandAnalyser m_analyser{8, false};
};

TEST_F(IslandTablesTest, IslandTableHasALinePerIslandInScanOrder) {
  const std::vector<std::string> lines = Lines(IslandTable(m_analyser, m_sites.data()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "island,size,gyration_radius,centre_x,centre_y,perimeter_sites");
  // Row 0 is even, so its sites sit half a spacing to the right.
  EXPECT_EQ(lines[1], "1,2,0.5,2,0,2");
  EXPECT_EQ(lines[2].substr(0, 4), "2,3,");
}

TEST_F(IslandTablesTest, CaptureZoneTableNumbersAsTheIslandTableAndSharesEverySite) {
  const std::vector<std::string> zones = Lines(CaptureZoneTable(m_analyser, m_sites.data()));
  const std::vector<std::string> islands = Lines(IslandTable(m_analyser, m_sites.data()));
  ASSERT_EQ(zones.size(), islands.size());
  EXPECT_EQ(zones[0], "island,size,zone_area");
  double total = 0.0;
  for (std::size_t i = 1; i < zones.size(); ++i) {
    // Number and size, the first two fields, agree with the island table's line.
    const std::size_t afterNumber = islands[i].find(',') + 1;
    const std::string numberAndSize = islands[i].substr(0, islands[i].find(',', afterNumber) + 1);
    EXPECT_EQ(zones[i].substr(0, zones[i].rfind(',') + 1), numberAndSize);
    total += std::stod(zones[i].substr(zones[i].rfind(',') + 1));
  }
  EXPECT_DOUBLE_EQ(total, 64.0);
}

TEST(IslandTables, ALatticeWithoutIslandsGivesTheHeaderAlone) {
  std::vector<std::int8_t> sites(64, 0);
  sites[9] = 1;  // a monomer
  IslandAnalyser analyser(8, true);
  analyser.Analyse(sites.data());
  EXPECT_EQ(IslandTable(analyser, sites.data()),
            "island,size,gyration_radius,centre_x,centre_y,perimeter_sites\n");
  EXPECT_EQ(CaptureZoneTable(analyser, sites.data()), "island,size,zone_area\n");
}

}  // namespace
}  // namespace dravik
