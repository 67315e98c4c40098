// The consistent copy of the application state that the window reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app/app.h"

namespace krv {

// What the history holds of one package, for its card.
struct PackageHistory {
  int Installs = 0;          // recorded installs
  bool Restorable = false;   // the last one can be undone (its originals are kept)
  bool ChangedLeft = false;  // a restore left files changed since: the next asks "anyway"
  int Files = 0;             // files a removal would put back
  // The last install: its version and backup folder, which an undo the
  // driver confirms is pinned to.
  std::string Version{};
  std::string Backup{};
  // The files restores left alone because they were changed since: those
  // of the last install (what RESTORE anyway puts back) and those of every
  // install (what REMOVE anyway puts back).
  int ChangedLast = 0;
  int ChangedAll = 0;
  bool operator==(const PackageHistory&) const = default;
};

// What a removal puts back, in the driver's words: "1 file goes back",
// "3 files go back".
inline std::string filesGoBackText(int files) {
  return std::to_string(files) + (files == 1 ? " file goes back" : " files go back");
}

struct AppSnapshot {
  ::krv::Config Config;
  std::shared_ptr<const ::krv::Manifest> Manifest;
  ScanMap Scans;  // the results in force: empty while none were made for this state
  ::krv::Job Job;
  // The running job can be cancelled now (the start-up recovery cannot
  // until its closing rescan).
  bool JobCancellable = true;
  std::string Error;
  // Which came later: the refresh error or the end of the last job.
  std::uint64_t ErrorOrder = 0;
  std::uint64_t JobEndOrder = 0;
  // Refreshes started so far, and which of them (counted so) published the
  // manifest in force; 0 for one read at start or none.
  std::uint64_t RefreshesStarted = 0;
  std::uint64_t ManifestRefresh = 0;
  // The configured game folder is an AMS2 installation (checkAMS2), as
  // the last look at it found.
  bool AMS2Ready = false;
  std::map<std::string, bool> Downloaded;         // package ID: download complete and usable
  std::map<std::string, PackageHistory> History;  // package ID: its recorded installs
  StorageUse Storage;
  ScanReport LastScan;
  // The last finished scan of each kind the driver asked for, and whether
  // a full check the driver asked for runs on this manifest and folder.
  std::vector<ScanReport> DriverScans;
  bool FullCheckRunning = false;
  // What the start-up recovery had to tell (App::Notice), and how often
  // it was revised since.
  std::string Notice;
  bool NoticeFailed = false;
  std::uint64_t NoticeOrder = 0;
  // What the last save tells of an unreadable config.json it replaced.
  std::string ConfigReplaced;
  LeagueSigning Signing;  // whether the manifest in force is signed, and by which key
};

}  // namespace krv
