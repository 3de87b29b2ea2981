#include "run/memory_need.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "run/run.h"

namespace dravik {

namespace {

// One value of a "Key:   123 kB" file such as /proc/meminfo, in bytes.
std::optional<std::uint64_t> KilobytesField(const char* path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::uint64_t kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

// The room a limit leaves above what the process holds of what it counts.
std::optional<std::uint64_t> RoomUnder(int resource, const std::string& heldKey) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t held = KilobytesField("/proc/self/status", heldKey).value_or(0);
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > held ? cap - held : 0;
}

}  // namespace

std::uint64_t ContinuousRunBytes(const ContinuousModel& model, bool picture, bool checkpoint) {
  const auto sites = static_cast<std::uint64_t>(model.size) * static_cast<std::uint64_t>(model.size);
  const auto classes = static_cast<std::uint64_t>(HopClassCount(model.hopModel));
  // The surface: a byte a site and four of frame.
  std::uint64_t bytes = sites * (sizeof(std::int8_t) + 4);
  // The fast engine: a neighbour count and a word of hop codes a site, a byte
  // a class for every block of 16 sites, and a tree of 32-bit counts a class
  // for every group of 32 blocks.
  bytes += sites * (sizeof(std::uint8_t) + sizeof(std::uint64_t)) + (sites + 15) / 16 * classes +
           ((sites + 511) / 512 + 1) * classes * sizeof(std::int32_t);
  // Landing on the nearest empty site: the search's marks, and the index of
  // empty sites with each site's nearest once the surface fills.
  if (model.landing == Landing::NEAREST) bytes += sites * (sizeof(std::uint32_t) + 2 * sizeof(int));
  // The island analysis: a label a site and, for its groups, a size, the
  // moments and a first site for one group in ten sites (coverage 0.1 dropped
  // at random, mostly monomers).
  bytes += sites * sizeof(int) + sites / 10 * (sizeof(int) + 4 * sizeof(std::int64_t) + sizeof(int));
  // The picture: a copy of the frame and three bytes a pixel.
  if (picture) bytes += sites * (4 + 3);
  // The checkpoint: the state's copy of the lattice and frame, their chunk's
  // data, and the file encoded whole before it is written.
  if (checkpoint) bytes += 3 * sites * (1 + 4);
  return bytes;
}

std::optional<std::uint64_t> MemoryRoom() {
  std::optional<std::uint64_t> room = KilobytesField("/proc/meminfo", "MemAvailable");
  for (const auto& [resource, held] : {std::pair{RLIMIT_AS, "VmSize"}, std::pair{RLIMIT_DATA, "VmData"}}) {
    const std::optional<std::uint64_t> under = RoomUnder(resource, held);
    if (under && (!room || *under < *room)) room = under;
  }
  return room;
}

std::string MemoryFigure(std::uint64_t bytes) {
  static constexpr const char* UNITS[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // A value that rounds to 1000 is shown in the next unit.
  while (value >= 999.5 && unit + 1 < static_cast<int>(std::size(UNITS))) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 9.95) {
    std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  }
  return text;
}

std::string MemoryRefusal(int size, std::uint64_t need, std::optional<std::uint64_t> room) {
  if (!room || need <= *room) return "";
  return NotEnoughMemoryFor(
      size, ": it needs about " + MemoryFigure(need) + ", and this process may use " + MemoryFigure(*room));
}

}  // namespace dravik
