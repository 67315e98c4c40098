// A files-source download fetching several files at once: every file still
// proven, few connections reused, the first failing file in list order
// reported, a cancel leaving no part file and no marker, the single file's
// retries and resume, and the part files a killed download leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/app/app.h"
#include "core/install/recovery.h"
#include "core/transfer/download.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/http_test_server.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

class FilesParallelTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
    prefix_ = test::uniquePrefix();
    app_.Config.AMS2Path = game_.path();
  }

  static std::string name(std::size_t i) {
    std::string n = std::to_string(i);
    return "UserData/f" + std::string(3 - std::min<std::size_t>(n.size(), 3), '0') + n + ".bin";
  }
  // Serves n files below the package folder, file i of 1000 + 37 i bytes
  // with seed i; gives the package listing them.
  Package serveFiles(std::size_t n, const test::Resource& shape = {}) {
    Package p;
    p.ID = "gt3-files";
    p.Version = "2.0";
    p.Source = "files";
    p.InstallMode = "manual";
    p.URL = server_->url(prefix_ + "/pack/");
    for (std::size_t i = 0; i < n; ++i) {
      test::Resource r = shape;
      r.size = static_cast<std::int64_t>(1000 + 37 * i);
      r.seed = static_cast<int>(i % 251);
      test::setResource(prefix_ + "/pack/" + name(i), r);
      p.Files.push_back(FileSpec{name(i), test::sha256Of(content(i)), r.size});
    }
    return p;
  }
  static std::string content(std::size_t i) { return test::seededBytes(1000 + 37 * i, i % 251); }
  std::string stored(const Package& p, const std::string& rel) {
    return fs::join({app_.downloadDir(p), rel});
  }
  void expectIncomplete(const Package& p) {
    EXPECT_EQ(test::partFiles(app_.downloadDir(p)), std::vector<std::string>{});
    EXPECT_FALSE(test::exists(fs::join({app_.downloadDir(p), kCompleteMarker})));
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string prefix_;
  test::GameDir game_;
  test::TempDir data_;
  App app_{data_.path()};
};

TEST_F(FilesParallelTest, EveryFileProvenOverFewReusedConnections) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    prefix_ = test::uniquePrefix();
    test::Resource shape;
    shape.delayMs = 2;  // a round trip, so that the transfers overlap
    Package p = serveFiles(200, shape);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    DownloadLimits limits = test::quickRetries();
    limits.parallelFiles = workers;

    auto done = downloadFileSet(app_, Context::background(), p, limits);
    ASSERT_TRUE(done) << done.error().text();
    for (std::size_t i = 0; i < 200; ++i) {
      ASSERT_TRUE(test::readAll(stored(p, name(i))) == content(i)) << name(i);
    }
    EXPECT_TRUE(app_.filesReady(p));
    EXPECT_EQ(test::jobOf(app_).Message, "Verified, 200 files need downloading");
    EXPECT_EQ(test::requestLog(prefix_ + "/pack/").size(), 200u);
    const std::size_t used = test::connectionsUsed(prefix_ + "/pack/");
    if (workers == 1) {
      EXPECT_EQ(used, 1u);
    } else {
      EXPECT_GE(used, 2u);
      EXPECT_LE(used, 4u);
    }
    EXPECT_EQ(test::partFiles(data_.path()), std::vector<std::string>{});
  }
}

TEST_F(FilesParallelTest, FirstFailingFileInListOrderIsReported) {
  Package p = serveFiles(12);
  // File 3 fails late, file 8 at once: file 3's failure is the one reported,
  // and the files before it are all in the store.
  test::Resource late;
  late.size = 1000 + 37 * 3;
  late.failures = {404};
  late.delayMs = 400;
  test::setResource(prefix_ + "/pack/" + name(3), late);
  test::Resource early;
  early.size = 1000 + 37 * 8;
  early.failures = {404};
  test::setResource(prefix_ + "/pack/" + name(8), early);

  auto done = downloadFileSet(app_, Context::background(), p, test::quickRetries());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), name(3) + ": HTTP 404 (server 127.0.0.1)");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(test::readAll(stored(p, name(i))) == content(i));
  EXPECT_FALSE(test::exists(stored(p, name(3))));
  EXPECT_FALSE(test::exists(stored(p, name(8))));
  expectIncomplete(p);
}

TEST_F(FilesParallelTest, CancelMidwayLeavesNoPartFileAndNoMarker) {
  // Folder at the server's root: /bytes/N arrives at once, /slow/N takes a
  // byte every 50 ms.
  Package p;
  p.ID = "gt3-files";
  p.Version = "2.0";
  p.Source = "files";
  p.InstallMode = "manual";
  p.URL = server_->url("");
  for (const char* rel : {"bytes/100", "bytes/200", "slow/3000", "slow/3001", "slow/3002",
                          "bytes/300", "slow/3003", "slow/3004", "bytes/400"}) {
    const std::size_t n = std::stoul(std::string(rel).substr(std::string(rel).find('/') + 1));
    p.Files.push_back(
        FileSpec{rel, test::sha256Of(test::patternBytes(n)), static_cast<std::int64_t>(n)});
  }
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancelJob = cancel] {
    test::waitForJob(app_, [](const Job& j) { return j.Message.starts_with("Downloaded 2/"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // slow bodies under way
    cancelJob();
  });
  auto done = downloadFileSet(app_, ctx, p, test::quickRetries());
  canceller.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kCancelledText);
  EXPECT_TRUE(test::readAll(stored(p, "bytes/100")) == test::patternBytes(100));
  EXPECT_FALSE(test::exists(stored(p, "slow/3000")));
  expectIncomplete(p);
  EXPECT_FALSE(app_.filesReady(p));
}

TEST_F(FilesParallelTest, FileIsRetriedAndResumed) {
  Package p = serveFiles(3);
  test::Resource busy;
  busy.size = 1000;
  busy.failures = {503};
  busy.retryAfter = "1";
  test::setResource(prefix_ + "/pack/" + name(0), busy);
  test::Resource dropped;
  dropped.size = 1000 + 37;
  dropped.seed = 1;
  dropped.etag = "\"f1\"";
  dropped.drops = {500};
  test::setResource(prefix_ + "/pack/" + name(1), dropped);
  test::Resource refused;  // dropped too, but without a validator
  refused.size = 1000 + 74;
  refused.seed = 2;
  refused.drops = {600};
  test::setResource(prefix_ + "/pack/" + name(2), refused);

  std::vector<milliseconds> pauses;
  auto done = downloadFileSet(app_, Context::background(), p, test::quickRetries(&pauses));
  ASSERT_TRUE(done) << done.error().text();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(test::readAll(stored(p, name(i))) == content(i));
  std::sort(pauses.begin(), pauses.end());
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000),
                                               milliseconds(1000)}));
  EXPECT_EQ(test::requestLog(prefix_ + "/pack/" + name(1), "Range"),
            (std::vector<std::string>{prefix_ + "/pack/" + name(1) + "|-",
                                      prefix_ + "/pack/" + name(1) + "|bytes=500-"}));
  EXPECT_EQ(test::requestLog(prefix_ + "/pack/" + name(2), "Range"),
            (std::vector<std::string>{prefix_ + "/pack/" + name(2) + "|-",
                                      prefix_ + "/pack/" + name(2) + "|-"}));
  EXPECT_EQ(test::served(prefix_ + "/pack/" + name(1)).bytes, 1037);
  EXPECT_TRUE(app_.filesReady(p));
}

// A file whose connection goes quiet mid-body is given up after the stall
// limit and fetched again from where its bytes stopped.
TEST_F(FilesParallelTest, QuietFileIsRetriedAndResumed) {
  Package p = serveFiles(3);
  test::Resource quiet;
  quiet.size = 1000 + 37;
  quiet.seed = 1;
  quiet.etag = "\"f1\"";
  quiet.stalls = {500};
  test::setResource(prefix_ + "/pack/" + name(1), quiet);
  auto env = std::make_shared<test::FaultEnv>();
  env->adjustTransport = [](http::TransportOptions& o) { o.stallLimit = milliseconds(300); };
  App app(data_.path(), env);
  app.Config.AMS2Path = game_.path();

  std::vector<milliseconds> pauses;
  // Without the stall limit only this deadline would end the quiet transfer.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(20));
  auto done = downloadFileSet(app, ctx, p, test::quickRetries(&pauses));
  ASSERT_TRUE(done) << done.error().text();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(test::readAll(stored(p, name(i))) == content(i));
  EXPECT_EQ(pauses, std::vector<milliseconds>{milliseconds(1000)});
  EXPECT_EQ(test::requestLog(prefix_ + "/pack/" + name(1), "Range"),
            (std::vector<std::string>{prefix_ + "/pack/" + name(1) + "|-",
                                      prefix_ + "/pack/" + name(1) + "|bytes=500-"}));
  EXPECT_TRUE(app.filesReady(p));
}

// A download killed on the way leaves its part files in the store; the next
// start removes them, unless another client is downloading that package
// version right now.
TEST_F(FilesParallelTest, PartFilesOfAKilledDownloadGoAtTheNextStart) {
  Package p = serveFiles(6);
  {
    auto env = std::make_shared<test::FaultEnv>();
    env->crashAt(test::Op::Rename, 1);  // dies as the first file moves into place
    App app(data_.path(), env);
    app.Config.AMS2Path = game_.path();
    ASSERT_FALSE(downloadFileSet(app, Context::background(), p, test::quickRetries()));
  }
  const auto left = test::partFiles(app_.downloadDir(p));
  ASSERT_FALSE(left.empty());
  {
    auto held = DownloadLock::acquire(*realEnv(), downloadLockPath(data_.path(), p));
    ASSERT_TRUE(held) << held.error().text();
    (void)recoverAtStart(*realEnv(), data_.path());
    EXPECT_EQ(test::partFiles(app_.downloadDir(p)), left);
  }
  (void)recoverAtStart(*realEnv(), data_.path());
  EXPECT_EQ(test::partFiles(app_.downloadDir(p)), std::vector<std::string>{});
  auto done = downloadFileSet(app_, Context::background(), p, test::quickRetries());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(app_.filesReady(p));
}

}  // namespace
}  // namespace krv
