// The consistent copy of the application state that the window reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/app.h"

namespace krv {

struct AppSnapshot {
  ::krv::Config Config;
  std::shared_ptr<const ::krv::Manifest> Manifest;
  ScanMap Scans;  // the results in force: empty while none were made for this state
  ::krv::Job Job;
  std::string Error;
  // Which came later: the refresh error or the end of the last job.
  std::uint64_t ErrorOrder = 0;
  std::uint64_t JobEndOrder = 0;
  std::map<std::string, bool> Downloaded;  // package ID: download complete and usable
};

}  // namespace krv
