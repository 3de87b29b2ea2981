/*
 * Keeps windows, posted messages and timers in one global state and turns them into calls on each
 * owner's WindowProc. A PlatformSession must be alive first, as it supplies the backend and
 * resources the rest reaches through that state. GetMessage picks the next message,
 * DispatchMessage hands it on through SendMessage, and a WM_PAINT handler brackets its drawing
 * with BeginPaint and EndPaint. Drawing calls change only the window's own pixel surface; the
 * outermost EndPaint then has the backend present it. Nothing here takes a lock, so calls must
 * come from one thread at a time.
 */
#include "platform/user.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "platform/backend.h"
#include "platform/framework.h"

namespace dravik {

namespace {

struct PlatformState {
  Backend* backend = nullptr;
  const ResourceScript* resources = nullptr;
  // Held by pointer because an HWND is the record's address and its dc points back at it: the
  // vector may grow or close a gap without moving a record.
  std::vector<std::unique_ptr<Window>> windows;
  std::deque<MSG> queue;
  std::optional<HelpRequest> lastHelp;
  MessageSpy spy;
};

PlatformState g_platform;

// The earliest created window wins when several wait. A hidden one is passed over but keeps its
// request for when it becomes visible.
Window* WindowNeedingPaint() {
  for (const auto& window : g_platform.windows) {
    if (window->visible && window->updatePending) return window.get();
  }
  return nullptr;
}

// The live timer due first, with its window.
std::pair<Window*, std::map<UINT_PTR, WindowTimer>::iterator> NextTimer() {
  std::pair<Window*, std::map<UINT_PTR, WindowTimer>::iterator> next{nullptr, {}};
  for (const auto& window : g_platform.windows) {
    for (auto timer = window->timers.begin(); timer != window->timers.end(); ++timer) {
      // The iterator in `next` means nothing until a window is set, so the null test has to come
      // first. On equal due times the strict comparison keeps the earlier window, then the lower
      // id.
      if (next.first == nullptr || timer->second.due < next.second->second.due) next = {window.get(), timer};
    }
  }
  return next;
}

}  // namespace

void ClientPixels::Resize(int newWidth, int newHeight) {
  width = std::max(newWidth, 0);
  height = std::max(newHeight, 0);
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), DIALOG_BACKGROUND);
}

void ClientPixels::Fill(const RECT& area, std::uint32_t colour) {
  // Clips the area to the surface: on one 8 pixels wide, -5 ... 10 becomes 0 ... 8. An area wholly
  // to one side gives a negative width, which the fill takes as 0.
  const int left = std::max<int>(area.left, 0);
  const int top = std::max<int>(area.top, 0);
  const int right = std::min<int>(area.right, width);
  const int bottom = std::min<int>(area.bottom, height);
  for (int y = top; y < bottom; ++y) {
    std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + left, std::max(right - left, 0),
                colour);
  }
}

// Only the addresses are kept, so both objects must outlive the session. Sessions must not overlap
// either, since the end of one clears the pointers for all.
PlatformSession::PlatformSession(Backend& backend, const ResourceScript& resources) {
  g_platform.backend = &backend;
  g_platform.resources = &resources;
}

PlatformSession::~PlatformSession() {
  DiscardMessages();
  g_platform.backend = nullptr;
  g_platform.resources = nullptr;
}

Backend& CurrentBackend() { return *g_platform.backend; }
bool InSession() { return g_platform.backend != nullptr; }
const ResourceScript& CurrentResources() { return *g_platform.resources; }
void DiscardMessages() { g_platform.queue.clear(); }

HWND CreateWindowRecord(CWnd* owner, const std::string& caption, int clientWidth, int clientHeight) {
  auto window = std::make_unique<Window>();
  window->owner = owner;
  window->caption = caption;
  window->surface.Resize(clientWidth, clientHeight);
  g_platform.windows.push_back(std::move(window));
  return g_platform.windows.back().get();
}

void DestroyWindowRecord(HWND hwnd) {
  // A message left behind would carry a dangling handle, or reach a later window that happened to
  // get the same address.
  std::erase_if(g_platform.queue, [hwnd](const MSG& msg) { return msg.hwnd == hwnd; });
  std::erase_if(g_platform.windows, [hwnd](const auto& window) { return window.get() == hwnd; });
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A message for no window or an ownerless one ends here with 0, unseen by the spy.
  if (hwnd == nullptr || hwnd->owner == nullptr) return 0;
  if (g_platform.spy) g_platform.spy(MSG{hwnd, message, wParam, lParam});
  return hwnd->owner->WindowProc(message, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_platform.queue.push_back(MSG{hwnd, message, wParam, lParam});
  return TRUE;
}

void GetMessage(MSG& msg) {
  for (;;) {
    if (!g_platform.queue.empty()) {
      msg = g_platform.queue.front();
      g_platform.queue.pop_front();
      return;
    }
    if (Window* window = WindowNeedingPaint()) {
      // This message never was in the queue: it is made from updatePending, which stays set until
      // BeginPaint or DispatchMessage clears it. A caller that drops it gets it again.
      msg = MSG{window, WM_PAINT, 0, 0};
      return;
    }
    std::optional<TimePoint> deadline;
    if (auto [window, timer] = NextTimer(); window != nullptr) {
      const TimePoint now = CurrentBackend().Now();
      if (timer->second.due <= now) {
        // Counted from now, not from the missed due time: a 100 ms timer due at 1000 but taken at
        // 1030 is next due at 1130.
        timer->second.due = now + std::chrono::milliseconds(timer->second.elapse);
        msg = MSG{window, WM_TIMER, timer->first, 0};
        return;
      }
      deadline = timer->second.due;
    }
    // With no timer the deadline is empty. However the wait ends, the loop looks at everything
    // afresh, so a posted message still goes before a paint or timer.
    CurrentBackend().WaitForInput(deadline);
  }
}

LRESULT DispatchMessage(const MSG& msg) {
  if (msg.message != WM_PAINT || msg.hwnd == nullptr) {
    return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  }
  Window* window = msg.hwnd;
  // The count, not updatePending, tells whether painting began: a handler may invalidate the
  // window again after BeginPaint, and that new request must survive.
  const long paintsBefore = window->paintsBegun;
  const LRESULT result = SendMessage(window, msg.message, msg.wParam, msg.lParam);
  // A paint handler that never began painting must not be asked again and again.
  if (window->paintsBegun == paintsBefore) window->updatePending = window->erasePending = false;
  return result;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  if (hwnd == nullptr) return FALSE;
  // Every update covers the whole client area: the picture is small, and the
  // surface keeps what is not redrawn anyway.
  hwnd->updatePending = true;
  hwnd->erasePending = hwnd->erasePending || erase != FALSE;
  return TRUE;
}

BOOL SetWindowText(HWND hwnd, const std::string& text) {
  if (hwnd == nullptr) return FALSE;
  if (hwnd->caption != text) {
    hwnd->caption = text;
    CurrentBackend().UpdateCaption(*hwnd);
  }
  return TRUE;
}

void ClientResized(HWND hwnd, int clientWidth, int clientHeight) {
  // An unchanged size must stop here, because Resize would wipe the picture.
  if (hwnd == nullptr || (clientWidth == hwnd->surface.width && clientHeight == hwnd->surface.height)) return;
  hwnd->surface.Resize(clientWidth, clientHeight);
  // Sent with the surface's size, in which negatives have become 0: 640 x 480 packs as 0x01E00280.
  // Being posted, it is delivered before the paint requested below.
  PostMessage(hwnd, WM_SIZE, SIZE_RESTORED,
              MAKELPARAM(static_cast<WORD>(hwnd->surface.width), static_cast<WORD>(hwnd->surface.height)));
  InvalidateRect(hwnd, nullptr, TRUE);
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (hwnd == nullptr || rect == nullptr) return FALSE;
  *rect = RECT{0, 0, hwnd->surface.width, hwnd->surface.height};
  return TRUE;
}

BOOL IsIconic(HWND hwnd) { return hwnd != nullptr && hwnd->iconic ? TRUE : FALSE; }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void (*)(HWND, UINT, UINT_PTR, DWORD)) {
  // Id 0 is refused because the returned id doubles as the success value, with 0 for failure.
  if (hwnd == nullptr || id == 0) return 0;
  // Setting an id already in use replaces that timer and restarts its period. The callback is
  // ignored; expiry arrives as WM_TIMER.
  hwnd->timers[id] = WindowTimer{elapse, CurrentBackend().Now() + std::chrono::milliseconds(elapse)};
  CurrentBackend().TimerSet(*hwnd, id, elapse);
  return id;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (hwnd == nullptr || paint == nullptr) return nullptr;
  paint->hdc = &hwnd->dc;
  paint->fErase = FALSE;
  paint->rcPaint = RECT{0, 0, hwnd->surface.width, hwnd->surface.height};
  ++hwnd->paintsBegun;
  // Only the outermost call takes the requests and erases. The depth is raised first, so a
  // BeginPaint made while handling WM_ERASEBKGND counts as nested.
  if (hwnd->paintDepth++ == 0) {
    const bool erase = hwnd->erasePending;
    // Cleared before the erase message goes out, so that an invalidation made by its handler is
    // kept for another paint.
    hwnd->updatePending = false;
    hwnd->erasePending = false;
    // The window erases unless its procedure says it has done so itself.
    if (erase)
      paint->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&hwnd->dc), 0) ? FALSE : TRUE;
  }
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT*) {
  if (hwnd == nullptr || hwnd->paintDepth == 0) return FALSE;
  // Nested paints show nothing by themselves; the picture is presented once, when the depth is
  // back at 0.
  if (--hwnd->paintDepth == 0) CurrentBackend().Present(*hwnd);
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  if (hdc == nullptr || icon == nullptr) return FALSE;
  const IconImage* image = ChooseIconImage(*icon, GetSystemMetrics(SM_CXICON));
  if (image == nullptr) return FALSE;
  ClientPixels& surface = hdc->window->surface;
  // The loops follow the chosen image's own size, which need not be the size asked for.
  for (int row = 0; row < image->height; ++row) {
    for (int column = 0; column < image->width; ++column) {
      const int px = x + column;
      const int py = y + row;
      // Clipped pixel by pixel: at x = -4 columns 0 ... 3 are skipped and column 4 lands on the
      // left edge.
      if (px < 0 || py < 0 || px >= surface.width || py >= surface.height) continue;
      surface.pixels[static_cast<std::size_t>(py) * surface.width + px] = IconPixel(*image, column, row);
    }
  }
  return TRUE;
}

void FillBackground(HDC hdc) {
  if (hdc == nullptr) return;
  ClientPixels& surface = hdc->window->surface;
  surface.Fill(RECT{0, 0, surface.width, surface.height}, DIALOG_BACKGROUND);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT colourUse) {
  if (hdc == nullptr || bits == nullptr || info == nullptr) return 0;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != 32 ||
      header.biCompression != BI_RGB || colourUse != DIB_RGB_COLORS || header.biWidth <= 0 ||
      header.biHeight == 0) {
    return 0;
  }
  // Widened to 64 bits, so that negating the lowest 32-bit height and the offset products below
  // cannot overflow.
  const long long bitmapWidth = header.biWidth;
  const long long bitmapHeight =
      header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight;
  const bool topDown = header.biHeight < 0;
  // Only whole bitmaps are handed over here, so the scan-line band is the whole height.
  if (startScan != 0 || lines < bitmapHeight) return 0;

  const auto* source = static_cast<const std::uint8_t*>(bits);
  ClientPixels& surface = hdc->window->surface;
  int copied = 0;
  for (long long row = 0; row < static_cast<long long>(height); ++row) {
    const long long sourceRow = ySrc + row;
    const long long targetY = yDest + row;
    if (sourceRow < 0 || sourceRow >= bitmapHeight || targetY < 0 || targetY >= surface.height) continue;
    // Source rows count from the top of the picture in both layouts. In a bottom-up bitmap 480
    // rows high, row 0 is therefore memory row 479.
    const long long memoryRow = topDown ? sourceRow : bitmapHeight - 1 - sourceRow;
    for (long long column = 0; column < static_cast<long long>(width); ++column) {
      const long long sourceColumn = xSrc + column;
      const long long targetX = xDest + column;
      if (sourceColumn < 0 || sourceColumn >= bitmapWidth || targetX < 0 || targetX >= surface.width)
        continue;
      // Four bytes a pixel leave rows without padding. They lie blue, green, red, unused, so 0x10,
      // 0x20, 0x30 become 0x302010.
      const std::uint8_t* pixel = source + (memoryRow * bitmapWidth + sourceColumn) * 4;
      surface.pixels[static_cast<std::size_t>(targetY * surface.width + targetX)] =
          (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
    }
    // Counts a row that lies within both bitmap and surface, even if its columns were all clipped.
    ++copied;
  }
  return copied;
}

BOOL WinHelp(HWND, const char* helpFile, UINT command, DWORD data) {
  // Replaces the request kept before. A null file name is stored as "", since a std::string cannot
  // be made from a null pointer.
  g_platform.lastHelp = HelpRequest{helpFile != nullptr ? helpFile : "", command, data};
  return FALSE;
}

std::optional<HelpRequest> LastHelpRequest() { return g_platform.lastHelp; }

// An empty function switches spying off, as SendMessage tests it before the call.
void SetMessageSpy(MessageSpy spy) { g_platform.spy = std::move(spy); }

}  // namespace dravik
