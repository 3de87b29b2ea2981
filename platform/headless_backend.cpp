/*
 * Stands in for the display by recording what the window code asks of it and feeding input back.
 * OpenWindow keeps a pointer to the caller's window, which the input methods and Pixel use until
 * CloseWindow drops it. Keys, timers and the close box are posted as messages, while Resize,
 * Minimise and Restore act on the window directly.
 */
#include "platform/headless_backend.h"

namespace dravik {

// Starting an hour past the epoch puts a default TimePoint already in the past.
HeadlessBackend::HeadlessBackend() : m_now(TimePoint{} + std::chrono::hours(1)) {}

HeadlessBackend& HeadlessBackend::Then(Step step) {
  m_script.push_back(std::move(step));
  return *this;
}

void HeadlessBackend::AdvanceClock(std::chrono::milliseconds by) { m_now += by; }

void HeadlessBackend::PostTimer(UINT_PTR id) { PostMessage(m_window, WM_TIMER, id, 0); }

void HeadlessBackend::PressKey(WPARAM virtualKey) { PostMessage(m_window, WM_KEYDOWN, virtualKey, 0); }

void HeadlessBackend::PressAltKey(WPARAM virtualKey) { PostMessage(m_window, WM_SYSKEYDOWN, virtualKey, 0); }

void HeadlessBackend::ClickCloseBox() { PostMessage(m_window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void HeadlessBackend::Uncover() { InvalidateRect(m_window, nullptr, TRUE); }

void HeadlessBackend::Resize(int clientWidth, int clientHeight) {
  if (m_window != nullptr && m_window->resizable) ClientResized(m_window, clientWidth, clientHeight);
}

void HeadlessBackend::UpdateCaption(Window& window) { m_captions.push_back(window.caption); }

void HeadlessBackend::Minimise(int clientWidth, int clientHeight) {
  if (m_window == nullptr) return;
  // Saved on the first call alone: 200 x 100 minimised to 36 x 36, then to 40 x 40, still restores
  // to 200 x 100.
  if (!m_window->iconic) {
    m_restoreWidth = m_window->surface.width;
    m_restoreHeight = m_window->surface.height;
  }
  m_window->iconic = true;
  m_window->surface.Resize(clientWidth, clientHeight);
  InvalidateRect(m_window, nullptr, TRUE);
}

void HeadlessBackend::Restore() {
  if (m_window == nullptr || !m_window->iconic) return;
  m_window->iconic = false;
  m_window->surface.Resize(m_restoreWidth, m_restoreHeight);
  InvalidateRect(m_window, nullptr, TRUE);
}

std::uint32_t HeadlessBackend::Pixel(int x, int y) const {
  const ClientPixels& surface = m_window->surface;
  // Rows lie end to end: with a width of 10, pixel (3, 2) is entry 23.
  return surface.pixels.at(static_cast<std::size_t>(y) * surface.width + x);
}

bool HeadlessBackend::OpenWindow(Window& window, int, int) {
  m_window = &window;
  return true;
}

void HeadlessBackend::ShowWindow(Window&) {}

void HeadlessBackend::CloseWindow(Window& window) {
  if (m_window == &window) m_window = nullptr;
}

void HeadlessBackend::UpdateIcons(Window&) {}

void HeadlessBackend::Present(Window&) { ++m_presents; }

void HeadlessBackend::TimerSet(Window& window, UINT_PTR id, UINT elapse) {
  m_timersSet.push_back(TimerRecord{&window, id, elapse});
  // Recorded first, so the callback already finds this timer in timersSet().
  if (onTimerSet) onTimerSet(m_timersSet.back());
}

void HeadlessBackend::WaitForInput(std::optional<TimePoint>) {
  if (m_script.empty()) {
    m_ranDry = true;
    PostMessage(m_window, WM_CLOSE, 0, 0);
    return;
  }
  // Taken off the queue before it runs, so a step that re-enters the message loop gets the next
  // step, not itself again.
  Step step = std::move(m_script.front());
  m_script.pop_front();
  step(*this);
}

}  // namespace dravik
