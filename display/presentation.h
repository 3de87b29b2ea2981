#pragma once

#include "platform/win_types.h"

namespace dravik {

// The window that shows the picture; null until the dialog sets it.
extern HWND g_displayWnd;

void SetDisplayWindow(HWND window);

// Asks for the whole client area to be painted again, without erasing it, so
// that the picture is drawn over the previous one. Does nothing before
// SetDisplayWindow.
void RequestRepaint();

// Copies the frame, 150 x 150 pixels unscaled, onto the device with its top-left
// corner at (x, y). Does nothing for a null device.
void PresentFrame(HDC dc, int x, int y);

}  // namespace dravik
