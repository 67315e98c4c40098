#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "core/app/app.h"
#include "core/install/install_history.h"
#include "core/transfer/resume.h"
#include "core/verify/scan.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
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

// What -status tells beside the listed version: the installed one, and
// what an update would fetch, as text and JSON.
TEST(DriverReport, StatusTellsVersionsAndWhatAnUpdateFetches) {
  using Kind = PackageRow::Fetch::Kind;
  const std::int64_t MB = 1 << 20;
  const std::vector<std::pair<PackageRow::Fetch, std::string>> fetches = {
      {{Kind::Nothing, 0, 0, 0, 0}, ""},
      {{Kind::Files, 1536 * 1024, 3, 0, 0}, "3 files, 1.5 MB"},
      {{Kind::Files, 200, 1, 0, 0}, "1 file, 200 B"},
      {{Kind::Ranges, 3 * MB / 2, 0, 0, 0}, "1.5 MB by ranges"},
      {{Kind::AtMost, 1417 * MB / 10, 0, 0, 1417 * MB / 10}, "at most 141.7 MB"},
      {{Kind::Whole, 1417 * MB / 10, 0, 0, 1417 * MB / 10}, "141.7 MB"},
      {{Kind::Whole, 819 * MB / 10, 0, 598 * MB / 10, 1417 * MB / 10},
       "partly downloaded (59.8 of 141.7 MB)"},
      {{Kind::Whole, 600, 0, 400, 1000}, "partly downloaded (400 of 1000 B)"},
  };
  for (const auto& [fetch, text] : fetches) EXPECT_EQ(fetchText(fetch), text);
  EXPECT_EQ(formatBytesOf(512 * 1024, 3LL << 30), "0.0 of 3.0 GB");

  PackageReport report;
  report.gameFolder = "/g";
  Package pkg;
  pkg.ID = "skins", pkg.Name = "Skins", pkg.Version = "1.1", pkg.InstallMode = "copy";
  ScanResult scan;
  scan.Status = "outdated", scan.Present = 1, scan.Total = 3;
  PackageRow row{pkg, scan, {}, false, "1.0", fetches[6].first};
  PackageRow same = row;
  same.installedVersion = "1.1";
  same.fetch = fetches[1].first;
  report.championships.push_back({"cup", "Cup", {row, same}});
  EXPECT_EQ(statusText(report),
            "Game folder: /g\n"
            "Cup (cup)\n"
            "  Skins  1.0 -> 1.1  outdated  1/3 files        partly downloaded (59.8 of 141.7 "
            "MB)\n"
            "  Skins  1.1         outdated  1/3 files        not downloaded, to fetch 3 files, "
            "1.5 MB\n"
            "2 packages: 0 ok, 2 to update, 0 manual\n");
  const std::string doc = reportJSON(report);
  EXPECT_NE(doc.find("\"installedVersion\": \"1.0\",\n          \"listedVersion\": \"1.1\",\n"
                     "          \"bytesToFetch\": 85878374,\n          \"partBytes\": 62704844\n"),
            std::string::npos)
      << doc;
  report.championships[0].packages[0].installedVersion.clear();
  EXPECT_NE(reportJSON(report).find("\"installedVersion\": null,"), std::string::npos);
}

// What -status says an update fetches is what the download would do: an
// update by ranges comes before a kept part, which counts only when its
// record is of the listed archive (a longer part is cut back to it), and
// a file the store holds already is not fetched again. The installed
// version is found under any spelling of the game folder.
TEST(DriverReport, FetchPlanFollowsTheDownload) {
  using Kind = PackageRow::Fetch::Kind;
  test::TempDir data, game;
  App app(data.path());
  const std::int64_t kFile = 100000, kSize = 1000000;
  Package pkg;
  pkg.ID = "big", pkg.Name = "Big", pkg.Version = "2.0", pkg.InstallMode = "copy";
  pkg.URL = "http://127.0.0.1:1/big-2.0.zip", pkg.Size = kSize;
  pkg.ArchiveSHA256 = std::string(64, 'a');
  for (const char* name : {"a", "b", "c", "d"})
    pkg.Files.push_back({std::string("UserData/big/") + name, std::string(64, 'b'), kFile});
  ScanResult some;
  some.Status = "outdated", some.Present = 1, some.Total = 4;
  some.Current = {true, false, false, false};
  some.ListKey = fileListKey(pkg);
  ScanResult none = some;
  none.Status = "missing", none.Present = 0, none.Current = {false, false, false, false};

  const std::string archive = app.downloadPath(pkg);
  const auto keep = [&](std::int64_t recordSize, std::int64_t written, std::int64_t partSize) {
    ASSERT_TRUE(app.env().makeDirs(fs::dirName(archive), 0700));
    ASSERT_TRUE(app.env().makeDirs(fs::dirName(resumeRecordPath(archive)), 0700));
    ASSERT_TRUE(app.env().writeFile(resumeRecordPath(archive),
                                    encodeResumeRecord({pkg.URL, "\"v1\"", recordSize, written}),
                                    0600));
    ASSERT_TRUE(app.env().writeFile(archivePartPath(archive),
                                    std::string(static_cast<std::size_t>(partSize), 'p'), 0600));
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const ScanResult* scan;
    Kind kind;
    std::int64_t bytes, part;
  };
  const std::vector<Case> cases = {
      {"ranges before a kept part", [&] { keep(kSize, 400000, 400000); }, &some, Kind::Ranges,
       3 * kFile, 0},
      {"a file the store holds",
       [&] {
         ASSERT_TRUE(app.env().makeDirs(app.downloadDir(pkg) + "/UserData/big", 0700));
         ASSERT_TRUE(app.env().writeFile(app.downloadDir(pkg) + "/UserData/big/b",
                                         std::string(kFile, 'x'), 0600));
       },
       &some, Kind::Ranges, 2 * kFile, 0},
      {"a longer part cut back", [&] { keep(kSize, 400000, 450000); }, &none, Kind::Whole,
       kSize - 400000, 400000},
      {"a part of another archive", [&] { keep(kSize + 1, 400000, 400000); }, &none, Kind::Whole,
       kSize, 0},
  };
  const std::string spelt = game.path() + "/./";
  InstallHistory history;
  history.entries.push_back({pkg.ID, pkg.Name, "1.0", "t", game.path(), "b", true, false, {}});
  ASSERT_TRUE(writeHistory(app.env(), data.path(), history));
  for (const Case& c : cases) {
    c.arrange();
    PackageReport report;
    report.gameFolder = spelt;
    report.championships.push_back({"cup", "Cup", {{pkg, *c.scan, {}, false}}});
    addFetchPlan(app, report);
    const PackageRow& row = report.championships[0].packages[0];
    ASSERT_TRUE(row.fetch) << c.what;
    EXPECT_EQ(row.fetch->kind, c.kind) << c.what;
    EXPECT_EQ(row.fetch->bytes, c.bytes) << c.what;
    EXPECT_EQ(row.fetch->partBytes, c.part) << c.what;
    EXPECT_EQ(row.installedVersion, "1.0") << c.what;
  }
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
  EXPECT_NE(line.find("...  download  120.0 KB/443.1 KB  45.2 KB/s    0:07 left"),
            std::string::npos)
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

// The terminal's line is exactly its width whatever the name, the units
// and the stage: it never wraps, a long name is cut with "...", and on a
// narrow terminal the time left, the rate and the bytes give way in turn.
TEST(DriverReport, ProgressLineFitsEveryWidth) {
  const std::string longName = "Endurance Livery Pack with every car of the season 2027";
  struct Case {
    std::size_t width;
    std::string name;
    const char* stage;
    std::int64_t done, total;
    double rate;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
  };
  const std::vector<Case> cases = {
      {79,
       "GT3 Pack",
       "download",
       600,
       900,
       100,
       {"[1/3] GT3 Pack", "600 B/900 B", "100 B/s", "0:03 left"},
       {"..."}},
      {79,
       longName,
       "download",
       59LL << 20,
       141LL << 20,
       4.5 * (1 << 20),
       {"[1/3] Endurance", "...  download", "59.0 MB/141.0 MB", "4.5 MB/s", "0:18 left"},
       {}},
      {49,
       longName,
       "download",
       59LL << 20,
       141LL << 20,
       4.5 * (1 << 20),
       {"...", "download", "59.0 MB/141.0 MB"},
       {"left", "MB/s"}},
      {49, "GT3 Pack", "download", 3LL << 30, 5LL << 30, 2e6, {"3.0 GB/5.0 GB"}, {"left"}},
      {36, longName, "download", 700 << 10, 900 << 10, 5e4, {"[1/3] Endu", "download"}, {"KB"}},
      {49, longName, "install", 141LL << 20, 141LL << 20, -1, {"install    40%"}, {"left"}},
      {20, "Škoda Octavia Cup Liveries", "verify", 0, 0, -1, {"[1/3]"}, {}},
      {8, longName, "download", 1, 2, 1, {}, {}},
  };
  for (const Case& c : cases) {
    ProgressState s{1, 3, c.name, c.stage, 40, c.done, c.total, c.rate};
    const std::string line = progressLine(s, c.width);
    EXPECT_EQ(codePoints(line), c.width) << c.width << ": " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (const std::string& part : c.shows) EXPECT_NE(line.find(part), std::string::npos) << line;
    for (const std::string& part : c.hides) EXPECT_EQ(line.find(part), std::string::npos) << line;
  }
  EXPECT_EQ(progressWidth(50), 49u);
  EXPECT_EQ(progressWidth(0), 79u);  // not a terminal that tells
}

// What a resumed download shows: its bytes count from the archive's first
// byte, but its rate only from what arrives in this run, so it matches a
// fresh download's at the same speed.
TEST(DriverReport, ResumedDownloadRateCountsThisRunOnly) {
  const auto t0 = StepProgress::Clock::now();
  const std::int64_t size = 100 << 20, kept = 40 << 20;
  StepProgress fresh(size, 0), resumed(size, kept);
  fresh.report(Stage::Download, 0, t0);
  resumed.report(Stage::Download, 0, t0);
  resumed.report(Stage::Download, 40, t0 + std::chrono::milliseconds(10));  // the kept part
  for (int s = 1; s <= 4; ++s) {
    const auto at = t0 + std::chrono::seconds(s);
    fresh.report(Stage::Download, 5 * s, at);
    resumed.report(Stage::Download, 40 + 5 * s, at);
  }
  EXPECT_NEAR(fresh.rate(), 5.0 * (1 << 20), 1);
  EXPECT_NEAR(resumed.rate(), fresh.rate(), 1);
  EXPECT_EQ(resumed.doneBytes(), size * 60 / 100);
  EXPECT_EQ(resumed.totalBytes(), size);
}

// The stages reach the driver in their order: the archive's digest check
// counts to its download, the download ends at 100 % before the
// verification, and a report of a stage passed already is not shown.
// Bytes the download tells count over what its percentage counts: the
// ranges of an update, not the whole archive the plan named; a fallback
// to the whole archive is a new measure whose kept bytes are not a rate.
TEST(DriverReport, ProgressCountsWhatTheDownloadMeasures) {
  const auto t0 = StepProgress::Clock::now();
  const std::int64_t archive = 1417 << 20, ranges = 10 << 20;
  StepProgress p(archive, 0);
  for (int s = 0; s <= 4; ++s) {
    p.measure(ranges * s / 8, ranges);
    p.report(Stage::Download, 100 * s / 8, t0 + std::chrono::seconds(s));
  }
  EXPECT_EQ(p.doneBytes(), ranges / 2);
  EXPECT_EQ(p.totalBytes(), ranges);
  EXPECT_NEAR(p.rate(), ranges / 8.0, 1);
  // The ranges gave way: the whole archive, 600 MB of it kept, comes.
  const std::int64_t kept = 600 << 20;
  for (int s = 0; s <= 2; ++s) {
    p.measure(kept + s * (5 << 20), archive);
    p.report(Stage::Download, static_cast<int>((kept + s * (5 << 20)) * 100 / archive),
             t0 + std::chrono::seconds(10 + s));
  }
  EXPECT_EQ(p.doneBytes(), kept + (10 << 20));
  EXPECT_EQ(p.totalBytes(), archive);
  EXPECT_NEAR(p.rate(), 5 << 20, 1);
  p.report(Stage::Install, 50, t0 + std::chrono::seconds(13));
  EXPECT_EQ(p.doneBytes(), archive);
}

TEST(DriverReport, StagesComeInTheirOrder) {
  const auto t = StepProgress::Clock::now();
  StepProgress p(1000, 0);
  const std::vector<std::tuple<Stage, int, Stage, int>> reports = {
      {Stage::Download, 50, Stage::Download, 50},   {Stage::Verify, 99, Stage::Download, 99},
      {Stage::Download, 100, Stage::Download, 100}, {Stage::Verify, 1, Stage::Verify, 1},
      {Stage::Download, 100, Stage::Verify, 1},     {Stage::Install, 60, Stage::Install, 60},
      {Stage::Verify, 100, Stage::Install, 60},
  };
  for (const auto& [stage, percent, shownStage, shownPercent] : reports) {
    p.report(stage, percent, t);
    EXPECT_EQ(p.stage(), shownStage) << stageWord(stage) << " " << percent;
    EXPECT_EQ(p.percent(), shownPercent) << stageWord(stage) << " " << percent;
  }
  EXPECT_EQ(p.doneBytes(), 1000);
  EXPECT_LT(p.rate(), 0);  // no rate outside the download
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
