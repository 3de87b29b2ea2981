/*
 * Remembers the display window and copies g_frame to a device through a bitmap header built afresh
 * on each call. RequestRepaint only invalidates the window; pixels move when PresentFrame is
 * called.
 */
#include "display/presentation.h"

#include "display/frame.h"
#include "platform/user.h"

namespace dravik {

HWND g_displayWnd = nullptr;

void SetDisplayWindow(HWND window) { g_displayWnd = window; }

void RequestRepaint() {
  if (g_displayWnd != nullptr) InvalidateRect(g_displayWnd, nullptr, FALSE);
}

void PresentFrame(HDC dc, int x, int y) {
  if (dc == nullptr) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = FRAME_SIZE;
  // Negative: g_frame holds its top row first.
  info.bmiHeader.biHeight = -FRAME_SIZE;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = 0;
  info.bmiHeader.biXPelsPerMeter = 1;
  info.bmiHeader.biYPelsPerMeter = 1;
  info.bmiHeader.biClrUsed = 0;
  info.bmiHeader.biClrImportant = 0;
  // At 32 bits a row takes 600 bytes, already a multiple of four as bitmap rows must be, so
  // g_frame needs no padding.
  SetDIBitsToDevice(dc, x, y, FRAME_SIZE, FRAME_SIZE, 0, 0, 0, FRAME_SIZE, g_frame, &info, DIB_RGB_COLORS);
}

}  // namespace dravik
