#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/backend.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace dravik {

// A real window through SDL2: each window's surface is streamed to a texture
// and shown 1:1; SDL's events become keys, close requests and paint requests.
class SdlBackend : public Backend {
 public:
  SdlBackend() = default;
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  // Reaches the display. Returns an empty string, or why there is none.
  std::string Connect();

  TimePoint Now() override;
  bool OpenWindow(Window& window, int x, int y) override;
  void ShowWindow(Window& window) override;
  void CloseWindow(Window& window) override;
  void UpdateIcons(Window& window) override;
  void UpdateCaption(Window& window) override;
  void Present(Window& window) override;
  void TimerSet(Window& window, UINT_PTR id, UINT elapse) override;
  void WaitForInput(std::optional<TimePoint> deadline) override;

  // Someone else destroyed the X window with this id; true if it was ours.
  bool MarkLost(unsigned long xWindow);

 private:
  struct NativeWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    unsigned long xWindow = 0;  // 0 when not on X11
    bool lost = false;
    bool lossReported = false;
  };

  void Deliver(const ::SDL_Event& event);
  void WatchForLoss(Window& window, NativeWindow& native);
  void ReportLosses();

  bool m_connected = false;
  bool m_windowLost = false;
  std::map<unsigned, Window*> m_windows;  // by SDL window id
  std::set<unsigned long> m_xWindows;     // every X window ever opened
};

}  // namespace dravik
