// App::scanAll: the scan task's work. The lock is held only to copy the
// inputs and to publish the result; hashing runs without it, so the window
// keeps painting while a scan reads gigabytes, on every core.
//
// Scans may overlap (a refresh's, the driver's, a job's). Each takes a
// number when it starts; a result is published only when no scan started
// later has published yet, and only while the manifest and the game folder
// it scanned are still the ones in force. So an older scan never replaces
// a newer one, and no result ever stands for a manifest or a folder it was
// not made for.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/app/app.h"
#include "core/app/game_folder.h"
#include "core/format/conflicts.h"
#include "core/verify/scan.h"
#include "core/verify/work_pool.h"

namespace krv {

bool App::scansMatch() const {
  return Scans && ScansManifest == Manifest && ScansGameDir == Config.AMS2Path;
}

const ScanMap& App::scansInForce() const {
  static const ScanMap none;
  return scansMatch() ? *Scans : none;
}

std::uint64_t App::enterScan(bool fullCheck, bool driver) {
  const std::uint64_t order = ++scansStarted_;
  // A stored manifest is never changed in place.
  scansRunning_.push_back({order, fullCheck, driver, Manifest, Config.AMS2Path});
  return order;
}

Status App::scanAll(const Context& ctx, bool fullCheck) {
  std::uint64_t order = 0;
  {
    std::unique_lock lock(mu);
    order = enterScan(fullCheck, false);
  }
  return runNumbered(ctx, order);
}

ScanTicket App::requestScan(bool fullCheck) {
  std::unique_lock lock(mu);
  for (const ScanRun& run : scansRunning_) {
    if (run.driver && (run.fullCheck || !fullCheck) && run.manifest == Manifest &&
        run.gameDir == Config.AMS2Path) {
      return {run.number, false};
    }
  }
  return {enterScan(fullCheck, true), true};
}

Status App::runScan(const Context& ctx, const ScanTicket& ticket) {
  if (!ticket.Fresh) return ok();
  return runNumbered(ctx, ticket.Number);
}

Status App::runNumbered(const Context& ctx, std::uint64_t order) {
  ScanRun run;
  {
    std::shared_lock lock(mu);
    for (const ScanRun& r : scansRunning_) {
      if (r.number == order) run = r;
    }
  }
  if (run.number == 0) return ok();  // not registered, or run already
  const auto leave = [this, order] {
    std::erase_if(scansRunning_, [order](const ScanRun& r) { return r.number == order; });
  };
  ScanReport report;
  report.FullCheck = run.fullCheck;
  report.Number = order;

  auto scans = std::make_shared<ScanMap>();
  if (run.manifest) {
    const ::krv::Manifest* manifest = run.manifest.get();
    // Every file of every package is hashed on one pool; the results are
    // stored in manifest order, so a repeated id keeps its last package's.
    std::vector<OverrideMap> overrides;
    std::vector<PackageToScan> packages;
    for (const Championship& champ : manifest->Championships) {
      for (const Package& pkg : champ.Packages) {
        overrides.push_back(linkedOverrideSpecs(manifest, pkg.ID));
        packages.push_back({&pkg, nullptr});
      }
    }
    for (std::size_t k = 0; k < packages.size(); ++k) packages[k].overrides = &overrides[k];
    WorkPool pool(scanThreads());
    ScanStats stats;
    auto results =
        scanGameFolder(env(), dataDir, run.gameDir, packages, pool, run.fullCheck, &stats, ctx);
    if (!results) {
      std::unique_lock lock(mu);
      leave();
      return fail(results.error());
    }
    // Nothing of such a folder was read: the report says why.
    if (auto usable = checkAMS2(run.gameDir); !usable) report.Unusable = usable.error().text();
    report.Files = stats.files;
    report.Hashed = stats.hashed;
    report.Present = stats.present;
    report.PresentBytes = stats.presentBytes;
    // A package listed in more than one championship is counted once, at
    // its first place in the manifest, as the result stored for it (its
    // last listing's).
    std::map<std::string, std::size_t> lastOf;
    for (std::size_t k = 0; k < packages.size(); ++k) lastOf[packages[k].pkg->ID] = k;
    std::set<std::string> counted;
    for (std::size_t k = 0; k < packages.size(); ++k) {
      if (!counted.insert(packages[k].pkg->ID).second) continue;
      const std::size_t last = lastOf[packages[k].pkg->ID];
      const ScanResult& found = (*results)[last];
      const Package& pkg = *packages[last].pkg;
      if (found.Status != "outdated") continue;
      // Each path not right once, however often it is listed: there but
      // not right (named invalid), or absent.
      const std::set<std::string> invalid(found.Invalid.begin(), found.Invalid.end());
      std::set<std::string> wrong;
      for (std::size_t i = 0; i < found.Current.size() && i < pkg.Files.size(); ++i) {
        if (!found.Current[i]) wrong.insert(pkg.Files[i].Path);
      }
      for (const std::string& path : wrong)
        ++(invalid.contains(path) ? report.Differ : report.Missing);
      if (!wrong.empty() && std::find(report.DifferIn.begin(), report.DifferIn.end(), pkg.Name) ==
                                report.DifferIn.end()) {
        report.DifferIn.push_back(pkg.Name);
      }
    }
    for (std::size_t k = 0; k < packages.size(); ++k) {
      scans->insert_or_assign(packages[k].pkg->ID, std::move((*results)[k]));
    }
    // Packages that would overwrite each other are neither right nor
    // wrong: whichever was installed last, the other would be "outdated".
    for (const Championship& champ : manifest->Championships) {
      for (auto& [id, text] : packageConflicts(champ)) {
        ScanResult& r = (*scans)[id];
        r.Status = "conflict";
        r.Conflict = std::move(text);
      }
    }
  }
  std::unique_lock lock(mu);
  // Under the same lock as the publication: whoever sees this scan's
  // results sees it ended.
  leave();
  // A driver's report tells whether what it found is what the cards show.
  report.Current =
      publishScans(std::move(scans), std::move(run.manifest), run.gameDir, order, report);
  if (run.driver) {
    std::erase_if(DriverScans,
                  [&](const ScanReport& r) { return r.FullCheck == report.FullCheck; });
    DriverScans.push_back(report);
  }
  return ok();
}

bool App::publishScans(std::shared_ptr<const ScanMap> scans,
                       std::shared_ptr<const ::krv::Manifest> manifest, const std::string& gameDir,
                       std::uint64_t order, const ScanReport& report) {
  if (order <= scanPublished_) return false;  // a scan started later has published
  if (manifest != Manifest || gameDir != Config.AMS2Path) return false;  // made for another state
  Scans = std::move(scans);
  LastScan = report;
  ScansManifest = std::move(manifest);
  ScansGameDir = gameDir;
  scanPublished_ = order;
  return true;
}

}  // namespace krv
