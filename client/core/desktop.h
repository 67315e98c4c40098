// The game process and the Windows shell: is the game running, let the user
// pick the game folder, show a download in Explorer.
#pragma once

#include <string>

#include "base/error.h"

namespace krv {

// True when tasklist lists AMS2.exe or AMS2AVX.exe. Any tasklist failure
// counts as "not running".
bool gameRunning();

// The folder the user picked in PowerShell's folder dialog, or
// "Folder selection cancelled".
Result<std::string> browseForAMS2();

// Opens Explorer on the file's folder with the file selected, or on the
// folder. Fails only when Explorer cannot be started.
Status revealFile(const std::string& path);
Status revealFolder(const std::string& path);

}  // namespace krv
