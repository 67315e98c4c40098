#include "tool/sync_progress.h"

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

}  // namespace

std::string formatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
  if (h > 0)
    return formatText("%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                      static_cast<long long>(sec));
  return formatText("%lld:%02lld", static_cast<long long>(m), static_cast<long long>(sec));
}

std::string progressLine(const ProgressState& s, std::size_t width) {
  // Every part but the name keeps its place from one redraw to the next:
  // the index is padded to the count's digits, and the name gets what the
  // widest tail that this total can make leaves over.
  const int digits = static_cast<int>(std::to_string(s.count).size());
  const std::string head = formatText("[%*d/%d] ", digits, s.index, s.count);
  const std::string total = formatBytes(s.totalBytes);
  const std::size_t widestTail = 12 + 2 * total.size() + 1 + 13 + 12;
  const std::size_t nameWidth =
      width > head.size() + widestTail + 8 ? width - head.size() - widestTail : 8;
  std::string tail = formatText("  %-8s  ", s.stage.c_str());
  if (s.stage != "download") tail += formatText("%3d%%  ", s.percent);
  if (s.totalBytes > 0) tail += formatBytes(s.doneBytes) + "/" + total;
  if (s.bytesPerSecond > 0 && s.stage == "download") {
    tail += "  " + formatBytes(static_cast<std::int64_t>(s.bytesPerSecond)) + "/s";
    const double left = static_cast<double>(s.totalBytes - s.doneBytes) / s.bytesPerSecond;
    tail += "  " + formatDuration(static_cast<std::int64_t>(std::lround(left))) + " left";
  }
  return fitWidth(head + fitWidth(s.name, nameWidth) + tail, width);
}

std::string progressLogLine(const ProgressState& s) {
  std::string line = formatText("[%d/%d] %s: %s %d%%", s.index, s.count, s.name.c_str(),
                                s.stage.c_str(), s.percent);
  if (std::string bytes = bytesPart(s, ", "); !bytes.empty()) line += " (" + bytes + ")";
  return line;
}

void RateMeter::sample(Clock::time_point at, std::int64_t bytes) {
  samples_.emplace_back(at, bytes);
  while (samples_.size() > 2 && at - samples_.front().first > kRateWindow) samples_.pop_front();
}

double RateMeter::rate() const {
  if (samples_.size() < 2) return -1;
  const auto& [t0, b0] = samples_.front();
  const auto& [t1, b1] = samples_.back();
  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  if (seconds < 0.5 || b1 <= b0) return -1;
  return static_cast<double>(b1 - b0) / seconds;
}

}  // namespace krv
