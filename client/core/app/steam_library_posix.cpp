#include <algorithm>

#include "core/app/steam_library.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace krv {

namespace {

// The libraries that the Steam install's list names; nothing when the list
// is missing, is no plain file or is larger than any real one.
std::vector<std::string> listedLibraries(const std::string& steamRoot) {
  const std::string list = fs::join({steamRoot, "steamapps", "libraryfolders.vdf"});
  auto info = fs::stat(list);
  if (!info || !info->isRegular || info->size > kMaxLibraryFile) return {};
  auto text = fs::readFile(list, kMaxLibraryFile);
  if (!text) return {};
  return parseLibraryFolders(*text);
}

}  // namespace

std::vector<std::string> steamLibraryCandidates() {
  auto home = host::get("HOME");
  if (!home || !fs::isAbsolute(*home)) return {};
  std::vector<std::string> out;
  const auto add = [&](const std::string& library) {
    std::string folder = steamGameFolder(library);
    if (std::ranges::find(out, folder) == out.end()) out.push_back(std::move(folder));
  };
  for (const std::string& root :
       {fs::join({*home, ".steam", "steam"}), fs::join({*home, ".local", "share", "Steam"})}) {
    add(root);
    for (const std::string& library : listedLibraries(root)) add(library);
  }
  return out;
}

}  // namespace krv
