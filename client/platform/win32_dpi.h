// Display scaling for the Windows programs (the client's window and the
// setup's): the process's DPI awareness and the DPI of a window or a
// screen point. The newer calls are looked up by name: per-monitor
// awareness version 2 where the system has it (the application manifest
// asks for it too), then version 1, then the system-wide awareness of
// older systems.
#pragma once

#include <windows.h>

namespace krv::win {

// Makes the process DPI aware as far as the system allows; the manifest
// may have done so already, which is then kept.
void becomeDpiAware();

// The DPI of the monitor a window is on; 96 where none can be learned.
int windowDpi(HWND hwnd);
// The DPI of the monitor that holds a screen point; 96 where none can be
// learned.
int pointDpi(POINT pt);

// A length given in units of 1/96 inch, in pixels at a DPI.
inline int scaled(int v, int dpi) { return MulDiv(v, dpi, 96); }

}  // namespace krv::win
