#pragma once

#include <cstdint>
#include <vector>

#include "analysis/island_stats.h"

namespace dravik {

// The capture zone of an island is the set of sites nearer to it than to any
// other island, distance being the number of steps between neighbouring sites
// (six-neighbour, across the edges on a periodic lattice, not past them on an
// absorbing one) from the site to the island's nearest atom. Its area is what
// the island is likely to catch of the atoms deposited from now on.
//
// Islands are as IslandStats counts them, groups of two or more atoms: a
// monomer is one of the atoms still being caught, so it seeds no zone and its
// site lies in the zone of the island nearest to it like any other.
//
// A site equally near several islands is shared equally: each of k nearest
// islands gets 1/k of it. So the areas add up to the lattice's sites whenever
// there is an island, and no island gains from where it sits in the scan.
//
// Returns, for each island in the order of IslandAnalyser::Islands, its area in
// sites; empty when there is no island. `analyser`'s last Analyse must have
// read `lattice`. Takes 12 bytes a site for its own, for the call only.
std::vector<double> CaptureZoneAreas(const IslandAnalyser& analyser, const std::int8_t* lattice);

}  // namespace dravik
