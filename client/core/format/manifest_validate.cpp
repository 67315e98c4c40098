// The structural rules of a manifest. A manifest that passes can be
// scanned, downloaded and installed without further checks of its shape.
//
// The rules are one walk that reports every failure with its place and goes
// on; validateManifest keeps the first, so a client refuses a manifest with
// the message of the first rule it breaks.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "core/format/manifest_json.h"
#include "core/format/manifest_rules.h"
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

class RuleWalk {
 public:
  explicit RuleWalk(const std::function<void(RuleFailure)>& report) : report_(report) {}

  void manifest(const Manifest& m) {
    if (m.Format != 1) put(Error("Unsupported manifest format (expected format: 1)"), "format");
    if (m.Championships.size() > kMaxChampionships) {
      put(Error("Too many championships"), "championships");
    }
    for (std::size_t c = 0; c < m.Championships.size(); ++c) {
      at_ = {static_cast<int>(c), -1, -1};
      championship(m.Championships[c]);
    }
    at_ = {};
    if (!m.Client.ReleaseURL.empty()) {
      if (auto st = validateSource(m.Client.ReleaseURL, true); !st) {
        put(st.error(), "client.releaseUrl");
      }
    }
  }

 private:
  struct At {
    int championship = -1, package = -1, file = -1;
  };
  const std::function<void(RuleFailure)>& report_;
  At at_;
  std::set<std::string> seenIDs_;

  void put(Error e, std::string_view key) {
    report_(RuleFailure{std::move(e), at_.championship, at_.package, at_.file, key});
  }
  void put(std::string text, std::string_view key) { put(Error(std::move(text)), key); }

  void championship(const Championship& c) {
    if (!isPackageID(c.ID) || trimSpace(c.Name).empty()) {
      put("Invalid championship", isPackageID(c.ID) ? "name" : "id");
    }
    if (c.Packages.size() > kMaxPackages) put("Too many packages for a championship", "packages");
    for (std::size_t p = 0; p < c.Packages.size(); ++p) {
      at_.package = static_cast<int>(p);
      package(c.Packages[p]);
    }
    at_.package = -1;
    linkedUpdates(c);
  }

  void package(const Package& p) {
    const bool duplicate = seenIDs_.contains(p.ID);
    if (!isPackageID(p.ID) || duplicate || p.Name.empty() || p.Version.empty()) {
      put("Invalid or duplicate package ID: " + quote(p.ID), !isPackageID(p.ID) || duplicate ? "id"
                                                             : p.Name.empty() ? "name"
                                                                              : "version");
    } else {
      seenIDs_.insert(p.ID);
    }
    const char* id = p.ID.c_str();
    if (!isKind(p.Kind)) put(formatText("Unknown package type: %s", id), "kind");
    if (p.InstallMode != "copy" && p.InstallMode != "manual") {
      put(formatText("Unknown installation mode: %s", id), "installMode");
    }
    if (auto st = validateSource(p.URL, true); !st) put(prefixed(p.ID, st.error()), "url");
    if (!p.IconURL.empty()) {
      if (auto st = validateSource(p.IconURL, false); !st) {
        put(prefixed(p.ID + ": iconUrl", st.error()), "iconUrl");
      }
    }
    if (!p.Source.empty() && p.Source != "zip" && p.Source != "files") {
      put(formatText("%s: invalid source", id), "source");
    }
    if (p.Source == "files") {
      // A bare "?" or "#" carries nothing and is not refused.
      auto url = parseUrl(p.URL);
      if (!url || !url->query.empty() || !url->fragment.empty()) {
        put(formatText("%s: HTTPS folder must not have query or fragment", id), "url");
      }
    } else if (!isDigest(p.ArchiveSHA256)) {
      put(formatText("%s: ZIP requires archiveSha256", id), "archiveSha256");
    }
    files(p);
  }

  void files(const Package& p) {
    if (p.Files.empty() || p.Files.size() > kMaxFiles) {
      put(formatText("%s: no files specified", p.ID.c_str()), "files");
    }
    std::set<std::string> keys;
    for (std::size_t i = 0; i < p.Files.size(); ++i) {
      at_.file = static_cast<int>(i);
      const FileSpec& f = p.Files[i];
      if (auto rel = safeRel(f.Path); !rel) put(prefixed(p.ID, rel.error()), "path");
      if (!keys.insert(pathKey(f.Path)).second) {
        put(formatText("%s: duplicate path %s", p.ID.c_str(), f.Path.c_str()), "path");
      }
      if (p.InstallMode == "copy" && !allowedCopyPath(f.Path)) {
        put(formatText("%s: automatic installation is not allowed to %s", p.ID.c_str(),
                       f.Path.c_str()),
            "path");
      }
      if (!isDigest(f.SHA256) || f.Size < 0) {
        put(formatText("%s: invalid file hash", p.ID.c_str()),
            isDigest(f.SHA256) ? "size" : "sha256");
      }
    }
    at_.file = -1;
  }

  void linkedUpdates(const Championship& c) {
    std::map<std::string_view, const Package*> byID;
    for (const Package& p : c.Packages) byID.emplace(p.ID, &p);
    std::set<std::string_view> targeted;
    for (std::size_t i = 0; i < c.Packages.size(); ++i) {
      const Package& p = c.Packages[i];
      if (p.BasePackageID.empty()) continue;
      at_.package = static_cast<int>(i);
      const char* id = p.ID.c_str();
      auto base = byID.find(p.BasePackageID);
      if (base == byID.end() || base->second == &p || !base->second->BasePackageID.empty()) {
        put(formatText(
                "%s: basePackageId must reference a standalone package in the same championship",
                id),
            "basePackageId");
      }
      if (p.InstallMode != "copy") {
        put(formatText("%s: linked updates must use automatic copy mode", id), "installMode");
      }
      if (!targeted.insert(p.BasePackageID).second) {
        put(formatText("%s: only one updates package may target each base package", id),
            "basePackageId");
      }
    }
    at_.package = -1;
  }
};

}  // namespace

void visitManifestRules(const Manifest& m, const std::function<void(RuleFailure)>& report) {
  RuleWalk(report).manifest(m);
}

Status validateManifest(const Manifest& m) {
  std::optional<Error> first;
  visitManifestRules(m, [&](RuleFailure f) {
    if (!first) first = std::move(f.error);
  });
  if (first) return fail(std::move(*first));
  return ok();
}

}  // namespace krv
