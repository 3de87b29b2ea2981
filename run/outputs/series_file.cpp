#include "run/outputs/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "snapshot/fault_injection.h"

namespace dravik {

SeriesFile::~SeriesFile() { Close(); }

void SeriesFile::Close() {
  // A series begun afresh and never placed goes with its temporary.
  if (m_fd >= 0 && m_fd != m_created.Descriptor()) close(m_fd);
  m_created.Close();
  m_fd = -1;
}

void SeriesFile::LeaveUnplaced() {
  if (!Unplaced()) return;
  m_created.CloseKeepingTemporary();
  m_fd = -1;
}

int SeriesFile::Create(const std::string& path, const std::string& text) {
  Close();
  if (const int error = m_created.Open(path); error != 0) return error;
  m_fd = m_created.Descriptor();
  m_path = path;
  m_length = 0;
  m_crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  return Append(text);
}

namespace {

// Whether the open file's first `length` bytes are those a checkpoint recorded
// by their CRC: "" or what is wrong. The file is read in pieces, never whole.
std::string CheckPrefix(int fd, std::uint64_t length, std::uint32_t crc) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  if (static_cast<std::uint64_t>(info.st_size) < length) {
    return "it is " + std::to_string(info.st_size) + " bytes long, shorter than the " +
           std::to_string(length) + " the checkpoint recorded";
  }
  // The recorded part is read back in pieces: its CRC says whether it is
  // still what the run wrote.
  uLong sum = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> piece(1 << 16);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
    const ssize_t got = pread(fd, piece.data(), want, static_cast<off_t>(done));
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return "it cannot be read";
    }
    sum = crc32(sum, piece.data(), static_cast<uInt>(got));
    done += static_cast<std::uint64_t>(got);
  }
  if (static_cast<std::uint32_t>(sum) != crc) {
    return "its first " + std::to_string(length) + " bytes are not those the checkpoint recorded";
  }
  return "";
}

}  // namespace

std::string CheckSeriesFile(const std::string& path, std::uint64_t length, std::uint32_t crc) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? "it is missing" : std::string("it cannot be opened: ") + std::strerror(errno);
  std::string problem = CheckPrefix(fd, length, crc);
  close(fd);
  return problem;
}

std::string SeriesFile::Adopt(const std::string& path, std::uint64_t length, std::uint32_t crc) {
  Close();
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? "it is missing" : std::string("it cannot be opened: ") + std::strerror(errno);
  if (std::string problem = CheckPrefix(fd, length, crc); !problem.empty()) {
    close(fd);
    return problem;
  }
  // Rows written after the checkpoint are written again by the resumed run.
  if (FaultableTruncate(fd, static_cast<off_t>(length)) != 0 || lseek(fd, 0, SEEK_END) < 0) {
    const int error = errno;
    close(fd);
    return std::string("it cannot be cut back: ") + std::strerror(error);
  }
  m_fd = fd;
  m_path = path;
  m_length = length;
  m_crc = crc;
  return "";
}

int SeriesFile::Append(const std::string& text) {
  const char* bytes = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t written = WriteSome(m_fd, bytes, size);
    if (written < 0) return errno;
    m_crc = static_cast<std::uint32_t>(
        crc32(m_crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(written)));
    m_length += static_cast<std::uint64_t>(written);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

bool SeriesFile::Unplaced() const {
  return m_fd >= 0 && m_fd == m_created.Descriptor() && !m_created.Placed();
}

int SeriesFile::Place(bool durable) {
  if (m_fd < 0 || m_fd != m_created.Descriptor() || m_created.Placed()) return 0;
  return m_created.Place(durable);
}

int SeriesFile::Sync() {
  // A device or a pipe cannot be synced, and need not be.
  if (m_fd >= 0 && FaultableSync(m_fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

}  // namespace dravik
