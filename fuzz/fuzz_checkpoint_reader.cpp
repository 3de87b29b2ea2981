// Feeds arbitrary bytes to the checkpoint reader. It must never crash, read out
// of bounds or allocate without limit, and whatever it accepts must survive
// a second trip: encoded again, it decodes to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "snapshot/checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = std::make_unique<dravik::CheckpointState>();
  const dravik::CheckpointReadResult result = dravik::DecodeCheckpoint(data, size, *state);
  // Every refusal has words to go with it.
  if (result.problem != dravik::CheckpointProblem::NONE) {
    if (dravik::DescribeCheckpointProblem(result).empty()) std::abort();
    return 0;
  }
  const std::vector<std::uint8_t> again = dravik::EncodeCheckpoint(*state);
  auto second = std::make_unique<dravik::CheckpointState>();
  if (dravik::DecodeCheckpoint(again.data(), again.size(), *second).problem !=
      dravik::CheckpointProblem::NONE) {
    std::abort();
  }
  // Field by field with ==, which holds for every accepted double: NaN is refused.
  if (!(*second == *state)) std::abort();
  return 0;
}
