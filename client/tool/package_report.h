// What -status and -verify tell about the chosen championships: one row per
// package with its scan result, and the renderings of those rows as text
// lines and as one JSON document.
#pragma once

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
