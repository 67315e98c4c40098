/*
 * Runs the descriptor tool from checked options to its result: refusedOption looks at the values
 * first, then the folder or archive is described, and the record is printed, saved to a file or
 * put into an existing manifest. Each step that fails prints one or more "CHYBA" lines to the
 * error stream and ends the run with status 1, so later steps can rely on what earlier ones
 * established. Also here are the check of a single record inside a small manifest built around it
 * and the test for the folders a manual install fills.
 */
#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "core/format/manifest_check.h"
#include "core/format/manifest_json.h"
#include "core/format/paths.h"
#include "core/format/url.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "tool/descriptor.h"

namespace krv {

namespace {

// Flushes after each piece, so that lines sent to the output and error streams keep their order
// when both end up in the same place.
void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Lets refusedOption name a bad -kind before any archive or folder is read.
bool isKind(std::string_view k) {
  return k == "skinpack" || k == "mod" || k == "patch" || k == "other";
}

std::string named(std::string_view option, const std::string& value) {
  return "-" + std::string(option) + " " + quote(value);
}

// The manifest read for -into, its new text, and each finding of the
// whole result that stands in the way.
int describeInto(const Options& opts, const Package& pkg, std::FILE* out, std::FILE* err) {
  auto previous = readManifestForInto(opts.into);
  if (!previous) {
    put(err, "CHYBA: " + named("into", opts.into) + ": " + previous.error().text() + "\n");
    return 1;
  }
  std::vector<std::string> carried;
  // front() is valid because refusedOption has already refused -into with anything but exactly one
  // championship.
  auto text =
      spliceIntoManifest(previous->bytes, opts.into, opts.championships.front(), pkg, &carried);
  if (!text) {
    put(err, "CHYBA: " + text.error().text() + "\n");
    return 1;
  }
  // The complete new text is checked, not just the record, so an error elsewhere in the manifest
  // stops the run too. Nothing has been written yet; the positions in the findings refer to the
  // new text.
  const ManifestCheck check = checkManifest(*text, host::localNow().year);
  if (check.errors() > 0) {
    for (const Finding& f : check.findings) {
      if (f.severity != Severity::Error) continue;
      put(err, formatText("CHYBA: %s: the result would not validate: %d:%d: %s%s%s\n",
                          named("into", opts.into).c_str(), f.line, f.column, f.path.c_str(),
                          f.path.empty() ? "" : ": ", f.message.c_str()));
    }
    return 1;
  }
  // Hands back what was read at the start, so that a manifest changed in the meantime is refused
  // instead of overwritten.
  if (auto st = replaceManifestFile(opts.into, *previous, *text); !st) {
    put(err, "CHYBA: " + named("into", opts.into) + ": " + st.error().text() + "\n");
    return 1;
  }
  // Only findings that did not block the write are left, and they are told after the file is in
  // place.
  for (const Finding& f : check.findings) {
    put(err, formatText("%s:%d:%d: warning: %s%s%s\n", opts.into.c_str(), f.line, f.column,
                        f.path.c_str(), f.path.empty() ? "" : ": ", f.message.c_str()));
  }
  put(out,
      formatText("%s: %s %s in %s (previous kept as %s.bak)\n", opts.into.c_str(), pkg.ID.c_str(),
                 pkg.Version.c_str(), opts.championships.front().c_str(), opts.into.c_str()));
  if (!carried.empty()) {
    std::string keys;
    for (const std::string& k : carried) keys += (keys.empty() ? "" : ", ") + k;
    put(out, formatText("%s: %s keeps from the record it replaced: %s\n", opts.into.c_str(),
                        pkg.ID.c_str(), keys.c_str()));
  }
  return 0;
}

// Each path a manual package leaves out, on a line of its own (the first
// few, then how many more), so that the administrator sees what drivers
// will not be checked for.
void reportLeftOut(const std::vector<std::string>& leftOut, std::FILE* err) {
  constexpr std::size_t kNamed = 10;
  for (std::size_t k = 0; k < leftOut.size() && k < kNamed; ++k) {
    put(err, "left out " + leftOut[k] +
                 ": a manual install puts files only into Vehicles/, UserData/, Tracks/, Mods/, "
                 "Pakfiles/ and Data/ of the game folder, where the scan looks for them\n");
  }
  // With 12 paths left out, ten are named and this line counts the other 2; with exactly 10 it is
  // not printed.
  if (leftOut.size() > kNamed) {
    put(err,
        formatText("left out %zu more files outside those folders\n", leftOut.size() - kNamed));
  }
}

}  // namespace

bool manualTopFolder(std::string_view path) {
  const std::string lower = toLowerAscii(path);
  // The prefixes must be in lower case to match the lowered path. Their closing slash keeps whole
  // names apart: "Data/a.bin" passes, "Database/a.bin" and a plain file called "data" do not.
  for (std::string_view top :
       {"vehicles/", "userdata/", "tracks/", "mods/", "pakfiles/", "data/"}) {
    if (lower.starts_with(top)) return true;
  }
  return false;
}

Status validateDescription(const Package& pkg, const char* championshipID,
                           const char* championshipName) {
  Manifest m;
  m.Format = 1;
  Championship c;
  c.ID = championshipID;
  c.Name = championshipName;
  // A package naming itself as its base gets no extra record, which would only put the same id
  // into the list twice.
  if (!pkg.BasePackageID.empty() && pkg.BasePackageID != pkg.ID) {
    // The base as it stands in the manifest is checked with -into; alone
    // the update's own rules are what can be checked.
    Package base;
    // This record has to pass validateManifest on its own: a rule it broke would be reported for a
    // package the administrator never described.
    base.ID = pkg.BasePackageID;
    base.Name = base.ID;
    base.Kind = "other";
    base.Version = "1";
    base.InstallMode = "copy";
    base.URL = "https://127.0.0.1/";
    base.ArchiveSHA256 = std::string(64, '0');
    base.Files.push_back(FileSpec{"UserData/base", std::string(64, '0'), 0});
    c.Packages.push_back(std::move(base));
  }
  c.Packages.push_back(pkg);
  m.Championships.push_back(std::move(c));
  return validateManifest(m);
}

// Tests run in a fixed order and the first refusal is returned, so a run with several bad values
// reports them one at a time.
std::string refusedOption(const Options& opts) {
  const bool folder = !opts.makeFolder.empty();
  const std::string supply =
      folder ? "Vypln -id -name -version" : "Please supply -id, -name and -version";
  if (!isPackageID(opts.id)) return supply + " (" + named("id", opts.id) + ")";
  if (opts.name.empty()) return supply + " (" + named("name", opts.name) + ")";
  if (opts.version.empty()) return supply + " (" + named("version", opts.version) + ")";
  if (auto st = validateSource(opts.url, true); !st) {
    return named("url", opts.url) + ": " + st.error().text();
  }
  if (folder) {
    // Applies to folders only: an address ending in "?v=2" is refused here for -make-folder, but
    // this test does not touch an archive's address.
    auto url = parseUrl(opts.url);
    if (!url || !url->query.empty() || !url->fragment.empty()) {
      return named("url", opts.url) + ": " +
             formatText("%s: HTTPS folder must not have query or fragment", opts.id.c_str());
    }
  }
  if (!isKind(opts.kind)) {
    return named("kind", opts.kind) + ": " +
           formatText("Unknown package type: %s", opts.id.c_str());
  }
  if (opts.mode != "copy" && opts.mode != "manual") {
    return named("mode", opts.mode) + ": " +
           formatText("Unknown installation mode: %s", opts.id.c_str());
  }
  if (!opts.base.empty()) {
    // A package cannot be an update of itself. Whether the base really exists in the championship
    // cannot be seen from the options alone.
    if (!isPackageID(opts.base) || opts.base == opts.id) {
      return named("base", opts.base) + ": " +
             formatText(
                 "%s: basePackageId must reference a standalone package in the same championship",
                 opts.id.c_str());
    }
    if (opts.mode != "copy") {
      // Names both options, because either one could be changed to settle the conflict.
      return named("base", opts.base) + " with " + named("mode", opts.mode) + ": " +
             formatText("%s: linked updates must use automatic copy mode", opts.id.c_str());
    }
  }
  if (!opts.into.empty() && !opts.output.empty()) {
    return named("output", opts.output) + " and " + named("into", opts.into) +
           ": one destination at a time";
  }
  // describeInto takes the first championship without looking, so none or several must be stopped
  // here.
  if (!opts.into.empty() && opts.championships.size() != 1) {
    return named("into", opts.into) + " needs one -championship ID to put the package into";
  }
  if (opts.into.empty() && !opts.championships.empty()) {
    return named("championship", opts.championships.front()) + " goes with -into MANIFEST";
  }
  return "";
}

int runDescriptorTool(const Options& opts, std::FILE* out, std::FILE* err) {
  if (std::string refused = refusedOption(opts); !refused.empty()) {
    put(err, "CHYBA: " + refused + "\n");
    return 1;
  }
  // The folder wins when both are given; the values go on exactly as typed.
  std::vector<std::string> leftOut;
  auto pkg = !opts.makeFolder.empty()
                 ? describeFolder(opts.makeFolder, opts.id, opts.name, opts.kind, opts.version,
                                  opts.mode, opts.url, opts.base, &leftOut)
                 : describeArchive(opts.makePackage, opts.id, opts.name, opts.kind, opts.version,
                                   opts.mode, opts.url, opts.base, &leftOut);
  if (!pkg) {
    put(err, "CHYBA: " + pkg.error().text() + "\n");
    return 1;
  }
  // Goes to the error stream, which keeps the JSON on standard output clear of messages, and comes
  // before any result is written.
  reportLeftOut(leftOut, err);
  // With -into the record goes into the manifest and its JSON is not printed separately.
  if (!opts.into.empty()) return describeInto(opts, *pkg, out, err);
  std::string json = encodePackage(*pkg);
  // Only the archive's text is trimmed; the folder's is used just as encodePackage gives it. Both
  // outputs below then add one line feed.
  if (opts.makeFolder.empty()) json = std::string(trimSpace(json));
  if (!opts.output.empty()) {
    // UTF-8 without a byte-order mark, so that PowerShell users need no
    // redirection (which would re-encode the text).
    if (auto saved = fs::writeFile(opts.output, json + "\n", 0644); !saved) {
      put(err, "CHYBA pri ukladani JSON: " + saved.error().text() + "\n");
      return 1;
    }
    put(out, "JSON ulozen jako UTF-8 bez BOM: " + opts.output + "\n");
    return 0;
  }
  put(out, json + "\n");
  return 0;
}

}  // namespace krv
