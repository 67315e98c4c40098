// The client window. Runs the message loop until the window is closed and
// gives true, or gives false at once when no window can be made.
#pragma once

#include "core/app/app.h"

namespace krv {

bool runNativeClient(App& app);

// Whether this build has a window at all (a build without a window system
// has none to open: started without a command, it shows the usage).
bool hasNativeWindow();

}  // namespace krv
