#pragma once

namespace dravik {

// Temporaries that exist right now, so that a process ended by a signal in the
// middle of a write can still remove them. Only async-signal-safe work happens
// in RemovePendingFiles; registering copies the path into static storage.

// Returns a slot to pass to ForgetPendingFile, or -1 when every slot is taken
// (the file is then simply not removed on a signal).
[[nodiscard]] int RememberPendingFile(const char* path);
void ForgetPendingFile(int slot);

// Unlinks every remembered temporary. Safe inside a signal handler.
void RemovePendingFiles();

}  // namespace dravik
