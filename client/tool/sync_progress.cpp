#include "tool/sync_progress.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "tool/package_report.h"

namespace krv {

namespace {

constexpr auto kRateWindow = std::chrono::seconds(5);

// "120.0 KB of 443.1 KB", then the rate and time left when known.
std::string bytesPart(const ProgressState& s, const char* separator) {
  if (s.totalBytes <= 0) return {};
  std::string out = formatBytes(s.doneBytes) + " of " + formatBytes(s.totalBytes);
  if (s.bytesPerSecond > 0 && s.stage == "download") {
    out += separator + formatBytes(static_cast<std::int64_t>(s.bytesPerSecond)) + "/s";
    const double left = static_cast<double>(s.totalBytes - s.doneBytes) / s.bytesPerSecond;
    out += separator + formatDuration(static_cast<std::int64_t>(std::lround(left))) + " left";
  }
  return out;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The text cut to `width` code points, a cut one ending with "...", and
// padded with spaces to it.
std::string cutToWidth(const std::string& text, std::size_t width) {
  if (codePoints(text) <= width) return text + std::string(width - codePoints(text), ' ');
  if (width < 3) return std::string(width, '.');
  std::string out;
  std::size_t taken = 0, i = 0;
  while (i < text.size() && taken + 3 < width) {
    std::size_t size = 1;
    while (i + size < text.size() && (static_cast<unsigned char>(text[i + size]) & 0xC0) == 0x80)
      ++size;
    out.append(text, i, size);
    i += size;
    ++taken;
  }
  return out + "...";
}

}  // namespace

std::size_t progressWidth(int columns) {
  if (columns <= 0) return 79;
  return static_cast<std::size_t>(std::max(columns - 1, 1));
}

std::string formatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // 3723 seconds give h = 1, m = 62 % 60 = 2 and sec = 3, shown as "1:02:03".
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
  if (h > 0)
    return formatText("%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                      static_cast<long long>(sec));
  return formatText("%lld:%02lld", static_cast<long long>(m), static_cast<long long>(sec));
}

std::string progressLine(const ProgressState& s, std::size_t width) {
  // Every part but the name keeps its place from one redraw to the next:
  // the index is padded to the count's digits, and each part of the tail
  // to the widest it can be with this total.
  const int digits = static_cast<int>(std::to_string(s.count).size());
  const std::string head = formatText("[%*d/%d] ", digits, s.index, s.count);
  const std::string total = formatBytes(s.totalBytes);
  const bool downloading = s.stage == "download";
  std::string stage = formatText("  %-8s", s.stage.c_str());
  if (!downloading) stage += formatText("  %3d%%", s.percent);
  std::string bytes, rate, left;
  if (s.totalBytes > 0) {
    const std::string done = formatBytes(s.doneBytes);
    bytes = "  " + std::string(total.size() > done.size() ? total.size() - done.size() : 0, ' ') +
            done + "/" + total;
  }
  if (s.bytesPerSecond > 0 && downloading) {
    rate = "  " + cutToWidth(formatBytes(static_cast<std::int64_t>(s.bytesPerSecond)) + "/s", 11);
    const double seconds = static_cast<double>(s.totalBytes - s.doneBytes) / s.bytesPerSecond;
    left = "  " + formatDuration(static_cast<std::int64_t>(std::lround(seconds))) + " left";
  } else if (downloading && s.totalBytes > 0) {
    rate = std::string(13, ' ');
  }
  // The name takes what the tail leaves, at least a few characters of it;
  // on a narrow terminal the tail gives way from its end.
  constexpr std::size_t kNameMin = 8;
  std::vector<std::string*> tail{&stage, &bytes, &rate, &left};
  std::size_t used = codePoints(head);
  for (const std::string* part : tail) used += part->size();
  for (std::string* part : {&left, &rate, &bytes}) {
    if (used + kNameMin <= width) break;
    used -= part->size();
    part->clear();
  }
  const std::size_t nameWidth = width > used ? std::max(width - used, std::size_t{1}) : 1;
  return cutToWidth(head + cutToWidth(s.name, nameWidth) + stage + bytes + rate + left, width);
}

std::string progressLogLine(const ProgressState& s) {
  std::string line = formatText("[%d/%d] %s: %s %d%%", s.index, s.count, s.name.c_str(),
                                s.stage.c_str(), s.percent);
  if (s.stage != "download") return line;
  if (std::string bytes = bytesPart(s, ", "); !bytes.empty()) line += " (" + bytes + ")";
  return line;
}

namespace {
int stageOrder(Stage stage) {
  switch (stage) {
    case Stage::Download:
      return 1;
    case Stage::Verify:
      return 2;
    case Stage::Install:
      return 3;
    default:
      return 0;
  }
}
}  // namespace

void StepProgress::report(Stage stage, int percent, Clock::time_point at) {
  percent = std::clamp(percent, 0, 100);
  if (stage == Stage::Verify && stage_ == Stage::Download && percent_ < 100) {
    // The digest of the archive just received: still its download.
    stage = Stage::Download;
    percent = std::max(percent_, std::min(percent, 99));
  }
  if (stageOrder(stage) == 0 || stageOrder(stage) < stageOrder(stage_)) return;
  if (stage != stage_) meter_ = RateMeter();
  stage_ = stage;
  percent_ = percent;
  tick(at);
}

void StepProgress::measure(std::int64_t done, std::int64_t total) {
  if (total <= 0) return;
  // The meter counts differences from its first sample: the kept bytes a
  // measure starts with are not counted as arriving.
  if (!measured_ || measured_->second != total) meter_ = RateMeter();
  measured_ = {std::clamp<std::int64_t>(done, 0, total), total};
}

void StepProgress::tick(Clock::time_point at) {
  if (stage_ != Stage::Download) return;
  meter_.sample(at, measured_ ? doneBytes() : std::max<std::int64_t>(doneBytes() - kept_, 0));
}

std::int64_t StepProgress::doneBytes() const {
  if (stage_ == Stage::None) return 0;
  if (stage_ != Stage::Download) return totalBytes();
  if (measured_) return measured_->first;
  return total_ * percent_ / 100;
}

void RateMeter::sample(Clock::time_point at, std::int64_t bytes) {
  // Samples must come in time order. Trimming leaves at least two, so a pause longer than the
  // window still leaves a span to measure.
  samples_.emplace_back(at, bytes);
  while (samples_.size() > 2 && at - samples_.front().first > kRateWindow) samples_.pop_front();
}

double RateMeter::rate() const {
  if (samples_.size() < 2) return -1;
  const auto& [t0, b0] = samples_.front();
  const auto& [t1, b1] = samples_.back();
  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  // A very short span would give a wild figure, and a count that stood still or fell gives no
  // usable rate.
  if (seconds < 0.5 || b1 <= b0) return -1;
  return static_cast<double>(b1 - b0) / seconds;
}

std::vector<std::string> interruptedLines(const InterruptedJob& job) {
  using Step = InterruptedJob::Step;
  std::vector<std::string> lines;
  auto list = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  auto failed = [&](const Step& step) {
    return std::find(job.failed.begin(), job.failed.end(), step.name) != job.failed.end();
  };
  if (job.end == InterruptedJob::End::CheckCancelled) {
    std::vector<std::string> installed, failedNames;
    for (const Step& step : job.steps) {
      if (failed(step))
        failedNames.push_back(step.name);
      else if (step.install)
        installed.push_back(step.name);
    }
    if (!installed.empty()) {
      lines.push_back(list(installed) + " installed; the check afterwards was cancelled");
    }
    if (!failedNames.empty()) lines.push_back("Failed: " + list(failedNames));
    if (job.next) lines.push_back("Cancelled before " + *job.next + ": nothing more was changed");
    return lines;
  }
  if (job.steps.empty()) return lines;
  const Step& shown = job.steps[std::min(job.at, job.steps.size() - 1)];
  if (!shown.install) {
    lines.push_back("Cancelled during the download of " + shown.name +
                    ": what was fetched is kept for the next -sync");
    return lines;
  }
  // A new last install tells that the job completed one; without both
  // readings of the history only the scan tells.
  auto installed = [&](const Step& step) {
    if (job.before && job.after) {
      auto b = job.before->find(step.id);
      auto n = job.after->find(step.id);
      if (n != job.after->end() && (b == job.before->end() || b->second != n->second)) return true;
    }
    return std::find(job.scannedOk.begin(), job.scannedOk.end(), step.id) != job.scannedOk.end();
  };
  std::vector<std::string> done;
  std::size_t stopped = job.steps.size();
  for (std::size_t k = 0; k < job.steps.size(); ++k) {
    // A package that failed was rolled back by itself and the job went on.
    if (failed(job.steps[k])) continue;
    if (!installed(job.steps[k])) {
      stopped = k;
      break;
    }
    done.push_back(job.steps[k].name);
  }
  if (!done.empty()) lines.push_back("Installed before the cancel: " + list(done));
  std::vector<std::string> failedBefore;
  for (std::size_t k = 0; k < stopped; ++k) {
    if (failed(job.steps[k])) failedBefore.push_back(job.steps[k].name);
  }
  if (!failedBefore.empty()) lines.push_back("Failed: " + list(failedBefore));
  if (stopped == job.at && job.downloading) {
    lines.push_back("Cancelled during the download of " + shown.name +
                    ": what was fetched is kept for the next -sync");
  } else if (stopped == job.at) {
    lines.push_back("Cancelled during the install of " + shown.name + ": it was rolled back");
  } else if (stopped < job.steps.size()) {
    lines.push_back("Cancelled before " + job.steps[stopped].name + ": nothing more was changed");
  } else {
    lines.push_back("Cancelled after the last install: nothing more was changed");
  }
  return lines;
}

}  // namespace krv
