#include "snapshot/atomic_file.h"

#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "snapshot/fault_injection.h"
#include "snapshot/pending_files.h"

namespace dravik {

namespace {

// As the kernel gives up on a chain of links.
constexpr int MAX_LINK_HOPS = 40;
// Of the target's name, this much is kept in the temporary's: enough to tell
// whose it is, and short enough that the suffix never makes a legal name too
// long (NAME_MAX is 255 on every file system Linux writes to).
constexpr std::size_t MAX_KEPT_NAME = 200;
constexpr int MAX_NAME_ATTEMPTS = 100;
// Looks at a target that keeps changing between the look and the open.
constexpr int MAX_LOOKS = 3;

std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Twelve characters no other process can guess, so nobody can plant a link
// where the temporary will be; O_EXCL refuses one anyway.
constexpr std::size_t SUFFIX_LENGTH = 12;
constexpr std::string_view SUFFIX_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";

std::string RandomSuffix() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(getpid()) << 40U);
  }
  std::string suffix;
  for (std::size_t i = 0; i < SUFFIX_LENGTH; ++i, bits >>= 6U) {
    suffix += SUFFIX_ALPHABET[bits & 63U];
  }
  return suffix;
}

// Set once by a stop signal's handler, never cleared: the process is ending.
volatile sig_atomic_t g_stopWaiting = 0;

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = WriteSome(fd, bytes, size);
    if (written < 0) {
      return errno;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  // ".NAME." and the suffix; NAME itself may have been cut, but is never empty.
  if (name.size() < SUFFIX_LENGTH + 3 || name.front() != '.' || name[name.size() - SUFFIX_LENGTH - 1] != '.') {
    return false;
  }
  return name.substr(name.size() - SUFFIX_LENGTH).find_first_not_of(SUFFIX_ALPHABET) == std::string_view::npos;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

OutputTarget ResolveOutputTarget(const std::string& path) {
  OutputTarget target;
  target.path = path;
  for (int hops = 0;; ++hops) {
    // /proc/self/fd/N (behind /dev/stdout and /dev/fd/N) names an open file,
    // perhaps one the shell redirected to: replacing it would cut the shell's
    // file loose, so it is written into whatever it is.
    if (target.path.rfind("/proc/", 0) == 0) {
      struct stat info {};
      if (stat(target.path.c_str(), &info) != 0) {
        target.error = errno;
        return target;
      }
      target.exists = true;
      target.mode = info.st_mode;
      target.owner = info.st_uid;
      target.group = info.st_gid;
      target.direct = !S_ISDIR(info.st_mode);
      return target;
    }
    struct stat info {};
    if (lstat(target.path.c_str(), &info) != 0) {
      target.error = errno == ENOENT ? 0 : errno;
      return target;
    }
    if (!S_ISLNK(info.st_mode)) {
      target.exists = true;
      target.mode = info.st_mode;
      target.owner = info.st_uid;
      target.group = info.st_gid;
      target.direct = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
      return target;
    }
    if (hops == MAX_LINK_HOPS) {
      target.error = ELOOP;
      return target;
    }
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(target.path.c_str(), link.data(), link.size());
    if (length < 0) {
      target.error = errno;
      return target;
    }
    link.resize(static_cast<std::size_t>(length));
    target.path = link.front() == '/' ? link : JoinPath(DirectoryOf(target.path), link);
  }
}

namespace {

// The temporaries of `target` (links resolved) all begin with this.
std::string TemporaryPrefix(const std::string& target) {
  std::string name = BaseNameOf(target);
  name.resize(std::min(name.size(), MAX_KEPT_NAME));
  return "." + name + ".";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks a temporary just made as `path` for as long as `fd` (or a duplicate)
// is open. False when a cleaner removed the name before the lock was taken:
// the caller then makes another. A file system without locks writes unlocked;
// RemoveStaleTemporaries then leaves every temporary alone there.
bool LockTemporary(int fd, const std::string& path) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return true;
  }
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(opened, named);
}

}  // namespace

namespace {

// Removes every temporary in `directory` whose name `ours` takes, once its
// writer is provably gone.
template <typename Ours>
int RemoveUnlockedTemporaries(const std::string& directory, const Ours& ours) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!IsTemporaryName(name) || !ours(name)) continue;
    const std::string candidate = JoinPath(directory, std::string(name));
    const int fd = open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // Only a lock taken proves its writer gone; the name must still be the
    // file locked, or another writer's new temporary may have taken it.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(candidate.c_str(), &named) == 0 && SameFile(opened, named) && unlink(candidate.c_str()) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(listing);
  return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& path) {
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error != 0 || target.direct) return 0;
  const std::string prefix = TemporaryPrefix(target.path);
  return RemoveUnlockedTemporaries(DirectoryOf(target.path), [&prefix](std::string_view name) {
    return name.size() == prefix.size() + SUFFIX_LENGTH && name.starts_with(prefix);
  });
}

int RemoveStaleTemporariesIn(const std::string& directory, bool (*owns)(std::string_view name)) {
  return RemoveUnlockedTemporaries(directory, [owns](std::string_view name) {
    // ".NAME." and the suffix; a name cut short is no name the run gives.
    const std::string_view target = name.substr(1, name.size() - SUFFIX_LENGTH - 2);
    return target.size() < MAX_KEPT_NAME && owns(target);
  });
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (!m_temporary.empty()) {
    unlink(m_temporary.c_str());
    m_temporary.clear();
  }
  if (m_lockFd >= 0) {
    close(m_lockFd);
    m_lockFd = -1;
  }
  ForgetPendingFile(m_pendingSlot);
  m_pendingSlot = -1;
}

void OutputFile::CloseKeepingTemporary() {
  m_temporary.clear();
  Discard();
}

int OutputFile::Open(const std::string& path, Special special) { return Open(path, special, MAX_LOOKS); }

int OutputFile::Open(const std::string& path, Special special, int attempts) {
  Discard();
  m_error = 0;
  if (path.empty()) {
    return m_error = ENOENT;
  }
  if (path.back() == '/') {
    return m_error = EISDIR;
  }
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error != 0) {
    return m_error = target.error;
  }
  if (target.exists && S_ISDIR(target.mode)) {
    return m_error = EISDIR;
  }
  if (target.direct && special == Special::REFUSE) {
    return m_error = ENXIO;
  }
  m_target = target.path;
  if (target.direct) {
    return m_error = OpenDirect(target.mode, attempts);
  }
  const std::string stem = JoinPath(DirectoryOf(m_target), TemporaryPrefix(m_target));
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS && m_fd < 0; ++attempt) {
    std::string temporary = stem + RandomSuffix();
    // Remembered before it exists: a signal between the two would otherwise
    // leave a file no handler knows of. Removing a name not made yet is harmless.
    const int slot = RememberPendingFile(temporary.c_str());
    // 0666 so that the umask shapes a new file's mode, as open() gives any file.
    m_fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd >= 0 && !LockTemporary(m_fd, temporary)) {
      // Taken for a killed writer's by a cleaner before the lock was: not ours any more.
      close(m_fd);
      m_fd = -1;
      ForgetPendingFile(slot);
    } else if (m_fd >= 0) {
      m_temporary = std::move(temporary);
      m_pendingSlot = slot;
      m_lockFd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    } else {
      const int error = errno;
      ForgetPendingFile(slot);
      if (error != EEXIST) return m_error = error;
    }
  }
  if (m_fd < 0) {
    return m_error = EEXIST;
  }
  // The owner first: a change of owner clears the set-id bits the mode then
  // puts back. Only root may give a file away, so EPERM is the rule elsewhere.
  if (target.exists && (target.owner != geteuid() || target.group != getegid()) &&
      fchown(m_fd, target.owner, target.group) != 0 && errno != EPERM) {
    m_error = errno;
    Discard();
    return m_error;
  }
  if (target.exists && fchmod(m_fd, target.mode & 07777U) != 0) {
    m_error = errno;
    Discard();
  }
  return m_error;
}

int OutputFile::OpenDirect(unsigned lookedAtMode, int attempts) {
  // No O_CREAT, no O_TRUNC: the device or pipe is only written to. Opened
  // without waiting: a FIFO nobody reads is then ENXIO at once, where a plain
  // open would wait for a reader, deaf to a stop, and so is any other open that
  // would wait (EAGAIN, EWOULDBLOCK). Once open, writes wait again, for a slow
  // reader of a pipe as a shell's would.
  m_fd = open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m_fd < 0) return errno;
  struct stat opened {};
  const int flags = fcntl(m_fd, F_GETFL);
  if (fstat(m_fd, &opened) != 0 || flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    Discard();
    return error;
  }
  // Something else took the name between the look and the open (a regular
  // file, say, which would be written into untruncated): looked at afresh.
  if ((opened.st_mode & S_IFMT) != (lookedAtMode & S_IFMT)) {
    Discard();
    return attempts > 1 ? Open(m_target, Special::WRITE_INTO, attempts - 1) : EAGAIN;
  }
  return 0;
}

int OutputFile::Write(const void* data, std::size_t size) {
  if (m_error == 0 && m_fd < 0) {
    m_error = EBADF;
  }
  if (m_error == 0) {
    m_error = WriteAll(m_fd, data, size);
  }
  return m_error;
}

int OutputFile::Commit(bool durable,
                       const std::function<void(const std::string&, const std::string&)>& complete) {
  if (m_error == 0 && m_fd < 0) {
    m_error = EBADF;
  }
  // The bytes reach the disk before the name points at them, so that a lost
  // machine leaves the old file or the new one, never a hole.
  if (durable && m_error == 0 && !m_temporary.empty() && FaultableSync(m_fd) != 0) {
    m_error = errno;
  }
  // close() can be the first to report a full disk on some file systems.
  if (m_fd >= 0) {
    if (close(m_fd) != 0 && m_error == 0) {
      m_error = errno;
    }
    m_fd = -1;
  }
  if (m_error == 0 && !m_temporary.empty()) {
    if (complete) complete(m_temporary, m_target);
    if (FaultableRename(m_temporary.c_str(), m_target.c_str()) != 0) {
      m_error = errno;
    } else {
      m_temporary.clear();
      if (durable) m_error = SyncDirectoryOf(m_target);
    }
  }
  Discard();
  return m_error;
}

int OutputFile::Place(bool durable) {
  if (m_error == 0 && m_fd < 0) m_error = EBADF;
  if (m_error != 0 || m_temporary.empty()) return m_error;
  if (durable && FaultableSync(m_fd) != 0) return m_error = errno;
  if (FaultableRename(m_temporary.c_str(), m_target.c_str()) != 0) return m_error = errno;
  m_temporary.clear();
  ForgetPendingFile(m_pendingSlot);
  m_pendingSlot = -1;
  if (m_lockFd >= 0) {
    close(m_lockFd);
    m_lockFd = -1;
  }
  return m_error = durable ? SyncDirectoryOf(m_target) : 0;
}

int SyncDirectoryOf(const std::string& path) {
  const int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // Some file systems cannot sync a directory, and say so with EINVAL: the
  // rename is then as durable as they make anything.
  if (FaultableSync(fd) != 0 && errno != EINVAL) error = errno;
  close(fd);
  return error;
}

int WriteFileAtomically(const std::string& path, const void* data, std::size_t size, bool durable) {
  OutputFile file;
  if (const int error = file.Open(path); error != 0) {
    return error;
  }
  if (const int error = file.Write(data, size); error != 0) {
    return error;
  }
  return file.Commit(durable);
}

void StopWaitingForWrites() { g_stopWaiting = 1; }

ssize_t WriteSome(int fd, const void* data, std::size_t size) {
  for (;;) {
    // A stopping process waits for no reader: a pipe or device with no room
    // fails the write at once (O_NONBLOCK means nothing to a regular file).
    // The descriptor's own: a device or pipe is opened afresh, never shared.
    if (g_stopWaiting != 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    const ssize_t written = FaultableWrite(fd, data, size);
    if (written >= 0 || errno != EINTR || g_stopWaiting != 0) return written;
  }
}

std::string WriteFailure(const std::string& what, const std::string& path, const std::string& reason) {
  return "cannot write " + what + " '" + path + "': " + reason;
}

}  // namespace dravik
