#pragma once

namespace dravik {

// Temporaries that exist right now, so that a process ended by a signal in the
// middle of a write can still remove them. Only async-signal-safe work happens
// in RemovePendingFiles; registering copies the path into static storage.

// Returns a slot to pass to ForgetPendingFile, or -1 when every slot is taken
// (the file is then simply not removed on a signal).
[[nodiscard]] int RememberPendingFile(const char* path);
void ForgetPendingFile(int slot);

// A rename that stands already, though it is not made yet: for the files a
// placing journal answers for, which a signal must then put in place rather
// than remove. Returns a slot for ForgetPendingRename, or -1 when none is free
// (the rename is then left to the journal's next run).
[[nodiscard]] int RememberPendingRename(const char* from, const char* to);
void ForgetPendingRename(int slot);

// Makes every remembered rename, in the order they were remembered, then
// unlinks every remembered temporary. Safe inside a signal handler.
void RemovePendingFiles();

}  // namespace dravik
