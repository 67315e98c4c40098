// The actions' link to a real App: the settings write, the refresh task's
// result in the App's error, and shutdown that does not wait out a stalled
// refresh.
#include "ui/app_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <shared_mutex>

#include "core/snapshot.h"
#include "platform/fs.h"
#include "support/http_test_server.h"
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

  // A data folder that cannot be made: the error, with the settings in memory replaced.
  App blocked(data.write("file", "") + "/sub");
  ui::AppTarget blockedTarget(blocked);
  EXPECT_FALSE(blockedTarget.storeConfig(next));
  EXPECT_EQ(blocked.Config, next);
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

}  // namespace
}  // namespace krv
