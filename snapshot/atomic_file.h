#pragma once

#include <cstddef>
#include <string>

namespace dravik {

// Replaces the file at `path` with `size` bytes, so that a reader, or a process
// killed at any moment, finds either the old file or the whole new one: the bytes
// go to a hidden file beside the target, which is renamed over it once complete.
// Returns 0, or the errno value of the first failure, in which case the target
// is untouched and the temporary file is removed.
// The hidden file beside `path` that a replacement of it is written to first:
// the same directory, so the final rename never crosses file systems.
std::string TemporaryPathFor(const std::string& path);

int WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

}  // namespace dravik
