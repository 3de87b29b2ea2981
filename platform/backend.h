#pragma once

#include <optional>
#include <string>

#include "platform/resources.h"
#include "platform/user.h"

namespace dravik {

// What a window system must do for the window services: put windows on the
// screen, show their surfaces, and turn its input into messages (PostMessage),
// paint requests (InvalidateRect) and state (Window::iconic).
class Backend {
 public:
  virtual ~Backend() = default;

  virtual TimePoint Now() = 0;
  // Creates the window for `window`, whose surface already has the client
  // area's size; false if it cannot.
  virtual bool OpenWindow(Window& window, int x, int y) = 0;
  virtual void ShowWindow(Window& window) = 0;
  virtual void CloseWindow(Window& window) = 0;
  // The window's icons (Window::bigIcon, Window::smallIcon) changed.
  virtual void UpdateIcons(Window& window) = 0;
  // The window's caption changed.
  virtual void UpdateCaption(Window& window) = 0;
  // The window's surface holds a new picture.
  virtual void Present(Window& window) = 0;
  // A timer was set; backends that wake on their own clock take note.
  virtual void TimerSet(Window& window, UINT_PTR id, UINT elapse) = 0;
  // Sleeps until input arrives or `deadline` passes, and delivers the input.
  virtual void WaitForInput(std::optional<TimePoint> deadline) = 0;
};

// The backend and resources that the window services use while it lives: the
// entry point makes one, and so can a test that drives a window directly.
class PlatformSession {
 public:
  PlatformSession(Backend& backend, const ResourceScript& resources);
  ~PlatformSession();
  PlatformSession(const PlatformSession&) = delete;
  PlatformSession& operator=(const PlatformSession&) = delete;
};

// The backend of the running session; only valid inside one.
Backend& CurrentBackend();
bool InSession();
const ResourceScript& CurrentResources();

// Empties the message queue; the session's end does it too.
void DiscardMessages();

}  // namespace dravik
