// The job runner: at most one job (a download, an install, or UPDATE ALL
// of a championship) at a time, on its own thread, with a cancel handle the
// window can pull.
#include <algorithm>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "core/app.h"
#include "core/desktop.h"
#include "core/game_folder.h"
#include "core/install_history.h"
#include "core/update_all.h"

namespace krv {

std::optional<Package> findPackage(const Manifest* manifest, const std::string& id) {
  if (manifest == nullptr) return std::nullopt;
  for (const Championship& ship : manifest->Championships) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID == id) return pkg;
    }
  }
  return std::nullopt;
}

std::string_view stageWord(Stage stage) {
  switch (stage) {
    case Stage::None:
      return "";
    case Stage::Download:
      return "download";
    case Stage::Verify:
      return "verify";
    case Stage::Install:
      return "install";
    case Stage::Done:
      return "done";
    case Stage::Failed:
      return "failed";
  }
  return "";
}

namespace {

// The championship with this id, or none.
const Championship* findChampionship(const Manifest* manifest, const std::string& id) {
  if (manifest == nullptr) return nullptr;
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
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(app.env())) return fail("Please close Automobilista 2 first");
  return ok();
}

}  // namespace

Status App::launchJob(JobKind kind, const std::string& id) {
  if (kind == JobKind::UpdateAll) {
    if (auto allowed = updateAllAllowed(*this); !allowed) return allowed;
  }
  Context ctx = Context::background();
  std::vector<Package> pkgs;
  {
    std::unique_lock lock(mu);
    if (Job.Active) return fail("Another operation is already running");
    if (kind == JobKind::UpdateAll) {
      const Championship* ship = findChampionship(Manifest.get(), id);
      if (!ship) return fail("Championship not found");
      pkgs = updatePlan(*ship, *Scans);
      if (pkgs.empty()) return fail(kNothingToUpdate);
    } else if (kind == JobKind::CleanUp) {
      // Works on the data folder alone.
    } else if (kind != JobKind::Download && kind != JobKind::Install) {
      // Undoing works from the history; the package may have left the
      // manifest since.
      if (!History || History->of(id).empty()) return fail("No recorded install of " + id);
    } else {
      auto found = findPackage(Manifest.get(), id);
      if (!found) return fail("Package not found");
      if (kind == JobKind::Install && found->InstallMode != "copy") {
        return fail("This mod requires manual installation through AMS2 Content Manager");
      }
      pkgs.push_back(std::move(*found));
    }
    auto [jobCtx, handle] = Context::withCancel(Context::background());
    ctx = jobCtx;
    cancel = handle;
    const auto stage = kind == JobKind::Download || kind == JobKind::UpdateAll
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
    } else {
      Job = {true, id, stage, 0, "Starting...", "", false};
    }
    step_.reset();
  }
  startJobThread(kind, ctx, std::move(pkgs), id);
  return ok();
}

void App::cancelJob() {
  std::optional<CancelHandle> handle;
  {
    std::shared_lock lock(mu);
    handle = cancel;
  }
  if (handle) (*handle)();
}

void App::updateJob(::krv::Stage stage, const std::string& message, int percent) {
  std::string packageID;
  {
    std::unique_lock lock(mu);
    packageID = Job.PackageID;
    Job.Stage = stage;
    if (!step_) {
      Job.Message = message;
      Job.Percent = percent;
    } else {
      // Each package counts the same; its download and its install each half.
      const JobStep& at = *step_;
      Job.Message =
          formatText("%d of %d: %s — %s", at.index, at.count, at.name.c_str(), message.c_str());
      const int done = (at.index - 1) * 200 + at.phase * 100 + std::clamp(percent, 0, 100);
      Job.Percent = done / (2 * at.count);
    }
  }
  if (onJobReport) onJobReport(packageID, stage, percent);
}

void App::setJobResult(const std::string& text) {
  std::unique_lock lock(mu);
  Job.Result = text;
}

void App::runJob(JobKind kind, const Context& ctx, const std::vector<Package>& pkgs,
                 const std::string& id) {
  Status result = ok();
  switch (kind) {
    case JobKind::Restore:
    case JobKind::RestoreAnyway:
      result = restorePrevious(ctx, id, kind == JobKind::RestoreAnyway);
      break;
    case JobKind::Remove:
    case JobKind::RemoveAnyway:
      result = removePackage(ctx, id, kind == JobKind::RemoveAnyway);
      break;
    case JobKind::CleanUp:
      result = cleanUp(ctx);
      break;
    case JobKind::Download:
      result = download(ctx, pkgs.front());
      break;
    case JobKind::Install:
      result = install(ctx, pkgs.front());
      break;
    case JobKind::UpdateAll:
      result = runUpdateAll(ctx, pkgs);
      break;
  }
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
      // Whatever a working step made of it, a failure after the cancel is
      // the cancel.
      Job.Cancelled = ctx.done();
    }
    cancel.reset();
  }
  // After UPDATE ALL the game folder is scanned whatever the outcome: the
  // packages installed before a failure or a cancel stay installed; so is
  // it after a restore or a removal, which may have put back some files.
  const bool undoing = kind == JobKind::Restore || kind == JobKind::RestoreAnyway ||
                       kind == JobKind::Remove || kind == JobKind::RemoveAnyway;
  if ((kind == JobKind::Install && result) || kind == JobKind::UpdateAll || undoing) scanAll();
}

void App::startJobThread(JobKind kind, const Context& ctx, std::vector<Package> pkgs,
                         std::string id) {
  std::lock_guard lock(threadsMu_);
  // Threads of finished jobs are joined here so they do not pile up.
  std::erase_if(jobThreads_, [](JobThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, kind, ctx, pkgs = std::move(pkgs), id = std::move(id), done] {
    runJob(kind, ctx, pkgs, id);
    done->store(true);
  });
  jobThreads_.push_back({std::move(thread), done});
}

}  // namespace krv
