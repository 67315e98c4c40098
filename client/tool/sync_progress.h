// The progress of -sync on the console: on a terminal one line redrawn in
// place, elsewhere (a log file, a pipe) a plain line at each stage and at
// every tenth of a step.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/app.h"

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

// The terminal's line, exactly `width` code points: "[2/3] Endurance
// Livery Pack  download  120.0 KB/443.1 KB  45.2 KB/s  0:06 left" while
// downloading, "[2/3] Endurance Livery Pack  install   75%  443.1 KB/443.1
// KB" after. The bytes are the package's. A name too long is cut with
// "..."; on a narrow terminal the time left, then the rate, then the bytes
// give way.
std::string progressLine(const ProgressState& state, std::size_t width);
// A log line: "[2/3] Endurance Livery Pack: download 40% (120.0 KB of
// 443.1 KB, 45.2 KB/s, 0:06 left)"; the bytes, the package's, only while
// it downloads.
std::string progressLogLine(const ProgressState& state);

// The width of the terminal's line for a terminal of `columns` columns
// (0: unknown): one column short of it, so that the cursor never wraps.
std::size_t progressWidth(int columns);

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

// One package's progress as its job's reports tell it, in the order the
// driver reads it: the download to its 100 %, then the verification, then
// the install. The check of a downloaded archive's digest counts to its
// download; a report of a stage already passed is not shown. The bytes are
// those of the package's download: `total` of them as planned, `kept` of
// which a broken-off download left, so that the rate counts only what
// arrives in this run, until the download tells what it counts (measure).
class StepProgress {
 public:
  using Clock = RateMeter::Clock;
  StepProgress(std::int64_t total, std::int64_t kept) : total_(total), kept_(kept) {}

  // A report of the package's working step (stage, its percentage).
  void report(Stage stage, int percent, Clock::time_point at);
  // What the download's percentage counts, when it tells: `done` of
  // `total` bytes. From then on these are the bytes shown, and a new total
  // (the whole archive after ranges) starts the rate again.
  void measure(std::int64_t done, std::int64_t total);
  // Samples the rate without a report, as time passes.
  void tick(Clock::time_point at);

  Stage stage() const { return stage_; }
  int percent() const { return percent_; }
  std::int64_t doneBytes() const;
  std::int64_t totalBytes() const { return measured_ ? measured_->second : total_; }
  // Of what arrived in this run; negative until there is enough to tell,
  // and outside the download.
  double rate() const { return stage_ == Stage::Download ? meter_.rate() : -1; }

 private:
  std::int64_t total_, kept_;
  // The download's own done and total bytes, once told.
  std::optional<std::pair<std::int64_t, std::int64_t>> measured_;
  Stage stage_ = Stage::None;
  int percent_ = 0;
  RateMeter meter_;
};

// A -sync job that a Ctrl+C reached, as its end is told.
struct InterruptedJob {
  struct Step {
    std::string id;
    std::string name;
    bool install = false;  // a copy package the job installs (else a download)
  };
  // How the job ended: cancelled (its work stopped, the step under way
  // rolled back), or done with only the check afterwards cancelled.
  enum class End { Cancelled, CheckCancelled };
  End end = End::Cancelled;
  std::vector<Step> steps;   // the job's steps, in order
  std::size_t at = 0;        // the step the progress last showed
  bool downloading = false;  // that step was in its download, or not begun
  // The backup folder of each package's last recorded install, before and
  // after the job; none when the history could not be read.
  std::optional<std::map<std::string, std::string>> before, after;
  // The packages the scan after the job found up to date.
  std::vector<std::string> scannedOk;
  // The plan's step after the job, when there is one.
  std::optional<std::string> next;
  // The names of the job's packages that failed before the cancel (their
  // causes are told with the other failures).
  std::vector<std::string> failed;
};

// The lines -sync writes to standard error for such a job: which of its
// packages are installed now and where the cancel stopped it.
std::vector<std::string> interruptedLines(const InterruptedJob& job);

}  // namespace krv
