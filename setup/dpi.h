// The setup window draws at the scale of its monitor: the process is made
// DPI aware (per-monitor version 2 where the system has it, older forms
// before that; the manifest asks for the same), and the window's layout,
// given in units of 1/96 inch, is scaled by the window's DPI / 96.
#pragma once

#include <windows.h>

namespace krv::setup {

void becomeDpiAware();
// The DPI of the monitor that holds a window or a screen point; 96 where
// none can be learned.
int windowDpi(HWND hwnd);
int pointDpi(POINT pt);
// A layout length at a DPI.
inline int scaled(int v, int dpi) { return MulDiv(v, dpi, 96); }

}  // namespace krv::setup
