#include "study/study_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <sstream>
#include <thread>

namespace dravik {

namespace {

constexpr const char* LOCK_FILE = ".lock";
// A holder writes its name just after taking the lock; a refused sweep waits
// this long for it before saying it does not know.
constexpr int HOLDER_READS = 50;
constexpr std::chrono::milliseconds HOLDER_PAUSE{10};

// 0, EWOULDBLOCK when held elsewhere, or why the lock could not be tried.
int LockExclusively(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return 0;
  }
  const int error = errno;
  if (error == EWOULDBLOCK) {
    return EWOULDBLOCK;
  }
  // Some file systems have no flock; record locks work there, and on NFS are
  // what Linux turns flock into anyway.
  if (error != ENOLCK && error != EINVAL && error != EOPNOTSUPP) {
    return error;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) == 0) {
    return 0;
  }
  return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
}

std::string ReadHolder(int fd) {
  for (int attempt = 0; attempt < HOLDER_READS; ++attempt) {
    char text[HOST_NAME_MAX + 32] = {};
    const ssize_t length = pread(fd, text, sizeof text - 1, 0);
    std::istringstream in(std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    std::string host;
    long long pid = 0;
    if (in >> host >> pid && in.get() == '\n') {
      return "host " + host + ", process " + std::to_string(pid);
    }
    std::this_thread::sleep_for(HOLDER_PAUSE);
  }
  return "host unknown, process unknown";
}

}  // namespace

StudyLock::~StudyLock() {
  if (m_fd >= 0) {
    close(m_fd);
  }
}

int StudyLock::Take(const std::string& directory, std::string& holder) {
  const std::string path = directory + "/" + LOCK_FILE;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return errno;
  }
  if (const int error = LockExclusively(fd); error != 0) {
    if (error == EWOULDBLOCK) {
      holder = ReadHolder(fd);
    }
    close(fd);
    return error;
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
    host[0] = '?';
    host[1] = '\0';
  }
  // Over the previous holder's line, then cut: a reader never sees it empty
  // once a holder has written.
  const std::string line = std::string(host) + " " + std::to_string(getpid()) + "\n";
  if (pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
    (void)!ftruncate(fd, static_cast<off_t>(line.size()));
  }
  m_fd = fd;
  return 0;
}

}  // namespace dravik
