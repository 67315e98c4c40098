// The job runner: at most one download or install at a time, on its own
// thread, with a cancel handle the window can pull.
#include <mutex>
#include <thread>

#include "core/app.h"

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

Status App::launchJob(JobKind kind, const std::string& id) {
  Context ctx = Context::background();
  Package pkg;
  {
    std::unique_lock lock(mu);
    if (Job.Active) return fail("Another operation is already running");
    auto found = findPackage(Manifest.get(), id);
    if (!found) return fail("Package not found");
    if (kind == JobKind::Install && found->InstallMode != "copy") {
      return fail("This mod requires manual installation through AMS2 Content Manager");
    }
    auto [jobCtx, handle] = Context::withCancel(Context::background());
    ctx = jobCtx;
    cancel = handle;
    const auto stage = kind == JobKind::Download ? krv::Stage::Download : krv::Stage::Install;
    Job = {true, id, stage, 0, "Starting...", "", false};
    pkg = std::move(*found);
  }
  startJobThread(kind, ctx, std::move(pkg));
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

void App::runJob(JobKind kind, const Context& ctx, const Package& pkg) {
  Status result = ok();
  switch (kind) {
    case JobKind::Download:
      result = download(ctx, pkg);
      break;
    case JobKind::Install:
      result = install(ctx, pkg);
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
    }
    cancel.reset();
  }
  if (kind == JobKind::Install && result) scanAll();
}

void App::startJobThread(JobKind kind, const Context& ctx, Package pkg) {
  std::lock_guard lock(threadsMu_);
  // Threads of finished jobs are joined here so they do not pile up.
  std::erase_if(jobThreads_, [](JobThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, kind, ctx, pkg = std::move(pkg), done] {
    runJob(kind, ctx, pkg);
    done->store(true);
  });
  jobThreads_.push_back({std::move(thread), done});
}

}  // namespace krv
