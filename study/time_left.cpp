#include "study/time_left.h"

#include <algorithm>

namespace dravik {

namespace {

// A running run that has done this share of its work prices itself: before,
// its own pace says little (a run starts with the lattice empty).
constexpr double PRICING_SHARE = 0.1;
constexpr double FIRM_SHARE = 0.5;

}  // namespace

TimeLeftEstimator::TimeLeftEstimator(std::vector<int> pointOfRun, const std::vector<std::size_t>& pending,
                                     std::size_t slots)
    : m_point(std::move(pointOfRun)), m_runs(m_point.size()), m_slots(std::max<std::size_t>(slots, 1)) {
  const int points = m_point.empty() ? 0 : *std::max_element(m_point.begin(), m_point.end()) + 1;
  m_pointSeconds.assign(static_cast<std::size_t>(points), 0.0);
  m_pointFinished.assign(static_cast<std::size_t>(points), 0);
  for (const std::size_t run : pending) {
    if (run < m_runs.size()) m_runs[run].state = State::NOT_STARTED;
  }
}

void TimeLeftEstimator::Started(std::size_t run, double now) {
  if (run >= m_runs.size()) return;
  m_runs[run] = Run{State::RUNNING, now, 0.0};
}

void TimeLeftEstimator::Progress(std::size_t run, double share) {
  if (run < m_runs.size() && m_runs[run].state == State::RUNNING)
    m_runs[run].share = std::clamp(share, 0.0, 1.0);
}

void TimeLeftEstimator::Ended(std::size_t run, double now, bool finished, double seconds) {
  if (run >= m_runs.size() || m_runs[run].state == State::ENDED) return;
  if (finished) {
    const auto point = static_cast<std::size_t>(m_point[run]);
    // The run's own time where it reports one, else as the manager saw it.
    m_pointSeconds[point] += seconds > 0.0 ? seconds : std::max(0.0, now - m_runs[run].start);
    ++m_pointFinished[point];
  }
  m_runs[run].state = State::ENDED;
}

std::optional<TimeLeft> TimeLeftEstimator::Estimate(double now) const {
  // What a run of each point costs: the mean of its finished runs, else the
  // pace of its furthest running run, else (roughly) the mean over points.
  const std::size_t points = m_pointSeconds.size();
  std::vector<double> cost(points, 0.0);
  std::vector<bool> priced(points, false);
  // Priced by a finished run, or by a running one past half its work.
  std::vector<bool> firm(points, false);
  double pricedSum = 0.0;
  int pricedCount = 0;
  for (std::size_t point = 0; point < points; ++point) {
    if (m_pointFinished[point] > 0) {
      cost[point] = m_pointSeconds[point] / m_pointFinished[point];
      priced[point] = true;
      firm[point] = true;
    }
  }
  for (std::size_t run = 0; run < m_runs.size(); ++run) {
    const Run& r = m_runs[run];
    const auto point = static_cast<std::size_t>(m_point[run]);
    if (r.state != State::RUNNING || priced[point] || r.share < PRICING_SHARE) continue;
    cost[point] = std::max(cost[point], (now - r.start) / r.share);
    if (r.share >= FIRM_SHARE) firm[point] = true;
  }
  for (std::size_t point = 0; point < points; ++point) {
    if (cost[point] > 0.0 || priced[point]) {
      priced[point] = true;
      pricedSum += cost[point];
      ++pricedCount;
    }
  }
  if (pricedCount == 0) return std::nullopt;
  const double guess = pricedSum / pricedCount;

  TimeLeft left;
  double work = 0.0;
  double longest = 0.0;
  std::size_t runsLeft = 0;
  for (std::size_t run = 0; run < m_runs.size(); ++run) {
    const Run& r = m_runs[run];
    if (r.state != State::NOT_STARTED && r.state != State::RUNNING) continue;
    ++runsLeft;
    const auto point = static_cast<std::size_t>(m_point[run]);
    if (!firm[point]) left.rough = true;
    const double total = priced[point] ? cost[point] : guess;
    if (r.state == State::NOT_STARTED) {
      work += total;
      continue;
    }
    const double elapsed = now - r.start;
    // Its own pace once it has come far enough, else its point's.
    double remaining = r.share >= PRICING_SHARE ? elapsed * (1.0 - r.share) / r.share : total - elapsed;
    if (remaining < 0.0) {
      // Longer than its point's runs took: how much longer is anyone's guess.
      left.rough = true;
      remaining = 0.0;
    }
    work += remaining;
    longest = std::max(longest, remaining);
  }
  // The slots share the work; a run still going cannot be shared.
  left.seconds =
      runsLeft == 0 ? 0.0 : std::max(work / static_cast<double>(std::min(m_slots, runsLeft)), longest);
  return left;
}

}  // namespace dravik
