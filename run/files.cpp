#include "run/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace dravik {

bool StartsLikeCheckpoint(const std::string& file) {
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
  return got > 0 && NamedLikeCheckpoint(head, static_cast<std::size_t>(got));
}

std::string NamedPipeProblem(const std::string& path, const std::string& option) {
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error != 0 || !target.exists || !S_ISFIFO(target.mode) || target.path.rfind("/proc/", 0) == 0) {
    return "";
  }
  return "it is a named pipe, which would hold the run until something read it; give " +
         (option.empty() ? std::string("it") : option) + " a file";
}

SurfaceFile ReadSurfaceFile(const std::string& path, const std::string& doing, CheckpointState& checkpoint,
                            SizedSnapshot& snapshot) {
  SurfaceFile file;
  file.checkpoint = StartsLikeCheckpoint(path);
  try {
    if (file.checkpoint) {
      file.error = CheckpointError(ReadCheckpoint(path, checkpoint), doing, path);
      file.sites = checkpoint.lattice.data();
      file.size = checkpoint.size;
    } else {
      file.error = SnapshotError(ReadSnapshotOfAnySize(path, 0, snapshot), doing, path);
      file.sites = snapshot.sites.data();
      file.size = snapshot.size;
    }
  } catch (const std::bad_alloc&) {
    file.error = {ErrorKind::OUT_OF_MEMORY, doing + " '" + path + "': not enough memory to read it", path};
  }
  return file;
}

}  // namespace dravik
