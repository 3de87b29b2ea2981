// The strict snapshot reader on arbitrary bytes: it must never read or write
// out of bounds, and what it accepts must be exactly a snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "snapshot/snapshot.h"
#include "snapshot/snapshot_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::int8_t sites[dravik::SNAPSHOT_BYTES];
  const dravik::SnapshotReadResult result = dravik::ParseSnapshot(data, size, sites);
  if (result.problem == dravik::SnapshotProblem::NONE) {
    if (size != dravik::SNAPSHOT_BYTES) {
      std::abort();
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (sites[i] != data[i] || data[i] > 1) {
        std::abort();
      }
    }
  }
  // Every problem has words for it.
  if ((result.problem == dravik::SnapshotProblem::NONE) != dravik::DescribeSnapshotProblem(result).empty()) {
    std::abort();
  }
  return 0;
}
