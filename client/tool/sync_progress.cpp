/*
 * Turns a ProgressState into console text and measures the transfer rate that goes into it. Both
 * line builders take their byte counts from bytesPart, which adds rate and time left only during a
 * download with a positive rate. RateMeter returns -1 while it cannot tell, and that drops both
 * parts from the line.
 */
#include "tool/sync_progress.h"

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
    // With 400 of 1000 bytes done at 80 bytes per second this gives 7.5, which the rounding below
    // turns into "0:08".
    const double left = static_cast<double>(s.totalBytes - s.doneBytes) / s.bytesPerSecond;
    out += separator + formatDuration(static_cast<std::int64_t>(left + 0.5)) + " left";
  }
  return out;
}

}  // namespace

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
  const std::string head = formatText("[%d/%d] ", s.index, s.count);
  std::string tail = formatText("  %-8s %3d%%", s.stage.c_str(), s.percent);
  if (std::string bytes = bytesPart(s, "  "); !bytes.empty()) tail += "  " + bytes;
  // The name takes what is left, but never less than a few letters; the
  // whole line is then cut to the width.
  const std::size_t fixed = head.size() + tail.size();
  // The comparison also keeps the unsigned subtraction from wrapping. At width 79, a fixed part of
  // 21 leaves 58 for the name; a fixed part of 75 gives 8, and the final cut shortens the line.
  const std::size_t nameWidth = width > fixed + 8 ? width - fixed : 8;
  std::string line = head + fitWidth(s.name, nameWidth) + tail;
  return fitWidth(line, width);
}

std::string progressLogLine(const ProgressState& s) {
  std::string line = formatText("[%d/%d] %s: %s %d%%", s.index, s.count, s.name.c_str(),
                                s.stage.c_str(), s.percent);
  if (std::string bytes = bytesPart(s, ", "); !bytes.empty()) line += " (" + bytes + ")";
  return line;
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

}  // namespace krv
