/*
 * Builds one row per package from a snapshot, estimates what an update of each would fetch, and
 * renders the rows as status text, verify text or JSON. buildReport comes first, because
 * addFetchPlan reads the scan, the missing files and the downloaded flag it fills in; addFetchPlan
 * then adds the installed version and the estimate, and the renderers only read the result. They
 * also work without that second step: a row with no plan shows no amount to fetch in the text and
 * zeros in the JSON. Stored files are judged by size, so the amounts are estimates, not proofs.
 */
#include "tool/package_report.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "core/format/conflicts.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/transfer/archive_update.h"
#include "core/transfer/resume.h"
#include "platform/fs.h"

namespace krv {

namespace {

// Column widths are counted in code points, because bytes would misalign names with accents: a
// two-byte letter counts as 1. The loop advances by the size that decode reports.
std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8::decode(s, i).size) ++n;
  return n;
}

// Any other mode, not just "manual", makes the package a manual one for the counts and for
// needsAction.
bool isCopy(const Package& pkg) { return pkg.InstallMode == "copy"; }

// The listed files that are absent from the game folder.
std::vector<std::string> missingFiles(Env& env, const std::string& gameDir, const Package& pkg,
                                      const ScanResult& scan) {
  std::vector<std::string> out;
  if (scan.Status == "missing") {
    for (const FileSpec& file : pkg.Files) out.push_back(file.Path);
    return out;
  }
  // A package in conflict keeps the numbers of its scan (or of none).
  if (scan.Status != "outdated" && scan.Status != "conflict") return out;
  // Invalid files are left out of the result so that the two lists never share a path; verifyText
  // subtracts both sizes from the total and would otherwise count such a file twice.
  const std::set<std::string> invalid(scan.Invalid.begin(), scan.Invalid.end());
  for (const FileSpec& file : pkg.Files) {
    if (invalid.contains(file.Path)) continue;
    auto target = safeTarget(gameDir, file.Path);
    if (!target) continue;  // an unsafe path is listed as invalid already
    auto info = env.stat(*target);
    // Only a definite "not found" counts as missing. A file that cannot be looked up for another
    // reason is not reported as absent.
    if (!info && info.error().notFound()) out.push_back(file.Path);
  }
  return out;
}

std::string sourceWord(const Package& pkg) {
  return sourceOf(pkg) == PackageSource::Files ? "files" : "zip";
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "downloaded", or what the store lacks and an update would fetch.
std::string downloadText(const PackageRow& row) {
  if (row.downloaded) return "downloaded";
  // No plan at all means addFetchPlan has not run for this row, so nothing can be said about the
  // amount.
  if (!row.fetch) return "not downloaded";
  if (row.fetch->partBytes > 0) return fetchText(*row.fetch);
  const std::string what = fetchText(*row.fetch);
  // The text is empty for a plan of kind Nothing, as for a package that is "ok" in the game folder
  // while the store does not hold it.
  return what.empty() ? "not downloaded" : "not downloaded, to fetch " + what;
}

}  // namespace

// Below 1024 the count is exact; above, each division by 1024 moves one unit on. For 5242880 the
// first division gives 5120, the second 5, hence "5.0 MB". The units end at TB, so larger values
// just grow in TB.
std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return formatText("%.1f %s", value, units[unit]);
}

// The unit is chosen from the total alone, so the two numbers can be compared directly: 1048576 of
// 10485760 gives "1.0 of 10.0 MB". A part that is small beside its total may therefore show as
// 0.0.
std::string formatBytesOf(std::int64_t part, std::int64_t total) {
  if (total < 1024)
    return formatText("%lld of %lld B", static_cast<long long>(part),
                      static_cast<long long>(total));
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double divisor = 1024;
  std::size_t unit = 0;
  while (static_cast<double>(total) / divisor >= 1024 && unit + 1 < std::size(units)) {
    divisor *= 1024;
    ++unit;
  }
  return formatText("%.1f of %.1f %s", static_cast<double>(part) / divisor,
                    static_cast<double>(total) / divisor, units[unit]);
}

std::string fitWidth(const std::string& text, std::size_t width) {
  const std::size_t n = codePoints(text);
  if (n <= width) return text + std::string(width - n, ' ');
  std::string out;
  std::size_t taken = 0;
  // One place is kept for the ellipsis: "abcdef" at width 4 takes three code points and becomes
  // "abc…". Each step copies a whole decoded sequence, so no character is split. The callers in
  // statusText pass widths of at least 1.
  for (std::size_t i = 0; i < text.size() && taken + 1 < width; ++taken) {
    const std::size_t size = utf8::decode(text, i).size;
    out.append(text, i, size);
    i += size;
  }
  return out + "\xE2\x80\xA6";  // …
}

namespace {

// The bytes a broken-off download of the archive's address kept that the
// download goes on from: its record is of the archive's listed length (a
// server that now has another file answers the resume with all of it),
// and its part holds at least the recorded bytes (those after them are
// cut off). 0 otherwise.
std::int64_t keptPart(App& app, const Package& pkg) {
  const std::string archive = app.downloadPath(pkg);
  auto kept = findResumeRecord(app.env(), archive);
  if (!kept) return 0;
  const ResumeRecord* record = &kept->record;
  auto part = app.env().stat(archivePartPath(archive));
  // The part must be known to exist before its size is read. A negative Written turns into a huge
  // unsigned number and fails the size comparison, and 0 fails the last test, so what gets past
  // here is positive. With Size 100 and Written 60, a part of 64 bytes yields 60 and one of 50
  // bytes yields 0.
  if (record->URL != pkg.URL || !part || !part->isRegular ||
      part->size < static_cast<std::uint64_t>(record->Written) || record->Size != pkg.Size ||
      record->Written <= 0) {
    return 0;
  }
  return record->Written;
}

// The files a files-source download fetches: those the game folder lacks
// or holds in another version, less those the store already holds (judged
// by size here; the download proves each by its digest).
PackageRow::Fetch filesFetch(App& app, const PackageRow& row) {
  std::vector<std::string> wanted;
  // Only an "outdated" scan tells which files are already right. For the other statuses that get
  // here the full list is wanted, less what the store holds.
  if (row.scan.Status == "outdated") {
    wanted = row.scan.Invalid;
    wanted.insert(wanted.end(), row.missing.begin(), row.missing.end());
  } else {
    for (const FileSpec& file : row.pkg.Files) wanted.push_back(file.Path);
  }
  const std::string store = app.downloadDir(row.pkg);
  PackageRow::Fetch fetch;
  fetch.kind = PackageRow::Fetch::Kind::Files;
  // Walking the package's list, not the wanted paths, gives each file's size and counts a file
  // once per listing. If files of 10, 20 and 30 bytes are wanted and the store holds the second at
  // 20 bytes, the plan is 2 files and 40 bytes.
  for (const FileSpec& file : row.pkg.Files) {
    if (std::ranges::find(wanted, file.Path) == wanted.end()) continue;
    auto stored = safeTarget(store, file.Path);
    // A listed size of 0 or less skips the store check, so an empty file adds one to files and
    // nothing to bytes.
    if (stored && file.Size > 0) {
      auto info = app.env().stat(*stored);
      if (info && info->size == static_cast<std::uint64_t>(file.Size)) continue;
    }
    fetch.bytes += file.Size;
    ++fetch.files;
  }
  return fetch;
}

// What an update by ranges fetches, when the download takes one: some
// files current in the game folder, the others neither there nor in the
// store (judged by size here, as for a files source).
std::optional<std::int64_t> rangedFetch(App& app, const PackageRow& row) {
  auto current = currentFiles(row.pkg, &row.scan);
  // If currentFiles gives no answer, or no file is current, ranges are ruled out and archiveFetch
  // goes on to the whole archive.
  if (!current || std::ranges::find(*current, true) == current->end()) return std::nullopt;
  // Store files are marked as current in a copy, so that the row's own scan goes on describing the
  // game folder alone.
  ScanResult held = row.scan;
  const std::string store = app.downloadDir(row.pkg);
  for (std::size_t i = 0; i < row.pkg.Files.size(); ++i) {
    const FileSpec& file = row.pkg.Files[i];
    // Current is read by the index of the package's file list, so it must have an entry for each
    // listed file in the same order.
    if (held.Current[i] || file.Size <= 0) continue;
    auto stored = safeTarget(store, file.Path);
    if (!stored) continue;
    auto info = app.env().stat(*stored);
    if (info && info->isRegular && info->size == static_cast<std::uint64_t>(file.Size))
      held.Current[i] = true;
  }
  return rangedUpdateSize(row.pkg, held);
}

PackageRow::Fetch archiveFetch(App& app, const PackageRow& row) {
  using Kind = PackageRow::Fetch::Kind;
  PackageRow::Fetch fetch;
  fetch.whole = row.pkg.Size;
  // The download tries ranges first; a kept part counts only for the
  // whole archive.
  if (auto ranged = rangedFetch(app, row)) {
    fetch.kind = Kind::Ranges;
    fetch.bytes = *ranged;
    return fetch;
  }
  fetch.partBytes = keptPart(app, row.pkg);
  // Some files current: an update by ranges may still take less, once the
  // archive's directory has been read.
  const bool atMost = row.scan.Status == "outdated" && currentFiles(row.pkg, &row.scan);
  // Both kinds take the kept part off: with Size 100 and 60 bytes kept, bytes is 40, while whole
  // stays 100 for the "60 of 100" wording. keptPart has already required the record's length to
  // equal this Size.
  fetch.kind = atMost ? Kind::AtMost : Kind::Whole;
  fetch.bytes = row.pkg.Size - fetch.partBytes;
  return fetch;
}

}  // namespace

void addFetchPlan(App& app, PackageReport& report) {
  std::map<std::string, std::string> installed;
  // A history that cannot be read is no error here: the map stays empty and the rows keep an empty
  // installedVersion.
  if (auto history = readHistory(app.env(), app.dataDir)) {
    for (const HistoryEntry& e : history->entries) {
      // A later entry for the same package overwrites an earlier one, so the order of the
      // history's entries decides which version is shown. Entries for other game folders are
      // skipped.
      if (sameFolder(e.gameDir, report.gameFolder)) installed[e.packageID] = e.version;
    }
  }
  for (auto& ship : report.championships) {
    for (auto& row : ship.packages) {
      if (auto it = installed.find(row.pkg.ID); it != installed.end())
        row.installedVersion = it->second;
      // A row that is "ok" or downloaded still gets a plan, of kind Nothing, which keeps it apart
      // from a row never planned.
      PackageRow::Fetch fetch;
      if (!row.downloaded && row.scan.Status != "ok") {
        fetch = sourceOf(row.pkg) == PackageSource::Files ? filesFetch(app, row)
                                                          : archiveFetch(app, row);
      }
      row.fetch = fetch;
    }
  }
}

std::string versionText(const PackageRow& row) {
  if (row.installedVersion.empty() || row.installedVersion == row.pkg.Version)
    return row.pkg.Version;
  return row.installedVersion + " -> " + row.pkg.Version;
}

std::string fetchText(const PackageRow::Fetch& fetch) {
  using Kind = PackageRow::Fetch::Kind;
  switch (fetch.kind) {
    case Kind::Nothing:
      return {};
    case Kind::Files:
      return plural(fetch.files, "file", "files") + ", " + formatBytes(fetch.bytes);
    case Kind::Ranges:
      return formatBytes(fetch.bytes) + " by ranges";
    case Kind::AtMost:
      return "at most " + formatBytes(fetch.bytes);
    case Kind::Whole:
      if (fetch.partBytes > 0)
        return "partly downloaded (" + formatBytesOf(fetch.partBytes, fetch.whole) + ")";
      return formatBytes(fetch.bytes);
  }
  // Each enumerator returns above; this covers a value outside the enumeration.
  return {};
}

PackageReport buildReport(Env& env, const AppSnapshot& snap,
                          const std::vector<const Championship*>& chosen) {
  PackageReport report;
  report.gameFolder = snap.Config.AMS2Path;
  report.signing = snap.Signing;
  for (const Championship* ship : chosen) {
    ChampionshipRows rows{ship->ID, ship->Name, {}};
    if (snap.Manifest) {
      const auto& all = snap.Manifest->Championships;
      for (std::size_t i = 0; i < all.size(); ++i) {
        // Championships are compared by address, because ids may repeat. The chosen pointers must
        // therefore point into this snapshot's manifest; one from elsewhere, such as a copy, keeps
        // place at -1.
        if (&all[i] == ship) rows.place = static_cast<int>(i);
      }
    }
    const auto conflicts = packageConflicts(*ship);
    for (const Package& pkg : ship->Packages) {
      PackageRow row;
      row.pkg = pkg;
      auto scan = snap.Scans.find(pkg.ID);
      if (scan != snap.Scans.end()) {
        row.scan = scan->second;
      } else {
        row.scan = ScanResult{};
        row.scan.Status = "unknown";
        // A package without a scan takes its total from the manifest, so the renderers can still
        // tell how many files it has.
        row.scan.Total = static_cast<std::int64_t>(pkg.Files.size());
      }
      // Told from the manifest itself, scanned or not.
      if (auto c = conflicts.find(pkg.ID); c != conflicts.end()) {
        // Only the status and the conflict text are replaced; the scan's counts and invalid files
        // stay. This has to come before missingFiles, which chooses what to look up by the status.
        row.scan.Status = "conflict";
        row.scan.Conflict = c->second;
      }
      row.missing = missingFiles(env, report.gameFolder, pkg, row.scan);
      auto downloaded = snap.Downloaded.find(pkg.ID);
      row.downloaded = downloaded != snap.Downloaded.end() && downloaded->second;
      rows.packages.push_back(std::move(row));
    }
    report.championships.push_back(std::move(rows));
  }
  return report;
}

// Manual packages never ask for action, whatever their state. For copy packages "unknown" and
// "conflict" count as well as "missing" and "outdated".
bool needsAction(const PackageReport& report) {
  for (const auto& ship : report.championships) {
    for (const auto& row : ship.packages) {
      if (isCopy(row.pkg) && row.scan.Status != "ok") return true;
    }
  }
  return false;
}

std::string statusText(const PackageReport& report) {
  // The first pass only measures, so that the columns line up across all championships. Versions
  // are measured as printed: "1.0 -> 1.1" needs 10 places, not 3. The caps of 30 and 24 below keep
  // one long entry from widening every line, and fitWidth cuts what exceeds them.
  std::size_t nameWidth = 4, versionWidth = 1;
  for (const auto& ship : report.championships) {
    for (const auto& row : ship.packages) {
      nameWidth = std::max(nameWidth, codePoints(row.pkg.Name));
      versionWidth = std::max(versionWidth, codePoints(versionText(row)));
    }
  }
  nameWidth = std::min<std::size_t>(nameWidth, 30);
  versionWidth = std::min<std::size_t>(versionWidth, 24);

  std::string out = "Game folder: " + report.gameFolder + "\n";
  int ok = 0, update = 0, manual = 0, conflict = 0;
  for (const auto& ship : report.championships) {
    out += ship.name + " (" + ship.id + ")\n";
    for (const auto& row : ship.packages) {
      const ScanResult& scan = row.scan;
      std::string files = formatText("%lld/%lld files", static_cast<long long>(scan.Present),
                                     static_cast<long long>(scan.Total));
      out += "  " + fitWidth(row.pkg.Name, nameWidth) + "  " +
             fitWidth(versionText(row), versionWidth) + "  " + fitWidth(scan.Status, 8) + "  " +
             fitWidth(files, 15) + "  " + downloadText(row);
      // The mode is tested before the status, so a manual package in conflict counts as manual
      // only. Each package lands in exactly one counter, which lets the summary add the four up
      // for its total.
      if (!isCopy(row.pkg)) {
        out += "  (manual)";
        ++manual;
      } else if (scan.Status == "ok") {
        ++ok;
      } else if (scan.Status == "conflict") {
        ++conflict;
      } else {
        // "missing", "outdated" and "unknown" all end up here.
        ++update;
      }
      out += "\n";
      if (!scan.Conflict.empty()) out += "    " + scan.Conflict + "\n";
    }
  }
  // With 3 ok, 1 to update, 0 manual and 1 in conflict the line reads "5 packages: 3 ok, 1 to
  // update, 0 manual, 1 in conflict".
  out += formatText("%s: %d ok, %d to update, %d manual",
                    plural(ok + update + manual + conflict, "package", "packages").c_str(), ok,
                    update, manual);
  // Nothing is written for those until the league corrects its manifest.
  if (conflict > 0) out += formatText(", %d in conflict", conflict);
  out += "\n";
  return out;
}

std::string verifyText(const PackageReport& report) {
  std::string out = "Game folder: " + report.gameFolder + "\n";
  std::int64_t files = 0;
  int same = 0, differ = 0;
  for (const auto& ship : report.championships) {
    out += ship.name + " (" + ship.id + ")\n";
    for (const auto& row : ship.packages) {
      const ScanResult& scan = row.scan;
      files += scan.Total;
      out += "  " + row.pkg.Name + " " + row.pkg.Version + (isCopy(row.pkg) ? "" : " (manual)") +
             ": " + scan.Status;
      if (scan.Status == "ok") {
        ++same;
        out += " (" + plural(scan.Total, "file", "files") + ")\n";
        continue;
      }
      // Unlike needsAction, this counts manual packages too: any status but "ok" is a difference.
      ++differ;
      if (scan.Status == "unknown") {
        out += " (the game folder cannot be checked)\n";
        continue;
      }
      // Here row.missing holds the package's entire list, so one line stands for it instead of a
      // line per path.
      if (scan.Status == "missing") {
        out += formatText(" (0 of %s there)\n", plural(scan.Total, "file", "files").c_str());
        continue;
      }
      // Of 10 files with 2 invalid and 1 missing, 7 are right. The total is made signed before the
      // subtraction, which keeps the arithmetic out of unsigned wraparound. A package in conflict
      // also gets here and may show all files right, yet it counts as not ok.
      out += formatText(" (%lld of %lld files right)\n",
                        static_cast<long long>(scan.Total) -
                            static_cast<long long>(scan.Invalid.size() + row.missing.size()),
                        static_cast<long long>(scan.Total));
      if (!scan.Conflict.empty()) out += "    " + scan.Conflict + "\n";
      for (const auto& path : scan.Invalid) out += "    differs  " + path + "\n";
      for (const auto& path : row.missing) out += "    missing  " + path + "\n";
    }
  }
  out += formatText("Checked %s of %s: %d ok, %d not\n", plural(files, "file", "files").c_str(),
                    plural(same + differ, "package", "packages").c_str(), same, differ);
  return out;
}

std::string signingText(const LeagueSigning& signing) {
  // KeyID and Sequence are read only when the manifest came signed.
  if (!signing.Signed) return "League content: not signed";
  return "League content: signed by key " + signing.KeyID + " (sequence " +
         std::to_string(signing.Sequence) + ")";
}

std::string reportJSON(const PackageReport& report) {
  json::Writer w;
  w.beginObject();
  w.key("gameFolder");
  w.string(report.gameFolder);
  w.key("signing");
  w.beginObject();
  w.key("signed");
  w.boolean(report.signing.Signed);
  // An unsigned manifest leaves both keys out, so a reader of the JSON should look at "signed"
  // first.
  if (report.signing.Signed) {
    w.key("keyId");
    w.string(report.signing.KeyID);
    w.key("sequence");
    w.integer(report.signing.Sequence);
  }
  w.endObject();
  w.key("championships");
  w.beginArray();
  for (const auto& ship : report.championships) {
    w.beginObject();
    w.key("id");
    w.string(ship.id);
    w.key("name");
    w.string(ship.name);
    w.key("packages");
    w.beginArray();
    for (const auto& row : ship.packages) {
      w.beginObject();
      // The first element spells out the pair type so that the others can be plain braces. Their
      // order is the order of the keys in the document.
      for (const auto& [key, value] : {std::pair<const char*, std::string>{"id", row.pkg.ID},
                                       {"name", row.pkg.Name},
                                       {"version", row.pkg.Version},
                                       {"source", sourceWord(row.pkg)},
                                       {"installMode", row.pkg.InstallMode},
                                       {"status", row.scan.Status}}) {
        w.key(key);
        w.string(value);
      }
      w.key("present");
      w.integer(row.scan.Present);
      w.key("total");
      w.integer(row.scan.Total);
      // Pointers avoid copying the lists. Both arrays are written even when empty, so the keys can
      // be relied on.
      for (const auto& [key, list] :
           {std::pair<const char*, const std::vector<std::string>*>{"invalid", &row.scan.Invalid},
            {"missing", &row.missing}}) {
        w.key(key);
        w.beginArray();
        for (const auto& path : *list) w.string(path);
        w.endArray();
      }
      w.key("downloaded");
      w.boolean(row.downloaded);
      w.key("installedVersion");
      // No recorded install becomes null, not an empty string, and the key is present either way.
      if (row.installedVersion.empty()) {
        w.null();
      } else {
        w.string(row.installedVersion);
      }
      w.key("listedVersion");
      w.string(row.pkg.Version);
      // A row without a plan falls back to an empty one, so zeros here mean either nothing to
      // fetch or not worked out.
      const PackageRow::Fetch fetch = row.fetch.value_or(PackageRow::Fetch{});
      w.key("bytesToFetch");
      w.integer(fetch.bytes);
      w.key("partBytes");
      w.integer(fetch.partBytes);
      // Unlike installedVersion, this key is absent when there is nothing to tell.
      if (!row.scan.Conflict.empty()) {
        w.key("conflict");
        w.string(row.scan.Conflict);
      }
      w.endObject();
    }
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

}  // namespace krv
