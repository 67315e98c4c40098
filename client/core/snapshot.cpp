#include "core/snapshot.h"

#include <mutex>

namespace krv {

// Holds the read lock only to copy fields and references: no file work
// under it.
AppSnapshot App::snapshot() {
  AppSnapshot s;
  std::shared_ptr<const ScanMap> scans;
  {
    std::shared_lock lock(mu);
    s.Config = Config;
    s.Manifest = Manifest;
    scans = Scans;
    s.Job = Job;
    s.Error = Error;
  }
  // The stored map is never modified, so copying its entries needs no lock.
  if (scans) s.Scans = *scans;
  return s;
}

}  // namespace krv
