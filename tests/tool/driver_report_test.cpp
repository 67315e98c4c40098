#include <gtest/gtest.h>

#include "tool/package_report.h"
#include "tool/sync_progress.h"

namespace krv {
namespace {

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(DriverReport, WidthsCountCharactersNotBytes) {
  EXPECT_EQ(fitWidth("Škoda", 7), "Škoda  ");
  EXPECT_EQ(fitWidth("Škoda Octavia", 5), "Škod…");
  EXPECT_EQ(fitWidth("abc", 3), "abc");

  PackageReport report;
  report.gameFolder = "/g";
  Package a, b;
  a.ID = "a", a.Name = "Škoda Livery", a.Version = "1.0", a.InstallMode = "copy";
  b.ID = "b", b.Name = "GT3", b.Version = "12", b.InstallMode = "manual";
  const auto scanned = [](const char* status, std::int64_t present, std::int64_t total) {
    ScanResult r;
    r.Status = status;
    r.Present = present;
    r.Total = total;
    return r;
  };
  report.championships.push_back(
      {"cup",
       "Cup",
       {{a, scanned("ok", 2, 2), {}, true}, {b, scanned("missing", 0, 1), {"x"}, false}}});
  const std::string text = statusText(report);
  EXPECT_EQ(text,
            "Game folder: /g\n"
            "Cup (cup)\n"
            "  Škoda Livery  1.0  ok        2/2 files        downloaded\n"
            "  GT3           12   missing   0/1 files        not downloaded  (manual)\n"
            "2 packages: 1 ok, 0 to update, 1 manual\n");
  EXPECT_FALSE(needsAction(report));
  report.championships[0].packages[0].scan.Status = "outdated";
  EXPECT_TRUE(needsAction(report));
}

TEST(DriverReport, ProgressFitsEightyColumns) {
  ProgressState s{2,
                  3,
                  "Velmi dlouhý název balíčku s livrejemi pro celou sezónu",
                  "download",
                  45,
                  120 * 1024,
                  443 * 1024 + 100,
                  45.2 * 1024};
  const std::string line = progressLine(s, 79);
  EXPECT_EQ(codePoints(line), 79u) << line;
  EXPECT_TRUE(line.starts_with("[2/3] Velmi dlouhý")) << line;
  EXPECT_NE(line.find("…  download  120.0 KB/443.1 KB  45.2 KB/s  0:07 left"), std::string::npos)
      << line;
  // The stage and the bytes keep their column while the numbers change.
  ProgressState later = s;
  later.doneBytes = 400 * 1024;
  later.bytesPerSecond = 1.5 * 1024 * 1024;
  EXPECT_EQ(line.find("download"), progressLine(later, 79).find("download"));
  later.stage = "install";
  later.percent = 75;
  EXPECT_NE(progressLine(later, 79).find("install    75%  400.0 KB/443.1 KB"), std::string::npos)
      << progressLine(later, 79);
  EXPECT_EQ(progressLogLine(s),
            "[2/3] Velmi dlouhý název balíčku s livrejemi pro celou sezónu: download 45% "
            "(120.0 KB of 443.1 KB, 45.2 KB/s, 0:07 left)");
  // No rate yet, or a stage that fetches nothing: no time left is guessed.
  s.bytesPerSecond = -1;
  EXPECT_EQ(progressLogLine(s),
            "[2/3] Velmi dlouhý název balíčku s livrejemi pro celou sezónu: "
            "download 45% (120.0 KB of 443.1 KB)");

  EXPECT_EQ(formatDuration(7), "0:07");
  EXPECT_EQ(formatDuration(754), "12:34");
  EXPECT_EQ(formatDuration(3723), "1:02:03");
  EXPECT_EQ(formatBytes(1023), "1023 B");
  EXPECT_EQ(formatBytes(1536), "1.5 KB");
  EXPECT_EQ(formatBytes(3LL << 30), "3.0 GB");
}

TEST(DriverReport, RateOverRecentSamples) {
  RateMeter meter;
  const auto t0 = RateMeter::Clock::now();
  meter.sample(t0, 0);
  EXPECT_LT(meter.rate(), 0);
  meter.sample(t0 + std::chrono::seconds(1), 1000);
  EXPECT_DOUBLE_EQ(meter.rate(), 1000);
  // Older samples leave the window: a stall long ago does not drag the rate.
  meter.sample(t0 + std::chrono::seconds(20), 1000);
  meter.sample(t0 + std::chrono::seconds(22), 9000);
  EXPECT_DOUBLE_EQ(meter.rate(), 4000);
}

}  // namespace
}  // namespace krv
