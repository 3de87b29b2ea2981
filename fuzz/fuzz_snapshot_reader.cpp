// The strict snapshot readers on arbitrary bytes: they must never read or
// write out of bounds, and what they accept must be exactly a snapshot, of
// the window's size or of any valid one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "snapshot/snapshot.h"
#include "snapshot/snapshot_reader.h"

namespace {

void CheckAccepted(const std::uint8_t* data, std::size_t size, const std::int8_t* sites) {
  for (std::size_t i = 0; i < size; ++i) {
    if (sites[i] != data[i] || data[i] > 1) {
      std::abort();
    }
  }
}

// Every problem has words for it.
void CheckWords(const dravik::SnapshotReadResult& result) {
  if ((result.problem == dravik::SnapshotProblem::NONE) != dravik::DescribeSnapshotProblem(result).empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::int8_t sites[dravik::SNAPSHOT_BYTES];
  const dravik::SnapshotReadResult result = dravik::ParseSnapshot(data, size, sites);
  if (result.problem == dravik::SnapshotProblem::NONE) {
    if (size != dravik::SNAPSHOT_BYTES) {
      std::abort();
    }
    CheckAccepted(data, size, sites);
  }
  CheckWords(result);

  // The first byte, when there is one, picks the size expected: any, or 8, 10, ... 38.
  const int expected = size > 0 && data[0] % 16 != 0 ? 6 + 2 * (data[0] % 16) : 0;
  dravik::SizedSnapshot any;
  const dravik::SnapshotReadResult sized = dravik::ParseSnapshotOfAnySize(data, size, expected, any);
  if (sized.problem == dravik::SnapshotProblem::NONE) {
    const auto side = static_cast<std::size_t>(any.size);
    if (any.size < dravik::MIN_SNAPSHOT_SIZE || any.size % 2 != 0 || side * side != size ||
        (expected != 0 && any.size != expected) || any.sites.size() != size) {
      std::abort();
    }
    CheckAccepted(data, size, any.sites.data());
  }
  CheckWords(sized);
  return 0;
}
