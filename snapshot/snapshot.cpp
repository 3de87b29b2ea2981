#include "snapshot/snapshot.h"

#include <cstdio>

#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"

namespace dravik {

static_assert(SNAPSHOT_BYTES == SITE_COUNT, "a snapshot is the lattice block byte for byte");

int SaveLattice(const std::string& path) { return SaveLattice(path, g_lattice); }

int SaveLattice(const std::string& path, const std::int8_t* lattice, bool durable) {
  return WriteFileAtomically(path, lattice, SNAPSHOT_BYTES, durable);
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
