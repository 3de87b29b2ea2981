#pragma once

namespace dravik {

// A clean stop for long runs: the first SIGINT or SIGTERM asks the run to stop
// at the end of its tick, so every file it writes is whole and a checkpoint can
// continue it; a second one ends the process at once, after removing the
// temporaries of writes in progress (every output is replaced by rename, so the
// files themselves are then the old ones or the new ones). A write into a pipe
// or device that has no room does not hold the stop: it fails at the first.
// Installed first thing, before options are parsed or files read, so that a
// stop during start-up is a stop too; also unblocks both signals, which a
// launcher may have left blocked. Installing again keeps a stop already asked.
void InstallStopHandlers();

// For commands that do not stop cleanly: puts back the default actions and, if
// a stop came while the command was not yet known, delivers it again to the
// process (ending it, unless the caller has blocked the signal to wait for it).
void ReleaseStopHandlers();

// Puts back the default actions.
void RemoveStopHandlers();

// The signal that asked for a stop, or 0.
int StopRequested();

// The exit status of a run stopped by `signal`: 128 + its number.
inline int StopStatus(int signal) { return 128 + signal; }

}  // namespace dravik
