// The game process and the Windows shell: is the game running, show a
// download in Explorer. (The folder picker belongs to the window: it is
// modal to it.)
#pragma once

#include <string>

#include "base/error.h"
#include "core/app/env.h"

namespace krv {

// True when AMS2.exe or AMS2AVX.exe (in any letter case) is in the
// system's process list. A list that cannot be read counts as "not
// running". Starts no program.
bool gameRunning(Env& env);

// Shows the file selected in its folder (Explorer on Windows; the
// desktop's opener on the file's folder elsewhere), or the folder. Fails
// only when that program cannot be started.
Status revealFile(Env& env, const std::string& path);
Status revealFolder(Env& env, const std::string& path);

}  // namespace krv
