#include "core/jobs/snapshot.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/transfer/store.h"

namespace krv {

// Holds the read lock only to copy fields and references; the download
// tests of the store (a file-status query or the small completion marker
// per package) run after it is released, so a job that changes the store
// meanwhile is seen by the next snapshot at the latest.
AppSnapshot App::snapshot() {
  AppSnapshot s;
  std::shared_ptr<const ScanMap> scans;
  std::shared_ptr<const InstallHistory> history;
  {
    std::shared_lock lock(mu);
    s.Config = Config;
    s.Manifest = Manifest;
    // Results made for another manifest or game folder are not shown: the
    // packages count as not scanned until a scan of these ends.
    if (scansMatch()) scans = Scans;
    s.Job = Job;
    s.Error = Error;
    s.LastScan = LastScan;
    s.Signing = Signing;
    s.ErrorOrder = ErrorOrder;
    s.JobEndOrder = JobEndOrder;
    history = History;
    s.Storage = Storage;
    s.ScansStarted = scansStarted_;
  }
  if (history) {
    std::map<std::string, std::set<std::string>> files;
    for (const HistoryEntry& e : history->entries) {
      PackageHistory& h = s.History[e.packageID];
      ++h.Installs;
      // Only the last entry counts for these two.
      h.ChangedLeft = e.changedLeft;
      h.Restorable = e.backupKept || std::none_of(e.files.begin(), e.files.end(),
                                                  [](const HistoryFile& f) { return f.original; });
      for (const HistoryFile& f : e.files) files[e.packageID].insert(pathKey(f.rel));
    }
    for (auto& [id, h] : s.History) h.Files = static_cast<int>(files[id].size());
  }
  // A stored map is never modified, so its entries can be copied unlocked.
  if (scans) s.Scans = *scans;
  if (!s.Manifest) return s;
  for (const auto& ship : s.Manifest->Championships) {
    for (const auto& pkg : ship.Packages) {
      // An archive package is downloaded with its archive, or with the
      // files an update by ranges stored.
      s.Downloaded[pkg.ID] =
          sourceOf(pkg) == PackageSource::Files
              ? filesReady(pkg)
              : fileIsVerified(env(), downloadPath(pkg), pkg.ArchiveSHA256) || filesReady(pkg);
    }
  }
  return s;
}

}  // namespace krv
