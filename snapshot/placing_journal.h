#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/atomic_file.h"

namespace dravik {

// A file written beside its target, to be renamed over it: both paths with
// links resolved, as OutputFile gives them.
struct Placement {
  std::string temporary;
  std::string target;
};

// Makes the renames that put a set of files in place one step for whoever
// comes next. Before the first rename a journal naming them all is on disk,
// beside the first target as ".NAME.placing", and it stays locked while the
// renames are made. A process ended among them leaves the journal and the
// files not yet renamed; the next run on those paths (RecoverPlacing) then
// completes the set, or, when the journal names a checkpoint that was not yet
// written whole, undoes it: either way it finds all the earlier files or all
// the new ones, never a mixture.
class PlacingJournal {
 public:
  PlacingJournal() = default;
  ~PlacingJournal();
  PlacingJournal(const PlacingJournal&) = delete;
  PlacingJournal& operator=(const PlacingJournal&) = delete;

  // Writes the journal of `placements` durably. With a `checkpointPath`, the
  // placing stands only once that file holds `checkpoint`'s bytes (the caller
  // writes it after Begin and before the renames). Returns 0 or an errno value;
  // the journal is then not written. Until Stand, a stop signal that ends the
  // process removes the journal with the temporaries: the earlier files stay.
  [[nodiscard]] int Begin(const std::vector<Placement>& placements, const std::string& checkpointPath = "",
                          std::span<const std::uint8_t> checkpoint = {});
  // The placing stands (the journal is on disk, and the checkpoint it names is
  // whole in `checkpoint`'s temporary, renamed first): from now on a stop
  // signal that ends the process makes the renames before it goes.
  void Stand(const Placement* checkpoint = nullptr);
  // Whether the placing stands by what is on disk, as the next run would
  // judge it: with no checkpoint named, always; else once the checkpoint
  // holds its bytes (a write that failed after its rename, say).
  bool Stands() const;
  // Every rename is made: the journal goes.
  void End();
  // None is made, nor will be: the journal goes (the caller removes the files).
  void Abandon() { End(); }
  // Where it is written, once begun.
  const std::string& Path() const { return m_path; }

  // Destroyed otherwise (a rename failed), the journal stays for the next run
  // to complete.

 private:
  void ForgetSignalWork();

  OutputFile m_file;
  std::string m_path;
  std::vector<Placement> m_placements;
  std::string m_checkpointPath;  // links resolved; "" for none
  std::uint64_t m_checkpointLength = 0;
  std::uint32_t m_checkpointCrc = 0;
  int m_journalSlot = -1;
  std::vector<int> m_renameSlots;
};

// The journal a placing whose first target is `target` (links resolved) writes.
std::string PlacingJournalPath(const std::string& target);
// Whether a directory entry is the name of a placing journal.
bool IsPlacingJournalName(std::string_view name);

// Completes or undoes the placing left by a process ended in the middle of it,
// whose journal is the one beside `path` (links resolved); nothing when there
// is none, or while its writer is alive (it holds the journal locked). Returns
// "" or why it could not be done; the journal is then left as it was.
[[nodiscard]] std::string RecoverPlacing(const std::string& path);
// Likewise for the journal `journalPath` itself.
[[nodiscard]] std::string RecoverPlacingJournal(const std::string& journalPath);

}  // namespace dravik
