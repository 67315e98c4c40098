#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/scan.h"
#include "support/scan_fixture.h"
#include "support/scan_ways.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

  void scanAll() { app.scanAll(GetParam()); }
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

TEST_P(ScanAllTest, UnusableFolderGivesUnknownAndNoManifestEmptiesScans) {
  publish(manifestOf({{makePackage(
              "p", {{"UserData/a.dds", kBaseADigest}, {"UserData/b.dds", kBaseBDigest}})}}),
          "");
  scanAll();
  ASSERT_EQ(scans()->size(), 1u);
  EXPECT_EQ(scans()->at("p").Status, "unknown");
  EXPECT_EQ(scans()->at("p").Total, 2);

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

#ifndef _WIN32
// A FIFO as a listed file holds a scan inside its hashing until the test
// writes to it, which makes the interleaving of two scans deterministic.
TEST_P(ScanAllTest, HashesWithoutTheLockAndTheLastToFinishWins) {
  const std::string fifo = game / "UserData/slow.dds";
  game.put("UserData/a.dds", kBaseA);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // "abc" is what the test writes into the FIFO.
  const char* abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  publish(manifestOf({{makePackage("slow", {{"UserData/slow.dds", abcDigest}})}}), game.path());
  std::thread slow([&] { scanAll(); });

  // Opening the writing end returns once the scan has opened the FIFO.
  int fd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  auto release = [&] {
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    slow.join();
  };
  if (!std::unique_lock(app.mu, std::try_to_lock).owns_lock()) {
    ADD_FAILURE() << "scanAll holds the lock while hashing";
    return release();
  }
  // A second scan of a newer manifest starts and finishes meanwhile.
  publish(manifestOf({{makePackage("quick", {{"UserData/a.dds", kBaseADigest}})}}), game.path());
  scanAll();
  EXPECT_TRUE(scans()->contains("quick"));

  release();
  // The first scan finished last, so its map is the one that stays.
  ASSERT_EQ(scans()->size(), 1u);
  EXPECT_EQ(scans()->at("slow").Status, "ok");
}
#endif

}  // namespace
}  // namespace krv
