#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dravik {

// The one way Dravik writes a file. A regular file (or a new one) is replaced
// atomically: the bytes go to a temporary file with an unpredictable name beside
// it, which is renamed over the target once complete, so a reader, or a process
// killed at any moment, finds either the old file or the whole new one. The
// replacement keeps the old file's permission bits, and its owner and group
// where this process may give them (root may; others keep their own); a new
// file gets 0666 less the umask, as any program's would.
//
// A symbolic link is written through: the link stays and the file it points to
// is replaced. A target that exists and is not a regular file (a device, a FIFO,
// /dev/stdout) is written straight into, never replaced; but its opening never
// waits: a FIFO that nobody reads is ENXIO, as is any other open that would
// wait (EAGAIN). A directory is EISDIR.
//
// Every failure is an errno value; an uncommitted temporary file is removed by
// the destructor, so a failed write leaves the target as it was.
class OutputFile {
 public:
  // What Open does with a target that exists and is not a regular file.
  enum class Special {
    WRITE_INTO,  // a device or pipe is written into, as above
    REFUSE,      // ENXIO, and it is never opened: a pipe cannot hold the caller
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares to write `path`. Returns 0 or an errno value.
  [[nodiscard]] int Open(const std::string& path, Special special = Special::WRITE_INTO);
  // Appends bytes. Returns 0, or the errno value of this or an earlier failure.
  [[nodiscard]] int Write(const void* data, std::size_t size);
  // Puts the bytes written in place. Returns 0, or an errno value, in which
  // case the target is unchanged (for a device: as far as it got). `durable`
  // syncs the file before the rename and its directory after it, so that the
  // new file survives a lost machine once Commit has returned.
  // `complete`, when given, is called once the bytes are whole (and synced,
  // when durable) and just before the rename, with the temporary and the target.
  [[nodiscard]] int Commit(bool durable = false,
                           const std::function<void(const std::string&, const std::string&)>& complete = {});

  // For a file written as a run goes: puts what was written so far in place
  // and keeps the file open, so later writes go straight into the target.
  // Returns 0 or an errno value (the temporary then stays unplaced).
  [[nodiscard]] int Place(bool durable = false);
  bool Placed() const { return m_fd >= 0 && m_temporary.empty(); }
  // The open file, for writes of the caller's own; -1 when none.
  int Descriptor() const { return m_fd; }
  // Closes the file; a temporary not yet placed is removed.
  void Close() { Discard(); }
  // Closes the file but leaves a temporary not yet placed where it is: for a
  // placing that a journal names, which the next run completes with it.
  void CloseKeepingTemporary();
  // The file replaced, links resolved, and the temporary beside it ("" when
  // none is unplaced).
  const std::string& Target() const { return m_target; }
  const std::string& Temporary() const { return m_temporary; }

 private:
  int Open(const std::string& path, Special special, int attempts);
  // Opens the device or pipe m_target, looked at as `lookedAtMode`.
  int OpenDirect(unsigned lookedAtMode, int attempts);
  void Discard();

  int m_fd = -1;
  // A second descriptor of the temporary, holding its lock until it is renamed
  // (closing m_fd first is what reports a late write failure).
  int m_lockFd = -1;
  int m_error = 0;
  std::string m_target;     // the file to replace, links resolved
  std::string m_temporary;  // empty when writing straight into the target
  int m_pendingSlot = -1;   // where a signal handler finds m_temporary
};

// Writes `size` bytes to `path` through an OutputFile. Returns 0 or an errno value.
[[nodiscard]] int WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                                      bool durable = false);

// One write(2) of up to `size` bytes, as every writer of files here makes it:
// the number written, or -1 with errno. An interrupted write is made again,
// but not once StopWaitingForWrites was called.
[[nodiscard]] ssize_t WriteSome(int fd, const void* data, std::size_t size);
// For the handler of a signal that asks the process to stop (async-signal-safe,
// and for good): from then on no write waits, so that a reader that stopped
// reading cannot hold a stopping process. A write the signal interrupted fails
// with EINTR, and a later one into a pipe or device with no room with EAGAIN.
// Such a handler is installed without SA_RESTART, or the write goes on waiting.
void StopWaitingForWrites();

// Syncs the directory holding `path`, so that a rename or a new file in it is
// on disk. Returns 0 or an errno value.
[[nodiscard]] int SyncDirectoryOf(const std::string& path);

// What a path to be written names, links followed: used to check outputs
// before any work is done.
struct OutputTarget {
  std::string path;       // `path` with its links resolved
  bool exists = false;    // something is there (`mode` is its st_mode)
  unsigned mode = 0;
  unsigned owner = 0;  // its st_uid and st_gid, when it exists
  unsigned group = 0;
  bool direct = false;    // written straight into rather than replaced
  int error = 0;          // errno of a failed lookup (ELOOP, EACCES, ...)
};
[[nodiscard]] OutputTarget ResolveOutputTarget(const std::string& path);

// The directory part of `path` ("." for a bare name) and the last component.
std::string DirectoryOf(const std::string& path);

// Whether a directory entry is the shape of a temporary this writer makes
// (".NAME.xxxxxxxxxxxx"), for cleaning up after a process that was killed.
bool IsTemporaryName(std::string_view name);
// Removes the temporaries a killed writer left for `path` (links resolved):
// only names of exactly the shape this writer gives that path's temporaries,
// and never one a live writer holds, since every writer keeps its temporary
// locked until it is renamed or removed. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);
// Likewise for the files a run names itself in `directory` (frames, the
// snapshots at coverage marks): the temporaries of every name `owns` takes.
int RemoveStaleTemporariesIn(const std::string& directory, bool (*owns)(std::string_view name));
std::string BaseNameOf(const std::string& path);

// The one wording of a failed write: "cannot write <what> '<path>': <reason>".
std::string WriteFailure(const std::string& what, const std::string& path, const std::string& reason);

}  // namespace dravik
