// The structural rules of a manifest. A manifest that passes can be
// scanned, downloaded and installed without further checks of its shape.
#include <map>
#include <set>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "core/format/manifest_json.h"
#include "core/format/paths.h"
#include "core/format/url.h"

namespace krv {

namespace {

constexpr std::size_t kMaxChampionships = 200;
constexpr std::size_t kMaxPackages = 100;
constexpr std::size_t kMaxFiles = 25'000;

bool isKind(std::string_view k) {
  return k == "skinpack" || k == "mod" || k == "patch" || k == "other";
}

Error prefixed(const std::string& id, const Error& cause) { return Error::wrap(id, cause); }

Status validateFiles(const Package& p) {
  if (p.Files.empty() || p.Files.size() > kMaxFiles) {
    return fail(formatText("%s: no files specified", p.ID.c_str()));
  }
  std::set<std::string> keys;
  for (const FileSpec& f : p.Files) {
    if (auto rel = safeRel(f.Path); !rel) return fail(prefixed(p.ID, rel.error()));
    if (!keys.insert(pathKey(f.Path)).second) {
      return fail(formatText("%s: duplicate path %s", p.ID.c_str(), f.Path.c_str()));
    }
    if (p.InstallMode == "copy" && !allowedCopyPath(f.Path)) {
      return fail(formatText("%s: automatic installation is not allowed to %s", p.ID.c_str(),
                             f.Path.c_str()));
    }
    if (!isDigest(f.SHA256) || f.Size < 0) {
      return fail(formatText("%s: invalid file hash", p.ID.c_str()));
    }
  }
  return ok();
}

Status validatePackage(const Package& p, std::set<std::string>& seenIDs) {
  if (!isPackageID(p.ID) || seenIDs.contains(p.ID) || p.Name.empty() || p.Version.empty()) {
    return fail("Invalid or duplicate package ID: " + quote(p.ID));
  }
  seenIDs.insert(p.ID);
  const char* id = p.ID.c_str();
  if (!isKind(p.Kind)) return fail(formatText("Unknown package type: %s", id));
  if (p.InstallMode != "copy" && p.InstallMode != "manual") {
    return fail(formatText("Unknown installation mode: %s", id));
  }
  if (auto st = validateSource(p.URL, true); !st) return fail(prefixed(p.ID, st.error()));
  if (!p.IconURL.empty()) {
    if (auto st = validateSource(p.IconURL, false); !st) {
      return fail(prefixed(p.ID + ": iconUrl", st.error()));
    }
  }
  if (!p.Source.empty() && p.Source != "zip" && p.Source != "files") {
    return fail(formatText("%s: invalid source", id));
  }
  if (p.Source == "files") {
    // A bare "?" or "#" carries nothing and is not refused.
    auto url = parseUrl(p.URL);
    if (!url || !url->query.empty() || !url->fragment.empty()) {
      return fail(formatText("%s: HTTPS folder must not have query or fragment", id));
    }
  } else if (!isDigest(p.ArchiveSHA256)) {
    return fail(formatText("%s: ZIP requires archiveSha256", id));
  }
  return validateFiles(p);
}

Status validateLinkedUpdates(const Championship& c) {
  std::map<std::string_view, const Package*> byID;
  for (const Package& p : c.Packages) byID.emplace(p.ID, &p);
  std::set<std::string_view> targeted;
  for (const Package& p : c.Packages) {
    if (p.BasePackageID.empty()) continue;
    const char* id = p.ID.c_str();
    auto base = byID.find(p.BasePackageID);
    if (base == byID.end() || base->second == &p || !base->second->BasePackageID.empty()) {
      return fail(formatText(
          "%s: basePackageId must reference a standalone package in the same championship", id));
    }
    if (p.InstallMode != "copy") {
      return fail(formatText("%s: linked updates must use automatic copy mode", id));
    }
    if (!targeted.insert(p.BasePackageID).second) {
      return fail(formatText("%s: only one updates package may target each base package", id));
    }
  }
  return ok();
}

}  // namespace

Status validateManifest(const Manifest& m) {
  if (m.Format != 1) return fail("Unsupported manifest format (expected format: 1)");
  if (m.Championships.size() > kMaxChampionships) return fail("Too many championships");
  std::set<std::string> seenIDs;
  for (const Championship& c : m.Championships) {
    if (!isPackageID(c.ID) || trimSpace(c.Name).empty()) return fail("Invalid championship");
    if (c.Packages.size() > kMaxPackages) return fail("Too many packages for a championship");
    for (const Package& p : c.Packages) {
      if (auto st = validatePackage(p, seenIDs); !st) return st;
    }
    if (auto st = validateLinkedUpdates(c); !st) return st;
  }
  if (!m.Client.ReleaseURL.empty()) {
    if (auto st = validateSource(m.Client.ReleaseURL, true); !st) return st;
  }
  return ok();
}

}  // namespace krv
