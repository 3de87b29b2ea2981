#pragma once

#include <cstdint>
#include <string>

#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/pending_files.h"
#include "snapshot/snapshot_reader.h"

// The files a run reads and writes, as the run library hands them to front
// ends: snapshots and checkpoints read with a named problem, outputs written
// whole or not at all, and the files to remove if the program is stopped.

namespace dravik {

// Whether `file` begins as a checkpoint does, peeked at without blocking on a
// pipe: false for anything that is not a regular file or cannot be read, which
// the snapshot reader then names. The first four bytes decide, so that a
// checkpoint whose line-ending bytes were damaged in transfer still gets the
// checkpoint reader's precise reason.
bool StartsLikeCheckpoint(const std::string& file);

// Why `path` may not be an output of a run although it could be opened: it is a
// named pipe, which would hold the run for as long as nothing read it (the
// file layer refuses one that nobody has open, but a reader that never reads
// would hold the run all the same). The reason names the output by `option`,
// as the caller's user gives it ("--snapshot" on the command line), or as
// "it"; "" when there is none. A pipe reached through /dev/stdout or /proc is
// one the shell set up, with its reader already, and is fine.
std::string NamedPipeProblem(const std::string& path, const std::string& option);

// A lattice read from a file that is a checkpoint or a snapshot of any size,
// told apart by StartsLikeCheckpoint.
struct SurfaceFile {
  bool checkpoint = false;
  // Into `checkpoint.lattice` or `snapshot.sites` of the call, size x size of them.
  const std::int8_t* sites = nullptr;
  int size = 0;
  // No failure, or the reader's problem as the line "`doing` 'path': why",
  // also when there was not memory enough to read it.
  Error error;
};

// Reads `path` into `checkpoint` if it starts like one, else into `snapshot`;
// the result points into whichever was read. A snapshot read as the lattice
// `lattice` may have an odd side when that lattice takes one; read as
// `SnapshotBytes::HEIGHTS` it may be a film's height map, any byte a height.
[[nodiscard]] SurfaceFile ReadSurfaceFile(const std::string& path, const std::string& doing,
                                          CheckpointState& checkpoint, SizedSnapshot& snapshot,
                                          LatticeKind lattice = DEFAULT_LATTICE,
                                          SnapshotBytes bytes = SnapshotBytes::SITES);

}  // namespace dravik
