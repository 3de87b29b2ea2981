#include "snapshot/pending_files.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace dravik {

namespace {

// A run writes a handful of files at a time (snapshot, series, picture, frame,
// checkpoint), one after another; a few spare slots cover nested writers.
constexpr int SLOT_COUNT = 16;

struct Slot {
  std::atomic<bool> used{false};   // claimed by a writer
  std::atomic<bool> ready{false};  // the path is complete and may be read
  char path[PATH_MAX];
};

Slot g_slots[SLOT_COUNT];

// A placing renames one file of each series and the checkpoint.
constexpr int RENAME_SLOT_COUNT = 8;

struct RenameSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  char from[PATH_MAX];
  char to[PATH_MAX];
};

RenameSlot g_renames[RENAME_SLOT_COUNT];

static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

}  // namespace

int RememberPendingFile(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    bool expected = false;
    if (g_slots[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].path, path, length + 1);
      g_slots[i].ready.store(true);
      return i;
    }
  }
  return -1;
}

void ForgetPendingFile(int slot) {
  if (slot < 0 || slot >= SLOT_COUNT) return;
  g_slots[slot].ready.store(false);
  g_slots[slot].used.store(false);
}

int RememberPendingRename(const char* from, const char* to) {
  const std::size_t fromLength = std::strlen(from);
  const std::size_t toLength = std::strlen(to);
  if (fromLength >= PATH_MAX || toLength >= PATH_MAX) return -1;
  // The lowest free slot, so that the renames are made in the order remembered
  // while a placing holds them all.
  for (int i = 0; i < RENAME_SLOT_COUNT; ++i) {
    bool expected = false;
    if (g_renames[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(g_renames[i].from, from, fromLength + 1);
      std::memcpy(g_renames[i].to, to, toLength + 1);
      g_renames[i].ready.store(true);
      return i;
    }
  }
  return -1;
}

void ForgetPendingRename(int slot) {
  if (slot < 0 || slot >= RENAME_SLOT_COUNT) return;
  g_renames[slot].ready.store(false);
  g_renames[slot].used.store(false);
}

void RemovePendingFiles() {
  // A rename already made fails, and changes nothing.
  for (RenameSlot& slot : g_renames) {
    if (slot.ready.load()) rename(slot.from, slot.to);
  }
  for (Slot& slot : g_slots) {
    if (slot.ready.load()) unlink(slot.path);
  }
}

}  // namespace dravik
