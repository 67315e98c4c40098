// Bringing one championship up to date in one job (UPDATE ALL): which of
// its packages the job takes. The job itself is App::runUpdateAll.
#pragma once

#include <vector>

#include "core/app/scan_result.h"
#include "core/format/manifest.h"

namespace krv {

// The refusal of a job for a championship that has nothing to update.
inline constexpr const char* kNothingToUpdate = "Every package of this championship is up to date";

// Whether the job takes the package: it is copied into the game folder
// (installMode "copy") and the last scan did not find it up to date ("ok").
// A package without a scan result, or one that could not be scanned, is
// taken: installing it again is harmless, leaving it out is not.
bool needsUpdate(const Package& pkg, const ScanMap& scans);

// The packages of the championship that the job takes, in manifest order.
std::vector<Package> updatePlan(const Championship& ship, const ScanMap& scans);

}  // namespace krv
