#include "core/jobs/snapshot.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/app/game_folder.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/transfer/store.h"

namespace krv {

std::string downloadIdentity(const Package& pkg) {
  // What the completion marker holds (source, address, version and every
  // file's path, digest and size), and the archive's digest.
  return pkg.ArchiveSHA256 + '\n' + descriptorFingerprint(pkg);
}

// The download tests of the store (a file-status query or the small
// completion marker per package) and the game folder's check run without
// the lock; what they found is published in one step, unless a check that
// began later has published already: checks overlap (a job's end, a scan,
// a refresh), and the later one saw the newer state.
void App::checkLocal() {
  std::shared_ptr<const ::krv::Manifest> manifest;
  auto found = std::make_shared<LocalCheck>();
  std::uint64_t number = 0;
  {
    std::unique_lock lock(mu);
    number = ++localChecks_;
    manifest = Manifest;
    found->AMS2Path = Config.AMS2Path;
  }
  found->CheckedManifest = manifest;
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
  if (number <= localShown_) return;
  localShown_ = number;
  Local = std::move(found);
}

void App::checkLocalWithin(std::chrono::milliseconds wait) {
  struct Finished {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto finished = std::make_shared<Finished>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, finished, done] {
    checkLocal();
    {
      std::lock_guard lock(finished->m);
      finished->done = true;
    }
    finished->cv.notify_all();
    done->store(true);
  });
  {
    // Joined with the jobs' threads (waitForJobs).
    std::lock_guard lock(threadsMu_);
    jobThreads_.push_back({std::move(thread), done});
  }
  std::unique_lock lock(finished->m);
  finished->cv.wait_for(lock, wait, [&] { return finished->done; });
}

// Holds the read lock only to copy fields and references, and touches no
// file: the window calls it at every paint.
AppSnapshot App::snapshot() {
  AppSnapshot s;
  std::shared_ptr<const ScanMap> scans;
  std::shared_ptr<const InstallHistory> history;
  std::shared_ptr<const std::set<std::string>> gone;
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
    s.RefreshesStarted = refreshesStarted_;
    s.ManifestRefresh = manifestRefresh_;
    history = History;
    gone = BackupsGone;
    s.Storage = Storage;
    local = Local;
    s.DriverScans = DriverScans;
    s.Notice = Notice;
    s.NoticeFailed = NoticeFailed;
    s.NoticeOrder = NoticeOrder;
    s.ConfigReplaced = ConfigReplaced;
    s.FullCheckRunning =
        std::any_of(scansRunning_.begin(), scansRunning_.end(), [&](const ScanRun& r) {
          return r.driver && r.fullCheck && r.manifest == Manifest && r.gameDir == Config.AMS2Path;
        });
  }
  // A check of another folder says nothing about this one.
  s.AMS2Ready = local && local->AMS2Ready && local->AMS2Path == s.Config.AMS2Path;
  if (history) {
    std::map<std::string, std::set<std::string>> files, changed;
    for (const HistoryEntry& e : history->entries) {
      PackageHistory& h = s.History[e.packageID];
      ++h.Installs;
      // Only the last entry counts for these.
      h.ChangedLeft = e.changedLeft;
      h.Version = e.version;
      h.Backup = e.backupDir;
      // A backup folder deleted by hand holds nothing to restore from.
      const bool kept = e.backupKept && !(gone && gone->contains(e.backupDir));
      h.Restorable = kept || std::none_of(e.files.begin(), e.files.end(),
                                          [](const HistoryFile& f) { return f.original; });
      for (const HistoryFile& f : e.files) files[e.packageID].insert(pathKey(f.rel));
      std::set<std::string> left;
      if (e.changedLeft) {
        for (const HistoryFile& f : e.files) left.insert(pathKey(f.rel));
      }
      h.ChangedLast = static_cast<int>(left.size());
      changed[e.packageID].insert(left.begin(), left.end());
    }
    for (auto& [id, h] : s.History) {
      h.Files = static_cast<int>(files[id].size());
      h.ChangedAll = static_cast<int>(changed[id].size());
    }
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
        // The same manifest holds the same descriptions: compared only
        // when another has been published since the check.
        ready = it != local->Downloads.end() && it->second.Ready &&
                (local->CheckedManifest == s.Manifest || it->second.For == downloadIdentity(pkg));
      }
      s.Downloaded[pkg.ID] = ready;
    }
  }
  return s;
}

}  // namespace krv
