#include "snapshot/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"

namespace dravik {

static_assert(SNAPSHOT_BYTES == SITE_COUNT, "a snapshot is the lattice block byte for byte");

int SaveLattice(const std::string& path) { return SaveLattice(path, g_lattice); }

int SaveLattice(const std::string& path, const std::int8_t* lattice, bool durable) {
  return WriteFileAtomically(path, lattice, SNAPSHOT_BYTES, durable);
}

std::optional<std::string> ReplaceSnapshot(const std::string& path, const std::int8_t* lattice) {
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error == 0 && target.exists && S_ISFIFO(target.mode)) {
    return "it is a named pipe, which would hold the window until something read it";
  }
  if (target.error == 0 && target.exists && target.direct) {
    return "it is not a regular file (a device or socket)";
  }
  if (target.error == 0 && target.exists && S_ISREG(target.mode)) {
    // Root may write any file, but a mode without a write bit says that
    // nobody should; the window writes this file without being asked.
    if ((target.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", target.mode & 07777U);
      return std::string("its mode ") + mode + " lets nobody write it";
    }
    if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
      return std::strerror(errno);
    }
  }
  OutputFile file;
  int error = file.Open(path, OutputFile::Special::REFUSE);
  if (error == 0) error = file.Write(lattice, SNAPSHOT_BYTES);
  if (error == 0) error = file.Commit();
  if (error != 0) return std::strerror(error);
  return std::nullopt;
}

void LoadLattice(const std::string& path, int byteCount) {
  // Binary mode: on this platform text mode is the same, and the file is raw
  // site values, never text.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::printf("File could not be opened\n");
    return;
  }
  std::size_t count = byteCount < 0 ? 0 : static_cast<std::size_t>(byteCount);
  if (count > sizeof g_lattice) {
    count = sizeof g_lattice;
  }
  // The number actually read is not reported: a short file fills its own length.
  (void)std::fread(g_lattice, 1, count, file);
  std::printf("File %s read\n", path.c_str());
  std::fclose(file);
}

}  // namespace dravik
