#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace dravik {

// A window system in memory, for tests: windows are their surfaces, the clock
// moves only when told, and input comes from a script. Whenever the message
// loop runs out of messages, the next step of the script runs; it may look at
// the window and post input. A loop that outruns its script is closed (and
// ranDry() says so), so a test never hangs.
class HeadlessBackend : public Backend {
 public:
  using Step = std::function<void(HeadlessBackend&)>;

  HeadlessBackend();

  // Appends a step to the script.
  HeadlessBackend& Then(Step step);

  // The open window, or null.
  Window* window() const { return m_window; }
  bool ranDry() const { return m_ranDry; }
  int presentCount() const { return m_presents; }
  // Every caption the window was given after it opened, in order.
  const std::vector<std::string>& captions() const { return m_captions; }
  // Every timer set: window, identifier, period in milliseconds.
  struct TimerRecord {
    Window* window;
    UINT_PTR id;
    UINT elapse;
  };
  const std::vector<TimerRecord>& timersSet() const { return m_timersSet; }
  // Runs on every timer set, for checks of what was done before it.
  std::function<void(const TimerRecord&)> onTimerSet;

  // Input a step can give.
  void AdvanceClock(std::chrono::milliseconds by);
  void PostTimer(UINT_PTR id);
  void PressKey(WPARAM virtualKey);
  void PressAltKey(WPARAM virtualKey);
  void ClickCloseBox();
  // The window is uncovered and needs painting, background and all.
  void Uncover();
  // Minimised, the client area takes the given size until restored.
  void Minimise(int clientWidth, int clientHeight);
  void Restore();
  // The user drags a resizable window's border to this client size.
  void Resize(int clientWidth, int clientHeight);

  // A pixel of the window's surface as 0x00RRGGBB.
  std::uint32_t Pixel(int x, int y) const;

  TimePoint Now() override { return m_now; }
  bool OpenWindow(Window& window, int x, int y) override;
  void ShowWindow(Window& window) override;
  void CloseWindow(Window& window) override;
  void UpdateIcons(Window& window) override;
  void UpdateCaption(Window& window) override;
  void Present(Window& window) override;
  void TimerSet(Window& window, UINT_PTR id, UINT elapse) override;
  void WaitForInput(std::optional<TimePoint> deadline) override;

 private:
  std::deque<Step> m_script;
  Window* m_window = nullptr;
  TimePoint m_now;
  bool m_ranDry = false;
  int m_presents = 0;
  std::vector<std::string> m_captions;
  std::vector<TimerRecord> m_timersSet;
  int m_restoreWidth = 0;
  int m_restoreHeight = 0;
};

}  // namespace dravik
