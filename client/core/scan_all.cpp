// App::scanAll: the scan task's work. The lock is held only to copy the
// inputs and to publish the result; hashing runs without it, so the window
// keeps painting while a scan reads gigabytes, on every core.
#include <mutex>
#include <vector>

#include "core/app.h"
#include "core/scan.h"
#include "core/work_pool.h"

namespace krv {

void App::scanAll(bool fullCheck) {
  ScanReport report;
  report.Number = ++scansStarted_;
  report.FullCheck = fullCheck;
  std::shared_ptr<const ::krv::Manifest> manifest;
  std::string gameDir;
  {
    std::shared_lock lock(mu);
    manifest = Manifest;  // a stored manifest is never changed in place
    gameDir = Config.AMS2Path;
  }

  auto scans = std::make_shared<ScanMap>();
  if (manifest) {
    // Every file of every package is hashed on one pool; the results are
    // stored in manifest order, so a repeated id keeps its last package's.
    std::vector<OverrideMap> overrides;
    std::vector<PackageToScan> packages;
    for (const Championship& champ : manifest->Championships) {
      for (const Package& pkg : champ.Packages) {
        overrides.push_back(linkedOverrideSpecs(manifest.get(), pkg.ID));
        packages.push_back({&pkg, nullptr});
      }
    }
    for (std::size_t k = 0; k < packages.size(); ++k) packages[k].overrides = &overrides[k];
    WorkPool pool(scanThreads());
    ScanStats stats;
    std::vector<ScanResult> results =
        scanGameFolder(env(), dataDir, gameDir, packages, pool, fullCheck, &stats);
    report.Files = stats.files;
    report.Hashed = stats.hashed;
    report.Present = stats.present;
    report.PresentBytes = stats.presentBytes;
    for (std::size_t k = 0; k < packages.size(); ++k) {
      scans->insert_or_assign(packages[k].pkg->ID, std::move(results[k]));
    }
  }

  std::unique_lock lock(mu);
  Scans = std::move(scans);
  LastScan = report;
}

}  // namespace krv
