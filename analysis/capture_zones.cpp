#include "analysis/capture_zones.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "analysis/zone_shares.h"
#include "simulation/geometry.h"

namespace dravik {

namespace {

constexpr int UNREACHED = -1;

// A site's owner: an island's index, UNREACHED, or a tied set as -2 - its index.
int SetOwner(std::size_t set) { return -2 - static_cast<int>(set); }
std::size_t SetIndex(int owner) { return static_cast<std::size_t>(-2 - owner); }

}  // namespace

namespace {

template <typename Shape>
std::vector<double> CaptureZoneAreasOn(const IslandAnalyser& analyser, const std::int8_t* lattice) {
  const int size = analyser.Size();
  const bool periodic = analyser.Periodic();
  const int sites = size * size;
  const int* const siteGroup = analyser.SiteGroup();
  const int* const groupSize = analyser.GroupSize();

  std::vector<int> islandOfGroup(static_cast<std::size_t>(analyser.GroupCount()), -1);
  int islands = 0;
  for (int group = 0; group < analyser.GroupCount(); ++group) {
    if (groupSize[group] >= 2) islandOfGroup[static_cast<std::size_t>(group)] = islands++;
  }
  if (islands == 0) return {};

  // A breadth-first search from every island's atoms at once reaches the sites
  // in order of their distance to the nearest island; a site's nearest islands
  // are those of its neighbours one step nearer, all of which are taken from
  // the queue before the site itself is.
  std::vector<int> owner(static_cast<std::size_t>(sites), UNREACHED);
  std::vector<int> distance(static_cast<std::size_t>(sites), 0);
  std::vector<int> queue;
  queue.reserve(static_cast<std::size_t>(sites));
  // Sorted islands of each tied site; a set, once made, is only ever shared,
  // never changed, so sites that inherit it need no copy.
  std::vector<std::vector<int>> tiedSets;
  for (int site = 0; site < sites; ++site) {
    if (lattice[site] == 1) {
      const int island = islandOfGroup[static_cast<std::size_t>(siteGroup[site])];
      if (island >= 0) {
        owner[static_cast<std::size_t>(site)] = island;
        queue.push_back(site);
      }
    }
  }
  const auto members = [&tiedSets](int who) {
    return who >= 0 ? std::vector<int>{who} : tiedSets[SetIndex(who)];
  };
  const Geometry geometry(size, periodic ? Boundary::PERIODIC : Boundary::ABSORBING);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const int site = queue[head];
    const int x = site % size;
    const int y = site / size;
    const int from = owner[static_cast<std::size_t>(site)];
    const int next = distance[static_cast<std::size_t>(site)] + 1;
    for (const SiteOffset& offset : Shape::Neighbours(y)) {
      int nx = x + offset.dx;
      int ny = y + offset.dy;
      if (periodic) {
        nx = geometry.Wrap(nx);
        ny = geometry.Wrap(ny);
      } else if (!geometry.Inside(nx, ny)) {
        continue;
      }
      const std::size_t neighbour =
          static_cast<std::size_t>(ny) * static_cast<std::size_t>(size) + static_cast<std::size_t>(nx);
      int& to = owner[neighbour];
      if (to == UNREACHED) {
        to = from;
        distance[neighbour] = next;
        queue.push_back(static_cast<int>(neighbour));
        continue;
      }
      if (distance[neighbour] != next || to == from) {
        continue;
      }
      // Reached again at the same distance from other islands: a tie.
      const std::vector<int> a = members(to);
      const std::vector<int> b = members(from);
      std::vector<int> both;
      std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
      if (both.size() != a.size()) {
        tiedSets.push_back(std::move(both));
        to = SetOwner(tiedSets.size() - 1);
      }
    }
  }

  ZoneShares shares(static_cast<std::size_t>(islands));
  for (const int who : owner) {
    if (who >= 0) {
      shares.AddWhole(who);
    } else if (who != UNREACHED) {
      shares.Add(tiedSets[SetIndex(who)]);
    }
  }
  return shares.Areas();
}

}  // namespace

std::vector<double> CaptureZoneAreas(const IslandAnalyser& analyser, const std::int8_t* lattice) {
  return WithLattice(analyser.Lattice(),
                     [&](auto shape) { return CaptureZoneAreasOn<decltype(shape)>(analyser, lattice); });
}

}  // namespace dravik
