#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/app/app.h"
#include "core/jobs/snapshot.h"
#include "core/verify/scan.h"
#include "core/verify/work_pool.h"
#include "support/fault_env.h"
#include "support/gate.h"
#include "support/scan_fixture.h"
#include "support/scan_ways.h"

namespace krv {
namespace {

using test::kBaseA;
using test::kBaseADigest;
using test::kBaseBDigest;
using test::kUpdateB;
using test::kUpdateBDigest;
using test::makePackage;

std::shared_ptr<const Manifest> manifestOf(std::vector<std::vector<Package>> championships) {
  auto m = std::make_shared<Manifest>();
  for (auto& packages : championships) {
    Championship c;
    c.Packages = std::move(packages);
    m->Championships.push_back(std::move(c));
  }
  return m;
}

// Every case holds for the scan that takes unchanged files from the scan
// cache and for the full check, which reads every file.
struct ScanAllTest : testing::TestWithParam<bool> {
  test::TempDir data;
  test::GameDir game;
  App app{data.path(), std::make_shared<test::ScanEnv>()};

  void scanAll() { (void)app.scanAll(Context::background(), GetParam()); }
  ScanReport report() {
    std::shared_lock lock(app.mu);
    return app.LastScan;
  }

  void publish(std::shared_ptr<const Manifest> m, const std::string& gameDir) {
    std::unique_lock lock(app.mu);
    app.Manifest = std::move(m);
    app.Config.AMS2Path = gameDir;
  }
  std::shared_ptr<const ScanMap> scans() {
    std::shared_lock lock(app.mu);
    return app.Scans;
  }
};

std::string wayName(const testing::TestParamInfo<bool>& way) {
  return way.param ? "FullCheck" : "Cached";
}

INSTANTIATE_TEST_SUITE_P(Both, ScanAllTest, testing::Bool(), wayName);

TEST_P(ScanAllTest, ScansEveryPackageWithItsLinkedUpdates) {
  game.put("UserData/a.dds", kBaseA);
  game.put("UserData/b.dds", kUpdateB);
  publish(
      manifestOf(
          {{makePackage("B", {{"UserData/a.dds", kBaseADigest}, {"UserData/b.dds", kBaseBDigest}}),
            makePackage("U", {{"UserData/b.dds", kUpdateBDigest}}, "B")},
           {makePackage("manual", {{"UserData/m.dds", kBaseADigest}})}}),
      game.path());
  auto before = scans();
  scanAll();
  auto after = scans();
  ASSERT_NE(after, before);  // a new map replaces the old one
  EXPECT_TRUE(before->empty());
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ(after->at("B").Status, "ok");
  EXPECT_EQ(after->at("U").Status, "ok");
  EXPECT_EQ(after->at("manual").Status, "missing");
  // Four listed files, b.dds listed twice; three of them there.
  EXPECT_EQ(report(), (ScanReport{1, GetParam(), 4, 3, 3, 6 + 8 + 8}));

  // Again: the same results, and only the full check reads the files.
  scanAll();
  EXPECT_EQ(*scans(), *after);
  EXPECT_EQ(report(), (ScanReport{2, GetParam(), 4, GetParam() ? 3 : 0, 3, 6 + 8 + 8}));
}

// The report counts the files that keep a package from being current, and
// names those packages once each, in manifest order; a package none of
// whose files is there needs an install, not an update, and is left out.
TEST_P(ScanAllTest, ReportNamesThePackagesWhoseFilesDiffer) {
  game.put("UserData/a.dds", kUpdateB);  // another version
  game.put("UserData/b.dds", kBaseA);
  game.put("UserData/c.dds", kBaseA);
  const auto named = [](Package p) {
    p.Name = "Pack " + p.ID;
    return p;
  };
  // "wrong" lists a.dds twice and stands in both championships: each
  // file is counted once.
  const Package wrong = named(makePackage("wrong", {{"UserData/a.dds", kBaseADigest},
                                                    {"UserData/b.dds", kBaseADigest},
                                                    {"UserData/a.dds", kBaseADigest}}));
  publish(manifestOf({{wrong, named(makePackage("absent", {{"UserData/x.dds", kBaseADigest}}))},
                      {named(makePackage("partial", {{"UserData/c.dds", kBaseADigest},
                                                     {"UserData/d.dds", kBaseADigest}})),
                       named(makePackage("current", {{"UserData/b.dds", kBaseADigest}})), wrong}}),
          game.path());
  scanAll();
  EXPECT_EQ(report().Differ, 1);
  EXPECT_EQ(report().Missing, 1);
  EXPECT_EQ(report().DifferIn, (std::vector<std::string>{"Pack wrong", "Pack partial"}));

  game.put("UserData/a.dds", kBaseA);
  game.put("UserData/d.dds", kBaseA);
  scanAll();
  EXPECT_EQ(report().Differ, 0);
  EXPECT_EQ(report().Missing, 0);
  EXPECT_TRUE(report().DifferIn.empty());
}

TEST_P(ScanAllTest, UnusableFolderGivesUnknownAndNoManifestEmptiesScans) {
  publish(manifestOf({{makePackage(
              "p", {{"UserData/a.dds", kBaseADigest}, {"UserData/b.dds", kBaseBDigest}})}}),
          "");
  scanAll();
  ASSERT_EQ(scans()->size(), 1u);
  EXPECT_EQ(scans()->at("p").Status, "unknown");
  EXPECT_EQ(scans()->at("p").Total, 2);
  // The report tells why nothing was read, as the folder check does.
  EXPECT_EQ(report().Unusable, "Choose the Automobilista 2 installation folder");
  publish(manifestOf({{makePackage("p", {{"UserData/a.dds", kBaseADigest}})}}), data.path());
  scanAll();
  EXPECT_EQ(report().Unusable, "Neither AMS2.exe nor AMS2AVX.exe was found in this folder");

  publish(nullptr, game.path());
  scanAll();
  EXPECT_TRUE(scans()->empty());
}

TEST_P(ScanAllTest, TwoScansStartedTogetherBothFinish) {
  game.put("UserData/a.dds", kBaseA);
  publish(manifestOf({{makePackage("p", {{"UserData/a.dds", kBaseADigest}})}}), game.path());
  std::thread first([&] { scanAll(); });
  std::thread second([&] { scanAll(); });
  first.join();
  second.join();
  ASSERT_EQ(scans()->size(), 1u);
  EXPECT_EQ(scans()->at("p").Status, "ok");
}

// Scans whose reads of one file the test holds: a scan stands still there
// until the test lets it go, which orders overlapping scans.
struct GatedScanTest : ScanAllTest {
  std::shared_ptr<test::FaultEnv> env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  App gated{data.path(), env};
  std::atomic<int> reads{0};

  void SetUp() override {
    env->onRead = [this](const std::string& path) {
      if (path.ends_with("slow.dds")) gate.pass();
      ++reads;
    };
  }
  void publishTo(App& a, std::shared_ptr<const Manifest> m, const std::string& gameDir) {
    std::unique_lock lock(a.mu);
    a.Manifest = std::move(m);
    a.Config.AMS2Path = gameDir;
  }
  std::string status(const std::string& id) {
    auto s = gated.snapshot().Scans;
    return s.contains(id) ? s.at(id).Status : "";
  }
};

// The newest scan to start wins, whichever ends last: a scan that read the
// folder before an install cannot mark the installed package outdated.
TEST_F(GatedScanTest, HashesWithoutTheLockAndAnOlderScanNeverReplacesANewerOne) {
  game.put("UserData/slow.dds", "abc");
  // "abc"
  const char* abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  publishTo(gated, manifestOf({{makePackage("slow", {{"UserData/slow.dds", abcDigest}})}}),
            game.path());
  std::thread older([&] { gated.scanAll(); });
  ASSERT_TRUE(gate.waitReached());
  EXPECT_TRUE(std::unique_lock(gated.mu, std::try_to_lock).owns_lock())
      << "scanAll holds the lock while hashing";

  // The package changes on disk; a scan started now sees it and publishes.
  game.put("UserData/slow.dds", "abd");
  gated.scanAll();
  EXPECT_EQ(status("slow"), "outdated");

  // The older scan goes on reading what the folder held when it began.
  game.put("UserData/slow.dds", "abc");
  gate.open();
  older.join();
  EXPECT_EQ(status("slow"), "outdated");
}

// A scan counts only for the manifest and game folder it scanned: until one
// of the state in force is published, the packages are not scanned.
TEST_F(GatedScanTest, ResultsStandOnlyForTheManifestAndFolderTheyWereMadeFor) {
  test::GameDir otherGame;
  game.put("UserData/a.dds", kBaseA);
  auto v1 = manifestOf({{makePackage("p", {{"UserData/a.dds", kBaseADigest}})}});
  auto v2 = manifestOf({{makePackage("p", {{"UserData/a.dds", kBaseBDigest}})}});
  publishTo(gated, v1, game.path());
  gated.scanAll();
  EXPECT_EQ(status("p"), "ok");
  publishTo(gated, v2, game.path());  // a new version under the same id
  EXPECT_EQ(status("p"), "");
  publishTo(gated, v1, otherGame.path());  // another game folder
  EXPECT_EQ(status("p"), "");
  publishTo(gated, v1, game.path());
  EXPECT_EQ(status("p"), "ok");

  // A scan of v1 that ends after v2 came is dropped, not shown for v2.
  game.put("UserData/slow.dds", "x");
  auto slow = manifestOf({{makePackage("p", {{"UserData/slow.dds", kBaseADigest}})}});
  publishTo(gated, slow, game.path());
  std::thread stale([&] { gated.scanAll(); });
  ASSERT_TRUE(gate.waitReached());
  publishTo(gated, v2, game.path());
  gate.open();
  stale.join();
  EXPECT_EQ(status("p"), "");
  gated.scanAll();
  EXPECT_EQ(status("p"), "outdated");
}

// The driver's scans: one at a time of each kind, the full check also
// answering a plain scan, each on the state in force when asked for and
// each with a report of its own.
TEST_F(GatedScanTest, OneDriverScanOfEachKindAtATime) {
  game.put("UserData/slow.dds", kBaseA);
  auto m = manifestOf({{makePackage("p", {{"UserData/slow.dds", kBaseADigest}})}});
  publishTo(gated, m, game.path());
  const ScanTicket plain = gated.requestScan(false);
  ASSERT_TRUE(plain.Fresh);
  EXPECT_EQ(gated.requestScan(false), (ScanTicket{plain.Number, false}));
  const ScanTicket full = gated.requestScan(true);  // stricter: a scan of its own
  ASSERT_TRUE(full.Fresh);
  EXPECT_NE(full.Number, plain.Number);
  EXPECT_EQ(gated.requestScan(true), (ScanTicket{full.Number, false}));
  std::thread running([&] { (void)gated.runScan(Context::background(), full); });
  ASSERT_TRUE(gate.waitReached());
  EXPECT_TRUE(gated.snapshot().FullCheckRunning);
  ASSERT_TRUE(gated.runScan(Context::background(), plain));
  // While the full check runs, a plain scan is answered by it.
  EXPECT_EQ(gated.requestScan(false), (ScanTicket{full.Number, false}));
  // Another game folder is another state.
  test::GameDir other;
  publishTo(gated, m, other.path());
  EXPECT_FALSE(gated.snapshot().FullCheckRunning);
  const ScanTicket elsewhere = gated.requestScan(true);
  EXPECT_TRUE(elsewhere.Fresh);
  ASSERT_TRUE(gated.runScan(Context::background(), elsewhere));
  publishTo(gated, m, game.path());
  gate.open();
  running.join();
  const auto reports = gated.snapshot().DriverScans;
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Number, plain.Number);
  EXPECT_FALSE(reports[0].FullCheck);
  EXPECT_EQ(reports[1].Number, full.Number);
  EXPECT_TRUE(reports[1].FullCheck);
  EXPECT_EQ(reports[1].Hashed, 1);
  // The scan of the other folder started later and published first.
  EXPECT_FALSE(reports[1].Current);
  EXPECT_EQ(gated.requestScan(false).Fresh, true);  // none runs now
}

// A driver's report is current only when its results are the ones
// published: one outrun by a scan started later (a job's last stage), or
// made for a manifest that a refresh replaced, was dropped, whatever state
// it scanned.
TEST_F(GatedScanTest, ADriversScanIsCurrentOnlyWhenItsResultsWerePublished) {
  game.put("UserData/slow.dds", kBaseA);
  auto m = manifestOf({{makePackage("p", {{"UserData/slow.dds", kBaseADigest}})}});
  publishTo(gated, m, game.path());
  const auto reportOf = [this](std::uint64_t number) {
    for (const ScanReport& r : gated.snapshot().DriverScans) {
      if (r.Number == number) return r;
    }
    return ScanReport{};
  };
  // Runs the driver's scan until it reads slow.dds, then `meanwhile`, then
  // lets it end.
  const auto overtaken = [&](bool full, const std::function<void()>& meanwhile) {
    test::Gate held;
    env->onRead = [&held](const std::string& path) {
      if (path.ends_with("slow.dds")) held.pass();
    };
    const ScanTicket ticket = gated.requestScan(full);
    EXPECT_TRUE(ticket.Fresh);
    std::thread running([&] { (void)gated.runScan(Context::background(), ticket); });
    EXPECT_TRUE(held.waitReached());
    meanwhile();
    held.open();
    running.join();
    env->onRead = nullptr;
    return reportOf(ticket.Number);
  };
  const auto laterScan = [this] { gated.scanAll(); };
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full check" : "plain scan");
    const ScanReport outrun = overtaken(full, laterScan);
    EXPECT_EQ(outrun.FullCheck, full);
    EXPECT_FALSE(outrun.Current);
    EXPECT_GT(gated.snapshot().LastScan.Number, outrun.Number);  // the later one's shown
    EXPECT_EQ(status("p"), "ok");
  }
  // Alone, it publishes.
  const ScanTicket alone = gated.requestScan(true);
  ASSERT_TRUE(gated.runScan(Context::background(), alone));
  EXPECT_TRUE(reportOf(alone.Number).Current);
  EXPECT_EQ(gated.snapshot().LastScan.Number, alone.Number);
  // A refresh published another manifest while it read.
  auto next = manifestOf({{makePackage("p", {{"UserData/slow.dds", kBaseBDigest}})}});
  const ScanReport voided = overtaken(true, [&] { publishTo(gated, next, game.path()); });
  EXPECT_FALSE(voided.Current);
  EXPECT_EQ(status("p"), "");
}

// A cancelled scan stops at once and publishes nothing.
TEST_F(GatedScanTest, CancelStopsTheScanAndPublishesNothing) {
  std::vector<Package> pkgs;
  for (int i = 0; i < 60; ++i) {
    const std::string rel = "UserData/f" + std::to_string(i) + ".dds";
    game.put(rel, kBaseA);
    pkgs.push_back(makePackage("p" + std::to_string(i), {{rel, kBaseADigest}}));
  }
  publishTo(gated, manifestOf({pkgs}), game.path());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  env->onRead = [&, cancel = cancel](const std::string&) {
    cancel();
    ++reads;
  };
  auto scanned = gated.scanAll(ctx);
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(scanned.error().cancelled());
  // Each of the pool's threads had at most its one file under way.
  EXPECT_LE(reads.load(), static_cast<int>(scanThreads()));
  EXPECT_EQ(gated.snapshot().Scans.size(), 0u);
}

}  // namespace
}  // namespace krv
