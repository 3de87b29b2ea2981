#pragma once

#include <sys/types.h>

#include <cstddef>

namespace dravik {

// A test's way to make one file operation of a process go wrong, so that a kill
// or a failure can be placed at every moment of a run, reproducibly.
//
// With DRAVIK_FAULT_AT=N in the environment, the N-th write, sync, rename or
// truncation that Dravik's file layer makes (counted from 1, in the order they
// happen, across every file) fails with EIO instead of being made (N or
// N:eio); with N:kill the process sends itself SIGKILL in its place, as a
// kill -9 at that moment would; with N:stop it sends itself SIGTERM twice,
// as a stop and a second one to end it at once would at that moment. The variable is read once, as the
// program starts; a value of another form ends it there, with one line and status 2. Unset, as in every
// normal use, each operation costs one test of a flag already known to be off; nothing else reaches the hook.
//
// The calls below are the system calls of those names, but for that fault.
[[nodiscard]] ssize_t FaultableWrite(int fd, const void* data, std::size_t size);
[[nodiscard]] int FaultableSync(int fd);
[[nodiscard]] int FaultableRename(const char* from, const char* to);
[[nodiscard]] int FaultableTruncate(int fd, off_t length);

}  // namespace dravik
