#pragma once

#include <cstdint>
#include <string>

#include "analysis/capture_zones.h"
#include "analysis/island_stats.h"
#include "analysis/voronoi_zones.h"

// The islands of a surface as the run library hands them to front ends: the
// statistics and the analyser (analysis/island_stats.h), each island's capture
// zone by hop distance (analysis/capture_zones.h) and by Voronoi cell of its
// centre (analysis/voronoi_zones.h), and the tables written from them.

namespace dravik {

// A line "island,size,zone_area" per island, each after `prefix`, numbered
// from 1 in the order of their first sites. `analyser`'s last Analyse must
// have read `sites`.
std::string CaptureZoneLines(const IslandAnalyser& analyser, const std::int8_t* sites,
                             const std::string& prefix);

// The same lines under the header "island,size,zone_area", as a table.
std::string CaptureZoneTable(IslandAnalyser& analyser, const std::int8_t* sites);

// A line "island,size,voronoi_area" per island, each after `prefix`: its
// Voronoi zone (analysis/voronoi_zones.h), numbered as in CaptureZoneLines.
// `analyser`'s last Analyse must have read `sites`.
std::string VoronoiZoneLines(IslandAnalyser& analyser, const std::int8_t* sites, const std::string& prefix);

// The same lines under the header "island,size,voronoi_area", as a table.
std::string VoronoiZoneTable(IslandAnalyser& analyser, const std::int8_t* sites);

// "island,size,gyration_radius,centre_x,centre_y,perimeter_sites" and a line
// per island, numbered as in CaptureZoneTable so that the two join on it.
std::string IslandTable(IslandAnalyser& analyser, const std::int8_t* sites);

}  // namespace dravik
