// Helpers shared by the download tests: digests of test bodies, the part
// files left in a store, and waiting for a job's progress.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/transfer/download.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace krv::test {

inline std::string sha256Of(const std::string& data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

// The test server's /bytes/N body.
inline std::string patternBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

// The test server's /_res body with this seed.
inline std::string seededBytes(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i + static_cast<std::size_t>(seed)) % 256);
  return s;
}

// Limits whose retries do not wait: each pause is added to *pauses instead
// (when given; from any thread), and the context is only looked at.
inline DownloadLimits quickRetries(std::vector<milliseconds>* pauses = nullptr) {
  DownloadLimits limits;
  auto mu = std::make_shared<std::mutex>();
  limits.retry.wait = [pauses, mu](const Context& ctx, milliseconds pause) {
    if (pauses) {
      std::lock_guard lock(*mu);
      pauses->push_back(pause);
    }
    return !ctx.done();
  };
  limits.retry.tick = milliseconds(0);  // one wait per pause, as recorded
  return limits;
}

// Every part file ("krv-*.krv-part") below dir.
inline std::vector<std::string> partFiles(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(fs::toPath(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = fs::fromPath(it->path().filename());
    if (name.starts_with("krv-") && name.ends_with(kPartSuffix)) found.push_back(name);
  }
  return found;
}

inline Job jobOf(App& app) {
  std::shared_lock lock(app.mu);
  return app.Job;
}

// Waits (up to 20 s) until the job's record satisfies pred.
inline bool waitForJob(App& app, const std::function<bool(const Job&)>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred(jobOf(app))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace krv::test
