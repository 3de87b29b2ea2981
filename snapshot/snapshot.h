#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dravik {

// A snapshot is the lattice block itself: 22,500 raw bytes, byte y * 150 + x
// for site (x, y), no header.
inline constexpr int SNAPSHOT_BYTES = 22500;

// Writes the lattice to `path`, replacing any earlier snapshot only once the new
// one is complete. Returns 0, or the errno value of the failure; the previous
// file is then unchanged.
[[nodiscard]] int SaveLattice(const std::string& path);
// The same for any lattice block of SNAPSHOT_BYTES sites.
[[nodiscard]] int SaveLattice(const std::string& path, const std::int8_t* lattice, bool durable = false);

// The window's snapshot, which nobody names on a command line: `path` is
// replaced only when it is new or a regular file that this user may write and
// whose mode lets someone write it (so a file of mode 0444 is kept, for root
// too). Anything else is left as it is and never opened, so that a named pipe
// cannot hold the window. Returns why it was not written, in words, or nothing.
[[nodiscard]] std::optional<std::string> ReplaceSnapshot(const std::string& path, const std::int8_t* lattice);

// Reads up to `byteCount` bytes of `path` into the start of the lattice and
// prints "File <path> read" to standard output, or prints "File could not be
// opened" and leaves the lattice unchanged. A short file fills only its own
// length. The count is clamped to the lattice, so no count can write past it.
void LoadLattice(const std::string& path, int byteCount);

}  // namespace dravik
