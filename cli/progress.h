#pragma once

#include <chrono>
#include <cstdio>

namespace dravik {

// A one-line progress bar on standard error, drawn only when that is a
// terminal so that logs and pipes stay clean.
class ProgressBar {
 public:
  explicit ProgressBar(long long total);
  ~ProgressBar();

  void Update(long long done);
  void Finish();

 private:
  long long m_total;
  bool m_enabled;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace dravik
