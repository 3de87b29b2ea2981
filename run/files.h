#pragma once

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

}  // namespace dravik
