/*
 * Lets one scan test run both with and without the scan cache, and sets file times finely enough
 * to test that cache. In the cached way every call scans the folder twice over the same data
 * folder and checks the second result against the first, so a test body need not know which way it
 * runs. The single-package scan goes through the list scan when cached and so gets the same
 * checks.
 */
#include "support/scan_ways.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace krv::test {

void setWriteTime(const std::string& path, std::int64_t nanos) {
#ifdef _WIN32
  // FILETIME counts steps of 100 ns from 1601, so the nanoseconds are divided by 100 and moved by
  // the distance to 1970. One second after 1970 adds 10000000 steps to that distance.
  const std::int64_t ticks = nanos / 100 + 116444736000000000LL;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(win::widePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft)) << path;
  CloseHandle(h);
#else
  // UTIME_OMIT leaves the access time alone, as the null pointers do for SetFileTime.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(nanos / 1000000000), nanos % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
#endif
}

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
  // Equal results alone would not show that the cache was used; a hash count of 0 does.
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
