#pragma once

#include <cstdint>
#include <vector>

#include "analysis/island_stats.h"

namespace dravik {

// The Voronoi capture zone of an island is the set of sites whose real
// position is nearer to the island's centre than to any other island's: the
// cells of the centres, as most of the literature's capture-zone distributions
// measure them (the hop-distance zones of CaptureZoneAreas measure from the
// islands' edges instead, which ramified islands make very different).
//
// Islands are the groups of two atoms or more, as IslandStats counts them;
// monomers seed no zone. A centre is the mean real position of the island's
// atoms (IslandShape's, unwrapped on a periodic lattice); distances are
// real-space, to the nearest image of the centre on a periodic lattice, and
// compared exactly, so that a site equally near k centres gives each 1/k of
// itself and the areas add up to the lattice's N x N sites whenever there is
// an island.
//
// Returns, for each island in the order of IslandAnalyser::Islands, its area
// in sites; empty when there is no island. `analyser`'s last Analyse must have
// read `lattice`.
[[nodiscard]] std::vector<double> VoronoiZoneAreas(IslandAnalyser& analyser, const std::int8_t* lattice);

}  // namespace dravik
