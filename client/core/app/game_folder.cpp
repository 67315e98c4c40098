/*
 * Builds a list of likely installation folders as plain text, without looking at the disk, and
 * then tests them in order. Detection and a direct check of one folder share checkAMS2, so both
 * accept the same folders.
 */
#include "core/app/game_folder.h"

#include "base/text.h"
#include "core/app/steam_library.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace krv {

std::vector<std::string> ams2Candidates() {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    auto base = host::get(var);
    if (base && !base->empty()) {
      out.push_back(fs::join({*base, "Steam", "steamapps", "common", "Automobilista 2"}));
    }
  }
  // Five drives with three library folders each give 15 paths, so the list holds 17 when both
  // variables above are set.
  for (const char* drive : {"C:\\", "D:\\", "E:\\", "F:\\", "G:\\"}) {
    for (const char* library : {"SteamLibrary", "Steam", "Games\\SteamLibrary"}) {
      out.push_back(fs::join({drive, library, "steamapps", "common", "Automobilista 2"}));
    }
  }
  return out;
}

std::string detectAMS2() {
  for (const std::string& candidate : ams2Candidates()) {
    if (checkAMS2(candidate)) return candidate;
  }
  // Where the game runs under Proton: the libraries of the user's Steam.
  for (const std::string& candidate : steamLibraryCandidates()) {
    if (checkAMS2(candidate)) return candidate;
  }
  return {};
}

Status checkAMS2(const std::string& path) {
  if (trimSpace(path).empty()) return fail("Choose the Automobilista 2 installation folder");
  auto abs = fs::absolute(path);
  if (!abs) return fail(abs.error());
  for (const char* exe : {"AMS2.exe", "AMS2AVX.exe"}) {
    auto info = fs::stat(fs::join({*abs, exe}));
    // A failed stat only moves on to the next name, and a folder named like the program does not
    // count.
    if (info && !info->isDir) return ok();
  }
  return fail("Neither AMS2.exe nor AMS2AVX.exe was found in this folder");
}

}  // namespace krv
