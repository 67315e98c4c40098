// Scans run the two ways the client runs them: reading every listed file,
// or through the scan cache. The scan's tests take the way as their
// parameter, so that every case holds both ways.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/verify/scan.h"
#include "core/verify/work_pool.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace krv::test {

// An Env whose wall clock runs ahead of the real one, so that every file a
// test has just written counts as settled and is remembered by the cache,
// and whose file stamps a test can alter, as a file system with coarser
// times or without change times would give them.
class ScanEnv : public FaultEnv {
 public:
  std::chrono::nanoseconds ahead = std::chrono::hours(1);
  // When set, the wall clock reads this instead; called from the scan's
  // threads.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Applied to every stamp read; set before a scan starts.
  std::function<void(fs::FileStamp&)> alterStamp;

  std::chrono::system_clock::time_point wallNow() override {
    if (clock) return clock();
    return FaultEnv::wallNow() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(ahead);
  }
  Result<fs::FileStamp> stampOf(const std::string& path) override {
    auto stamp = FaultEnv::stampOf(path);
    if (stamp && alterStamp) alterStamp(*stamp);
    return stamp;
  }
};

// Sets a file's last-write time, in nanoseconds since 1970, to the file
// system's resolution (the standard library keeps only whole seconds on
// Windows).
void setWriteTime(const std::string& path, std::int64_t nanos);

enum class ScanWay {
  Plain,   // every file read and hashed
  Cached,  // a first scan fills the cache, a second takes from it
};

std::string scanWayName(const testing::TestParamInfo<ScanWay>& info);

class WayScanner {
 public:
  explicit WayScanner(ScanWay way) : way_(way) {}

  // Plain: scanPackages. Cached: scanGameFolder twice with one data
  // folder; the test fails unless both give the same results and the
  // second reads no file.
  std::vector<ScanResult> scan(const std::string& gameDir, const std::vector<PackageToScan>& list,
                               WorkPool& pool);
  // One package, with its override map (plain: scanPackageWithUpdates).
  ScanResult scan(const std::string& gameDir, const Package& pkg,
                  const OverrideMap* overrides = nullptr);

 private:
  ScanWay way_;
  TempDir data_;
  std::shared_ptr<ScanEnv> env_ = std::make_shared<ScanEnv>();
};

}  // namespace krv::test
