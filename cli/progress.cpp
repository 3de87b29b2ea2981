#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dravik {

namespace {

constexpr int MAX_BAR_WIDTH = 40;
constexpr int FALLBACK_COLUMNS = 80;

// Asked at every redraw, so a resized terminal is followed.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return FALLBACK_COLUMNS;
}

}  // namespace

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
  char counts[64];
  std::snprintf(counts, sizeof counts, " %3lld%%  tick %lld/%lld", done * 100 / m_total, done, m_total);
  // A line as wide as the terminal would wrap and scroll at every redraw, so
  // the last column stays free; the bar shrinks first, then the counts go.
  const int room = TerminalColumns() - 1;
  const int countsWidth = static_cast<int>(std::strlen(counts));
  const int barWidth = std::min(MAX_BAR_WIDTH, room - countsWidth - 2);
  char line[256];
  int length = 0;
  if (barWidth >= 10) {
    const int filled = static_cast<int>(done * barWidth / m_total);
    line[length++] = '[';
    for (int i = 0; i < barWidth; ++i) {
      line[length++] = i < filled ? '#' : '.';
    }
    line[length++] = ']';
  }
  const int shown = std::clamp(room - length, 0, countsWidth);
  std::memcpy(line + length, counts, static_cast<std::size_t>(shown));
  length += shown;
  std::fprintf(stderr, "\r%.*s\033[K", length, line);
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
