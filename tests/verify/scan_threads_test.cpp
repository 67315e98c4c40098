// Scans hashing on a pool of threads: the pool runs each iteration once, and
// a scan gives the same results on one thread and on many.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/verify/scan.h"
#include "core/verify/work_pool.h"
#include "support/download_support.h"
#include "support/scan_fixture.h"
#include "support/scan_ways.h"

namespace krv {
namespace {

TEST(WorkPool, RunsEveryIterationOnceLoopAfterLoop) {
  WorkPool pool(4);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64},
                        std::size_t{5000}, std::size_t{2}}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> runs(n);
    std::mutex mu;
    std::set<std::thread::id> threads;
    pool.run(n, [&](std::size_t i) {
      runs[i].fetch_add(1);
      if (n == 64) {
        // Long enough iterations that the other threads take some.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    if (n == 64) {
      EXPECT_GE(threads.size(), 2u);
      EXPECT_LE(threads.size(), 4u);
    }
  }
}

// A game folder with every kind of finding, spread over packages of all
// sizes: right, wrong, absent, unreadable, unsafe, listed twice, and a base
// package whose update replaced one of its files.
// Both ways: reading every file, and through the scan cache.
class ScanThreads : public testing::TestWithParam<test::ScanWay> {};

INSTANTIATE_TEST_SUITE_P(Both, ScanThreads,
                         testing::Values(test::ScanWay::Plain, test::ScanWay::Cached),
                         test::scanWayName);

TEST_P(ScanThreads, ResultsAreTheSameOnOneThreadAndOnMany) {
  test::GameDir game;
  std::vector<Package> packages;
  Package big = test::makePackage("big", {});
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "UserData/big/f" + std::to_string(i) + ".bin";
    const std::string body = test::seededBytes(100 + static_cast<std::size_t>(i), i % 256);
    std::string digest = test::sha256Of(body);
    switch (i % 7) {
      case 0:  // absent
        break;
      case 1:  // wrong content
        game.put(rel, "other");
        break;
      case 2:  // a folder in the file's place
        game.put(rel + "/inner", "x");
        break;
      default:
        game.put(rel, body);
    }
    big.Files.push_back(FileSpec{rel, digest, 0});
  }
  big.Files.push_back(FileSpec{"../outside.bin", std::string(64, 'a'), 0});
  big.Files.push_back(big.Files[1]);  // listed twice: reported once
  packages.push_back(big);
  packages.push_back(test::makePackage("empty", {}));
  game.put("UserData/a.dds", test::kBaseA);
  game.put("UserData/b.dds", test::kUpdateB);
  packages.push_back(test::makePackage(
      "base", {{"UserData/a.dds", test::kBaseADigest}, {"UserData/b.dds", test::kBaseBDigest}}));
  packages.push_back(
      test::makePackage("update", {{"UserData/b.dds", test::kUpdateBDigest}}, "base"));
  packages.push_back(test::makePackage("none", {{"UserData/missing.dds", test::kBaseADigest}}));

  Manifest manifest;
  manifest.Championships.push_back(Championship{"c", "GT3", "", "", {}, {}, packages});
  std::vector<OverrideMap> overrides;
  for (const Package& p : packages) overrides.push_back(linkedOverrideSpecs(&manifest, p.ID));
  std::vector<PackageToScan> list;
  for (std::size_t k = 0; k < packages.size(); ++k) list.push_back({&packages[k], &overrides[k]});

  Env& env = *realEnv();
  WorkPool one(1), many(8);
  const auto single = test::WayScanner(GetParam()).scan(game.path(), list, one);
  const auto pooled = test::WayScanner(GetParam()).scan(game.path(), list, many);
  ASSERT_EQ(single.size(), packages.size());
  ASSERT_EQ(pooled.size(), packages.size());
  for (std::size_t k = 0; k < packages.size(); ++k) {
    SCOPED_TRACE(packages[k].ID);
    EXPECT_EQ(pooled[k].Status, single[k].Status);
    EXPECT_EQ(pooled[k].Present, single[k].Present);
    EXPECT_EQ(pooled[k].Total, single[k].Total);
    EXPECT_EQ(pooled[k].Invalid, single[k].Invalid);
    // And as the package scan of one package at a time gives it.
    const ScanResult alone = scanPackageWithUpdates(env, game.path(), &overrides[k], packages[k]);
    EXPECT_EQ(pooled[k].Status, alone.Status);
    EXPECT_EQ(pooled[k].Invalid, alone.Invalid);
  }
  // The findings themselves, in listed order.
  const ScanResult& b = pooled[0];
  EXPECT_EQ(b.Status, "outdated");
  EXPECT_EQ(b.Total, 302);
  // Every file but the absent ones and the folders, and f1 twice.
  EXPECT_EQ(b.Present, 300 - 43 - 43 + 1);
  ASSERT_EQ(b.Invalid.size(), 43u + 43u + 1u);
  EXPECT_EQ(b.Invalid[0], "UserData/big/f1.bin");
  EXPECT_EQ(b.Invalid[1], "UserData/big/f2.bin");
  EXPECT_EQ(b.Invalid[2], "UserData/big/f8.bin");
  EXPECT_EQ(b.Invalid.back(), "../outside.bin");
  EXPECT_EQ(pooled[1].Status, "missing");
  EXPECT_EQ(pooled[2].Status, "ok");
  EXPECT_EQ(pooled[3].Status, "ok");
  EXPECT_EQ(pooled[4].Status, "missing");

  // An unusable game folder: "unknown" everywhere, nothing hashed.
  const auto unknown = test::WayScanner(GetParam()).scan(game.path() + "/nowhere", list, many);
  for (const ScanResult& r : unknown) EXPECT_EQ(r.Status, "unknown");
  EXPECT_EQ(unknown[0].Total, 302);
}

}  // namespace
}  // namespace krv
