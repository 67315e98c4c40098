// UPDATE ALL: one job that downloads (where the store lacks it) and installs
// every package of a championship that needs it, in manifest order. The
// working steps are the single-package download and install; the job only
// strings them together, names the package in its progress and its error,
// and stops at the first failure or at a cancel. What was installed before
// the stop stays installed; the package being installed rolls itself back.
#include "core/jobs/update_all.h"

#include <mutex>

#include "core/app/app.h"

namespace krv {

bool needsUpdate(const Package& pkg, const ScanMap& scans) {
  if (pkg.InstallMode != "copy") return false;
  auto it = scans.find(pkg.ID);
  return it == scans.end() || it->second.Status != "ok";
}

std::vector<Package> updatePlan(const Championship& ship, const ScanMap& scans) {
  std::vector<Package> plan;
  for (const Package& pkg : ship.Packages) {
    if (needsUpdate(pkg, scans)) plan.push_back(pkg);
  }
  return plan;
}

void App::beginStep(const Package& pkg, int index, int count, int phase) {
  std::unique_lock lock(mu);
  step_ = JobStep{index, count, pkg.Name, phase};
  Job.PackageID = pkg.ID;
}

Status App::runUpdateAll(const Context& ctx, const std::vector<Package>& pkgs,
                         const JobScope& scope) {
  const int count = static_cast<int>(pkgs.size());
  Status result = ok();
  for (int i = 0; i < count && result; ++i) {
    const Package& pkg = pkgs[static_cast<std::size_t>(i)];
    // A cancel between two packages stops before the next one starts.
    if (auto alive = ctx.check(); !alive) {
      result = fail(Error::wrap(pkg.Name, alive.error()));
      break;
    }
    beginStep(pkg, i + 1, count, 0);
    // Gives at once when the store already holds the verified download.
    Status step = download(ctx, pkg, scope);
    if (step) {
      beginStep(pkg, i + 1, count, 1);
      step = install(ctx, pkg, scope);
    }
    if (!step) result = fail(Error::wrap(pkg.Name, step.error()));
  }
  std::unique_lock lock(mu);
  step_.reset();
  return result;
}

}  // namespace krv
