#pragma once

// For tests only: files a reader must refuse are made with this.

#include <cstdint>
#include <vector>

#include "snapshot/checkpoint.h"

namespace dravik {

// EncodeCheckpoint's bytes without its checks.
std::vector<std::uint8_t> EncodeCheckpointUnchecked(const CheckpointState& state);

}  // namespace dravik
