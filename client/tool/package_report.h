// What -status and -verify tell about the chosen championships: one row per
// package with its scan result, and the renderings of those rows as text
// lines and as one JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/jobs/snapshot.h"

namespace krv {

struct PackageRow {
  Package pkg;
  ScanResult scan;
  // The listed files that the game folder lacks, in list order: every file
  // of a "missing" package, those of an "outdated" package that are not
  // there; none for "ok" and "unknown".
  std::vector<std::string> missing;
  bool downloaded = false;
  // The version the install history last recorded for the game folder;
  // empty when none was recorded.
  std::string installedVersion{};
  // What an update of the package would fetch (addFetchPlan).
  struct Fetch {
    enum class Kind {
      Nothing,  // up to date, or downloaded already
      Files,    // files source: `files` files
      Whole,    // the whole archive (less a kept part)
      AtMost,   // the archive, unless an update by ranges takes less
      Ranges,   // the entries the game folder lacks, by ranges
    };
    Kind kind = Kind::Nothing;
    std::int64_t bytes = 0;      // to fetch
    std::int64_t files = 0;      // Files: how many
    std::int64_t partBytes = 0;  // of a broken-off archive download, kept
    std::int64_t whole = 0;      // the archive's size (Whole, AtMost)
  };
  std::optional<Fetch> fetch{};
};

struct ChampionshipRows {
  std::string id;
  std::string name;
  std::vector<PackageRow> packages;
  int place = -1;  // in the snapshot's manifest, from 0 (ids may repeat)
};

struct PackageReport {
  std::string gameFolder;
  // Whether the league's manifest came signed, and by which key.
  LeagueSigning signing;
  std::vector<ChampionshipRows> championships;
};

// The rows for the chosen championships of the snapshot (ids in manifest
// order), with the game folder's missing files looked up.
PackageReport buildReport(Env& env, const AppSnapshot& snap,
                          const std::vector<const Championship*>& chosen);

// Fills in what each row's update would fetch and the installed version
// from the install history. It only looks: nothing is written.
void addFetchPlan(App& app, PackageReport& report);

// "1.0 -> 1.1" when the recorded install is of another version, else the
// listed version.
std::string versionText(const PackageRow& row);
// "3 files, 1.5 MB", "1.5 MB by ranges", "at most 141.7 MB", "141.7 MB";
// "partly downloaded (59.8 of 141.7 MB)" for a kept part; "" for nothing.
std::string fetchText(const PackageRow::Fetch& fetch);

// "59.8 of 141.7 MB": both in the unit of the total.
std::string formatBytesOf(std::int64_t part, std::int64_t total);

// "League content: signed by key ID (sequence N)", or "... not signed".
std::string signingText(const LeagueSigning& signing);

// Whether a copy-mode package of the report is not "ok".
bool needsAction(const PackageReport& report);

// -status: a line per package under its championship, then a summary line.
std::string statusText(const PackageReport& report);
// -verify: per package its verdict and the paths of the files that differ
// or are missing, then a summary line.
std::string verifyText(const PackageReport& report);
// The JSON document of both commands (README, "Command line").
std::string reportJSON(const PackageReport& report);

// "390.6 KB": bytes in units of 1024, one decimal from KB on.
std::string formatBytes(std::int64_t bytes);

// The text cut or padded with spaces to `width` code points (a cut text
// ends with "…").
std::string fitWidth(const std::string& text, std::size_t width);

}  // namespace krv
