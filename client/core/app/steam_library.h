// Steam's own list of its library folders (steamapps/libraryfolders.vdf),
// where a Steam install on Linux keeps the games it runs under Proton. The
// file is outside input like any other: it is read only up to a size
// limit, parsed without recursion beyond a fixed depth, and only absolute,
// plain paths are taken from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// The largest libraryfolders.vdf that is read.
inline constexpr std::size_t kMaxLibraryFile = 1 << 20;
// The most library folders taken from one file.
inline constexpr std::size_t kMaxLibraries = 64;

// The library folders that a libraryfolders.vdf text lists, in file order
// without repeats: the "path" of each numbered entry, or the value of a
// numbered key in the older form ("1" "/mnt/games/SteamLibrary"). Paths
// that are not absolute, hold "." or ".." elements or control characters,
// or are not UTF-8 are left out. A text that is not a well-formed list
// gives what was read before the fault.
std::vector<std::string> parseLibraryFolders(std::string_view vdf);

// The folder where Steam puts the game in a library.
std::string steamGameFolder(std::string_view library);

// The candidates for the game folder in the current user's Steam installs
// (~/.steam/steam and ~/.local/share/Steam, each itself a library, then
// the libraries its libraryfolders.vdf lists), in that order, without
// repeats. Empty where games do not run under Proton (Windows).
std::vector<std::string> steamLibraryCandidates();

}  // namespace krv
