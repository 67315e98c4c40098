// Installing the client for the current account, and removing it again.
#pragma once

#include <string>

#include "base/error.h"

namespace krv::setup {

// %LOCALAPPDATA%\Programs\Korvane\KRV Client; the relative path
// Programs\Korvane\KRV Client when LOCALAPPDATA is unset.
std::string installDir();

// Unpacks and proves the client into the installation folder, keeping one
// backup of the client it replaces, puts a copy of the running program beside
// it as the uninstaller, writes the uninstall entry and then makes the
// shortcuts.
// Never deletes the installed client without a backup of it.
Status install();

// Removes the shortcuts and the uninstall entry, then the client's files, and
// leaves the uninstaller and the folder to a delayed removal that outlives
// this process. The client's data folder and the game folder are untouched.
Status uninstallClient();

}  // namespace krv::setup
