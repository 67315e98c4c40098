// The job runner: at most one job (a download, an install, or UPDATE ALL
// of a championship) at a time, on its own thread, with a cancel handle the
// window can pull.
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/version.h"
#include "core/app/app.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/format/conflicts.h"
#include "core/install/install_history.h"
#include "core/jobs/self_update.h"
#include "core/jobs/start.h"
#include "core/jobs/update_all.h"
#include "core/transfer/store.h"
#include "platform/fs.h"

namespace krv {

namespace {

// The championship with this id: the one at `place` (from 0) when that is
// given, else the first; none when there is no such championship.
const Championship* findChampionship(const Manifest* manifest, const std::string& id, int place) {
  if (manifest == nullptr) return nullptr;
  if (place >= 0) {
    const auto at = static_cast<std::size_t>(place);
    if (at >= manifest->Championships.size() || manifest->Championships[at].ID != id)
      return nullptr;
    return &manifest->Championships[at];
  }
  for (const Championship& ship : manifest->Championships) {
    if (ship.ID == id) return &ship;
  }
  return nullptr;
}

// What UPDATE ALL needs before it may start: a usable game folder and the
// game closed. Checked outside the lock: both look at the file system or
// start a process.
Status updateAllAllowed(App& app) {
  std::string gameDir;
  {
    std::shared_lock lock(app.mu);
    gameDir = app.Config.AMS2Path;
  }
  return installsAllowed(app.env(), gameDir);
}

const Package* findPackageIn(const Manifest* manifest, const std::string& id) {
  if (manifest == nullptr) return nullptr;
  for (const Championship& ship : manifest->Championships) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID == id) return &pkg;
    }
  }
  return nullptr;
}

// The packages as the driver would be told of them: ids and versions.
std::vector<PackageRef> refsOf(const std::vector<Package>& pkgs) {
  std::vector<PackageRef> refs;
  refs.reserve(pkgs.size());
  for (const Package& p : pkgs) refs.push_back({p.ID, p.Version});
  return refs;
}

// The last recorded install of the package as an undo confirms it.
PackageRef lastInstallRef(const HistoryEntry& e) {
  return {e.packageID, e.version, e.backupDir, e.changedLeft};
}

bool undoes(JobKind kind) {
  return kind == JobKind::Restore || kind == JobKind::RestoreAnyway || kind == JobKind::Remove ||
         kind == JobKind::RemoveAnyway;
}

// What a failed job of this kind tells: the operation and the package.
// Downloads and installs name the package in front of their error.
Status named(JobKind kind, const std::string& name, const krv::Error& err) {
  switch (kind) {
    case JobKind::Restore:
    case JobKind::RestoreAnyway:
      return fail(krv::Error::wrap("Restore of " + name + " failed", err));
    case JobKind::Remove:
    case JobKind::RemoveAnyway:
      return fail(krv::Error::wrap("Removal of " + name + " failed", err));
    case JobKind::CleanUp:
      return fail(krv::Error::wrap("Clean-up failed", err));
    case JobKind::Download:
    case JobKind::Install:
      return fail(krv::Error::wrap(name, err));
    case JobKind::UpdateAll:   // names the package itself
    case JobKind::Recover:     // its error tells what could not be undone
    case JobKind::SelfUpdate:  // names the new client itself
      break;
  }
  return fail(err);
}

}  // namespace

Status App::launchJob(JobKind kind, const std::string& id,
                      const std::optional<std::vector<PackageRef>>& confirmed, int place) {
  if (kind == JobKind::UpdateAll) {
    if (auto allowed = updateAllAllowed(*this); !allowed) return allowed;
  }
  Context ctx = Context::background();
  std::vector<Package> pkgs;
  JobScope scope;
  std::optional<PackageRef> pinned;
  std::vector<std::string> notes;
  const Championship* shipTaken = nullptr;
  ConflictMap conflicts;
  {
    std::unique_lock lock(mu);
    if (Job.Active) return fail(kAnotherOperation);
    if (kind == JobKind::UpdateAll) {
      const Championship* ship = findChampionship(Manifest.get(), id, place);
      // The championship confirmed has moved or gone with a refresh.
      if (!ship && confirmed && place >= 0) return fail(kPackagesChanged);
      if (!ship) return fail("Championship not found");
      // Packages whose scan was made for another manifest or game folder
      // count as not scanned, so they are taken.
      shipTaken = ship;
      const auto at = static_cast<std::size_t>(ship - Manifest->Championships.data());
      conflicts = manifestConflicts(Manifest)->at(at);
      pkgs = updatePlan(*ship, scansInForce(), conflicts);
      notes = updateAllNotes(*ship, scansInForce(), conflicts);
    } else if (kind == JobKind::CleanUp && place != -1 &&
               (place < kKeepBackupsMin || place > kKeepBackupsMax)) {
      return fail(formatText("Cannot keep the backups of %d installs", place));
    } else if (kind == JobKind::SelfUpdate) {
      // Only a release of the league's verified statement, and only a
      // newer one.
      auto release = offeredRelease(Signing, kClientVersion);
      if (!release) return fail(kNoNewerClient);
      pkgs.push_back(setupPackage(*release));
      scope.release = *release;
      scope.fromCommandLine = place == kUpdateFromCommandLine;
    } else if (kind == JobKind::CleanUp || kind == JobKind::Recover) {
      // Works on the data folder alone (and the game folder its journal
      // names).
    } else if (undoes(kind)) {
      // Undoing works from the history; the package may have left the
      // manifest since.
      if (!History || History->of(id).empty()) return fail("No recorded install of " + id);
      // The install the driver was asked about is the last one still, as
      // this client knows the history; the job checks it again under the
      // install lock against the history on disk.
      if (confirmed) {
        if (confirmed->size() != 1 ||
            confirmed->front() != lastInstallRef(*History->of(id).back())) {
          // What another process did since shows from the next paint on.
          lock.unlock();
          (void)loadHistory();
          return fail(kPackagesChanged);
        }
        pinned = confirmed->front();
      }
    } else {
      auto found = findPackage(Manifest.get(), id);
      if (!found) return fail("Package not found");
      // Packages that overwrite each other's files get nothing written
      // until the league corrects its manifest.
      if (auto conflict = packageConflict(Manifest.get(), id); !conflict.empty())
        return fail(conflict);
      if (kind == JobKind::Install && found->InstallMode != "copy") {
        return fail("This mod requires manual installation through AMS2 Content Manager");
      }
      pkgs.push_back(std::move(*found));
    }
    // The job does what the driver said yes to, or nothing.
    if (confirmed && !undoes(kind) && *confirmed != refsOf(pkgs)) return fail(kPackagesChanged);
    if (kind == JobKind::UpdateAll && pkgs.empty()) {
      // Left out only for overwriting each other: that is what to fix.
      std::string texts;
      for (const std::string& text : conflictTexts(*shipTaken, conflicts))
        texts += (texts.empty() ? "" : "; ") + text;
      return fail(texts.empty() ? std::string(kNothingToUpdate) : texts);
    }
    scope.gameDir = Config.AMS2Path;
    scope.manifest = Manifest;
    scope.notes = std::move(notes);
    if (kind == JobKind::CleanUp) scope.keepBackups = place;
    auto [jobCtx, handle] = Context::withCancel(life_);
    ctx = jobCtx;
    // The undoing of an interrupted install runs to its end: a cancel
    // would leave the journal for the next start and nothing sooner.
    if (kind != JobKind::Recover) cancel = handle;
    const auto stage =
        kind == JobKind::Download || kind == JobKind::UpdateAll || kind == JobKind::SelfUpdate
            ? krv::Stage::Download
            : krv::Stage::Install;
    if (kind == JobKind::UpdateAll) {
      // From the first paint on the panel names the package being worked on.
      const auto count = static_cast<int>(pkgs.size());
      Job = {true,
             pkgs.front().ID,
             stage,
             0,
             formatText("1 of %d: %s — Starting...", count, pkgs.front().Name.c_str()),
             "",
             false};
    } else if (kind == JobKind::Recover) {
      // From the first paint on the panel says what is being undone.
      Job = {true, "", stage, 0, id, "", false};
    } else {
      Job = {true, id, stage, 0, "Starting...", "", false};
    }
    Job.Kind = kind;
    step_.reset();
  }
  startJobThread(kind, ctx, std::move(pkgs), std::move(scope), id, std::move(pinned));
  return ok();
}

bool App::cancelJob() {
  std::optional<CancelHandle> handle;
  {
    std::shared_lock lock(mu);
    if (Job.Active) handle = cancel;
  }
  if (!handle) return false;
  (*handle)();
  return true;
}

void App::runJob(JobKind kind, const Context& ctx, const std::vector<Package>& pkgs,
                 const JobScope& scope, const std::string& id,
                 const std::optional<PackageRef>& pinned) {
  // The name a failure of an undo gives the package: the one its last
  // install recorded, as the job begins.
  std::string name = pkgs.empty() ? id : pkgs.front().Name;
  if (undoes(kind)) {
    std::shared_lock lock(mu);
    if (History && !History->of(id).empty()) name = History->of(id).back()->packageName;
  }
  Status result = ok();
  undoPartial_ = false;
  switch (kind) {
    case JobKind::Restore:
    case JobKind::RestoreAnyway:
      result = restorePrevious(ctx, id, kind == JobKind::RestoreAnyway, pinned);
      break;
    case JobKind::Remove:
    case JobKind::RemoveAnyway:
      result = removePackage(ctx, id, kind == JobKind::RemoveAnyway, pinned);
      break;
    case JobKind::CleanUp:
      result = cleanUp(ctx, scope.keepBackups);
      break;
    case JobKind::Recover:
      recoverApp(*this, [this](const std::string& what, int looked, int total) {
        updateJob(krv::Stage::Install,
                  formatText("%s: %d of %d files checked", what.c_str(), looked, total),
                  looked * 100 / total);
      });
      break;
    case JobKind::Download:
      result = download(ctx, pkgs.front(), scope);
      break;
    case JobKind::Install:
      result = install(ctx, pkgs.front(), scope);
      break;
    case JobKind::UpdateAll:
      result = runUpdateAll(ctx, pkgs, scope);
      break;
    case JobKind::SelfUpdate:
      result = updateClient(*this, ctx, scope.release, scope.fromCommandLine);
      break;
  }
  // The message line names what failed and on which package; an undo
  // that did its work but for some files tells that itself.
  if (!result && !(undoes(kind) && undoPartial_)) result = named(kind, name, result.error());
  // After UPDATE ALL the game folder is scanned whatever the outcome: the
  // packages installed before a failure or a cancel stay installed; so is
  // it after a restore or a removal, which may have put back some files.
  const bool undoing = undoes(kind) || kind == JobKind::Recover;
  if ((kind == JobKind::Install && result) || kind == JobKind::UpdateAll || undoing) {
    std::set<std::string> ids;
    for (const Package& p : pkgs) ids.insert(p.ID);
    if (undoing && kind != JobKind::Recover) ids.insert(id);
    // The recovery's undo may have changed any file its journal named,
    // whichever packages list them now: should its scan not end, no
    // result made before it stands.
    verifyAfterJob(ids, kind == JobKind::Recover);
  }
  {
    // Before the job counts as ended: a job started after that registers
    // its own downloads, which this must not wipe out.
    std::lock_guard store(storeMu_);
    busyArchives_.clear();
  }
  // What the job left in the store and the game folder, seen before the
  // job counts as ended; a game folder or store that does not answer
  // holds the end for a moment only.
  checkLocalWithin(kJobEndLocalCheck);
  withdrawSettledNotice(*this);
  {
    std::unique_lock lock(mu);
    Job.Active = false;
    Job.Finished = true;
    if (result) {
      Job.Stage = krv::Stage::Done;
      Job.Percent = 100;
      Job.Message = "Hotovo";
    } else {
      Job.Error = result.error().text();
      Job.Stage = krv::Stage::Failed;
      Job.Message = "Operation failed";
      // A cancelled job is one that ended on the cancel, its work undone;
      // a failure after the cancel (a rollback that could not finish)
      // keeps its own text.
      Job.Cancelled = ctx.done() && onlyCancelled(result.error());
    }
    JobEndOrder = ++news_;
    cancel.reset();
  }
}

void App::verifyAfterJob(const std::set<std::string>& ids, bool all) {
  // A stage of its own, cancellable on its own: a cancel of the work before
  // it (the end of UPDATE ALL, say) does not keep the folder from being
  // scanned.
  auto [ctx, stop] = Context::withCancel(life_);
  {
    std::unique_lock lock(mu);
    step_.reset();
    Job.Stage = krv::Stage::Verify;
    Job.Message = "Verifying AMS2 files (SHA-256)...";
    cancel = stop;
  }
  // Done once a scan begun after the job's work, of the manifest and game
  // folder in force, has been published: this stage's own, or one begun
  // later (the rescan of a refresh that published a manifest meanwhile,
  // which drops this stage's scan). Until then it scans again.
  std::uint64_t first = 0;
  while (true) {
    std::uint64_t order = 0;
    {
      std::unique_lock lock(mu);
      order = enterScan(false, false);
      if (first == 0) first = order;
    }
    if (!runNumbered(ctx, order)) break;
    std::shared_lock lock(mu);
    if (scanPublished_ >= first && scansMatch()) return;
  }
  // Cancelled: what the job installed is not known to be what the last
  // scan found, so those packages (and those linked to them) count as not
  // scanned until the next scan. Scans begun before this stage never
  // publish over that; those begun after it still may.
  std::unique_lock lock(mu);
  if (scanPublished_ >= first) return;  // a later scan has shown the folder as it is
  scanPublished_ = first;
  if (!scansMatch()) return;
  if (all) {
    Scans = std::make_shared<const ScanMap>();
    return;
  }
  std::set<std::string> stale = ids;
  for (const std::string& pkgID : ids) {
    if (auto* pkg = findPackageIn(Manifest.get(), pkgID); pkg && !pkg->BasePackageID.empty())
      stale.insert(pkg->BasePackageID);
  }
  auto kept = std::make_shared<ScanMap>();
  for (const auto& [pkgID, result] : *Scans) {
    if (stale.contains(pkgID)) continue;
    if (auto* pkg = findPackageIn(Manifest.get(), pkgID); pkg && ids.contains(pkg->BasePackageID))
      continue;
    kept->insert_or_assign(pkgID, result);
  }
  Scans = std::move(kept);
}

void App::startJobThread(JobKind kind, const Context& ctx, std::vector<Package> pkgs,
                         JobScope scope, std::string id, std::optional<PackageRef> pinned) {
  {
    // Registered before the thread starts and after any clean-up of the
    // store under way has ended: the clean-up never removes what this job
    // writes.
    std::lock_guard store(storeMu_);
    busyArchives_.clear();
    for (const Package& p : pkgs) {
      busyArchives_.insert(
          fs::baseName(sourceOf(p) == PackageSource::Archive ? downloadPath(p) : downloadDir(p)));
    }
  }
  std::lock_guard lock(threadsMu_);
  // Threads of finished jobs are joined here so they do not pile up.
  std::erase_if(jobThreads_, [](JobThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, kind, ctx, pkgs = std::move(pkgs), scope = std::move(scope),
                      id = std::move(id), pinned = std::move(pinned), done] {
    runJob(kind, ctx, pkgs, scope, id, pinned);
    done->store(true);
  });
  jobThreads_.push_back({std::move(thread), done});
}

}  // namespace krv
