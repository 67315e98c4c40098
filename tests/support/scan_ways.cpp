#include "support/scan_ways.h"

#include <gtest/gtest.h>

namespace krv::test {

std::string scanWayName(const testing::TestParamInfo<ScanWay>& info) {
  return info.param == ScanWay::Plain ? "Plain" : "Cached";
}

std::vector<ScanResult> WayScanner::scan(const std::string& gameDir,
                                         const std::vector<PackageToScan>& list, WorkPool& pool) {
  if (way_ == ScanWay::Plain) return scanPackages(*realEnv(), gameDir, list, pool);
  ScanStats first, second;
  auto filled = scanGameFolder(*env_, data_.path(), gameDir, list, pool, false, &first);
  auto fromCache = scanGameFolder(*env_, data_.path(), gameDir, list, pool, false, &second);
  EXPECT_EQ(fromCache, filled) << "the scan from the cache differs";
  EXPECT_EQ(second.hashed, 0) << "the scan from the cache read files";
  EXPECT_EQ(second.files, first.files);
  return fromCache;
}

ScanResult WayScanner::scan(const std::string& gameDir, const Package& pkg,
                            const OverrideMap* overrides) {
  if (way_ == ScanWay::Plain) return scanPackageWithUpdates(*realEnv(), gameDir, overrides, pkg);
  WorkPool pool(scanThreads());
  return scan(gameDir, {{&pkg, overrides}}, pool).front();
}

}  // namespace krv::test
