/*
 * Picks the reader for a surface file and checks whether an output path is a pipe. ReadSurfaceFile
 * peeks at the file's first bytes, then fills either the caller's checkpoint or the caller's
 * snapshot and returns pointers into it, so the result holds no lattice of its own and that object
 * must outlive it.
 */
#include "run/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace dravik {

bool StartsLikeCheckpoint(const std::string& file) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once; the type is then checked
  // on the descriptor itself, so the file tested is the file read.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  std::uint8_t head[CHECKPOINT_SIGNATURE_BYTES] = {};
  ssize_t got = 0;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    got = read(fd, head, sizeof head);
  }
  close(fd);
  // An empty or non-regular file leaves `got` at 0 and a failed read makes it -1, so the cast sees
  // only positive counts.
  return got > 0 && NamedLikeCheckpoint(head, static_cast<std::size_t>(got));
}

std::string NamedPipeProblem(const std::string& path, const std::string& option) {
  const OutputTarget target = ResolveOutputTarget(path);
  // rfind from position 0 is a prefix test.
  if (target.error != 0 || !target.exists || !S_ISFIFO(target.mode) || target.path.rfind("/proc/", 0) == 0) {
    return "";
  }
  return "it is a named pipe, which would hold the run until something read it; give " +
         (option.empty() ? std::string("it") : option) + " a file";
}

namespace {

// The odd side N of a regular file of N x N bytes, N in range, on a lattice
// that takes odd sides; else 0, which reads the side from the length as
// ever (an even one).
int OddSide(const std::string& path, LatticeKind lattice) {
  if (WithLattice(lattice, [](auto shape) { return decltype(shape)::EVEN_SIZE_ONLY; })) return 0;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  for (int n = MIN_SNAPSHOT_SIZE + 1; n <= MAX_SNAPSHOT_SIZE; n += 2) {
    // A file of 10201 bytes gives 101, if that is in range.
    if (static_cast<long long>(n) * n == static_cast<long long>(status.st_size)) return n;
  }
  return 0;
}

}  // namespace

SurfaceFile ReadSurfaceFile(const std::string& path, const std::string& doing, CheckpointState& checkpoint,
                            SizedSnapshot& snapshot, LatticeKind lattice, SnapshotBytes bytes) {
  SurfaceFile file;
  file.checkpoint = StartsLikeCheckpoint(path);
  try {
    if (file.checkpoint) {
      file.error = CheckpointError(ReadCheckpoint(path, checkpoint), doing, path);
      // Taken after the read, which may move the vector's storage. If memory runs out the
      // assignment is skipped, leaving null and 0.
      file.sites = checkpoint.lattice.data();
      file.size = checkpoint.size;
    } else {
      file.error =
          SnapshotError(ReadSnapshotOfAnySize(path, OddSide(path, lattice), snapshot, bytes), doing, path);
      file.sites = snapshot.sites.data();
      file.size = snapshot.size;
    }
  } catch (const std::bad_alloc&) {
    file.error = {ErrorKind::OUT_OF_MEMORY, doing + " '" + path + "': not enough memory to read it", path};
  }
  return file;
}

}  // namespace dravik
