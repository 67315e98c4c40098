// The setup window: what will be installed, Install and Cancel, the
// installation on a background task and the launch question at the end.
#pragma once

#include <string_view>

#include "base/error.h"

namespace krv::setup {

// Builds the window and runs its message loop until the window is closed
// or the installation has ended. Fails only when the class or the window
// cannot be made. Never returns while an installation is running.
Status showSetup();

// A message box owned by the setup window (no owner when there is none);
// gives the button pressed (IDYES is 6).
int winText(std::string_view caption, std::string_view text, unsigned flags);

}  // namespace krv::setup
