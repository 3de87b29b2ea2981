#include "snapshot/snapshot_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  struct stat info;
  if (fstat(fd, &info) != 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return Failure(SnapshotProblem::UNREADABLE, EISDIR);
  }
  const long long got = ReadUpTo(fd, sites, SNAPSHOT_BYTES);
  if (got < 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  SnapshotReadResult result;
  if (got < SNAPSHOT_BYTES) {
    result.problem = SnapshotProblem::WRONG_LENGTH;
    result.length = got;
    return result;
  }
  // One byte more is enough to know the file is too long; a pipe or a device
  // may never end, so only a regular file's size is reported.
  char extra;
  const long long more = ReadUpTo(fd, &extra, 1);
  if (more < 0) {
    return Failure(SnapshotProblem::UNREADABLE, errno);
  }
  if (more > 0) {
    result.problem = SnapshotProblem::WRONG_LENGTH;
    result.length = S_ISREG(info.st_mode) && info.st_size > SNAPSHOT_BYTES ? info.st_size : -1;
    return result;
  }
  for (int i = 0; i < SNAPSHOT_BYTES; ++i) {
    if (sites[i] != 0 && sites[i] != 1) {
      result.problem = SnapshotProblem::BAD_BYTE;
      result.position = i;
      result.value = static_cast<std::uint8_t>(sites[i]);
      return result;
    }
  }
  return result;
}

}  // namespace

SnapshotReadResult ReadSnapshot(const std::string& path, std::int8_t* sites) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    case SnapshotProblem::BAD_BYTE:
      return "byte " + std::to_string(result.position) + " (site x " +
             std::to_string(result.position % LATTICE_SIZE) + ", y " +
             std::to_string(result.position / LATTICE_SIZE) + ") is " + std::to_string(result.value) +
             ", not 0 or 1";
  }
  return "";
}

}  // namespace dravik
