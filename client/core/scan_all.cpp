// App::scanAll: the scan task's work. The lock is held only to copy the
// inputs and to publish the result; hashing runs without it, so the window
// keeps painting while a scan reads gigabytes.
#include <mutex>

#include "core/app.h"
#include "core/scan.h"

namespace krv {

void App::scanAll() {
  std::shared_ptr<const ::krv::Manifest> manifest;
  std::string gameDir;
  {
    std::shared_lock lock(mu);
    manifest = Manifest;  // a stored manifest is never changed in place
    gameDir = Config.AMS2Path;
  }

  auto scans = std::make_shared<ScanMap>();
  if (manifest) {
    for (const Championship& champ : manifest->Championships) {
      for (const Package& pkg : champ.Packages) {
        OverrideMap overrides = linkedOverrideSpecs(manifest.get(), pkg.ID);
        scans->insert_or_assign(pkg.ID, scanPackageWithUpdates(env(), gameDir, &overrides, pkg));
      }
    }
  }

  std::unique_lock lock(mu);
  Scans = std::move(scans);
}

}  // namespace krv
