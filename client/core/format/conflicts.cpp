#include "core/format/conflicts.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>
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
  // Each package's path keys in list order, and its files by key (a later
  // entry of one list wins, as the install's own keying does).
  std::vector<std::vector<std::string>> keys(n);
  std::vector<std::unordered_map<std::string, const FileSpec*>> keyed(n);
  // The folders each package's files lie in, by key.
  std::vector<std::unordered_set<std::string>> folders(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (const FileSpec& file : ship.Packages[i].Files) {
      std::string key = pathKey(file.Path);
      keyed[i][key] = &file;
      for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1))
        folders[i].insert(key.substr(0, at));
      keys[i].push_back(std::move(key));
    }
  }
  // The digests of a path that package i's scan takes as right: its own,
  // and those its linked updates give the path.
  auto accepted = [&](std::size_t i, const std::string& key) {
    std::vector<const std::string*> digests{&keyed[i].at(key)->SHA256};
    for (std::size_t k = 0; k < n; ++k) {
      if (ship.Packages[k].BasePackageID.empty() ||
          ship.Packages[k].BasePackageID != ship.Packages[i].ID)
        continue;
      if (auto it = keyed[k].find(key); it != keyed[k].end())
        digests.push_back(&it->second->SHA256);
    }
    return digests;
  };
  auto agree = [&](std::size_t i, std::size_t j, const std::string& key) {
    const auto mine = accepted(i, key);
    const auto theirs = accepted(j, key);
    for (const std::string* a : mine) {
      for (const std::string* b : theirs) {
        if (sameDigest(*a, *b)) return true;
      }
    }
    return false;
  };
  // Whether the file at `key` and package j's files need one path both as
  // a file and as a folder.
  auto fileAtFolder = [&](std::size_t j, const std::string& key) {
    if (folders[j].contains(key)) return true;
    for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
      if (keyed[j].contains(key.substr(0, at))) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Package& first = ship.Packages[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const Package& second = ship.Packages[j];
      if (first.ID == second.ID || linked(first, second)) continue;
      for (std::size_t f = 0; f < keys[i].size(); ++f) {
        const std::string& key = keys[i][f];
        const bool both = keyed[j].contains(key);
        if (both ? agree(i, j, key) : !fileAtFolder(j, key)) continue;
        std::string text =
            first.Name + " and " + second.Name + " both write " + first.Files[f].Path;
        if (!both) text += ": one as a file, the other as a folder";
        found.try_emplace(first.ID, text);
        found.try_emplace(second.ID, std::move(text));
        break;
      }
    }
  }
  return found;
}

std::shared_ptr<const std::vector<std::map<std::string, std::string>>> manifestConflicts(
    const std::shared_ptr<const Manifest>& manifest) {
  using Found = std::vector<std::map<std::string, std::string>>;
  if (!manifest) return nullptr;
  // The last few manifests asked about: a manifest that has gone no longer
  // locks, so a new one at its address is never taken for it.
  struct Entry {
    std::weak_ptr<const Manifest> manifest;
    std::shared_ptr<const Found> found;
  };
  static std::mutex mu;
  static std::vector<Entry> cache;
  {
    std::lock_guard lock(mu);
    for (const Entry& e : cache) {
      if (e.manifest.lock() == manifest) return e.found;
    }
  }
  auto found = std::make_shared<Found>();
  for (const Championship& ship : manifest->Championships) found->push_back(packageConflicts(ship));
  std::lock_guard lock(mu);
  std::erase_if(cache, [](const Entry& e) { return e.manifest.expired(); });
  if (cache.size() >= 4) cache.erase(cache.begin());
  cache.push_back({manifest, found});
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
