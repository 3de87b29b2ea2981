/*
 * Shows a ViewState in a window and keeps it current. RunViewer reads the file once before opening
 * anything, then Show opens the window and pumps messages until m_open is cleared. A timer polls
 * the file, while size and key messages change the view; whatever alters the picture goes through
 * Changed, which renews the caption and asks for a repaint, and Paint has the state draw itself
 * afresh.
 */
#include "viewer/viewer.h"

#include <cstdio>
#include <vector>

#include "platform/framework.h"
#include "viewer/view_state.h"

namespace dravik {

namespace {

constexpr UINT_PTR REFRESH_TIMER_ID = 1;
constexpr int INITIAL_WIDTH = 800;
constexpr int INITIAL_HEIGHT = 800;

class ViewWindow : public CWnd {
 public:
  explicit ViewWindow(ViewState& state) : m_state(state) {}

  // Opens the window and runs its loop until it is closed; false if no window opened.
  bool Show() {
    m_hWnd = CreateWindowRecord(this, m_state.Status(), INITIAL_WIDTH, INITIAL_HEIGHT);
    m_hWnd->resizable = true;
    if (!CurrentBackend().OpenWindow(*m_hWnd, 0, 0)) {
      DestroyWindowRecord(m_hWnd);
      m_hWnd = nullptr;
      return false;
    }
    // The layout follows the size of the surface actually opened, not the size asked for; the
    // caption is set again because fitting may change the zoom it names.
    m_state.SetViewport(m_hWnd->surface.width, m_hWnd->surface.height);
    SetWindowText(m_hWnd, m_state.Status());
    m_hWnd->visible = true;
    CurrentBackend().ShowWindow(*m_hWnd);
    InvalidateRect(nullptr, TRUE);
    SetTimer(REFRESH_TIMER_ID, VIEW_REFRESH_MS, nullptr);
    // Handlers only clear m_open; the window is torn down after the loop, so its record outlives
    // the dispatch of the message that closes it.
    while (m_open) {
      MSG msg;
      GetMessage(msg);
      DispatchMessage(msg);
    }
    CurrentBackend().CloseWindow(*m_hWnd);
    DestroyWindowRecord(m_hWnd);
    m_hWnd = nullptr;
    return true;
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_PAINT: {
        CPaintDC dc(this);
        Paint(dc);
        return 0;
      }
      case WM_TIMER:
        // Refresh also returns false when a read fails, so the caption is renewed below in either
        // case.
        if (wParam == REFRESH_TIMER_ID && m_state.Refresh()) Changed();
        // A problem that came or went shows in the status line.
        SetWindowText(m_hWnd, m_state.Status());
        return 0;
      case WM_SIZE:
        m_state.SetViewport(LOWORD(static_cast<UINT_PTR>(lParam)), HIWORD(static_cast<UINT_PTR>(lParam)));
        Changed();
        return 0;
      case WM_KEYDOWN:
        // Tested before the state sees the key, so these two cannot be taken for view commands.
        if (wParam == VK_ESCAPE || wParam == 'Q') {
          m_open = false;
        } else if (m_state.Key(wParam)) {
          Changed();
        }
        return 0;
      case WM_CLOSE:
        m_open = false;
        return 0;
      default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
  }

 private:
  void Changed() {
    SetWindowText(m_hWnd, m_state.Status());
    // No erase is needed: Draw fills the margins too, and erasing first would only flicker.
    InvalidateRect(nullptr, FALSE);
  }

  void Paint(CPaintDC& dc) {
    RECT client;
    GetClientRect(&client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return;
    // Draw sizes the buffer from the last SetViewport, while the header below uses the client
    // rectangle; the two must agree for the rows to line up.
    m_state.Draw(m_pixels);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // Negative: the picture holds its top row first.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits BI_RGB takes 0x00RRGGBB a pixel, as Draw writes it, and rows need no padding.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), m_pixels.data(), &info, DIB_RGB_COLORS);
  }

  ViewState& m_state;
  // Kept between paints so that its storage is reused.
  std::vector<std::uint32_t> m_pixels;
  bool m_open = true;
};

}  // namespace

int RunViewer(Backend& backend, const ResourceScript& resources, const ViewOptions& options) {
  ViewState state(options.path, options.boundary, options.lattice);
  // The result is not needed: Loaded tells whether there is a surface, and Problem why not.
  state.Refresh();
  if (!state.Loaded()) {
    std::fprintf(stderr, "dravik: %s\n", state.Problem().c_str());
    return 1;
  }
  PlatformSession session(backend, resources);
  // Declared last, so destroyed first, while the state it refers to still exists.
  ViewWindow window(state);
  if (!window.Show()) {
    std::fprintf(stderr, "dravik: no window can be opened for '%s'\n", options.path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace dravik
