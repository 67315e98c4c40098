// The consistent copy of the application state that the window reads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/app.h"

namespace krv {

struct AppSnapshot {
  ::krv::Config Config;
  std::shared_ptr<const ::krv::Manifest> Manifest;
  ScanMap Scans;
  ::krv::Job Job;
  std::string Error;
  std::map<std::string, bool> Downloaded;  // package ID: download complete and usable
  ScanReport LastScan;
  std::uint64_t ScansStarted = 0;
};

}  // namespace krv
