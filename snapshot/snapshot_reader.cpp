#include "snapshot/snapshot_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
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

SnapshotReadResult ReadOpenFile(int fd, std::int8_t* sites) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return Failure(SnapshotProblem::UNREADABLE, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    return Failure(SnapshotProblem::NOT_A_FILE, 0);
  }
  // One byte more than a snapshot is enough to know the file is too long.
  std::vector<std::uint8_t> bytes(SNAPSHOT_BYTES + 1);
  const long long got = ReadUpTo(fd, bytes.data(), bytes.size());
  if (got < 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  if (got > SNAPSHOT_BYTES) {
    // The size says by how much, unless the file shrank while being read.
    SnapshotReadResult result;
    result.problem = SnapshotProblem::WRONG_LENGTH;
    result.length = info.st_size > SNAPSHOT_BYTES ? info.st_size : -1;
    return result;
  }
  return ParseSnapshot(bytes.data(), static_cast<std::size_t>(got), sites);
}

}  // namespace

SnapshotReadResult ParseSnapshot(const std::uint8_t* data, std::size_t size, std::int8_t* sites) {
  SnapshotReadResult result;
  if (size != SNAPSHOT_BYTES) {
    result.problem = SnapshotProblem::WRONG_LENGTH;
    result.length = static_cast<long long>(size);
    return result;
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

SnapshotReadResult ReadSnapshot(const std::string& path, std::int8_t* sites) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return Failure(errno == ENOENT ? SnapshotProblem::MISSING : SnapshotProblem::UNREADABLE, errno);
  }
  const SnapshotReadResult result = ReadOpenFile(fd, sites);
  close(fd);
  return result;
}

std::string DescribeSnapshotProblem(const SnapshotReadResult& result) {
  switch (result.problem) {
    case SnapshotProblem::NONE:
      return "";
    case SnapshotProblem::MISSING:
      return "no such file";
    case SnapshotProblem::UNREADABLE:
      return std::string("cannot read it: ") + std::strerror(result.systemError);
    case SnapshotProblem::WRONG_LENGTH:
      if (result.length < 0) {
        return "it is longer than 22,500 bytes";
      }
      return "it is " + std::to_string(result.length) + " byte" + (result.length == 1 ? "" : "s") +
             " long, not 22,500";
    case SnapshotProblem::NOT_A_FILE:
      return "it is not a regular file (a pipe, socket or device)";
    case SnapshotProblem::BAD_BYTE:
      return "byte " + std::to_string(result.position) + " (site x " +
             std::to_string(result.position % LATTICE_SIZE) + ", y " +
             std::to_string(result.position / LATTICE_SIZE) + ") is " + std::to_string(result.value) +
             ", not 0 or 1";
  }
  return "";
}

}  // namespace dravik
