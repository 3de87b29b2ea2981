#include "run/islands.h"

#include <vector>

#include "simulation/exact_number.h"

namespace dravik {

std::string CaptureZoneTable(IslandAnalyser& analyser, const std::int8_t* sites) {
  const std::vector<IslandShape> islands = analyser.Islands(sites);
  const std::vector<double> areas = CaptureZoneAreas(analyser, sites);
  std::string text = "island,size,zone_area\n";
  for (std::size_t i = 0; i < islands.size(); ++i) {
    text +=
        std::to_string(i + 1) + "," + std::to_string(islands[i].size) + "," + FormatExact(areas[i]) + "\n";
  }
  return text;
}

std::string IslandTable(IslandAnalyser& analyser, const std::int8_t* sites) {
  std::string text = "island,size,gyration_radius,centre_x,centre_y,perimeter_sites\n";
  std::size_t number = 0;
  for (const IslandShape& island : analyser.Islands(sites)) {
    text += std::to_string(++number) + "," + std::to_string(island.size) + "," +
            FormatExact(island.gyrationRadius) + "," + FormatExact(island.centreX) + "," +
            FormatExact(island.centreY) + "," + std::to_string(island.perimeterSites) + "\n";
  }
  return text;
}

}  // namespace dravik
