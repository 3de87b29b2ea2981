#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "run/memory_need.h"
#include "run/png_writer.h"

namespace dravik {

namespace {

constexpr int MAX_BAR_WIDTH = 40;
constexpr int FALLBACK_COLUMNS = 80;
// Less than this of wall time, or of progress, says nothing of the pace yet.
constexpr double MIN_SECONDS_FOR_ESTIMATE = 1.0;

// Asked at every redraw, so a resized terminal is followed.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return FALLBACK_COLUMNS;
}

double Fraction(double value, double goal) { return goal > 0 ? std::clamp(value / goal, 0.0, 1.0) : 1.0; }

// Each goal's fraction done, now and at the start, for the goals the run has.
template <typename Visit>
void ForEachGoal(const RunProgress& start, const RunProgress& now, Visit visit) {
  if (now.tickGoal) {
    visit(Fraction(static_cast<double>(start.tick), static_cast<double>(*now.tickGoal)),
          Fraction(static_cast<double>(now.tick), static_cast<double>(*now.tickGoal)));
  }
  if (now.coverageGoal)
    visit(Fraction(start.coverage, *now.coverageGoal), Fraction(now.coverage, *now.coverageGoal));
  if (now.timeGoal && now.time)
    visit(Fraction(start.time.value_or(0), *now.timeGoal), Fraction(*now.time, *now.timeGoal));
}

std::string Duration(double seconds) {
  char text[48];
  const long long whole = std::llround(seconds);
  if (whole < 1) return "<1 s";
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole % 3600 / 60);
  }
  return text;
}

void Append(std::string& line, const char* format, auto... values) {
  char part[96];
  std::snprintf(part, sizeof part, format, values...);
  if (!line.empty()) line += "  ";
  line += part;
}

}  // namespace

std::optional<double> FractionDone(const RunProgress& now) {
  std::optional<double> nearest;
  // The run ends at the first goal reached, so the one furthest along speaks.
  ForEachGoal(now, now,
              [&nearest](double, double fraction) { nearest = std::max(nearest.value_or(0), fraction); });
  return nearest;
}

std::string ProgressText(const RunProgress& start, const RunProgress& now) {
  // Most wanted first: a narrow terminal cuts the line from its end.
  std::string line;
  if (const std::optional<double> done = FractionDone(now))
    Append(line, "%3d%%", static_cast<int>(*done * 100));
  // The soonest goal at the pace since the start; unknown until there is one.
  std::optional<double> left;
  const double elapsed = now.seconds - start.seconds;
  ForEachGoal(start, now, [&](double from, double fraction) {
    if (elapsed < MIN_SECONDS_FOR_ESTIMATE || !(fraction > from)) return;
    const double seconds = (1 - fraction) * elapsed / (fraction - from);
    left = std::min(left.value_or(seconds), seconds);
  });
  if (left) Append(line, "%s left", Duration(*left).c_str());
  // A run bounded by its ticks counts them; one that ends at a coverage or a
  // time has the coverage and the clock to show.
  if (now.tickGoal) Append(line, "tick %lld/%lld", now.tick, *now.tickGoal);
  Append(line, "coverage %.4g", now.coverage);
  if (now.time) Append(line, "t %.4g s", *now.time);
  if (elapsed > 0) {
    const double perSecond = static_cast<double>(now.events - start.events) / elapsed;
    if (perSecond >= 1e6) {
      Append(line, "%.3g M events/s", perSecond / 1e6);
    } else {
      Append(line, "%.0f events/s", perSecond);
    }
  }
  return line;
}

int SayOrRefuseRunMemory(const ContinuousModel& model, const std::string& pngPath,
                         const std::string& framesDirectory, bool checkpoint, bool quiet) {
  const std::uint64_t need =
      ContinuousRunBytes(model, !pngPath.empty() || !framesDirectory.empty(), checkpoint);
  if (const std::string refusal = MemoryRefusal(model.size, need, MemoryRoom()); !refusal.empty()) {
    std::fprintf(stderr, "dravik: %s\n", refusal.c_str());
    return 1;
  }
  if (!quiet && isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "dravik: memory: about %s\n", MemoryFigure(need).c_str());
  }
  if (PictureBlock(model.size) > 1) {
    if (!pngPath.empty()) {
      std::fprintf(stderr, "dravik: %s\n",
                   ScaledPictureNote("the picture '" + pngPath + "'", model.size).c_str());
    }
    if (!framesDirectory.empty()) {
      std::fprintf(stderr, "dravik: %s\n",
                   ScaledPictureNote("the frames in '" + framesDirectory + "'", model.size).c_str());
    }
  }
  return 0;
}

ProgressLine::ProgressLine(bool enabled) : m_enabled(enabled && isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(const RunProgress& now) {
  if (!m_enabled) return;
  if (!m_start) m_start = now;
  // Redrawing costs a system call; a few times a second is enough for a person.
  const auto clock = std::chrono::steady_clock::now();
  if (m_drawn && clock - m_lastDraw < std::chrono::milliseconds(100)) return;
  m_lastDraw = clock;
  m_drawn = true;
  const std::string counts = ProgressText(*m_start, now);
  // A line as wide as the terminal would wrap and scroll at every redraw, so
  // the last column stays free; the bar shrinks first, then the counts go.
  const int room = TerminalColumns() - 1;
  const int countsWidth = static_cast<int>(counts.size());
  const int barWidth = std::min(MAX_BAR_WIDTH, room - countsWidth - 3);
  std::string line;
  if (const std::optional<double> done = FractionDone(now); done && barWidth >= 10) {
    const int filled = static_cast<int>(*done * barWidth);
    line.push_back('[');
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(barWidth - filled), '.');
    line.append("] ");
  }
  line += counts.substr(0, static_cast<std::size_t>(std::max(0, room - static_cast<int>(line.size()))));
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  if (m_drawn) {
    // Erase the line so the summary starts on a clean one.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_drawn = false;
  }
}

}  // namespace dravik
