// The game folder picker: the system's folder dialog, owned by the window.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace krv::win {

// Shows the folder dialog modal to `owner` and waits for the driver's
// choice in the dialog's own message loop, which also delivers the
// owner's paints and timers: the window stays painted and its jobs go on.
// Gives the chosen folder, or "Folder selection cancelled". Starts no
// program. Needs COM on the calling thread (single-threaded apartment).
Result<std::string> pickFolder(HWND owner);

}  // namespace krv::win
