#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dravik {

// The areas of zones that share tied sites equally: each of k islands tied for
// a site gets 1/k of it. Shares are counted by how many islands tie for them
// and divided once at the end, so that a zone's area is exact whenever it is
// a whole or a half and otherwise rounded once per kind of tie, not once per site.
class ZoneShares {
 public:
  explicit ZoneShares(std::size_t islands) : m_shares(islands), m_areas(islands, 0.0) {}

  // A site that `tied` islands (one or more) are equally near.
  void Add(std::span<const int> tied) {
    for (const int island : tied) {
      if (tied.size() < COUNTED_TIES) {
        ++m_shares[static_cast<std::size_t>(island)][tied.size()];
      } else {
        m_areas[static_cast<std::size_t>(island)] += 1.0 / static_cast<double>(tied.size());
      }
    }
  }
  void AddWhole(int island) { ++m_shares[static_cast<std::size_t>(island)][1]; }

  // Each island's area in sites, in the islands' order.
  std::vector<double> Areas() const {
    std::vector<double> areas = m_areas;
    for (std::size_t island = 0; island < areas.size(); ++island) {
      double area = 0.0;
      for (std::size_t k = 1; k < COUNTED_TIES; ++k) {
        area += static_cast<double>(m_shares[island][k]) / static_cast<double>(k);
      }
      areas[island] += area;
    }
    return areas;
  }

 private:
  static constexpr std::size_t COUNTED_TIES = 8;
  std::vector<std::array<std::int64_t, COUNTED_TIES>> m_shares;
  std::vector<double> m_areas;  // of ties too wide to count by kind
};

}  // namespace dravik
