#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

// The window services: windows, the message queue, timers, painting and the
// few drawing calls the shell makes. The backend (a real window system, or
// memory for tests) only shows surfaces and delivers input; everything here
// behaves the same on either.
namespace dravik {

class CWnd;

using TimePoint = std::chrono::steady_clock::time_point;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};

// Colour of a dialog's background, 0x00RRGGBB.
inline constexpr std::uint32_t DIALOG_BACKGROUND = 0xF0F0F0;

// What a window's client area shows: rows top first, 0x00RRGGBB per pixel.
// Every window keeps its pixels, so a paint that does not erase draws over the
// previous picture, and the backend can show the surface again at any time.
struct ClientPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  void Resize(int newWidth, int newHeight);
  void Fill(const RECT& area, std::uint32_t colour);
};

struct WindowTimer {
  UINT elapse;  // milliseconds
  TimePoint due;
};

struct DeviceContext {
  Window* window;
};

// The record behind a window handle.
struct Window {
  CWnd* owner = nullptr;
  std::string caption;
  ClientPixels surface;
  bool visible = false;
  bool iconic = false;
  // The user may resize it; the window then gets WM_SIZE with the new client size.
  bool resizable = false;
  bool updatePending = false;
  bool erasePending = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  std::map<UINT_PTR, WindowTimer> timers;
  int paintDepth = 0;
  long paintsBegun = 0;
  DeviceContext dc{this};
  void* backendData = nullptr;
};

// The record behind a new window, owned by the window services until destroyed;
// messages still queued for it go with it.
HWND CreateWindowRecord(CWnd* owner, const std::string& caption, int clientWidth, int clientHeight);
void DestroyWindowRecord(HWND hwnd);

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the next message, waiting for one if there is none: posted messages
// first, then a paint for a window that needs one, then a due timer.
void GetMessage(MSG& msg);
LRESULT DispatchMessage(const MSG& msg);

// The whole client area when `rect` is null. An erase request stays until the
// next paint, whatever later requests say.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// The caption, on screen at once.
BOOL SetWindowText(HWND hwnd, const std::string& text);
// The window system gave the client area a new size: the surface follows
// (cleared to the dialog background), WM_SIZE is posted and a paint requested.
void ClientResized(HWND hwnd, int clientWidth, int clientHeight);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL IsIconic(HWND hwnd);

// Timers are kept by the window and end with it. A timer that fires late does
// not catch up: the next one is one period after it was delivered.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD));

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

int GetSystemMetrics(int index);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
void FillBackground(HDC hdc);

// Copies a 32-bit uncompressed bitmap onto the device, clipped to it. Returns
// the number of scan lines copied, 0 for a bitmap or call of another kind.
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT colourUse);

// The help engine. This platform has none, so a request is only kept, for
// whoever wants to know what was asked, and answered with FALSE.
struct HelpRequest {
  std::string file;
  UINT command;
  DWORD data;
};
BOOL WinHelp(HWND hwnd, const char* helpFile, UINT command, DWORD data);
std::optional<HelpRequest> LastHelpRequest();

// Every message a window procedure receives, sent or posted, passes here first.
using MessageSpy = std::function<void(const MSG& msg)>;
void SetMessageSpy(MessageSpy spy);

}  // namespace dravik
