#include "core/jobs/snapshot.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/app/game_folder.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/transfer/store.h"

namespace krv {

std::string downloadIdentity(const Package& pkg) {
  return pkg.Source + '\n' + pkg.URL + '\n' + pkg.Version + '\n' + pkg.ArchiveSHA256 + '\n' +
         std::to_string(pkg.Files.size());
}

// The download tests of the store (a file-status query or the small
// completion marker per package) and the game folder's check run without
// the lock; what they found is published in one step.
void App::checkLocal() {
  std::shared_ptr<const ::krv::Manifest> manifest;
  auto found = std::make_shared<LocalCheck>();
  {
    std::shared_lock lock(mu);
    manifest = Manifest;
    found->AMS2Path = Config.AMS2Path;
  }
  found->AMS2Ready = !found->AMS2Path.empty() && checkAMS2(found->AMS2Path).has_value();
  if (manifest) {
    for (const auto& ship : manifest->Championships) {
      for (const auto& pkg : ship.Packages) {
        // An archive package is downloaded with its archive, or with the
        // files an update by ranges stored.
        const bool ready =
            sourceOf(pkg) == PackageSource::Files
                ? filesReady(pkg)
                : fileIsVerified(env(), downloadPath(pkg), pkg.ArchiveSHA256) || filesReady(pkg);
        found->Downloads.insert_or_assign(pkg.ID,
                                          LocalCheck::Download{downloadIdentity(pkg), ready});
      }
    }
  }
  std::unique_lock lock(mu);
  Local = std::move(found);
}

// Holds the read lock only to copy fields and references, and touches no
// file: the window calls it at every paint.
AppSnapshot App::snapshot() {
  AppSnapshot s;
  std::shared_ptr<const ScanMap> scans;
  std::shared_ptr<const InstallHistory> history;
  std::shared_ptr<const LocalCheck> local;
  {
    std::shared_lock lock(mu);
    s.Config = Config;
    s.Manifest = Manifest;
    // Results made for another manifest or game folder are not shown: the
    // packages count as not scanned until a scan of these ends.
    if (scansMatch()) scans = Scans;
    s.Job = Job;
    s.JobCancellable = cancel.has_value();
    s.Error = Error;
    s.LastScan = LastScan;
    s.Signing = Signing;
    s.ErrorOrder = ErrorOrder;
    s.JobEndOrder = JobEndOrder;
    history = History;
    s.Storage = Storage;
    local = Local;
    s.DriverScans = DriverScans;
    s.Notice = Notice;
    s.NoticeFailed = NoticeFailed;
    s.NoticeOrder = NoticeOrder;
    s.FullCheckRunning =
        std::any_of(scansRunning_.begin(), scansRunning_.end(), [&](const ScanRun& r) {
          return r.driver && r.fullCheck && r.manifest == Manifest && r.gameDir == Config.AMS2Path;
        });
  }
  // A check of another folder says nothing about this one.
  s.AMS2Ready = local && local->AMS2Ready && local->AMS2Path == s.Config.AMS2Path;
  if (history) {
    std::map<std::string, std::set<std::string>> files;
    for (const HistoryEntry& e : history->entries) {
      PackageHistory& h = s.History[e.packageID];
      ++h.Installs;
      // Only the last entry counts for these.
      h.ChangedLeft = e.changedLeft;
      h.Version = e.version;
      h.Backup = e.backupDir;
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
      // What was found for another version of the package does not count.
      bool ready = false;
      if (local) {
        auto it = local->Downloads.find(pkg.ID);
        ready = it != local->Downloads.end() && it->second.Ready &&
                it->second.For == downloadIdentity(pkg);
      }
      s.Downloaded[pkg.ID] = ready;
    }
  }
  return s;
}

}  // namespace krv
