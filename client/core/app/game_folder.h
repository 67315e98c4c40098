// Finding and recognising the game folder.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace krv {

// The standard Steam locations, in the order they are tried: under
// ProgramFiles(x86), under ProgramFiles, then C: to G: with the library
// folders SteamLibrary, Steam and Games\SteamLibrary.
std::vector<std::string> ams2Candidates();

// The first candidate that checkAMS2 accepts, or "" when none does; after
// the standard candidates, those of the user's Steam libraries on a system
// where the game runs under Proton (steam_library.h).
std::string detectAMS2();

// No error when the folder holds AMS2.exe or AMS2AVX.exe (a file, links
// followed); otherwise "Choose the Automobilista 2 installation folder" for a
// blank path or "Neither AMS2.exe nor AMS2AVX.exe was found in this folder".
Status checkAMS2(const std::string& path);

}  // namespace krv
