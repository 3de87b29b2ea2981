#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace dravik {

// Why a file is not a snapshot, as LoadLattice would never say: it takes any
// file, this reader takes only a whole, clean one.
enum class SnapshotProblem {
  NONE,
  MISSING,       // no file at the path
  UNREADABLE,    // there is something, but it cannot be opened or read
  WRONG_LENGTH,  // not exactly SNAPSHOT_BYTES long, or for any size not N x N for a valid N
  BAD_BYTE,      // a byte other than 0 or 1
  NOT_A_FILE,    // a FIFO, socket or device: refused unread, as it may never end
};

struct [[nodiscard]] SnapshotReadResult {
  SnapshotProblem problem = SnapshotProblem::NONE;
  int systemError = 0;   // errno, for MISSING and UNREADABLE
  long long length = 0;  // WRONG_LENGTH: bytes in the file, or -1 past what could be counted
  int position = 0;      // BAD_BYTE: index of the first offending byte
  int value = 0;         // BAD_BYTE: its value, 0 ... 255
  int size = 0;          // the side N the bytes were read as, or for WRONG_LENGTH the one expected (0: any)
};

// Snapshots of other lattices than the window's: N x N bytes of 0 and 1, N
// even in 8 ... 16384, site (x, y) at y * N + x.
inline constexpr int MIN_SNAPSHOT_SIZE = 8;
inline constexpr int MAX_SNAPSHOT_SIZE = 16384;

struct SizedSnapshot {
  int size = 0;                    // N
  std::vector<std::int8_t> sites;  // N x N
};

// What a snapshot's bytes are: a lattice's sites, each 0 or 1, or a film's
// columns, each its height 0 ... 255, so that every byte is one (kept in
// `SizedSnapshot::sites` as the same bytes).
enum class SnapshotBytes { SITES, HEIGHTS };

// Reads a snapshot of any valid size into `out`. With `expectedSize` 0 the
// size follows from the file's length, which must be the square of a valid N;
// otherwise (an N the caller has checked) the length must be its square. A
// file of the wrong length is refused before a byte of it is read. `out`
// changes only on success. Never blocks: whatever is not a regular file is
// refused before a byte is read.
SnapshotReadResult ReadSnapshotOfAnySize(const std::string& path, int expectedSize, SizedSnapshot& out,
                                         SnapshotBytes bytes = SnapshotBytes::SITES);

// The same checks on bytes in memory, for the fuzzer and for callers that have the bytes.
SnapshotReadResult ParseSnapshotOfAnySize(const std::uint8_t* data, std::size_t size, int expectedSize,
                                          SizedSnapshot& out, SnapshotBytes bytes = SnapshotBytes::SITES);

// A window's snapshot (SNAPSHOT_BYTES of 0 and 1) in memory into `sites`; the
// fuzzer's entry. Never reads past `size` nor writes past SNAPSHOT_BYTES sites.
SnapshotReadResult ParseSnapshot(const std::uint8_t* data, std::size_t size, std::int8_t* sites);

// The problem as a short clause to follow the file's name, e.g. "it is 100 bytes
// long, not 22,500". Empty for NONE.
[[nodiscard]] std::string DescribeSnapshotProblem(const SnapshotReadResult& result);

// The problem as the library's Error, the one line being `doing`, the file
// and the clause: "cannot start from 'a.dat': no such file". A missing file is
// NOT_FOUND, one that cannot be read UNREADABLE, one that is no regular file
// NOT_A_FILE, and any other problem INVALID_FILE. No failure for NONE.
Error SnapshotError(const SnapshotReadResult& result, const std::string& doing, const std::string& path);

}  // namespace dravik
