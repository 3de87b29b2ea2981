#pragma once

#include <string>

namespace dravik {

// One sweep at a time on a study folder: an exclusive lock on DIR/.lock, held
// for as long as this object lives and released by the kernel however the
// process ends. The file names its holder ("host pid"), for the refusal.
class StudyLock {
 public:
  StudyLock() = default;
  ~StudyLock();
  StudyLock(const StudyLock&) = delete;
  StudyLock& operator=(const StudyLock&) = delete;

  // Takes the lock of the existing folder `directory`. Returns 0; EWOULDBLOCK
  // when another process holds it, with `holder` set to "host H, process P";
  // or another errno value.
  [[nodiscard]] int Take(const std::string& directory, std::string& holder);

 private:
  int m_fd = -1;
};

}  // namespace dravik
