// The actions' link to a real App: the settings write, the refresh task's
// result in the App's error, and shutdown that does not wait out a stalled
// refresh.
#include "ui/app_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "base/version.h"
#include "core/jobs/self_update.h"
#include "core/jobs/snapshot.h"
#include "core/verify/work_pool.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

TEST(AppTarget, StoreConfigReplacesTheSettingsAndWritesThem) {
  test::TempDir data;
  App app(data.path());
  ui::AppTarget target(app);
  const Config next{"C:\\Games\\AMS2", "https://league.example/manifest-v3.json", false};
  ASSERT_TRUE(target.storeConfig(next));
  EXPECT_EQ(app.Config, next);
  EXPECT_EQ(decodeConfig(test::readAll(data / "config.json")), next);

  // A data folder that cannot be made: the error, with the settings in
  // memory replaced but for the league address, which the file does not
  // hold.
  App blocked(data.write("file", "") + "/sub");
  ui::AppTarget blockedTarget(blocked);
  const std::string url = blocked.Config.ManifestURL;
  EXPECT_FALSE(blockedTarget.storeConfig(next));
  Config kept = next;
  kept.ManifestURL = url;
  EXPECT_EQ(blocked.Config, kept);
}

// The trial the setup watches ends once the window's first refresh has
// ended, whatever its outcome; later refreshes find no trial to end.
TEST(AppTarget, FirstRefreshMarksTheTrialOfThisVersionGood) {
  const auto* server = test::httpTestServer();
  if (!server) GTEST_SKIP();
  test::TempDir data, exe;
  App app(data.path());
  ui::AppTarget target(app);
  target.setExecutableDir(exe.path());
  const std::string trial = exe.write(
      kTrialFile, std::string(R"({"version":")") + kClientVersion + R"(","previous":"0.1"})");
  app.Config.ManifestURL = server->url("/status/500");
  target.startRefresh();
  target.waitIdle();
  EXPECT_FALSE(test::exists(trial));
  exe.write(kTrialFile, std::string(R"({"version":")") + kClientVersion + R"("})");
  target.startRefresh();
  target.waitIdle();
  EXPECT_TRUE(test::exists(trial));

  // Without a refresh at the start, the window being up is enough.
  ui::AppTarget quiet(app);
  quiet.setExecutableDir(exe.path());
  quiet.startedWithoutRefresh();
  EXPECT_FALSE(test::exists(trial));
}

TEST(AppTarget, RefreshTaskStoresItsResultAsTheError) {
  const auto* server = test::httpTestServer();
  if (!server) GTEST_SKIP();
  test::TempDir data;
  App app(data.path());
  ui::AppTarget target(app);
  app.Config.ManifestURL = server->url("/status/500");
  target.startRefresh();
  target.waitIdle();
  EXPECT_FALSE(app.snapshot().Error.empty());
  EXPECT_FALSE(app.snapshot().Manifest);

  app.Config.ManifestURL = server->url("/manifest-echo");
  target.startRefresh();
  target.waitIdle();
  EXPECT_EQ(app.snapshot().Error, "");
  EXPECT_TRUE(app.snapshot().Manifest);
}

TEST(AppTarget, ShutdownCancelsAStalledRefresh) {
  const auto* server = test::httpTestServer();
  if (!server) GTEST_SKIP();
  test::TempDir data;
  App app(data.path());
  app.Config.ManifestURL = server->url("/stall");
  const auto start = std::chrono::steady_clock::now();
  {
    ui::AppTarget target(app);
    target.startRefresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Far below the 30-second header limit and the 60-second deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(app.snapshot().Error.empty());
}

// Closing the window cancels the scans still under way, then waits for
// them: it does not wait for a full scan of a large folder.
TEST(AppTarget, ShutdownCancelsAScanThenWaitsForIt) {
  test::TempDir data;
  test::GameDir game;
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate(true);  // every reading thread waits until the close began
  std::atomic<int> reads{0};
  env->onRead = [&](const std::string&) {
    ++reads;
    gate.pass();
  };
  App app(data.path(), env);
  auto m = std::make_shared<Manifest>();
  Championship ship;
  for (int i = 0; i < 60; ++i) {
    const std::string rel = "UserData/f" + std::to_string(i) + ".dds";
    game.put(rel, "content");
    ship.Packages.push_back(test::makePackage("p" + std::to_string(i), {{rel, "00"}}));
  }
  m->Championships = {ship};
  app.Manifest = m;
  app.Config.AMS2Path = game.path();

  auto target = std::make_unique<ui::AppTarget>(app);
  ui::AppTarget* closing = target.get();
  target->startScan();
  ASSERT_TRUE(gate.waitReached());
  std::thread close([&] { target.reset(); });
  // The destructor gives up its tasks for joining only after it has
  // cancelled them.
  while (closing->tasksHeld() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gate.open();
  close.join();
  // Each of the pool's threads read at most the file it had begun.
  EXPECT_LE(reads.load(), static_cast<int>(scanThreads()));
  EXPECT_TRUE(app.snapshot().Scans.empty());
}

// Task threads that have ended do not pile up over a long session.
TEST(AppTarget, EndedTasksAreReaped) {
  test::TempDir data;
  App app(data.path());
  ui::AppTarget target(app);
  const auto published = [&app] {
    std::shared_lock lock(app.mu);
    return app.Scans;
  };
  for (int i = 0; i < 20; ++i) {
    const auto before = published();
    target.startScan();
    // Each scan (of no manifest) publishes a new map as it ends.
    for (int k = 0; k < 2000 && published() == before; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_LE(target.tasksHeld(), 3u);
}

// A new game folder is scanned as soon as it is saved; until then the old
// folder's results stand for nothing.
TEST(AppTarget, SavingAnotherGameFolderRescans) {
  test::TempDir data;
  test::GameDir first, second;
  first.put("UserData/a.dds", test::kBaseA);
  App app(data.path());
  auto m = std::make_shared<Manifest>();
  Championship ship;
  ship.Packages = {test::makePackage("p", {{"UserData/a.dds", test::kBaseADigest}})};
  m->Championships = {ship};
  app.Manifest = m;
  app.Config.AMS2Path = first.path();
  app.scanAll();
  ASSERT_EQ(app.snapshot().Scans.at("p").Status, "ok");

  ui::AppTarget target(app);
  Config next = app.Config;
  next.AMS2Path = second.path();
  ASSERT_TRUE(target.storeConfig(next));
  target.waitIdle();
  const AppSnapshot s = app.snapshot();
  ASSERT_TRUE(s.Scans.contains("p"));
  EXPECT_EQ(s.Scans.at("p").Status, "missing");

  // The same folder saved again starts nothing.
  next.ManifestURL = "https://league.example/manifest-v3.json";
  ASSERT_TRUE(target.storeConfig(next));
  EXPECT_EQ(target.tasksHeld(), 0u);
}

}  // namespace
}  // namespace krv
