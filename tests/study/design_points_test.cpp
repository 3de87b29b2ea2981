// The points a design's lists span.

#include <gtest/gtest.h>

#include <vector>

#include "study/design_points.h"
#include "study/designs.h"

namespace dravik {
namespace {

using testing::ThreeListDesign;

// Checks the order in which EnumeratePoints walks the lists: energies of class 3 change fastest,
// then deposit chances, then temperatures, each in the order given, so 80 comes before 60.
TEST(StudyPoints, FollowTheListsTemperatureSlowest) {
  const std::vector<StudyPoint> points = EnumeratePoints(ThreeListDesign());
  ASSERT_EQ(points.size(), 8u);
  const struct {
    double temperature;
    int depositChance;
    double energy3;
  } expected[] = {{80, 93, 0.1},  {80, 93, 0.2},  {80, 200, 0.1}, {80, 200, 0.2},
                  {60, 93, 0.1},  {60, 93, 0.2},  {60, 200, 0.1}, {60, 200, 0.2}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].model.temperature, expected[i].temperature) << i;
    EXPECT_EQ(points[i].model.depositChance, expected[i].depositChance) << i;
    EXPECT_EQ(points[i].model.hopEnergy[3], expected[i].energy3) << i;
    // Class 3 alone was varied, so these eight must hold their defaults at each point.
    for (int hopClass : {0, 1, 2, 4, 5, 6, 7, 8}) {
      EXPECT_EQ(points[i].model.hopEnergy[hopClass], DEFAULT_HOP_ENERGY[hopClass]) << i;
    }
  }
}

}  // namespace
}  // namespace dravik
