/*
 * Turns the bytes of a snapshot, from a file or from memory, into lattice sites, or into a result
 * that says what is wrong with them. A file is opened, its kind and length are checked with fstat,
 * and only then is it read and handed to the parser that also serves bytes in memory, so both ways
 * judge content alike. A problem travels as a SnapshotReadResult and becomes words in
 * DescribeSnapshotProblem; SnapshotError adds the path and an error kind. The any-size parser
 * fills its output after the last check, while the fixed-size one stores sites as it goes.
 */
#include "snapshot/snapshot_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "simulation/lattice.h"
#include "snapshot/snapshot.h"

namespace dravik {

// The messages spell the length out.
static_assert(SNAPSHOT_BYTES == 22500);

namespace {

// Reads until `size` bytes or the end; returns the count, or -1 with errno set.
long long ReadUpTo(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // read may deliver fewer bytes than asked, so each call goes on at bytes + done for the rest.
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got < 0) {
      // A signal arrived before any byte did: nothing is lost, and the same read is made again.
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    // The end of the file is no error here; the smaller count tells the caller.
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

SnapshotReadResult Failure(SnapshotProblem problem, int systemError) {
  SnapshotReadResult result;
  result.problem = problem;
  result.systemError = systemError;
  return result;
}

// The side of an N x N snapshot `length` bytes long, or 0 when no valid N fits.
int SideOf(unsigned long long length, int expectedSize) {
  if (expectedSize != 0) {
    return length == static_cast<unsigned long long>(expectedSize) *
                         static_cast<unsigned long long>(expectedSize)
               ? expectedSize
               : 0;
  }
  // Stops at the first even square not below the length: 100 passes 8 (64) and matches 10, while
  // 120 stops at 12 (144) and gives 0. An empty file stops at 8 and gives 0 too.
  for (int n = MIN_SNAPSHOT_SIZE; n <= MAX_SNAPSHOT_SIZE; n += 2) {
    const auto square = static_cast<unsigned long long>(n) * static_cast<unsigned long long>(n);
    if (square >= length) {
      return square == length ? n : 0;
    }
  }
  return 0;
}

SnapshotReadResult WrongLength(long long length, int expectedSize) {
  SnapshotReadResult result;
  result.problem = SnapshotProblem::WRONG_LENGTH;
  result.length = length;
  result.size = expectedSize;
  return result;
}

// 22500 as "22,500".
std::string Grouped(unsigned long long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 22500 that is at i = 2, with
    // 500 left. The test of i keeps 100 from becoming ",100".
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

// Works on a descriptor the caller owns: it is not closed here on any path.
SnapshotReadResult ReadOpenFileOfAnySize(int fd, int expectedSize, SizedSnapshot& out, SnapshotBytes kind) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  // Opening a directory for reading succeeds, so it is refused here, with the errno that gives the
  // usual wording.
  if (S_ISDIR(info.st_mode)) {
    return Failure(SnapshotProblem::UNREADABLE, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    return Failure(SnapshotProblem::NOT_A_FILE, 0);
  }
  // The length alone decides; a file of no valid length is never read.
  const auto length = static_cast<unsigned long long>(info.st_size);
  if (SideOf(length, expectedSize) == 0) {
    return WrongLength(info.st_size, expectedSize);
  }
  // One byte more shows a file that grew since.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + 1);
  // For a file of 22,500 bytes the buffer has 22,501. If it fills, the parser gets a length that
  // is no even square and refuses it; if the file shrank, the parser judges the bytes that came.
  const long long got = ReadUpTo(fd, bytes.data(), bytes.size());
  if (got < 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  return ParseSnapshotOfAnySize(bytes.data(), static_cast<std::size_t>(got), expectedSize, out, kind);
}

}  // namespace

SnapshotReadResult ParseSnapshotOfAnySize(const std::uint8_t* data, std::size_t size, int expectedSize,
                                          SizedSnapshot& out, SnapshotBytes bytes) {
  const int side = SideOf(size, expectedSize);
  if (side == 0) {
    return WrongLength(static_cast<long long>(size), expectedSize);
  }
  SnapshotReadResult result;
  result.size = side;
  // Heights may take any byte value, so the search is skipped and `bad` is the end, which means
  // none found.
  const auto* bad = bytes == SnapshotBytes::HEIGHTS
                        ? data + size
                        : std::find_if(data, data + size, [](std::uint8_t b) { return b > 1; });
  if (bad != data + size) {
    result.problem = SnapshotProblem::BAD_BYTE;
    result.position = static_cast<int>(bad - data);
    result.value = *bad;
    return result;
  }
  // The bytes keep their bits but change sign type: a height of 200 is held as -56, and must be
  // cast back to std::uint8_t to be read.
  out.size = side;
  out.sites.assign(data, data + size);
  return result;
}

SnapshotReadResult ReadSnapshotOfAnySize(const std::string& path, int expectedSize, SizedSnapshot& out,
                                         SnapshotBytes bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return Failure(errno == ENOENT ? SnapshotProblem::MISSING : SnapshotProblem::UNREADABLE, errno);
  }
  SnapshotReadResult result;
  try {
    result = ReadOpenFileOfAnySize(fd, expectedSize, out, bytes);
  } catch (...) {
    // Out of memory for a large lattice: the caller may go on, without the descriptor.
    close(fd);
    throw;
  }
  close(fd);
  return result;
}

// Checks and stores in one pass, so after BAD_BYTE the sites before `position` are already
// overwritten and the later ones are not.
SnapshotReadResult ParseSnapshot(const std::uint8_t* data, std::size_t size, std::int8_t* sites) {
  SnapshotReadResult result;
  result.size = LATTICE_SIZE;
  if (size != SNAPSHOT_BYTES) {
    return WrongLength(static_cast<long long>(size), LATTICE_SIZE);
  }
  for (int i = 0; i < SNAPSHOT_BYTES; ++i) {
    if (data[i] > 1) {
      result.problem = SnapshotProblem::BAD_BYTE;
      result.position = i;
      result.value = data[i];
      return result;
    }
    sites[i] = static_cast<std::int8_t>(data[i]);
  }
  return result;
}

// INVALID_FILE is the starting kind and stands for WRONG_LENGTH and BAD_BYTE, which set no other.
Error SnapshotError(const SnapshotReadResult& result, const std::string& doing, const std::string& path) {
  ErrorKind kind = ErrorKind::INVALID_FILE;
  switch (result.problem) {
    case SnapshotProblem::NONE:
      return {};
    case SnapshotProblem::MISSING:
      kind = ErrorKind::NOT_FOUND;
      break;
    case SnapshotProblem::UNREADABLE:
      kind = ErrorKind::UNREADABLE;
      break;
    case SnapshotProblem::NOT_A_FILE:
      kind = ErrorKind::NOT_A_FILE;
      break;
    case SnapshotProblem::WRONG_LENGTH:
    case SnapshotProblem::BAD_BYTE:
      break;
  }
  return {kind, doing + " '" + path + "': " + DescribeSnapshotProblem(result), path, result.systemError};
}

std::string DescribeSnapshotProblem(const SnapshotReadResult& result) {
  switch (result.problem) {
    case SnapshotProblem::NONE:
      return "";
    case SnapshotProblem::MISSING:
      return "no such file";
    case SnapshotProblem::UNREADABLE:
      return std::string("cannot read it: ") + std::strerror(result.systemError);
    case SnapshotProblem::WRONG_LENGTH: {
      const auto expected =
          static_cast<unsigned long long>(result.size) * static_cast<unsigned long long>(result.size);
      if (result.length < 0) {
        return "it is longer than " + Grouped(expected) + " bytes";
      }
      const std::string length =
          "it is " + std::to_string(result.length) + " byte" + (result.length == 1 ? "" : "s") + " long";
      // A size of 0 means no side was asked for, so the message lists the lengths that would do.
      if (result.size != 0) {
        return length + ", not " + Grouped(expected);
      }
      return length + ", not N x N for an even N in 8 ... 16384 (64, 100, 144, ... " +
             Grouped(static_cast<unsigned long long>(MAX_SNAPSHOT_SIZE) * MAX_SNAPSHOT_SIZE) + " bytes)";
    }
    case SnapshotProblem::NOT_A_FILE:
      return "it is not a regular file (a pipe, socket or device)";
    case SnapshotProblem::BAD_BYTE: {
      // Undoes y * N + x: with N = 150, byte 301 is x 1, y 2. The fallback keeps a result without
      // a size from dividing by zero.
      const int side = result.size > 0 ? result.size : LATTICE_SIZE;
      return "byte " + std::to_string(result.position) + " (site x " +
             std::to_string(result.position % side) + ", y " + std::to_string(result.position / side) +
             ") is " + std::to_string(result.value) + ", not 0 or 1";
    }
  }
  return "";
}

}  // namespace dravik
