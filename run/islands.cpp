/*
 * Formats measurements of a surface's islands as comma-separated text. The two zone functions walk
 * the analyser's groups, skip single atoms and pair each remaining group with its area; the table
 * functions put a header in front, and IslandTable writes the analyser's shapes directly.
 */
#include "run/islands.h"

#include <vector>

#include "simulation/exact_number.h"

namespace dravik {

std::string CaptureZoneLines(const IslandAnalyser& analyser, const std::int8_t* sites,
                             const std::string& prefix) {
  const std::vector<double> areas = CaptureZoneAreas(analyser, sites);
  std::string lines;
  std::size_t island = 0;
  // The islands are the groups of two atoms or more, in the analyser's order.
  for (int group = 0; group < analyser.GroupCount(); ++group) {
    const int size = analyser.GroupSize()[group];
    // Must come before `island` advances, or a monomer would shift later numbers and areas.
    if (size < 2) continue;
    lines += prefix + std::to_string(island + 1) + "," + std::to_string(size) + "," +
             FormatExact(areas[island]) + "\n";
    ++island;
  }
  return lines;
}

std::string CaptureZoneTable(IslandAnalyser& analyser, const std::int8_t* sites) {
  // The empty prefix keeps the lines in step with the header's three columns; without islands the
  // header stands alone.
  return "island,size,zone_area\n" + CaptureZoneLines(analyser, sites, "");
}

std::string VoronoiZoneLines(IslandAnalyser& analyser, const std::int8_t* sites, const std::string& prefix) {
  const std::vector<double> areas = VoronoiZoneAreas(analyser, sites);
  std::string lines;
  std::size_t island = 0;
  for (int group = 0; group < analyser.GroupCount(); ++group) {
    const int size = analyser.GroupSize()[group];
    if (size < 2) continue;
    // Numbers start at 1 while the areas start at 0.
    lines += prefix + std::to_string(island + 1) + "," + std::to_string(size) + "," +
             FormatExact(areas[island]) + "\n";
    ++island;
  }
  return lines;
}

std::string VoronoiZoneTable(IslandAnalyser& analyser, const std::int8_t* sites) {
  return "island,size,voronoi_area\n" + VoronoiZoneLines(analyser, sites, "");
}

std::string IslandTable(IslandAnalyser& analyser, const std::int8_t* sites) {
  std::string text = "island,size,gyration_radius,centre_x,centre_y,perimeter_sites\n";
  std::size_t number = 0;
  // No size filter here: each shape Islands returns gets a line, numbered in the order returned.
  for (const IslandShape& island : analyser.Islands(sites)) {
    text += std::to_string(++number) + "," + std::to_string(island.size) + "," +
            FormatExact(island.gyrationRadius) + "," + FormatExact(island.centreX) + "," +
            FormatExact(island.centreY) + "," + std::to_string(island.perimeterSites) + "\n";
  }
  return text;
}

}  // namespace dravik
