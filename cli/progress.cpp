#include "cli/progress.h"

#include <unistd.h>

namespace dravik {

ProgressBar::ProgressBar(long long total)
    : m_total(total), m_enabled(total > 0 && isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(long long done) {
  if (!m_enabled) {
    return;
  }
  // Redrawing costs a system call; a few times a second is enough for a person.
  const auto now = std::chrono::steady_clock::now();
  if (m_drawn && done < m_total && now - m_lastDraw < std::chrono::milliseconds(100)) {
    return;
  }
  m_lastDraw = now;
  m_drawn = true;
  constexpr int width = 40;
  const int filled = static_cast<int>(done * width / m_total);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) {
    bar[i] = i < filled ? '#' : '.';
  }
  bar[width] = '\0';
  std::fprintf(stderr, "\r[%s] %3lld%%  tick %lld/%lld", bar, done * 100 / m_total, done, m_total);
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (m_drawn) {
    // Erase the bar so the summary starts on a clean line.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_drawn = false;
  }
}

}  // namespace dravik
