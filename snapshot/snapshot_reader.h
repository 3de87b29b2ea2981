#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravik {

// Why a file is not a snapshot, as LoadLattice would never say: it takes any
// file, this reader takes only a whole, clean one.
enum class SnapshotProblem {
  NONE,
  MISSING,       // no file at the path
  UNREADABLE,    // there is something, but it cannot be opened or read
  WRONG_LENGTH,  // not exactly SNAPSHOT_BYTES long
  BAD_BYTE,      // a byte other than 0 or 1
  NOT_A_FILE,    // a FIFO, socket or device: refused unread, as it may never end
};

struct SnapshotReadResult {
  SnapshotProblem problem = SnapshotProblem::NONE;
  int systemError = 0;   // errno, for MISSING and UNREADABLE
  long long length = 0;  // WRONG_LENGTH: bytes in the file, or -1 past what could be counted
  int position = 0;      // BAD_BYTE: index of the first offending byte
  int value = 0;         // BAD_BYTE: its value, 0 ... 255
};

// Reads the snapshot at `path` into `sites` (SNAPSHOT_BYTES of them) without
// touching the simulation's lattice. On a problem `sites` holds no meaning.
// Never blocks: whatever is not a regular file is refused before a byte is read.
SnapshotReadResult ReadSnapshot(const std::string& path, std::int8_t* sites);

// The same checks on bytes already in memory; ReadSnapshot's last stage and the
// fuzzer's entry. Never reads past `size` nor writes past SNAPSHOT_BYTES sites.
SnapshotReadResult ParseSnapshot(const std::uint8_t* data, std::size_t size, std::int8_t* sites);

// The problem as a short clause to follow the file's name, e.g. "it is 100 bytes
// long, not 22,500". Empty for NONE.
std::string DescribeSnapshotProblem(const SnapshotReadResult& result);

}  // namespace dravik
