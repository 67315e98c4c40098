#include "tool/package_report.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "core/format/conflicts.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "platform/fs.h"

namespace krv {

namespace {

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8::decode(s, i).size) ++n;
  return n;
}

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
  const std::set<std::string> invalid(scan.Invalid.begin(), scan.Invalid.end());
  for (const FileSpec& file : pkg.Files) {
    if (invalid.contains(file.Path)) continue;
    auto target = safeTarget(gameDir, file.Path);
    if (!target) continue;  // an unsafe path is listed as invalid already
    auto info = env.stat(*target);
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

}  // namespace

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

std::string fitWidth(const std::string& text, std::size_t width) {
  const std::size_t n = codePoints(text);
  if (n <= width) return text + std::string(width - n, ' ');
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size() && taken + 1 < width; ++taken) {
    const std::size_t size = utf8::decode(text, i).size;
    out.append(text, i, size);
    i += size;
  }
  return out + "\xE2\x80\xA6";  // …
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
        row.scan.Total = static_cast<std::int64_t>(pkg.Files.size());
      }
      // Told from the manifest itself, scanned or not.
      if (auto c = conflicts.find(pkg.ID); c != conflicts.end()) {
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

bool needsAction(const PackageReport& report) {
  for (const auto& ship : report.championships) {
    for (const auto& row : ship.packages) {
      if (isCopy(row.pkg) && row.scan.Status != "ok") return true;
    }
  }
  return false;
}

std::string statusText(const PackageReport& report) {
  std::size_t nameWidth = 4, versionWidth = 1;
  for (const auto& ship : report.championships) {
    for (const auto& row : ship.packages) {
      nameWidth = std::max(nameWidth, codePoints(row.pkg.Name));
      versionWidth = std::max(versionWidth, codePoints(row.pkg.Version));
    }
  }
  nameWidth = std::min<std::size_t>(nameWidth, 30);
  versionWidth = std::min<std::size_t>(versionWidth, 10);

  std::string out = "Game folder: " + report.gameFolder + "\n";
  int ok = 0, update = 0, manual = 0, conflict = 0;
  for (const auto& ship : report.championships) {
    out += ship.name + " (" + ship.id + ")\n";
    for (const auto& row : ship.packages) {
      const ScanResult& scan = row.scan;
      std::string files = formatText("%lld/%lld files", static_cast<long long>(scan.Present),
                                     static_cast<long long>(scan.Total));
      out += "  " + fitWidth(row.pkg.Name, nameWidth) + "  " +
             fitWidth(row.pkg.Version, versionWidth) + "  " + fitWidth(scan.Status, 8) + "  " +
             fitWidth(files, 15) + "  " + (row.downloaded ? "downloaded" : "not downloaded");
      if (!isCopy(row.pkg)) {
        out += "  (manual)";
        ++manual;
      } else if (scan.Status == "ok") {
        ++ok;
      } else if (scan.Status == "conflict") {
        ++conflict;
      } else {
        ++update;
      }
      out += "\n";
      if (!scan.Conflict.empty()) out += "    " + scan.Conflict + "\n";
    }
  }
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
      ++differ;
      if (scan.Status == "unknown") {
        out += " (the game folder cannot be checked)\n";
        continue;
      }
      if (scan.Status == "missing") {
        out += formatText(" (0 of %s there)\n", plural(scan.Total, "file", "files").c_str());
        continue;
      }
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
