#include "core/format/conflicts.h"

#include <unordered_map>
#include <vector>

#include "core/format/paths.h"

namespace krv {

namespace {

bool sameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool linked(const Package& a, const Package& b) {
  return (!a.BasePackageID.empty() && a.BasePackageID == b.ID) ||
         (!b.BasePackageID.empty() && b.BasePackageID == a.ID);
}

}  // namespace

std::map<std::string, std::string> packageConflicts(const Championship& ship) {
  std::map<std::string, std::string> found;
  const std::size_t n = ship.Packages.size();
  // Each package's files by path key (a later entry of one list wins, as
  // the install's own keying does).
  std::vector<std::unordered_map<std::string, const FileSpec*>> keyed(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (const FileSpec& file : ship.Packages[i].Files) keyed[i][pathKey(file.Path)] = &file;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Package& first = ship.Packages[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const Package& second = ship.Packages[j];
      if (first.ID == second.ID || linked(first, second)) continue;
      for (const FileSpec& file : first.Files) {
        auto other = keyed[j].find(pathKey(file.Path));
        if (other == keyed[j].end() || sameDigest(file.SHA256, other->second->SHA256)) continue;
        const std::string text = first.Name + " and " + second.Name + " both write " + file.Path;
        found.try_emplace(first.ID, text);
        found.try_emplace(second.ID, text);
        break;
      }
    }
  }
  return found;
}

std::string packageConflict(const Manifest* manifest, const std::string& id) {
  if (manifest == nullptr) return "";
  for (const Championship& ship : manifest->Championships) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID != id) continue;
      auto conflicts = packageConflicts(ship);
      auto it = conflicts.find(id);
      return it == conflicts.end() ? "" : it->second;
    }
  }
  return "";
}

}  // namespace krv
