// The structural rules of a manifest. A manifest that passes can be
// scanned, downloaded and installed without further checks of its shape.
//
// The rules are one walk that reports each failure with its place. The
// administrators' check lets it go on after each; validateManifest ends it
// at the first, so a client refuses a manifest with the message of the first
// rule it breaks and does no work for the rest of the document.
#include <map>
#include <optional>
#include <set>
#include <source_location>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "core/format/manifest_json.h"
#include "core/format/manifest_rules.h"
#include "core/format/paths.h"
#include "core/format/url.h"

namespace krv {

namespace {

// Each limit is the largest count that passes: 200 championships are accepted and 201 refused. The
// decoder keeps one element past a limit so that the comparisons below can see an overlong list.
// Raising a limit here without storedLimit would let a list that was cut short pass as complete.
constexpr std::size_t kMaxChampionships = 200;
constexpr std::size_t kMaxPackages = 100;
constexpr std::size_t kMaxFiles = 25'000;

bool isKind(std::string_view k) {
  return k == "skinpack" || k == "mod" || k == "patch" || k == "other";
}

Error prefixed(const std::string& id, const Error& cause) { return Error::wrap(id, cause); }

// One walk over one manifest. It goes down from manifest to championship to package to files, and
// checks the links between a championship's packages once all of them have been visited. Every
// failure goes through put, which adds the current place.
class RuleWalk {
 public:
  RuleWalk(const std::function<void(RuleFailure)>& report, const RuleWalkOptions& options)
      : report_(report), options_(options) {}

  void manifest(const Manifest& m) {
    if (m.Format != 1) put(Error("Unsupported manifest format (expected format: 1)"), "format");
    if (m.Championships.size() > kMaxChampionships) {
      put(Error("Too many championships"), "championships");
    }
    for (std::size_t c = 0; c < m.Championships.size() && !done(); ++c) {
      at_ = {static_cast<int>(c), -1, -1};
      championship(m.Championships[c]);
    }
    at_ = {};
    if (!m.Client.ReleaseURL.empty() && !done()) {
      if (auto st = validateSource(m.Client.ReleaseURL, true); !st) {
        put(st.error(), "client.releaseUrl");
      }
    }
  }

 private:
  struct At {
    int championship = -1, package = -1, file = -1;
  };
  // Both are references, so the walk must end before the callback and the options do.
  const std::function<void(RuleFailure)>& report_;
  const RuleWalkOptions& options_;
  // Each loop sets its index before going down and restores -1 afterwards, so that a failure of an
  // outer record never carries the index of an inner one.
  At at_;
  // Spans the whole manifest: the same ID in two championships is a duplicate.
  std::set<std::string> seenIDs_;
  std::size_t reported_ = 0;

  // True once the walk has nothing more to do.
  bool done() const { return options_.firstOnly && reported_ > 0; }

  // Each call names one rule, told apart by the line it stands on.
  void put(Error e, std::string_view key,
           std::source_location rule = std::source_location::current()) {
    // Rules may call put several times in a row because this check drops everything after the
    // first failure of a first-only walk. The done() checks elsewhere save work.
    if (done()) return;
    ++reported_;
    report_(RuleFailure{std::move(e), at_.championship, at_.package, at_.file, key,
                        static_cast<int>(rule.line())});
  }
  void put(std::string text, std::string_view key,
           std::source_location rule = std::source_location::current()) {
    // The caller's location is passed on. Left to its default, it would be this line, and all text
    // failures would share one rule number.
    put(Error(std::move(text)), key, rule);
  }

  // An id or a path as the next message shows it: whole in the first
  // message, shortened (at a character boundary) in the later ones.
  std::string shown(const std::string& text) const {
    // Messages are built before put counts them, so the count is still 0 while the first one is
    // composed.
    if (reported_ == 0 || text.size() <= options_.shownLength) return text;
    // Steps back over UTF-8 continuation bytes. With a limit of 2, the bytes 61 C3 A9 62 are cut
    // at 1, since A9 continues C3, and give "a...".
    std::size_t cut = options_.shownLength;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
  }

  void championship(const Championship& c) {
    // A name of nothing but blanks counts as missing. When both values are bad, the failure names
    // the ID.
    if (!isPackageID(c.ID) || trimSpace(c.Name).empty()) {
      put("Invalid championship", isPackageID(c.ID) ? "name" : "id");
    }
    if (c.Packages.size() > kMaxPackages) put("Too many packages for a championship", "packages");
    for (std::size_t p = 0; p < c.Packages.size() && !done(); ++p) {
      at_.package = static_cast<int>(p);
      package(c.Packages[p]);
    }
    at_.package = -1;
    // Runs after the loop because a base package may stand later in the list than its update.
    if (!done()) linkedUpdates(c);
  }

  void package(const Package& p) {
    const bool duplicate = seenIDs_.contains(p.ID);
    if (!isPackageID(p.ID) || duplicate || p.Name.empty() || p.Version.empty()) {
      put("Invalid or duplicate package ID: " + quote(shown(p.ID)), !isPackageID(p.ID) || duplicate
                                                                        ? "id"
                                                                    : p.Name.empty() ? "name"
                                                                                     : "version");
    } else {
      // Only an ID whose record passed is remembered, so a package refused for its name or version
      // does not make a later one with that ID a duplicate.
      seenIDs_.insert(p.ID);
    }
    if (done()) return;
    if (!isKind(p.Kind)) put(formatText("Unknown package type: %s", shown(p.ID).c_str()), "kind");
    if (p.InstallMode != "copy" && p.InstallMode != "manual") {
      put(formatText("Unknown installation mode: %s", shown(p.ID).c_str()), "installMode");
    }
    if (done()) return;
    if (auto st = validateSource(p.URL, true); !st) put(prefixed(shown(p.ID), st.error()), "url");
    if (!p.IconURL.empty() && !done()) {
      // Icons must use HTTPS, while the package address above may also be HTTP on the local
      // machine.
      if (auto st = validateSource(p.IconURL, false); !st) {
        put(prefixed(shown(p.ID) + ": iconUrl", st.error()), "iconUrl");
      }
    }
    if (!p.Source.empty() && p.Source != "zip" && p.Source != "files") {
      put(formatText("%s: invalid source", shown(p.ID).c_str()), "source");
    }
    if (done()) return;
    // An empty source is treated like "zip" and needs the archive digest.
    if (p.Source == "files") {
      // A bare "?" or "#" carries nothing and is not refused.
      auto url = parseUrl(p.URL);
      if (!url || !url->query.empty() || !url->fragment.empty()) {
        put(formatText("%s: HTTPS folder must not have query or fragment", shown(p.ID).c_str()),
            "url");
      }
    } else if (!isDigest(p.ArchiveSHA256)) {
      put(formatText("%s: ZIP requires archiveSha256", shown(p.ID).c_str()), "archiveSha256");
    }
    if (!done()) files(p);
  }

  void files(const Package& p) {
    if (p.Files.empty() || p.Files.size() > kMaxFiles) {
      put(formatText("%s: no files specified", shown(p.ID).c_str()), "files");
    }
    // Kept per package, so two packages may list the same path. The keys ignore letter case and
    // slash direction: "UserData\A.txt" repeats "userdata/a.txt".
    std::set<std::string> keys;
    for (std::size_t i = 0; i < p.Files.size() && !done(); ++i) {
      at_.file = static_cast<int>(i);
      const FileSpec& f = p.Files[i];
      if (auto rel = safeRel(f.Path); !rel) put(prefixed(shown(p.ID), rel.error()), "path");
      if (!keys.insert(pathKey(f.Path)).second) {
        put(formatText("%s: duplicate path %s", shown(p.ID).c_str(), shown(f.Path).c_str()),
            "path");
      }
      // Manual packages may name other folders, but their paths must still pass safeRel.
      if (p.InstallMode == "copy" && !allowedCopyPath(f.Path)) {
        put(formatText("%s: automatic installation is not allowed to %s", shown(p.ID).c_str(),
                       shown(f.Path).c_str()),
            "path");
      }
      // A size of 0 passes. If the digest is bad too, the failure names the digest.
      if (!isDigest(f.SHA256) || f.Size < 0) {
        put(formatText("%s: invalid file hash", shown(p.ID).c_str()),
            isDigest(f.SHA256) ? "size" : "sha256");
      }
    }
    at_.file = -1;
  }

  void linkedUpdates(const Championship& c) {
    // The views point into the championship's own strings, which must stay unchanged during the
    // walk. For a repeated ID the first package is kept.
    std::map<std::string_view, const Package*> byID;
    for (const Package& p : c.Packages) byID.emplace(p.ID, &p);
    std::set<std::string_view> targeted;
    for (std::size_t i = 0; i < c.Packages.size() && !done(); ++i) {
      const Package& p = c.Packages[i];
      if (p.BasePackageID.empty()) continue;
      at_.package = static_cast<int>(i);
      auto base = byID.find(p.BasePackageID);
      // Links are one level deep: if A updates B and B updates C, A is refused because B is not
      // standalone.
      if (base == byID.end() || base->second == &p || !base->second->BasePackageID.empty()) {
        put(formatText(
                "%s: basePackageId must reference a standalone package in the same championship",
                shown(p.ID).c_str()),
            "basePackageId");
      }
      if (p.InstallMode != "copy") {
        put(formatText("%s: linked updates must use automatic copy mode", shown(p.ID).c_str()),
            "installMode");
      }
      // The first update in list order claims the base and each later one is reported, even when
      // the base does not exist.
      if (!targeted.insert(p.BasePackageID).second) {
        put(formatText("%s: only one updates package may target each base package",
                       shown(p.ID).c_str()),
            "basePackageId");
      }
    }
    at_.package = -1;
  }
};

}  // namespace

void visitManifestRules(const Manifest& m, const std::function<void(RuleFailure)>& report,
                        const RuleWalkOptions& options) {
  RuleWalk(report, options).manifest(m);
}

Status validateManifest(const Manifest& m) {
  std::optional<Error> first;
  RuleWalkOptions options;
  options.firstOnly = true;
  // With firstOnly the callback runs at most once, so the stored error is never overwritten.
  visitManifestRules(
      m, [&](RuleFailure f) { first = std::move(f.error); }, options);
  if (first) return fail(std::move(*first));
  return ok();
}

}  // namespace krv
