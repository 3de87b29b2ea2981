// Feeds arbitrary bytes to the checkpoint reader. It must never crash, read out
// of bounds or allocate without limit, and whatever it accepts the encoder
// must accept too and write so that it decodes to the same state.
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
  std::vector<std::uint8_t> again;
  if (dravik::EncodeCheckpoint(*state, again).problem != dravik::CheckpointProblem::NONE) {
    std::abort();
  }
  auto second = std::make_unique<dravik::CheckpointState>();
  if (dravik::DecodeCheckpoint(again.data(), again.size(), *second).problem !=
      dravik::CheckpointProblem::NONE) {
    std::abort();
  }
  // Field by field with ==, which holds for every accepted double: NaN is refused.
  if (!(*second == *state)) std::abort();
  return 0;
}
