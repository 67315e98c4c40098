/*
 * Hashes a package's files in the game folder and condenses the outcome into counts, a list of
 * invalid paths and a status word. Both package scans run through one internal function; the
 * override map adds a second acceptable digest for files that a linked update replaces.
 * linkedOverrideSpecs builds that map, and its keys and the lookups both go through pathKey, so
 * they have to change together.
 */
#include "core/scan.h"

#include <set>

#include "core/game_folder.h"
#include "core/paths.h"

namespace krv {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The digest of the file's override entry matches, if there is one.
bool matchesOverride(const OverrideMap* overrides, const FileSpec& file,
                     const std::string& digest) {
  if (overrides == nullptr) return false;
  auto it = overrides->find(pathKey(file.Path));
  return it != overrides->end() && sameDigest(digest, it->second.SHA256);
}

std::string decideStatus(const ScanResult& r) {
  // Nothing present but something invalid is "outdated", not "missing". Two of three files present
  // is "outdated" as well, and a package that lists no files comes out as "missing".
  if (r.Present == 0 && r.Invalid.empty()) return "missing";
  if (r.Present != r.Total || !r.Invalid.empty()) return "outdated";
  return "ok";
}

ScanResult scan(Env& env, const std::string& gameDir, const OverrideMap* overrides,
                const Package& pkg) {
  ScanResult r;
  // Set before the folder check, so an "unknown" result still carries the number of listed files.
  r.Total = static_cast<std::int64_t>(pkg.Files.size());
  if (!checkAMS2(gameDir)) {
    r.Status = "unknown";
    return r;
  }
  // A path listed twice is still reported once.
  std::set<std::string> reported;
  auto markInvalid = [&](const std::string& path) {
    // insert tells whether the path is new, which keeps Invalid in manifest order without repeats.
    if (reported.insert(path).second) r.Invalid.push_back(path);
  };
  for (const FileSpec& file : pkg.Files) {
    auto target = safeTarget(gameDir, file.Path);
    if (!target) {
      markInvalid(file.Path);
      continue;
    }
    auto digest = fileSHA256(env, *target);
    if (!digest) {
      // An absent file is simply not installed; anything else in its place
      // that cannot be read as a file is wrong.
      if (!digest.error().notFound()) markInvalid(file.Path);
      continue;
    }
    // Counts files that could be hashed, whether right or wrong: a file with a wrong digest raises
    // Present and is listed in Invalid too.
    ++r.Present;
    // The package's own digest stays valid beside the override's, so a base file not yet updated
    // is still accepted.
    if (!sameDigest(*digest, file.SHA256) && !matchesOverride(overrides, file, *digest)) {
      markInvalid(file.Path);
    }
  }
  r.Status = decideStatus(r);
  return r;
}

}  // namespace

bool sameDigest(std::string_view a, std::string_view b) {
  // Digests of different length differ; the check also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

ScanResult scanPackage(Env& env, const std::string& gameDir, const Package& pkg) {
  return scan(env, gameDir, nullptr, pkg);
}

OverrideMap linkedOverrideSpecs(const Manifest* manifest, std::string_view baseID) {
  OverrideMap overrides;
  // An empty baseID would otherwise match packages whose own BasePackageID is empty.
  if (manifest == nullptr || baseID.empty()) return overrides;
  for (const Championship& champ : manifest->Championships) {
    for (const Package& pkg : champ.Packages) {
      if (pkg.BasePackageID != baseID) continue;
      for (const FileSpec& file : pkg.Files) overrides.insert_or_assign(pathKey(file.Path), file);
    }
  }
  return overrides;
}

ScanResult scanPackageWithUpdates(Env& env, const std::string& gameDir,
                                  const OverrideMap* overrides, const Package& pkg) {
  if (overrides == nullptr || overrides->empty()) return scanPackage(env, gameDir, pkg);
  return scan(env, gameDir, overrides, pkg);
}

bool isCurrentLinkedOverride(Env& env, const std::string& gameDir, std::string_view rel,
                             const OverrideMap& overrides) {
  auto it = overrides.find(pathKey(rel));
  if (it == overrides.end()) return false;
  auto target = safeTarget(gameDir, rel);
  if (!target) return false;
  auto digest = fileSHA256(env, *target);
  // A failed hash ends the test at digest, before its value is read.
  return digest && sameDigest(*digest, it->second.SHA256);
}

}  // namespace krv
