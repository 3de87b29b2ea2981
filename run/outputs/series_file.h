#pragma once

#include <cstdint>
#include <string>

#include "snapshot/atomic_file.h"
#include "snapshot/placing_journal.h"

namespace dravik {

// A series file written as the run goes: appended row by row, with the length
// and the CRC-32 of what was written kept, so that a checkpoint can record how
// far it had got at no cost that grows with the run.
//
// A series begun afresh is written beside its target and only put in place
// (Place) once the run stands behind it: at its end, at a clean stop, or when a
// checkpoint that points into it is written. Until then an earlier file of
// that name is left as it was, whatever becomes of the run.
class SeriesFile {
 public:
  SeriesFile() = default;
  ~SeriesFile();
  SeriesFile(const SeriesFile&) = delete;
  SeriesFile& operator=(const SeriesFile&) = delete;

  // Begins `path` afresh with `text`, beside it until placed. Returns 0 or an
  // errno value.
  [[nodiscard]] int Create(const std::string& path, const std::string& text);
  // Takes over `path` as a checkpoint left it: its first `length` bytes must
  // have the CRC `crc`; the rest, written after the checkpoint, is cut off.
  // Returns "" or the reason the file does not match, and then changes nothing.
  [[nodiscard]] std::string Adopt(const std::string& path, std::uint64_t length, std::uint32_t crc);
  [[nodiscard]] int Append(const std::string& text);
  // Puts what was written on disk. Returns 0 or an errno value.
  [[nodiscard]] int Sync();
  // Puts a series begun afresh in place of its target (a no-op once placed,
  // or for an adopted file). Returns 0 or an errno value.
  [[nodiscard]] int Place(bool durable);
  // Whether it was begun afresh and is not in place yet.
  bool Unplaced() const;
  // The rename Place would make, for a journal of it.
  Placement Pending() const { return {m_created.Temporary(), m_created.Target()}; }
  // Closes it, leaving an unplaced temporary for the journal's next run to place.
  void LeaveUnplaced();
  void Close();

  bool IsOpen() const { return m_fd >= 0; }
  const std::string& Path() const { return m_path; }
  std::uint64_t Length() const { return m_length; }
  std::uint32_t Crc() const { return m_crc; }

 private:
  int m_fd = -1;
  OutputFile m_created;  // the file begun afresh; m_fd is then its descriptor
  std::string m_path;
  std::uint64_t m_length = 0;
  std::uint32_t m_crc = 0;
};

// Whether the file `path` begins with the `length` bytes of CRC `crc` a
// checkpoint recorded: "" or what is wrong with it. Reads it, changes nothing.
std::string CheckSeriesFile(const std::string& path, std::uint64_t length, std::uint32_t crc);

}  // namespace dravik
