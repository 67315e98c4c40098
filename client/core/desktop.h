// The game process and the Windows shell: is the game running, let the user
// pick the game folder, show a download in Explorer.
#pragma once

#include <string>

#include "base/error.h"
#include "core/env.h"

namespace krv {

// True when tasklist lists AMS2.exe or AMS2AVX.exe. Any tasklist failure
// counts as "not running".
bool gameRunning(Env& env);

// The folder the user picked in PowerShell's folder dialog, or
// "Folder selection cancelled".
Result<std::string> browseForAMS2(Env& env);

// Opens Explorer on the file's folder with the file selected, or on the
// folder. Fails only when Explorer cannot be started.
Status revealFile(Env& env, const std::string& path);
Status revealFolder(Env& env, const std::string& path);

}  // namespace krv
