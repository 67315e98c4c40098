// Downloads put a file into the store only once its bytes are on disk: each
// part file is flushed before it is renamed into place, the folder after,
// and the completion marker only after every stored file. A flush that
// fails fails the download and leaves the store as it was.
#include <gtest/gtest.h>

#include <functional>

#include "core/app/app.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/http_test_server.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using test::FaultEnv;
using test::Op;

// The position of the first trace line that starts with `op ` and
// satisfies pred, or -1.
int position(const std::vector<std::string>& trace, const std::string& op,
             const std::function<bool(const std::string& path)>& pred) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].starts_with(op + " ") && pred(trace[i].substr(op.size() + 1))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool isPart(const std::string& path) {
  return fs::baseName(path).starts_with("krv-") && path.ends_with(kPartSuffix);
}

class DownloadDurability : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
    prefix_ = test::uniquePrefix();
  }
  const test::HttpTestServer* server_ = nullptr;
  std::string prefix_;
};

TEST_F(DownloadDurability, ArchiveIsOnDiskBeforeItTakesItsPlace) {
  const std::string body = test::patternBytes(300000);
  Package p;
  p.ID = "gt3-skins";
  p.Version = "1.0";
  p.InstallMode = "copy";
  p.URL = server_->url("/bytes/300000");
  p.ArchiveSHA256 = test::sha256Of(body);

  int flushes = 0;
  {
    test::TempDir data;
    auto env = std::make_shared<FaultEnv>();
    App app(data.path(), env);
    ASSERT_TRUE(app.download(Context::background(), p));
    const auto trace = env->trace();
    // The archive is received into a part file beside it, kept for a resume.
    const int flushed = position(trace, "flush", [&](const std::string& path) {
      return path == app.downloadPath(p) + ".part";
    });
    const int renamed =
        position(trace, "rename", [&](const std::string& to) { return to == app.downloadPath(p); });
    const int synced = position(trace, "flush", [&](const std::string& dir) {
      return dir == fs::dirName(app.downloadPath(p));
    });
    ASSERT_GE(flushed, 0);
    EXPECT_LT(flushed, renamed);
    EXPECT_GT(synced, renamed);
    flushes = env->count(Op::Flush);
  }
  for (int n = 1; n <= flushes; ++n) {
    test::TempDir data;
    data.write("Downloads/gt3-skins@1.0.zip", "an older archive");
    auto env = std::make_shared<FaultEnv>();
    env->failAt(Op::Flush, n);
    App app(data.path(), env);
    auto done = app.download(Context::background(), p);
    ASSERT_FALSE(done) << n;
    EXPECT_NE(done.error().text().find("injected I/O error"), std::string::npos) << n;
    EXPECT_EQ(test::partFiles(data / "Downloads"), std::vector<std::string>{}) << n;
    if (!env->firstFailedPath().value_or("").ends_with("Downloads")) {
      EXPECT_EQ(test::readAll(app.downloadPath(p)), "an older archive") << n;
    }
  }
}

TEST_F(DownloadDurability, MarkerFollowsTheStoredFilesOntoTheDisk) {
  test::GameDir game;
  Package p;
  p.ID = "gt3-files";
  p.Version = "2.0";
  p.Source = "files";
  p.InstallMode = "manual";
  p.URL = server_->url(prefix_ + "/pack/");
  for (const char* rel : {"UserData/a.txt", "Vehicles/Textures/CustomLiveries/b.dds"}) {
    const std::string content = std::string("content of ") + rel;
    test::setRoute(prefix_ + "/pack/" + rel, 200, content);
    p.Files.push_back({rel, test::sha256Of(content), static_cast<std::int64_t>(content.size())});
  }

  int flushes = 0;
  {
    test::TempDir data;
    auto env = std::make_shared<FaultEnv>();
    App app(data.path(), env);
    app.Config.AMS2Path = game.path();
    ASSERT_TRUE(app.download(Context::background(), p));
    ASSERT_TRUE(app.filesReady(p));
    const auto trace = env->trace();
    const std::string marker = fs::join({app.downloadDir(p), kCompleteMarker});
    const int markerFlushed =
        position(trace, "flush", [&](const std::string& f) { return f == marker + ".tmp"; });
    const int markerRenamed =
        position(trace, "rename", [&](const std::string& to) { return to == marker; });
    ASSERT_GE(markerFlushed, 0);
    EXPECT_LT(markerFlushed, markerRenamed);
    for (const FileSpec& f : p.Files) {
      const std::string place = fs::join({app.downloadDir(p), f.Path});
      const int renamed =
          position(trace, "rename", [&](const std::string& to) { return to == place; });
      const int synced = position(
          trace, "flush", [&](const std::string& dir) { return dir == fs::dirName(place); });
      ASSERT_GE(renamed, 0) << f.Path;
      // Its part file was flushed before, and its folder after the rename,
      // all before the marker was written.
      int partFlushed = -1;
      for (int i = 0; i < renamed; ++i) {
        if (trace[static_cast<std::size_t>(i)].starts_with("flush ") &&
            isPart(trace[static_cast<std::size_t>(i)].substr(6))) {
          partFlushed = i;
        }
      }
      EXPECT_GE(partFlushed, 0) << f.Path;
      EXPECT_GT(synced, renamed) << f.Path;
      EXPECT_LT(synced, markerFlushed) << f.Path;
    }
    flushes = env->count(Op::Flush);
  }
  for (int n = 1; n <= flushes; ++n) {
    test::TempDir data;
    auto env = std::make_shared<FaultEnv>();
    env->failAt(Op::Flush, n);
    App app(data.path(), env);
    app.Config.AMS2Path = game.path();
    auto done = app.download(Context::background(), p);
    ASSERT_FALSE(done) << n;
    EXPECT_NE(done.error().text().find("injected I/O error"), std::string::npos) << n;
    EXPECT_FALSE(app.filesReady(p)) << n;
    EXPECT_EQ(test::partFiles(app.downloadDir(p)), std::vector<std::string>{}) << n;
    EXPECT_FALSE(test::exists(fs::join({app.downloadDir(p), ".complete.tmp"}))) << n;
  }
}

}  // namespace
}  // namespace krv
