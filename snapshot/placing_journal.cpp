#include "snapshot/placing_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "snapshot/fault_injection.h"
#include "snapshot/pending_files.h"

namespace dravik {

namespace {

constexpr std::string_view JOURNAL_SUFFIX = ".placing";
constexpr std::string_view JOURNAL_HEADER = "dravik placing journal 1\n";
// As OutputFile keeps of a name in its temporaries'.
constexpr std::size_t MAX_KEPT_NAME = 200;

std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// A path as the journal holds it: relative to the journal's folder, so that
// the folder may be moved or copied whole, and its length first, so that any
// byte may be in it.
void AppendPath(std::string& text, const std::string& path, const std::string& base) {
  std::string relative = std::filesystem::path(Absolute(path)).lexically_relative(base).string();
  if (relative.empty()) relative = Absolute(path);
  text += std::to_string(relative.size());
  text += ' ';
  text += relative;
}

// A path the journal `journalPath` holds, as it names the file now.
std::string PathFromJournal(const std::string& path, const std::string& journalPath) {
  if (path.front() == '/') return path;
  const std::string directory = DirectoryOf(journalPath);
  return directory == "/" ? "/" + path : directory + "/" + path;
}

std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
  uLong sum = crc32(0L, Z_NULL, 0);
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min<std::size_t>(size - done, 1U << 30U);
    sum = crc32(sum, data + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<std::uint32_t>(sum);
}

// Reads the journal's text field by field; any departure from its form fails it.
class JournalReader {
 public:
  explicit JournalReader(std::string_view text) : m_text(text) {}

  bool Word(std::string_view word) {
    if (!m_text.starts_with(word)) return false;
    m_text.remove_prefix(word.size());
    return true;
  }
  bool Number(unsigned long long& value) {
    const std::size_t digits = std::min(m_text.find_first_not_of("0123456789"), m_text.size());
    if (digits == 0 || digits > 19) return false;
    value = std::stoull(std::string(m_text.substr(0, digits)));
    m_text.remove_prefix(digits);
    return true;
  }
  bool Path(std::string& path) {
    unsigned long long length = 0;
    if (!Number(length) || !Word(" ") || length == 0 || length > m_text.size()) return false;
    path = m_text.substr(0, length);
    m_text.remove_prefix(length);
    return true;
  }
  bool AtEnd() const { return m_text.empty(); }

 private:
  std::string_view m_text;
};

struct Journal {
  bool checkpointNamed = false;
  std::string checkpointPath;
  unsigned long long checkpointLength = 0;
  unsigned long long checkpointCrc = 0;
  std::vector<Placement> placements;
};

bool ParseJournal(std::string_view text, Journal& journal) {
  JournalReader reader(text);
  if (!reader.Word(JOURNAL_HEADER)) return false;
  if (reader.Word("checkpoint ")) {
    journal.checkpointNamed = true;
    if (!reader.Number(journal.checkpointLength) || !reader.Word(" ") ||
        !reader.Number(journal.checkpointCrc) || !reader.Word(" ") || !reader.Path(journal.checkpointPath) ||
        !reader.Word("\n")) {
      return false;
    }
  } else if (!reader.Word("no checkpoint\n")) {
    return false;
  }
  while (reader.Word("place ")) {
    Placement placement;
    if (!reader.Path(placement.temporary) || !reader.Word(" ") || !reader.Path(placement.target) ||
        !reader.Word("\n")) {
      return false;
    }
    journal.placements.push_back(std::move(placement));
  }
  return reader.Word("end\n") && reader.AtEnd() && !journal.placements.empty();
}

// Whether the checkpoint file holds the bytes the journal recorded of it.
bool CheckpointWritten(const Journal& journal) {
  const int fd = open(journal.checkpointPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::vector<std::uint8_t> bytes;
  bool whole = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
               static_cast<unsigned long long>(info.st_size) == journal.checkpointLength;
  if (whole) {
    bytes.resize(static_cast<std::size_t>(journal.checkpointLength));
    for (std::size_t done = 0; whole && done < bytes.size();) {
      const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      whole = got > 0;
      if (whole) done += static_cast<std::size_t>(got);
    }
  }
  close(fd);
  return whole && Crc(bytes.data(), bytes.size()) == journal.checkpointCrc;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string PlacingJournalPath(const std::string& target) {
  std::string name = BaseNameOf(target);
  name.resize(std::min(name.size(), MAX_KEPT_NAME));
  const std::string directory = DirectoryOf(target);
  return (directory == "/" ? "/" : directory + "/") + "." + name + std::string(JOURNAL_SUFFIX);
}

bool IsPlacingJournalName(std::string_view name) {
  return name.size() > JOURNAL_SUFFIX.size() + 1 && name.front() == '.' && name.ends_with(JOURNAL_SUFFIX);
}

PlacingJournal::~PlacingJournal() { ForgetSignalWork(); }

void PlacingJournal::ForgetSignalWork() {
  for (const int slot : m_renameSlots) ForgetPendingRename(slot);
  m_renameSlots.clear();
  ForgetPendingFile(m_journalSlot);
  m_journalSlot = -1;
}

int PlacingJournal::Begin(const std::vector<Placement>& placements, const std::string& checkpointPath,
                          std::span<const std::uint8_t> checkpoint) {
  if (placements.empty()) return EINVAL;
  m_path = PlacingJournalPath(placements.front().target);
  const std::string base = Absolute(DirectoryOf(m_path));
  std::string text(JOURNAL_HEADER);
  if (checkpointPath.empty()) {
    text += "no checkpoint\n";
  } else {
    const OutputTarget target = ResolveOutputTarget(checkpointPath);
    m_checkpointPath = target.path;
    m_checkpointLength = checkpoint.size();
    m_checkpointCrc = Crc(checkpoint.data(), checkpoint.size());
    text += "checkpoint " + std::to_string(m_checkpointLength) + " " + std::to_string(m_checkpointCrc) + " ";
    AppendPath(text, target.path, base);
    text += "\n";
  }
  for (const Placement& placement : placements) {
    text += "place ";
    AppendPath(text, placement.temporary, base);
    text += " ";
    AppendPath(text, placement.target, base);
    text += "\n";
  }
  text += "end\n";
  m_placements = placements;
  // Before it is in place, so that no moment is left when a signal would find
  // a journal it does not know of.
  m_journalSlot = RememberPendingFile(m_path.c_str());
  // Placed rather than committed: the open file keeps the temporary's lock,
  // which tells a next run that this placing is alive, until End.
  int error = m_file.Open(m_path, OutputFile::Special::REFUSE);
  if (error == 0) error = m_file.Write(text.data(), text.size());
  if (error == 0) error = m_file.Place(true);
  if (error != 0) {
    ForgetSignalWork();
    m_file.Close();
    m_path.clear();
  }
  return error;
}

void PlacingJournal::Stand(const Placement* checkpoint) {
  if (checkpoint != nullptr) {
    m_renameSlots.push_back(RememberPendingRename(checkpoint->temporary.c_str(), checkpoint->target.c_str()));
  }
  for (const Placement& placement : m_placements) {
    m_renameSlots.push_back(RememberPendingRename(placement.temporary.c_str(), placement.target.c_str()));
  }
}

bool PlacingJournal::Stands() const {
  if (m_checkpointPath.empty()) return true;
  Journal journal;
  journal.checkpointNamed = true;
  journal.checkpointPath = m_checkpointPath;
  journal.checkpointLength = m_checkpointLength;
  journal.checkpointCrc = m_checkpointCrc;
  return CheckpointWritten(journal);
}

void PlacingJournal::End() {
  if (m_path.empty()) return;
  for (const int slot : m_renameSlots) ForgetPendingRename(slot);
  m_renameSlots.clear();
  // Removed while still locked, so that no next run reads it half-done, and
  // known to a signal handler until it is gone.
  unlink(m_path.c_str());
  ForgetSignalWork();
  m_file.Close();
  m_path.clear();
}

std::string RecoverPlacing(const std::string& path) {
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error != 0 || target.direct) return "";
  const std::string journal = PlacingJournalPath(target.path);
  // A journal is written as any file is, and a kill may have left its temporary.
  (void)RemoveStaleTemporaries(journal);
  return RecoverPlacingJournal(journal);
}

std::string RecoverPlacingJournal(const std::string& journalPath) {
  const int fd = open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "" : std::strerror(errno);
  struct stat opened {};
  struct stat named {};
  // Locked by its writer, it is a placing under way, not one left behind.
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      lstat(journalPath.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev) {
    close(fd);
    return "";
  }
  std::string text;
  char piece[4096];
  for (ssize_t got; (got = read(fd, piece, sizeof piece)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() > (1U << 24U)) {
      close(fd);
      return "it cannot be read";
    }
    text.append(piece, static_cast<std::size_t>(got));
  }
  Journal journal;
  if (!ParseJournal(text, journal)) {
    close(fd);
    return "it is not a journal of placed files";
  }
  if (journal.checkpointNamed) journal.checkpointPath = PathFromJournal(journal.checkpointPath, journalPath);
  for (Placement& placement : journal.placements) {
    placement.temporary = PathFromJournal(placement.temporary, journalPath);
    placement.target = PathFromJournal(placement.target, journalPath);
  }
  // Without a checkpoint the journal alone stands behind the new files; with
  // one, they stand once it is written, and else the earlier files do.
  const bool complete = !journal.checkpointNamed || CheckpointWritten(journal);
  std::set<std::string> directories;
  for (const Placement& placement : journal.placements) {
    if (!Exists(placement.temporary)) continue;  // placed already
    if (complete) {
      if (FaultableRename(placement.temporary.c_str(), placement.target.c_str()) != 0) {
        std::string reason = "cannot put '" + placement.temporary + "' in place of '" +
                                   placement.target + "': " + std::strerror(errno);
        close(fd);
        return reason;
      }
      directories.insert(placement.target);
    } else {
      unlink(placement.temporary.c_str());
    }
  }
  for (const std::string& placed : directories) {
    if (const int error = SyncDirectoryOf(placed); error != 0) {
      close(fd);
      return std::strerror(error);
    }
  }
  unlink(journalPath.c_str());
  close(fd);
  return "";
}

}  // namespace dravik
