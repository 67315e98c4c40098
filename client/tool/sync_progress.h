// The progress of -sync on the console: on a terminal one line redrawn in
// place, elsewhere (a log file, a pipe) a plain line at each stage and at
// every tenth of a step.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace krv {

// Where a sync stands, as the progress line shows it.
struct ProgressState {
  int index = 0;  // the package being worked on, from 1
  int count = 0;
  std::string name;
  std::string stage;  // "download", "verify", "install"
  int percent = 0;    // of the stage
  std::int64_t doneBytes = 0;
  std::int64_t totalBytes = 0;
  double bytesPerSecond = -1;  // negative while unknown
};

// The terminal's line: "[2/3] Endurance Livery Pack  download  45%  120.0 KB
// of 443.1 KB  45.2 KB/s  0:06 left", at most `width` code points.
std::string progressLine(const ProgressState& state, std::size_t width);
// A log line: "[2/3] Endurance Livery Pack: download 40% (120.0 KB of
// 443.1 KB, 45.2 KB/s, 0:06 left)".
std::string progressLogLine(const ProgressState& state);

// "0:06", "12:34", "1:02:03".
std::string formatDuration(std::int64_t seconds);

// The transfer rate over the last few seconds of samples.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  void sample(Clock::time_point at, std::int64_t bytes);
  // Bytes per second, negative until there is enough to tell.
  double rate() const;

 private:
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
};

}  // namespace krv
